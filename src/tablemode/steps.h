// Internal: the steps of the table mode (reading the study, formatting numbers, the report and
// the files), each a plain function of plain records, so that tests call them one by one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "tablemode/tablemode.h"

namespace icsaddle {

enum class StudyLayout { TABLE, CLASSIC };

// The study as read: the sample and what the report says about where it came from.
struct Study {
    std::string file;
    StudyLayout layout = StudyLayout::TABLE;
    TableSample table;  // sample, labels in sort order, first group, sizes, columns, separator
};

// read_input_file: the whole bytes of the regular file at `path`, opened without blocking (a
// named pipe or a device is refused, as is a directory). False with "<path>: cannot open:
// <reason>" or "<path>: cannot read: <reason>" in *message.
bool read_input_file(const std::string& path, std::string* text, std::string* message);

// read_study: the study in `text` (the bytes of the file `name`). A text whose first line is a
// lone integer is read by the classic reader's rules without its capacity: labels "0" and "1",
// the first group "1" (or the label options.first_label names), the right end 1000 open above.
// Any other text is a delimited table read by read_table_text. False with the reader's message
// (file, line, column, rule) in *message.
bool read_study(const std::string& text, const std::string& name, const TableOptions& options,
                Study* study, std::string* message);

// The name of the pooled fit's rows in the curve file.
constexpr const char* POOLED_CURVE_NAME = "pooled";

// The curves of the curve file: the pooled fit, then each group's own NPMLE in label order.
struct Curve {
    std::string name;  // "pooled" or the group's label
    FitRecord fit;
};

// survival_after: for each support interval j of the fit, the mass of the intervals after it
// (summed from the last one down, so that the last value is exactly 0).
std::vector<double> survival_after(const FitRecord& fit);

// Number texts. full_number: the shortest decimal text that reads back as the same double
// ("0.25", "-1.5e-07", "Inf", "-Inf", "NaN"). csv_number: 17 significant digits.
std::string full_number(double value);
std::string csv_number(double value);
// p_value_text: a p-value p with log10_p its logarithm: p itself (full_number, or csv_number
// when `seventeen_digits`) while p is a normal double; where p underflowed (0 or subnormal)
// and log10_p is finite, the value written from its logarithm ("3.2e-4521"), with as many
// significant digits as the logarithm carries.
std::string p_value_text(double p, double log10_p, bool seventeen_digits);

// The method code without its blank padding ("GM " -> "GM").
std::string method_code(const MethodRecord& record);
// "upper" or "lower": the tail of the one-sided values (the statistic's direction).
const char* tail_name(const MethodRecord& record);
// "upper", "lower", or "" when the statistic is on no bound of its support.
const char* bound_name(const MethodRecord& record);

// The report on standard output, the CSV rows, the JSON document and the curve file.
std::string format_report(const Study& study, const TableModeOptions& options,
                          const AnalysisResult& result);
std::string format_csv(const AnalysisResult& result, bool with_permutation);
std::string format_json(const Study& study, const TableModeOptions& options,
                        const AnalysisResult& result);
std::string format_curves(const std::vector<Curve>& curves);

// plot_input: the picture of the curves (`curves` as group_curves gives them: the pooled fit,
// then each group's own NPMLE in label order): the first group's curve, the other group's, and
// the pooled fit when options.plot_pooled, each labelled with its name and size; a p-value row
// per method in result's order, the two-sided Skovgaard value, or "mid-p " and the two-sided
// mid-p value for a statistic on a bound, each by picture_p_value; the time axis's label and
// scale from the options, the input file's name (without its folder) as the title.
PlotInput plot_input(const Study& study, const TableModeOptions& options,
                     const AnalysisResult& result, const std::vector<Curve>& curves);

// Significant digits of a p-value in the picture: enough to compare methods, short enough for
// the table beside the plot (the report and the files carry every digit).
constexpr int PICTURE_P_DIGITS = 4;
// picture_p_value: p with PICTURE_P_DIGITS significant digits ("0.05965", "1.234e-05"); a p
// that underflowed a double written from log10_p ("3.162e-4521"); a value outside [0, 1] (an
// approximation that failed) as "NaN".
std::string picture_p_value(double p, double log10_p);

}  // namespace icsaddle

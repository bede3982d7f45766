// Internal: the steps of the table mode (the report and the picture), each a plain function of
// plain records, so that tests call them one by one. Reading the study, the number texts and
// the files are the study library's (study/study.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "study/study.h"
#include "tablemode/tablemode.h"

namespace icsaddle {

// The report on standard output (the files are study/study.h's format_csv, format_json and
// format_curves).
// `curves` as group_curves gives them: the pooled fit, then each group's own NPMLE.
std::string format_report(const Study& study, const TableModeOptions& options,
                          const AnalysisResult& result, const std::vector<Curve>& curves);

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

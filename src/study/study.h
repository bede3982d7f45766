// A study's run as every front end over a table shows it (the table mode, the Python package):
// the study read from a file's bytes, the curves of its groups, and the results as the methods'
// table (the CSV file's rows), the JSON document and the curve table. A front end that shows a
// result calls these, so that a column or key added here reaches every one of them.
//
// Nothing here reads a file other than the input (read_input_file), prints or exits. Tables are
// built as cells (a number with its text, a text, or empty) so that a front end may take the
// doubles themselves, and format_csv writes the same cells as text.
//
// Conventions: times on the original scale; a left end of 0 or -inf is open below, a right end
// of +inf open above (non-finite values are "Inf", "-Inf" and "NaN" in the CSV texts, null in
// the JSON document). Methods in the order of the result's records. A method's time ratio and
// its interval (effect/effect.h) appear where the records hold them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "effect/effect.h"
#include "table/table.h"

namespace icsaddle {

constexpr const char* ICSADDLE_VERSION = "1.0.0";

// Where a study came from: a delimited table, a file in the classic layout, or columns held in
// memory by a front end (a data frame; read_table_columns).
enum class StudyLayout { TABLE, CLASSIC, FRAME };

// The study as read: the sample and what the report says about where it came from.
struct Study {
    std::string file;  // the file's name; empty for a FRAME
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
// (file, line, column, rule) in *message; the reader's OUT_OF_MEMORY is thrown as std::bad_alloc,
// so that running out of memory is reported alike wherever it strikes.
bool read_study(const std::string& text, const std::string& name, const TableOptions& options,
                Study* study, std::string* message);

// frame_study: the study held in `columns` (read_table_columns), as a FRAME without a file;
// the reader's report (its message names the row, the column and the rule).
TableReport frame_study(const TableColumns& columns, const TableOptions& options, Study* study);

// The name of the pooled fit's rows in the curve file.
constexpr const char* POOLED_CURVE_NAME = "pooled";

// The curves of the curve file: the pooled fit, then each group's own NPMLE in label order.
struct Curve {
    std::string name;  // "pooled" or the group's label
    FitRecord fit;
};

// group_curves: the pooled fit of `result`, then each group's own NPMLE (fit_npmle with
// `engine`) in label order, appended to *curves. On a status other than OK, *message says
// "<file>: group "<label>": <why>" (without the file for a FRAME) and *curves holds the curves
// before it.
AnalysisStatus group_curves(const Study& study, Engine engine, const AnalysisResult& result,
                            std::vector<Curve>* curves, std::string* message);
// group_count: the study's groups: the labels of group_labels when there are three or more
// (a k-group study), else the two of labels.
int group_count(const TableSample& table);
// group_labels_of: the labels of the study's groups in label order (group_labels, or the two of
// labels when group_labels is not filled, as in the classic layout).
std::vector<std::string> group_labels_of(const TableSample& table);
// group_rows: the subjects of group g of a k-group study (group_index == g), in file order, every
// one flagged first.
Sample group_rows(const TableSample& table, int g);

// group_curve: the own NPMLE of group g (0..group_count - 1, in label order) alone, on `threads`
// threads of the large-sample engine (0: one per processor), with the message of group_curves ("out
// of memory" alone on OUT_OF_MEMORY).
// control: the fit's progress (stage FIT) and stop request, as in AnalysisOptions (may be null).
AnalysisStatus group_curve(const Study& study, Engine engine, int g, int threads, Curve* curve,
                           std::string* message, RunControl* control = nullptr);

// A design of groups as a front end asks for it: a trend over the ordered groups with its scores
// (label and value; none: the labels' own values when every label is a number, else 1..k in
// label order), the control group of the pairwise tests (empty: every pair), and the names of
// the two options as the front end's messages call them.
struct GroupDesignOptions {
    bool trend = false;
    std::vector<std::pair<std::string, double>> trend_scores;
    std::string control;
    const char* trend_scores_name = "--trend-scores";
    const char* control_name = "--control";
};

// group_design: the design of a study of three or more groups, or of a trend: each subject's
// group (Design::group, in label order), the trend scores and the control group; nothing for
// two groups without a trend. False with the message (naming the label) when the trend scores
// or the control name no group, the trend scores leave one out, or a control is given for two
// groups.
bool group_design(const Study& study, const GroupDesignOptions& options, Design* design,
                  std::string* message);

// The groups' own fits of run_study run beside the pooled analysis from
// CONCURRENT_GROUP_FITS_MIN_SUBJECTS subjects (below it they take a few milliseconds, about what
// starting a thread costs) up to GROUP_FITS_BESIDE_MAX_SUBJECTS: beside it they hold some 120
// bytes per subject at once with the analysis, which at a million subjects would take the peak
// past 250 bytes per subject. From there on they run after the analysis, and the table mode asks
// for them only when its curves are wanted or --group-fits is given: they take about as long
// again as the analysis (GROUP_FITS_ASKED_FROM_SUBJECTS).
constexpr int CONCURRENT_GROUP_FITS_MIN_SUBJECTS = 2000;
constexpr int GROUP_FITS_BESIDE_MAX_SUBJECTS = 500000;
constexpr int GROUP_FITS_ASKED_FROM_SUBJECTS = GROUP_FITS_BESIDE_MAX_SUBJECTS;

// The outcome of run_study.
struct StudyRun {
    AnalysisResult result;      // the analysis's records; result.message says its fault
    std::vector<Curve> curves;  // as group_curves gives them: the pooled fit, then each group's
                                // (the pooled fit alone when the group fits were not asked for)
    std::string fit_message;    // a group fit's fault, when that is the one returned
};

// run_study: analyse (with `options`, its design's strata those of the study's strata column),
// then each method's time ratio (estimate_time_ratios with `ratio`, after the fits),
// of the study's sample and, when `group_fits`, each group's own NPMLE
// (group_curve), on at most threads_to_use(options.threads) threads in all: beside the analysis
// on half of them for a sample of CONCURRENT_GROUP_FITS_MIN_SUBJECTS up to
// GROUP_FITS_BESIDE_MAX_SUBJECTS subjects, otherwise after it (when the fits run after it, the
// records' scores are released first, and their scores vectors are empty). The records are the
// same doubles either way. Returns the analysis's status when it is not OK (result.message), else
// a group fit's (fit_message), else OK with the curves. An exception of either (out of memory)
// reaches the caller after both have ended. options.control follows the analysis and the fits
// after it, and its stop request ends either with STOPPED (the fits beside the analysis, of a
// few thousand subjects, are waited for).
// A fault of the time ratios (out of memory; a level not between 0 and 1, INVALID_SAMPLE) is
// returned with its message in result.message; their stop request ends them with STOPPED.
AnalysisStatus run_study(const Study& study, const AnalysisOptions& options, StudyRun* run,
                         const TimeRatioOptions& ratio = TimeRatioOptions(),
                         bool group_fits = true);

// The label of the group whose events tend to come later by method `record`, or "" when the
// statistic equals its null mean (LaterGroup::NONE).
std::string later_label(const Study& study, const MethodRecord& record);

// What the report and the JSON document say about each group, in label order: its subjects by
// the kind of their interval and the median of its own NPMLE (when it was fitted).
struct GroupSummary {
    std::string label;
    bool first = false;
    CensoringCounts counts;
    bool fitted = true;  // false: the curves hold the pooled fit alone, and median is not set
    SurvivalMedian median;
};
// group_summaries: the groups of `study`, the medians from `curves` as group_curves gives them
// (the pooled fit, then each group's own NPMLE in label order; the pooled fit alone when the
// group fits were not run).
std::vector<GroupSummary> group_summaries(const Study& study, const std::vector<Curve>& curves);

// study_curves: the same curves without an analysis: the pooled NPMLE of every subject, then,
// `with_groups` and when the study has groups (labels not empty), each group's own; `threads`
// as AnalysisOptions::threads, `control` as AnalysisOptions::control (each fit's progress, and
// its stop request ends the curves with STOPPED). Faults as group_curves (the pooled fit's
// message as fit_npmle gives it).
AnalysisStatus study_curves(const Study& study, Engine engine, int threads, bool with_groups,
                            std::vector<Curve>* curves, std::string* message,
                            RunControl* control = nullptr);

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

// without_blanks_around: `text` without the white space at either end (an entry of a list a user
// writes).
std::string without_blanks_around(const std::string& text);

// method_number: the method number 1..SCORE_METHOD_COUNT of a code as a user writes it ("SGE",
// "gm", "LR"; blanks around it and case do not matter), METHOD_FH for "FH(rho,gamma)" (any
// case, blanks allowed, rho and gamma decimal numbers from 0 to FH_MAX_PARAMETER; *weight, when
// not null, gets them), or 0 when it names none.
int method_number(const std::string& code, FhWeight* weight = nullptr);
// method_list: the methods a user names, in the order named: each of `values` one code or
// several separated by commas outside parentheses (the comma of "FH(1,0.5)" belongs to its
// code), blanks around each dropped. *methods gets their numbers and *weights the weight of each
// METHOD_FH entry in order. False with *message "'X' is not a method code (SGE, SGL, GM, PPL,
// LR, FS, SZZ, FH(rho,gamma))" or "method 'X' is named twice" (two codes of the same method
// and weight).
bool method_list(const std::vector<std::string>& values, std::vector<int>* methods,
                 std::vector<FhWeight>* weights, std::string* message);

// Significant digits of the report's numbers and p-values (the CSV and JSON files carry every
// digit), and the smallest p-value the report writes as a number: below it, "< 1e-K".
constexpr int REPORT_DIGITS = 4;
constexpr int REPORT_P_DIGITS = 3;
constexpr double REPORT_SMALLEST_P = 1e-300;
// report_number: `value` to REPORT_DIGITS significant digits without trailing zeros ("4.079",
// "0.05684", "-45.07", "107", "1.235e-05"); a whole part of more digits is kept whole
// ("-12346"); magnitudes below 1e-4 or from 1e15 on in exponent form; "0" for |value| <=
// `zero_below` (a sum of scores within its noise of 0); "Inf", "-Inf", "NaN".
std::string report_number(double value, double zero_below = 0.0);
// report_p_value: a p-value to REPORT_P_DIGITS significant digits ("0.0597", "1.23e-05", "1"),
// taken from log10_p where p underflowed a double (0 or subnormal); one below
// REPORT_SMALLEST_P as "< 1e-K", K the largest whole number for which p < 10^-K; an exact 0
// (log10_p = -inf) as "0"; a value outside [0, 1] (an approximation that failed) as "NaN".
std::string report_p_value(double p, double log10_p);

// The method code without its blank padding ("GM " -> "GM").
std::string method_code(const MethodRecord& record);
// "upper" or "lower": the tail of the one-sided values (the statistic's direction).
const char* tail_name(const MethodRecord& record);
// "upper", "lower", or "" when the statistic is on no bound of its support (at_bound: also
// within the tie tolerance of one).
const char* bound_name(const MethodRecord& record);

// One cell of a result table: EMPTY where a value does not apply; a NUMBER with its double and
// its CSV text (csv_number, or p_value_text for a p-value); a TEXT.
enum class CellKind { EMPTY, NUMBER, TEXT };
struct Cell {
    CellKind kind = CellKind::EMPTY;
    double number = 0.0;  // NUMBER: the value
    std::string text;     // the CSV field before quoting; "" when EMPTY
};

// A column of a result table: its name and the kind of its cells that are not EMPTY (NUMBER or
// TEXT).
struct ResultColumn {
    std::string name;
    CellKind kind = CellKind::NUMBER;
};

// A result table: rows of cells, each row one cell per column in column order.
struct ResultTable {
    std::vector<ResultColumn> columns;
    std::vector<std::vector<Cell>> rows;
};

// time_ratios_asked: whether the records' time ratios were asked for (estimate_time_ratios,
// effect/effect.h, ran on them: their level is set), so that the tables and the document show
// them, estimated or with the note why not.
bool time_ratios_asked(const AnalysisResult& result);

// method_table: one row per method record, in the result's order: method, statistic, mean,
// variance, z, tail, bound (empty when on no bound), the Skovgaard and normal p-values one- and
// two-sided (empty on a bound), the mid-p values (empty inside the support), later_group (the
// label of later_label, empty for none), alternative (of p_value), p_value, p_source (empty
// when there is none), first_group (the label whose scores are summed), with
// `with_permutation` the permutation p-values, mid-p values and the interval of the one-sided
// p-value, and where time_ratios_asked the time ratio, its interval's ends (each empty where the
// data do not determine it) and the note (empty when there is none).
ResultTable method_table(const Study& study, const AnalysisResult& result, bool with_permutation);
// fit_table: one row per support interval of the fit: left, right, mass, survival_after.
ResultTable fit_table(const FitRecord& fit);
// curve_table: the rows of fit_table for each curve in order, each after a first column curve
// (the curve's name).
ResultTable curve_table(const std::vector<Curve>& curves);

// csv_text: the table as CSV: the header of column names, then a line per row; the fields
// joined by commas, a TEXT cell quoted by RFC 4180 when it holds a comma, a quote, a line end
// or blanks at either end; every line ends in a line feed.
std::string csv_text(const ResultTable& table);

// The table mode's files: the CSV rows of method_table, the JSON document of the whole run
// (the study, each group's subjects and median from `curves` (as group_curves gives them), the
// options, the fit and every method's record with its full name, with the names of the CSV
// columns; a text that is not valid UTF-8, such as a file name in another encoding, written as
// escape_for_diagnostic shows it, so that the document is always valid JSON and its writing
// never throws), and the curve file (curve_table). In the document a FRAME has the file null,
// the layout "frame", its columns' names and no separator.
std::string format_csv(const Study& study, const AnalysisResult& result, bool with_permutation);
std::string format_json(const Study& study, const AnalysisOptions& options,
                        const AnalysisResult& result, const std::vector<Curve>& curves);
std::string format_curves(const std::vector<Curve>& curves);

}  // namespace icsaddle

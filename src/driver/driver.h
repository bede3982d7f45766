// The run driver of icsaddle: reads "data.txt", checks and log-transforms the sample, has the
// NPMLE computed once, runs the seven score methods with their support bounds and p-values,
// and writes "result.txt".
//
// Exit statuses: EXIT_STATUS_OK after a complete run; EXIT_STATUS_DATA_FAULT for any fault of
// the data file or sample (result file untouched); EXIT_STATUS_OUTPUT_FAULT when the result file
// cannot be created or written or memory cannot be had; EXIT_STATUS_NUMERIC_FAULT for a terminal
// numerical-library error. Diagnostics go to `err` (standard error), the numerical library's
// terminal messages to `out` (standard output). A normal run prints nothing.
//
// The computation is exposed in steps (read, transform, prepare, one method at a time) so that
// other programs of the project reuse it without writing "result.txt".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "npmle/npmle.h"
#include "numeric/numeric.h"
#include "saddlepoint/saddlepoint.h"
#include "scores/scores.h"

namespace icsaddle {

constexpr int EXIT_STATUS_OK = 0;
constexpr int EXIT_STATUS_DATA_FAULT = 1;
constexpr int EXIT_STATUS_OUTPUT_FAULT = 2;
constexpr int EXIT_STATUS_NUMERIC_FAULT = 3;

constexpr const char* DATA_FILE_NAME = "data.txt";
constexpr const char* RESULT_FILE_NAME = "result.txt";
// Prefix of every console diagnostic of the program.
constexpr const char* PROGRAM_NAME = "icsaddle";

// Smallest accepted n: the score methods divide by n - 1.
constexpr int MIN_SUBJECTS = 2;
// Group indicator of a first-group subject; every other subject carries 0.
constexpr double FIRST_GROUP = 1.0;
constexpr double SECOND_GROUP = 0.0;
// A token longer than this is shortened in a diagnostic (a number may be 10 MB long).
constexpr std::size_t DIAGNOSTIC_TOKEN_LENGTH = 40;

enum class InputStatus {
    OK,
    CANNOT_OPEN,     // missing, unreadable, or not a regular file
    END_OF_FILE,     // fewer numbers than the reads need
    NOT_A_NUMBER,    // a token that is no number (letters, NaN, r*, slash, empty value, ...)
    NOT_AN_INTEGER,  // n or n1 written with a decimal point or exponent
    OUT_OF_RANGE,    // beyond the range of a double, or n, n1 beyond 32 bits
    INVALID_SAMPLE,  // read correctly but outside the data model (n, n1, endpoints, groups)
};

struct InputReport {
    InputStatus status = InputStatus::OK;
    int line = 0;         // 1-based line of the fault; 0 when no line applies (cannot open)
    std::string message;  // the diagnostic, naming the file, the line or subject, and the rule
};

// read_data_text: reads n, n1 and the n triples from `text`, the bytes of a data file, and
// checks the sample against the data model. `name` is the file name the diagnostics show.
//   Free-form rules: a UTF-8 byte-order mark at the very start is skipped; LF, CR LF and a lone
//   CR end a line. Numbers are separated by blanks, tabs, line ends, or one comma with optional
//   blanks or line ends around it. Three reads (n; n1; the 3n values left, right, group of each
//   subject in turn) each start at the beginning of a fresh line and pass over lines without a
//   number; the rest of the line after a read's last number is ignored, and so is everything
//   after the 3n-th value. n and n1: [sign] digits, within 32 bits. Values: [sign] digits with
//   an optional decimal point and an optional exponent E, D or Q (either case) with [sign]
//   digits. Not accepted: repeat counts (r*), slashes, empty values (two commas in a row, or a
//   comma with nothing before it in its read), NaN/Inf texts, hexadecimal numbers, an exponent
//   without its letter, values beyond the range of a double, a non-zero value that underflows
//   to 0.
//   Checks, in this order: 2 <= n <= MAX_SCORES right after n is read (before any storage is
//   sized from it); 0 <= n1 <= n right after n1 is read; then subject by subject: left is 0 or
//   positive and finite, right is OPEN_RIGHT or positive and finite, left <= right unless right
//   is OPEN_RIGHT, group is 0 or 1; last, exactly n1 groups are 1.
// Returns OK with *sample filled (untransformed), or the first fault with its 1-based line and
// the message "<name>, line <L>: <kind of fault>: <detail>"; *sample is then unspecified.
InputReport read_data_text(const std::string& text, const std::string& name,
                           IntervalSample* sample);

// read_data_file: reads the whole file at `path` and hands it to read_data_text with the path as
// the name. A file that cannot be opened or read (missing, no permission, a directory) gives
// CANNOT_OPEN and the message "<path>: cannot open: <reason>" or "<path>: cannot read:
// <reason>". Nothing is created or written.
InputReport read_data_file(const std::string& path, IntervalSample* sample);

// The shortest decimal text that reads back as `value` ("2.385", "-1", "nan"), for diagnostics.
std::string diagnostic_value(double value);

// transform_sample: in place, left OPEN_LEFT becomes minus infinity (below every other
// endpoint), right OPEN_RIGHT stays, every other endpoint becomes its natural logarithm. Then
// every exactly observed subject (left == right == t) gets the left endpoint (prev + t) / 2,
// prev the largest of all 2n transformed endpoints below t, taken before any such change; t - 1
// when there is none or it is minus infinity; the largest double below t when the midpoint is
// not strictly between prev and t. Its interval then holds t and no other endpoint.
void transform_sample(IntervalSample* sample);

// support_bounds: *lower = sorted[0] + ... + sorted[n1-1] summed from the smallest upward,
// *upper = sorted[n-1] + ... + sorted[n-n1] from the largest downward; `sorted` ascending, n.
void support_bounds(int n, int n1, const double* sorted, double* lower, double* upper);

// Where the statistic lies in its permutation support.
enum class SupportPosition { LOWER_BOUND, UPPER_BOUND, INSIDE };

// support_position, tests in this order: n1 == 0 or n1 == n (the support is one point):
// LOWER_BOUND; statistic == lower: LOWER_BOUND; statistic == upper: UPPER_BOUND; every
// first-group score <= every second-group score: LOWER_BOUND; every first-group score >= every
// second-group score: UPPER_BOUND; otherwise INSIDE. The score tests catch a statistic on a
// bound whose sum, taken in subject order, differs in its last bits from the sorted-order bound.
// Exact comparisons; a NaN score fails both score tests. scores, group: n, input order.
SupportPosition support_position(int n, int n1, const double* scores, const double* group,
                                 double statistic, double lower, double upper);

// How a method block ends.
enum class BlockEnding { LOWER_BOUND, UPPER_BOUND, T_HAT_ZERO, SADDLEPOINT };

// The outcome of one score method.
struct MethodResult {
    int k = 0;
    std::string code;
    std::vector<double> scores;  // n scores, subjects in input order
    double statistic = 0.0;
    double lower_bound = 0.0;
    double upper_bound = 0.0;
    BlockEnding ending = BlockEnding::LOWER_BOUND;
    NumericStatus sort_status = NumericStatus::OK;  // DSVRGP; not OK: nothing after it was run
    MidPValue mid_p;                                // for LOWER_BOUND / UPPER_BOUND
    double s_hat = 0.0;                             // for SADDLEPOINT (and T_HAT_ZERO)
    double t_hat = 0.0;
    double skovgaard_p = 0.0;  // for SADDLEPOINT, as computed
    double normal_p = 0.0;
};

// Everything a run keeps from the read sample to the last method.
struct AnalysisRun {
    IntervalSample sample;  // transformed
    NpmleFit fit;
    EmicmReport emicm;
    TestState state;
    std::vector<int> rank_range;
    std::vector<double> sort_in;
    std::vector<double> sorted;
    std::vector<int> perm;
};

// prepare_analysis: takes a transformed sample (1 <= n <= MAX_SCORES), copies it into the run,
// sizes the per-subject arrays from n, sets the TestState's n, n1 and n2 = n - n1, clears the
// NpmleFit to 0 and runs EMICM once, its report in run->emicm. Returns EMICM's status
// (NO_SUPPORT: the fit is left cleared). Writes nothing.
EmicmStatus prepare_analysis(const IntervalSample& transformed, AnalysisRun* run);

// run_method: runs score method k (1..7) on a prepared run: run_score_method, the copy of the
// scores to sort_in, DSVRGP into sorted, p = n1 / n, s_null = 0, support_bounds, then the ending
// by support_position: on a bound the mid-p value (mid_p_value), inside the support
// TAIL_PROCEDURE. The TestState keeps this method's values. Writes nothing.
MethodResult run_method(AnalysisRun* run, int k);

// finish_method: the steps of run_method after the scores, on the method k, scores and statistic
// that run->state already holds (from run_score_method, or from another form of the same rules
// that a test compares with it). Writes nothing.
MethodResult finish_method(AnalysisRun* run);

// What a run has to say on the console: the text for standard output (messages of the
// numerical library) and for standard error (diagnostics), each in the order it arose. The
// caller prints it when the run has ended (a run takes milliseconds); no stream is needed.
struct ConsoleText {
    std::string out;
    std::string err;
};

// method_block_records: the records of one method block of a run with n and n1, in file order,
// each without its line end and empty records included: the header record and its empty
// record, then the ending of result.ending (bound record, mid-p record in its single or double
// form, blank record; t_hat-zero and blank records; Skovgaard record, normal record, two empty
// records). A Skovgaard value that is not a number in [0, 1] is written as NaN with the
// diagnostic 'icsaddle: method "<code>": the Skovgaard p-value <v> is not a number in [0, 1];
// written as "NaN" in "<result_path>"' on console->err; any other field shown as asterisks or as
// a non-finite text gives one output-conversion diagnostic per record on console->err. A failed
// sort or mid-p value appends the numerical library's message to console->out and returns
// EXIT_STATUS_NUMERIC_FAULT, the records before the fault appended; otherwise EXIT_STATUS_OK.
int method_block_records(int n, int n1, const MethodResult& result, const std::string& result_path,
                         std::vector<std::string>* records, ConsoleText* console);

// run_icsaddle: the whole run: reads and checks `data_path`, then creates (or replaces)
// `result_path`, starts the clock, transforms, runs EMICM (convergence record first when its
// first phase converged) and the seven methods, and writes the elapsed record. Records end in
// CR LF. Returns the exit status; on a fault the records written until then stay, and a fault
// of the data file leaves `result_path` untouched.
int run_icsaddle(const std::string& data_path, const std::string& result_path,
                 ConsoleText* console);

}  // namespace icsaddle

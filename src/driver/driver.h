// The run driver of icsaddle: reads "data.txt", checks and log-transforms the sample, has the
// NPMLE computed once, runs the seven score methods with their support bounds and p-values,
// and writes "result.txt".
//
// Exit statuses: EXIT_STATUS_OK after a complete run; EXIT_STATUS_DATA_FAULT for any fault of
// the data file or sample (result file untouched); EXIT_STATUS_OUTPUT_FAULT when the result file
// may not or cannot be written, or memory cannot be had (result file untouched);
// EXIT_STATUS_NUMERIC_FAULT for a terminal numerical-library error. Diagnostics go to `err`
// (standard error), the numerical library's terminal messages to `out` (standard output). A
// normal run prints nothing.
//
// The computation is exposed in steps (read, transform, prepare, one method at a time) so that
// other programs of the project reuse it without writing "result.txt".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "numeric/numeric.h"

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
    // On OK: what the read took differently from what the file may mean, "<name>, line <L>: ..."
    // each, in line order (see read_data_text). Empty for a file read as written.
    std::vector<std::string> notes;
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
// the message "<name>, line <L>: <kind of fault>: <detail>"; *sample is then unspecified. The
// name and every token in a message show each byte that is no printable ASCII character as an
// escape (escape_for_diagnostic), so that a message is one line of plain text.
// Notes of an OK read, in this order:
//   "<name>, line <L>: the right endpoint "<token>" of subject <i> reads as exactly 1000 and is
//   taken as an open right end (right-censored)" for every right endpoint whose double is
//   OPEN_RIGHT while its decimal text is another number (999.9999999999999999; not 1000.0 or
//   1E3, which are 1000);
//   "<name>, line <L>: <k> numbers after the group of the last subject (subject <n> of n = <n>)
//   were ignored" (or "1 number ... was ignored") when k > 0 tokens of the number grammar of
//   the values follow the 3n-th value, L the line of the first of them. Other text there is
//   ignored without a note.
InputReport read_data_text(const std::string& text, const std::string& name,
                           IntervalSample* sample);

// Whether the reader applies the classic capacity n <= MAX_SCORES. Without it any n >= 2 is
// read (the table mode's reading of a classic-layout file); storage is then bounded by what the
// text can hold, so a large n over a short text ends in END_OF_FILE, not in a huge allocation.
enum class SubjectLimit { CLASSIC, NONE };

// read_data_text with the choice of capacity: SubjectLimit::CLASSIC is the function above.
InputReport read_data_text(const std::string& text, const std::string& name, SubjectLimit limit,
                           IntervalSample* sample);

// read_data_file: read_data_text on the file at `path`, with the path as the name, reading the
// file in chunks only as far as the reads need it: the bytes after the 3n-th value are not read
// beyond the chunk that holds it, so a file of any size with a valid start costs one chunk more.
// The report is the one read_data_text gives on the whole file. A file that cannot be opened or
// read (missing, no permission, a directory, no regular file, a failing read) gives CANNOT_OPEN
// and the message "<path>: cannot open: <reason>" or "<path>: cannot read: <reason>". Nothing is
// created or written.
InputReport read_data_file(const std::string& path, IntervalSample* sample);

// classic_sample: a sample of the classic format (untransformed) on the original scale of the
// analysis: a right end of OPEN_RIGHT becomes +inf (open above); a left end of OPEN_LEFT stays
// 0 (open below); group 1 is the first group.
Sample classic_sample(const IntervalSample& read);

// The shortest decimal text that reads back as `value` ("2.385", "-1", "nan"), for diagnostics.
std::string diagnostic_value(double value);

// What a run has to say on the console: the text for standard output (messages of the
// numerical library) and for standard error (diagnostics), each in the order it arose. The
// caller prints it when the run has ended (a run takes milliseconds); no stream is needed.
struct ConsoleText {
    std::string out;
    std::string err;
};

// print_console: writes console.out to standard output and then console.err to standard error,
// each whole (write_fully, output/output.h), and returns the exit status: `status`, or
// EXIT_STATUS_OUTPUT_FAULT when the run succeeded but its text for standard output was not all
// written (a full device, the file size limit, a closed descriptor, an I/O error), with
// "<program>: cannot write to standard output: <reason>" on standard error: a report that was
// lost is no success. A pipe without reader ends the process by SIGPIPE at its default, as the
// usual tools end. Nothing is allocated, so that it works when memory has run out.
int print_console(const char* program, const ConsoleText& console, int status);

// escaped_exception_status: for a front end's catch-all (call it only inside a catch block):
// the exception being handled shown on standard error and EXIT_STATUS_OUTPUT_FAULT returned.
// std::bad_alloc, and a std::system_error for want of memory or threads (ENOMEM, EAGAIN), give
// "<program>: out of memory"; any other "<program>: internal fault: <what()>" with the bytes of
// what() outside printable ASCII shown as '?'. Nothing is allocated.
int escaped_exception_status(const char* program);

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
int method_block_records(int n, int n1, const MethodRecord& result, const std::string& result_path,
                         std::vector<std::string>* records, ConsoleText* console);

// Console notes of a run that ends normally: one line each on standard error, after
// "icsaddle: ", for what "result.txt" cannot say; the exit status and the file are as without
// them, and a run without any of these cases prints nothing.
//
// fit_note: when the second phase of the estimation stopped at its iteration cap without
// meeting its convergence test (fit.stopped_at_cap): "the second phase of the estimation stopped
// at its limit of <EMICM_PHASE_ITERATIONS> iterations without meeting its convergence test: the
// fit has not converged, and the p-values rest on it"; otherwise "". The line end included.
std::string fit_note(const FitRecord& fit);

// bound_note: for a method block on an end of the support (method.on_bound) that more than one
// of the C(n, n1) assignments reach (method.bound_assignments > 1):
//   'method "<code>": the statistic is on the <lower|upper> bound of its support, which <t> of
//   the C(<n>, <n1>) = <total> assignments reach; the mid-p value counting them all is <m>, not
//   the <v> of "<result_path>", which counts one (icperm gives the exact p-values)'
// with m = method.mid_p_one_sided to four significant digits and v the mid-p field of the
// block's record; when every assignment reaches it (every score equal):
//   'method "<code>": every assignment gives the same statistic (all scores are equal); the
//   mid-p value is 0.5, not the <v> of "<result_path>"'.
// Otherwise "". Counts up to 2^53 are written as integers, larger ones to four digits.
std::string bound_note(int n, int n1, const MethodRecord& method, const std::string& result_path);

// run_icsaddle: the whole run: reads and checks `data_path`, then checks `result_path`
// (check_output_target: no regular file, the data file itself through any link, no permission
// or no folder: EXIT_STATUS_OUTPUT_FAULT before anything is computed), starts the clock, runs
// the analysis (convergence record first when its first phase converged, the seven method
// blocks) and forms the elapsed record, all in memory. Records end in CR LF. The whole text then
// replaces `result_path` in one step (write_file_atomically), also after a numerical fault (the
// records until the fault). A fault of the data file or sample (no support included), of the
// result file, or memory that cannot be had leaves `result_path` as it was. Returns the exit
// status. Precondition: SIGXFSZ ignored, so that a file size limit is a reported fault. The console
// notes come after every diagnostic, and only when the exit status is EXIT_STATUS_OK: the
// reader's notes, fit_note, then bound_note of each method in run order.
int run_icsaddle(const std::string& data_path, const std::string& result_path,
                 ConsoleText* console);

}  // namespace icsaddle

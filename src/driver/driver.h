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

#include <iosfwd>
#include <string>
#include <vector>

#include "npmle/npmle.h"
#include "saddlepoint/saddlepoint.h"
#include "scores/scores.h"

constexpr int EXIT_STATUS_OK = 0;
constexpr int EXIT_STATUS_DATA_FAULT = 1;
constexpr int EXIT_STATUS_OUTPUT_FAULT = 2;
constexpr int EXIT_STATUS_NUMERIC_FAULT = 3;

constexpr const char* DATA_FILE_NAME = "data.txt";
constexpr const char* RESULT_FILE_NAME = "result.txt";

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
    std::string message;  // the diagnostic, naming the file, the line or subject, and the rule
};

// READ_DATA_FILE: reads n, n1 and the n triples from the file at `path` by the free-form rules
// and checks the sample against the data model. On any fault returns the status and message and
// leaves *sample in an unspecified state; nothing is created or written.
InputReport READ_DATA_FILE(const std::string& path, IntervalSample* sample);

// TRANSFORM_SAMPLE: in place, left 0 becomes minus infinity, right OPEN_RIGHT stays, every
// other endpoint becomes its natural logarithm; then every exactly observed subject
// (left == right == t) gets its left endpoint moved just below t, past no other endpoint.
void TRANSFORM_SAMPLE(IntervalSample* sample);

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
    MidPValue mid_p;           // for LOWER_BOUND / UPPER_BOUND
    double s_hat = 0.0;        // for SADDLEPOINT (and T_HAT_ZERO)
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

// PREPARE_ANALYSIS: takes a transformed sample, sizes the per-subject arrays, sets n, n1, n2 and
// runs EMICM once. Returns its status (NO_SUPPORT: nothing usable was fitted).
EmicmStatus PREPARE_ANALYSIS(const IntervalSample& transformed, AnalysisRun* run);

// RUN_METHOD: runs score method k (1..7) on a prepared run: scores, sort, support bounds, the
// choice of ending, and the tail procedure when the statistic is strictly inside its support.
MethodResult RUN_METHOD(AnalysisRun* run, int k);

// RUN_ICSADDLE: the whole run on the given files; returns the exit status.
int RUN_ICSADDLE(const std::string& data_path, const std::string& result_path, std::ostream& out,
                 std::ostream& err);

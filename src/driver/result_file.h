// The text of every record of "result.txt".
//
// Every record is a line followed by CR LF; only 7-bit ASCII occurs. Fixed-layout records
// (method header, Skovgaard, normal, elapsed) place each field at fixed columns; free-form
// records (convergence, lower/upper bound, mid-p, t_hat-zero, blank) start with one blank.
// The builders below return a record's text without its line end, and a FieldReport of the
// fields that could not be shown as numbers (too wide: asterisks; not finite: "NaN",
// "Infinity", "-Infinity"), so that the driver can print its console diagnostic.
// Rounding: fixed-point fields are rounded to nearest, an exact tie (judged on the exact binary
// value) away from zero; a value whose rounded text is zero has no minus sign.
#pragma once

#include <string>
#include <vector>

// Field widths.
constexpr int INTEGER_FIELD_WIDTH = 3;
constexpr int FIXED_FIELD_WIDTH = 12;
constexpr int SINGLE_FIELD_WIDTH = 15;
// Decimals of the fixed-point fields in use.
constexpr int STATISTIC_DECIMALS = 6;
constexpr int P_VALUE_DECIMALS = 8;
constexpr int ELAPSED_DECIMALS = 3;

// The literal texts of the records.
constexpr const char* CONVERGENCE_TEXT = " =====The EM-ICM CONVERGES ====";
constexpr const char* LOWER_BOUND_TEXT = "you hit the lower bound of the support using ";
constexpr const char* UPPER_BOUND_TEXT = "you hit the upper bound of the support using ";
constexpr const char* MID_P_TEXT = "the Mid P-value = .5/(n chose n1) =";
constexpr const char* T_HAT_ZERO_TEXT = "you can not use Saddlepoint Approx. t_hat=0";
constexpr const char* SKOVGAARD_TEXT = "P_value using continuous Skovgaard approximation=";
constexpr const char* NORMAL_TEXT = "P_value using the Normal approximation=";
constexpr const char* ELAPSED_TEXT = "Elapsed Time =";
constexpr const char* RECORD_END = "\r\n";

enum class FieldProblem { NONE, TOO_WIDE, NOT_FINITE };

// One field of a record that was not shown as a number.
struct FieldIssue {
    std::string field;  // e.g. "n", "statistic", "p-value"
    FieldProblem problem = FieldProblem::NONE;
    std::string shown;  // the text put in the field
};
using FieldReport = std::vector<FieldIssue>;

// Integer field of width 3; more than 3 characters gives "***".
std::string FORMAT_INTEGER_FIELD(int value, FieldProblem* problem);
// Fixed-point field of width 12 with `decimals` decimals; too wide gives 12 asterisks.
std::string FORMAT_FIXED_FIELD(double value, int decimals, FieldProblem* problem);
// The 15-character field of a single-precision number (mid-p record).
std::string FORMAT_SINGLE_FIELD(float value, FieldProblem* problem);
// The same field for a double-precision mid-p value; a three-digit exponent is used where two
// digits do not suffice.
std::string FORMAT_SINGLE_FIELD_DOUBLE(double value, FieldProblem* problem);

// Record builders (text without the line end). The layout of the method header record is
// followed by one empty record and the normal record by two; the writer adds those.
std::string CONVERGENCE_RECORD();
std::string METHOD_HEADER_RECORD(const std::string& code, int n, int n1, double statistic,
                                 FieldReport* report);
std::string LOWER_BOUND_RECORD(const std::string& code);
std::string UPPER_BOUND_RECORD(const std::string& code);
std::string MID_P_RECORD(float value, FieldReport* report);
std::string MID_P_RECORD_DOUBLE(double value, FieldReport* report);
std::string T_HAT_ZERO_RECORD();
std::string BLANK_RECORD();
std::string SKOVGAARD_RECORD(double skovgaard_p, FieldReport* report);
std::string NORMAL_RECORD(double normal_p, FieldReport* report);
std::string ELAPSED_RECORD(double seconds, FieldReport* report);

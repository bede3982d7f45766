// The text of every record of "result.txt".
//
// Every record is a line followed by CR LF; only 7-bit ASCII occurs. Fixed-layout records
// (method header, Skovgaard, normal, elapsed) place each field at fixed columns; free-form
// records (convergence, lower/upper bound, mid-p, t_hat-zero, blank) start with one blank.
// The builders below return a record's text without its line end, and append to a FieldReport
// one entry per field that could not be shown as a number (too wide: asterisks; not finite:
// "NaN", "Infinity", "-Infinity"), so that the driver can print its console diagnostic. A null
// report or problem pointer is allowed and then receives nothing.
//
// Rounding: every number is rounded on its exact binary value to nearest, an exact tie away
// from zero (0.0078125 to six decimals is 0.007813); a value whose rounded text is zero has no
// minus sign (-1e-10 to six decimals is 0.000000). The digits are formed exactly by this file,
// not by the C library's conversions (whose ties go to even).
#pragma once

#include <string>
#include <vector>

namespace icsaddle {

// Field widths.
constexpr int INTEGER_FIELD_WIDTH = 3;
constexpr int FIXED_FIELD_WIDTH = 12;
constexpr int SINGLE_FIELD_WIDTH = 15;
// Decimals of the fixed-point fields in use.
constexpr int STATISTIC_DECIMALS = 6;
constexpr int P_VALUE_DECIMALS = 8;
constexpr int ELAPSED_DECIMALS = 3;

// The 15-character field of the mid-p value. A value whose magnitude, rounded to
// SINGLE_FIXED_SIGNIFICANT digits, has from 0 to SINGLE_FIXED_MAX_INTEGER_DIGITS digits before
// the point takes the fixed form: that many significant digits, right-aligned in
// SINGLE_FIXED_WIDTH characters, then SINGLE_FIXED_TRAILING_BLANKS blanks ("  0.5000000    ").
// Every other value, zero included, takes the exponent form d.dddddddE-03 with
// SINGLE_EXPONENT_SIGNIFICANT significant digits and a two-digit exponent (three digits where
// two do not suffice), right-aligned in SINGLE_FIELD_WIDTH ("  1.9841271E-03").
constexpr int SINGLE_FIXED_SIGNIFICANT = 7;
constexpr int SINGLE_FIXED_MAX_INTEGER_DIGITS = 7;
constexpr int SINGLE_FIXED_WIDTH = 11;
constexpr int SINGLE_FIXED_TRAILING_BLANKS = 4;
constexpr int SINGLE_EXPONENT_SIGNIFICANT = 8;
constexpr int SINGLE_EXPONENT_MIN_DIGITS = 2;

// The texts shown for values that are not finite numbers, right-aligned in their field.
constexpr const char* NAN_TEXT = "NaN";
constexpr const char* PLUS_INFINITY_TEXT = "Infinity";
constexpr const char* MINUS_INFINITY_TEXT = "-Infinity";
// The character that fills a field whose number is too wide.
constexpr char TOO_WIDE_FILL = '*';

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
// The first item of every free-form record.
constexpr const char* FREE_FORM_LEAD = " ";
// The texts between the fields of the method header record (columns 1-7, 11-15, 19-24, 28-39).
constexpr const char* HEADER_USING_TEXT = " using ";
constexpr const char* HEADER_N_TEXT = "   n=";
constexpr const char* HEADER_N1_TEXT = "   n1=";
constexpr const char* HEADER_STATISTIC_TEXT = "  Statistic=";

enum class FieldProblem { NONE, TOO_WIDE, NOT_FINITE };

// The names of the number fields, as a FieldIssue gives them.
constexpr const char* FIELD_N = "n";
constexpr const char* FIELD_N1 = "n1";
constexpr const char* FIELD_STATISTIC = "statistic";
constexpr const char* FIELD_MID_P = "mid-p value";
constexpr const char* FIELD_SKOVGAARD_P = "skovgaard_p";
constexpr const char* FIELD_NORMAL_P = "normal_p";
constexpr const char* FIELD_ELAPSED = "elapsed seconds";

// One field of a record that was not shown as a number.
struct FieldIssue {
    std::string field;  // one of the FIELD_ names
    FieldProblem problem = FieldProblem::NONE;
    std::string shown;  // the text put in the field, padding included
};
using FieldReport = std::vector<FieldIssue>;

// format_integer_field: `value` right-aligned in INTEGER_FIELD_WIDTH characters, a minus sign
// before the first digit; a value that needs more characters (1000 and above, -100 and below)
// gives "***" and TOO_WIDE. *problem is set to NONE or TOO_WIDE.
std::string format_integer_field(int value, FieldProblem* problem);

// format_fixed_field: `value` rounded to `decimals` digits after the point (decimals >= 0),
// right-aligned in FIXED_FIELD_WIDTH characters, with a 0 before the point below 1 in
// magnitude and a minus sign before the first character of a negative value whose rounded text
// is not zero. A text longer than the field gives twelve asterisks and TOO_WIDE; NaN and the
// infinities give their texts right-aligned and NOT_FINITE. *problem is set in every case.
std::string format_fixed_field(double value, int decimals, FieldProblem* problem);

// format_single_field: the 15-character field of the single-precision mid-p value (the rules
// above, applied to the exact value of the float). NaN and the infinities give their texts
// right-aligned in SINGLE_FIELD_WIDTH and NOT_FINITE; nothing is ever too wide.
std::string format_single_field(float value, FieldProblem* problem);
// format_single_field_double: the same field for a double-precision mid-p value (n >= 35): the
// same rules on the double's exact value; an exponent of magnitude 100 or more takes three
// digits, and the 14-character text stands right-aligned (" 1.8498770E-300").
std::string format_single_field_double(double value, FieldProblem* problem);

// Record builders (text without the line end). The layout of the method header record is
// followed by one empty record and the normal record by two; the writer adds those.
// "  =====The EM-ICM CONVERGES ====" (32 characters).
std::string convergence_record();
// " using <code>   n=<n>   n1=<n1>  Statistic=<statistic>": code as stored (3 characters), n
// and n1 in integer fields, the statistic with STATISTIC_DECIMALS decimals; 51 characters.
std::string method_header_record(const std::string& code, int n, int n1, double statistic,
                                 FieldReport* report);
// " you hit the lower (upper) bound of the support using <code>" (49 characters).
std::string lower_bound_record(const std::string& code);
std::string upper_bound_record(const std::string& code);
// " the Mid P-value = .5/(n chose n1) =<15-character field>" (51 characters).
std::string mid_p_record(float value, FieldReport* report);
std::string mid_p_record_double(double value, FieldReport* report);
// " you can not use Saddlepoint Approx. t_hat=0" (44 characters).
std::string t_hat_zero_record();
// One blank.
std::string blank_record();
// SKOVGAARD_TEXT then the p-value with P_VALUE_DECIMALS decimals (61 characters).
std::string skovgaard_record(double skovgaard_p, FieldReport* report);
// NORMAL_TEXT then the p-value with P_VALUE_DECIMALS decimals (51 characters).
std::string normal_record(double normal_p, FieldReport* report);
// ELAPSED_TEXT then the seconds with ELAPSED_DECIMALS decimals (26 characters).
std::string elapsed_record(double seconds, FieldReport* report);

}  // namespace icsaddle

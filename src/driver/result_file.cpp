#include "driver/result_file.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Exact decimal expansion by multi-precision integers in base 10^9, least significant first.
constexpr std::uint32_t LIMB_BASE = 1000000000;
constexpr int LIMB_DIGITS = 9;
// Largest powers of 2 and 5 below 2^32: a limb times one of them, plus a carry, fits 64 bits.
constexpr int BATCH_TWO_EXPONENT = 31;
constexpr int BATCH_FIVE_EXPONENT = 13;
// Bits of a double significand, the implicit leading bit included.
constexpr int DOUBLE_SIGNIFICAND_BITS = 53;

// |value| = 0.d1 d2 d3 ... x 10^point: `digits` without leading or trailing zeros (empty for
// zero), the decimal point `point` digits from their left end (point <= 0: leading zeros).
struct DecimalExpansion {
    std::string digits;
    int point = 0;
};

void MULTIPLY_LIMBS(std::vector<std::uint32_t>* limbs, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : *limbs) {
        std::uint64_t product = static_cast<std::uint64_t>(limb) * factor + carry;
        limb = static_cast<std::uint32_t>(product % LIMB_BASE);
        carry = product / LIMB_BASE;
    }
    while (carry != 0) {
        limbs->push_back(static_cast<std::uint32_t>(carry % LIMB_BASE));
        carry /= LIMB_BASE;
    }
}

std::uint32_t POWER(std::uint32_t base, int exponent) {
    std::uint32_t power = 1;
    for (int i = 0; i < exponent; ++i) power *= base;
    return power;
}

// Multiplies by base^exponent in batches of base^batch.
void MULTIPLY_BY_POWER(std::vector<std::uint32_t>* limbs, std::uint32_t base, int exponent,
                       int batch) {
    for (; exponent >= batch; exponent -= batch) MULTIPLY_LIMBS(limbs, POWER(base, batch));
    if (exponent > 0) MULTIPLY_LIMBS(limbs, POWER(base, exponent));
}

// The exact decimal digits of a finite magnitude >= 0. With magnitude = m * 2^e (m an integer
// below 2^53) the digits are those of m * 2^e for e >= 0, and of m * 5^-e with the point moved
// -e places to the left for e < 0, since 2^e = 5^-e / 10^-e.
DecimalExpansion EXACT_DECIMAL(double magnitude) {
    DecimalExpansion expansion;
    if (magnitude == 0.0) return expansion;
    int binary_exponent = 0;
    double fraction = std::frexp(magnitude, &binary_exponent);
    auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, DOUBLE_SIGNIFICAND_BITS));
    int exponent = binary_exponent - DOUBLE_SIGNIFICAND_BITS;

    std::vector<std::uint32_t> limbs;
    for (; significand != 0; significand /= LIMB_BASE) {
        limbs.push_back(static_cast<std::uint32_t>(significand % LIMB_BASE));
    }
    if (exponent >= 0) {
        MULTIPLY_BY_POWER(&limbs, 2, exponent, BATCH_TWO_EXPONENT);
    } else {
        MULTIPLY_BY_POWER(&limbs, 5, -exponent, BATCH_FIVE_EXPONENT);
    }

    std::string digits = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        std::string limb = std::to_string(limbs[i]);
        digits += std::string(LIMB_DIGITS - limb.size(), '0') + limb;
    }
    int scale = exponent >= 0 ? 0 : -exponent;
    expansion.point = static_cast<int>(digits.size()) - scale;
    digits.erase(digits.find_last_not_of('0') + 1);
    expansion.digits = digits;
    return expansion;
}

// The integer formed by the first `keep` digits of the expansion (keep may be 0 or negative,
// or beyond the digits: missing digits are zeros), rounded on the exact remainder: up when the
// next digit is 5 or more, which rounds an exact tie away from zero. Returned without leading
// zeros, "0" for zero.
std::string ROUND_TO_DIGITS(const DecimalExpansion& expansion, int keep) {
    const std::string& digits = expansion.digits;
    int length = static_cast<int>(digits.size());
    std::string kept;
    for (int i = 0; i < keep; ++i) kept += i < length ? digits[i] : '0';
    // keep < 0: the whole expansion lies below a tenth of the last kept unit.
    bool round_up = keep >= 0 && keep < length && digits[keep] >= '5';
    if (round_up) {
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
        if (i >= 0) {
            ++kept[i];
        } else {
            kept.insert(kept.begin(), '1');
        }
    }
    std::size_t first = kept.find_first_not_of('0');
    return first == std::string::npos ? "0" : kept.substr(first);
}

// `value` rounded to `decimals` digits after the point, without padding: a 0 before the point
// below 1 in magnitude, a minus sign only when the rounded text is not zero, and a trailing
// point when decimals is 0.
std::string FIXED_TEXT(double value, int decimals) {
    DecimalExpansion expansion = EXACT_DECIMAL(std::fabs(value));
    std::string rounded = ROUND_TO_DIGITS(expansion, expansion.point + decimals);
    bool zero = rounded == "0";
    if (static_cast<int>(rounded.size()) <= decimals) {
        rounded.insert(0, static_cast<std::size_t>(decimals + 1) - rounded.size(), '0');
    }
    std::size_t integer_digits = rounded.size() - static_cast<std::size_t>(decimals);
    std::string text = rounded.substr(0, integer_digits) + "." + rounded.substr(integer_digits);
    if (std::signbit(value) && !zero) text.insert(0, "-");
    return text;
}

std::string NOT_FINITE_TEXT(double value) {
    if (std::isnan(value)) return NAN_TEXT;
    return value > 0 ? PLUS_INFINITY_TEXT : MINUS_INFINITY_TEXT;
}

std::string RIGHT_ALIGNED(const std::string& text, int width) {
    int blanks = width - static_cast<int>(text.size());
    return blanks > 0 ? std::string(static_cast<std::size_t>(blanks), ' ') + text : text;
}

void SET_PROBLEM(FieldProblem* problem, FieldProblem value) {
    if (problem != nullptr) *problem = value;
}

// The exponent form d.dddddddE-03 of a finite value (no padding).
std::string EXPONENT_TEXT(double value) {
    DecimalExpansion expansion = EXACT_DECIMAL(std::fabs(value));
    std::string significant(SINGLE_EXPONENT_SIGNIFICANT, '0');
    int exponent = 0;
    if (!expansion.digits.empty()) {
        significant = ROUND_TO_DIGITS(expansion, SINGLE_EXPONENT_SIGNIFICANT);
        exponent = expansion.point - 1;
        // A carry into a new leading digit (9.99999996 to 10.000000) moves the exponent.
        if (static_cast<int>(significant.size()) > SINGLE_EXPONENT_SIGNIFICANT) {
            significant.resize(SINGLE_EXPONENT_SIGNIFICANT);
            ++exponent;
        }
    }
    std::string exponent_digits = std::to_string(std::abs(exponent));
    if (static_cast<int>(exponent_digits.size()) < SINGLE_EXPONENT_MIN_DIGITS) {
        exponent_digits.insert(0, SINGLE_EXPONENT_MIN_DIGITS - exponent_digits.size(), '0');
    }
    std::string text = significant.substr(0, 1) + "." + significant.substr(1) + "E" +
                       (exponent < 0 ? "-" : "+") + exponent_digits;
    if (std::signbit(value) && !expansion.digits.empty()) text.insert(0, "-");
    return text;
}

// The 15-character field of a mid-p value of either precision, given as its exact double.
std::string SINGLE_FIELD(double value, FieldProblem* problem) {
    if (!std::isfinite(value)) {
        SET_PROBLEM(problem, FieldProblem::NOT_FINITE);
        return RIGHT_ALIGNED(NOT_FINITE_TEXT(value), SINGLE_FIELD_WIDTH);
    }
    SET_PROBLEM(problem, FieldProblem::NONE);
    DecimalExpansion expansion = EXACT_DECIMAL(std::fabs(value));
    if (!expansion.digits.empty()) {
        // N, the digits before the point of the magnitude rounded to SINGLE_FIXED_SIGNIFICANT
        // significant digits (0 from 0.1 to below 1).
        std::string rounded = ROUND_TO_DIGITS(expansion, SINGLE_FIXED_SIGNIFICANT);
        int integer_digits = expansion.point;
        if (static_cast<int>(rounded.size()) > SINGLE_FIXED_SIGNIFICANT) ++integer_digits;
        if (integer_digits >= 0 && integer_digits <= SINGLE_FIXED_MAX_INTEGER_DIGITS) {
            std::string text = FIXED_TEXT(value, SINGLE_FIXED_SIGNIFICANT - integer_digits);
            return RIGHT_ALIGNED(text, SINGLE_FIXED_WIDTH) +
                   std::string(SINGLE_FIXED_TRAILING_BLANKS, ' ');
        }
    }
    return RIGHT_ALIGNED(EXPONENT_TEXT(value), SINGLE_FIELD_WIDTH);
}

void NOTE_FIELD(FieldReport* report, const char* field, FieldProblem problem,
                const std::string& shown) {
    if (report == nullptr || problem == FieldProblem::NONE) return;
    report->push_back(FieldIssue{field, problem, shown});
}

std::string FIXED_RECORD(const char* text, double value, int decimals, const char* field,
                         FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string shown = FORMAT_FIXED_FIELD(value, decimals, &problem);
    NOTE_FIELD(report, field, problem, shown);
    return text + shown;
}

}  // namespace

std::string FORMAT_INTEGER_FIELD(int value, FieldProblem* problem) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) > INTEGER_FIELD_WIDTH) {
        SET_PROBLEM(problem, FieldProblem::TOO_WIDE);
        return std::string(INTEGER_FIELD_WIDTH, TOO_WIDE_FILL);
    }
    SET_PROBLEM(problem, FieldProblem::NONE);
    return RIGHT_ALIGNED(text, INTEGER_FIELD_WIDTH);
}

std::string FORMAT_FIXED_FIELD(double value, int decimals, FieldProblem* problem) {
    if (!std::isfinite(value)) {
        SET_PROBLEM(problem, FieldProblem::NOT_FINITE);
        return RIGHT_ALIGNED(NOT_FINITE_TEXT(value), FIXED_FIELD_WIDTH);
    }
    std::string text = FIXED_TEXT(value, decimals);
    if (static_cast<int>(text.size()) > FIXED_FIELD_WIDTH) {
        SET_PROBLEM(problem, FieldProblem::TOO_WIDE);
        return std::string(FIXED_FIELD_WIDTH, TOO_WIDE_FILL);
    }
    SET_PROBLEM(problem, FieldProblem::NONE);
    return RIGHT_ALIGNED(text, FIXED_FIELD_WIDTH);
}

std::string FORMAT_SINGLE_FIELD(float value, FieldProblem* problem) {
    // The widening to double is exact, so the digits are those of the float itself.
    return SINGLE_FIELD(static_cast<double>(value), problem);
}

std::string FORMAT_SINGLE_FIELD_DOUBLE(double value, FieldProblem* problem) {
    return SINGLE_FIELD(value, problem);
}

std::string CONVERGENCE_RECORD() {
    return std::string(FREE_FORM_LEAD) + CONVERGENCE_TEXT;
}

std::string METHOD_HEADER_RECORD(const std::string& code, int n, int n1, double statistic,
                                 FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string n_field = FORMAT_INTEGER_FIELD(n, &problem);
    NOTE_FIELD(report, FIELD_N, problem, n_field);
    std::string n1_field = FORMAT_INTEGER_FIELD(n1, &problem);
    NOTE_FIELD(report, FIELD_N1, problem, n1_field);
    std::string statistic_field = FORMAT_FIXED_FIELD(statistic, STATISTIC_DECIMALS, &problem);
    NOTE_FIELD(report, FIELD_STATISTIC, problem, statistic_field);
    return HEADER_USING_TEXT + code + HEADER_N_TEXT + n_field + HEADER_N1_TEXT + n1_field +
           HEADER_STATISTIC_TEXT + statistic_field;
}

std::string LOWER_BOUND_RECORD(const std::string& code) {
    return std::string(FREE_FORM_LEAD) + LOWER_BOUND_TEXT + code;
}

std::string UPPER_BOUND_RECORD(const std::string& code) {
    return std::string(FREE_FORM_LEAD) + UPPER_BOUND_TEXT + code;
}

std::string MID_P_RECORD(float value, FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string field = FORMAT_SINGLE_FIELD(value, &problem);
    NOTE_FIELD(report, FIELD_MID_P, problem, field);
    return std::string(FREE_FORM_LEAD) + MID_P_TEXT + field;
}

std::string MID_P_RECORD_DOUBLE(double value, FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string field = FORMAT_SINGLE_FIELD_DOUBLE(value, &problem);
    NOTE_FIELD(report, FIELD_MID_P, problem, field);
    return std::string(FREE_FORM_LEAD) + MID_P_TEXT + field;
}

std::string T_HAT_ZERO_RECORD() {
    return std::string(FREE_FORM_LEAD) + T_HAT_ZERO_TEXT;
}

std::string BLANK_RECORD() {
    return FREE_FORM_LEAD;
}

std::string SKOVGAARD_RECORD(double skovgaard_p, FieldReport* report) {
    return FIXED_RECORD(SKOVGAARD_TEXT, skovgaard_p, P_VALUE_DECIMALS, FIELD_SKOVGAARD_P, report);
}

std::string NORMAL_RECORD(double normal_p, FieldReport* report) {
    return FIXED_RECORD(NORMAL_TEXT, normal_p, P_VALUE_DECIMALS, FIELD_NORMAL_P, report);
}

std::string ELAPSED_RECORD(double seconds, FieldReport* report) {
    return FIXED_RECORD(ELAPSED_TEXT, seconds, ELAPSED_DECIMALS, FIELD_ELAPSED, report);
}

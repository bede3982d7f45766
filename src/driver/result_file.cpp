#include "driver/result_file.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace icsaddle {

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

void multiply_limbs(std::vector<std::uint32_t>* limbs, std::uint32_t factor) {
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

std::uint32_t power_of(std::uint32_t base, int exponent) {
    std::uint32_t power = 1;
    for (int i = 0; i < exponent; ++i) power *= base;
    return power;
}

// Multiplies by base^exponent in batches of base^batch.
void multiply_by_power(std::vector<std::uint32_t>* limbs, std::uint32_t base, int exponent,
                       int batch) {
    for (; exponent >= batch; exponent -= batch) multiply_limbs(limbs, power_of(base, batch));
    if (exponent > 0) multiply_limbs(limbs, power_of(base, exponent));
}

// The exact decimal digits of a finite magnitude >= 0. With magnitude = m * 2^e (m an integer
// below 2^53) the digits are those of m * 2^e for e >= 0, and of m * 5^-e with the point moved
// -e places to the left for e < 0, since 2^e = 5^-e / 10^-e.
DecimalExpansion exact_decimal(double magnitude) {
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
        multiply_by_power(&limbs, 2, exponent, BATCH_TWO_EXPONENT);
    } else {
        multiply_by_power(&limbs, 5, -exponent, BATCH_FIVE_EXPONENT);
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
std::string round_to_digits(const DecimalExpansion& expansion, int keep) {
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
std::string fixed_text(double value, int decimals) {
    DecimalExpansion expansion = exact_decimal(std::fabs(value));
    std::string rounded = round_to_digits(expansion, expansion.point + decimals);
    bool zero = rounded == "0";
    if (static_cast<int>(rounded.size()) <= decimals) {
        rounded.insert(0, static_cast<std::size_t>(decimals + 1) - rounded.size(), '0');
    }
    std::size_t integer_digits = rounded.size() - static_cast<std::size_t>(decimals);
    std::string text = rounded.substr(0, integer_digits) + "." + rounded.substr(integer_digits);
    if (std::signbit(value) && !zero) text.insert(0, "-");
    return text;
}

std::string not_finite_text(double value) {
    if (std::isnan(value)) return NAN_TEXT;
    return value > 0 ? PLUS_INFINITY_TEXT : MINUS_INFINITY_TEXT;
}

std::string right_aligned_text(const std::string& text, int width) {
    int blanks = width - static_cast<int>(text.size());
    return blanks > 0 ? std::string(static_cast<std::size_t>(blanks), ' ') + text : text;
}

void set_problem(FieldProblem* problem, FieldProblem value) {
    if (problem != nullptr) *problem = value;
}

// The exponent form d.dddddddE-03 of a finite value (no padding).
std::string exponent_text(double value) {
    DecimalExpansion expansion = exact_decimal(std::fabs(value));
    std::string significant(SINGLE_EXPONENT_SIGNIFICANT, '0');
    int exponent = 0;
    if (!expansion.digits.empty()) {
        significant = round_to_digits(expansion, SINGLE_EXPONENT_SIGNIFICANT);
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
std::string single_field_of(double value, FieldProblem* problem) {
    if (!std::isfinite(value)) {
        set_problem(problem, FieldProblem::NOT_FINITE);
        return right_aligned_text(not_finite_text(value), SINGLE_FIELD_WIDTH);
    }
    set_problem(problem, FieldProblem::NONE);
    DecimalExpansion expansion = exact_decimal(std::fabs(value));
    if (!expansion.digits.empty()) {
        // N, the digits before the point of the magnitude rounded to SINGLE_FIXED_SIGNIFICANT
        // significant digits (0 from 0.1 to below 1).
        std::string rounded = round_to_digits(expansion, SINGLE_FIXED_SIGNIFICANT);
        int integer_digits = expansion.point;
        if (static_cast<int>(rounded.size()) > SINGLE_FIXED_SIGNIFICANT) ++integer_digits;
        if (integer_digits >= 0 && integer_digits <= SINGLE_FIXED_MAX_INTEGER_DIGITS) {
            std::string text = fixed_text(value, SINGLE_FIXED_SIGNIFICANT - integer_digits);
            return right_aligned_text(text, SINGLE_FIXED_WIDTH) +
                   std::string(SINGLE_FIXED_TRAILING_BLANKS, ' ');
        }
    }
    return right_aligned_text(exponent_text(value), SINGLE_FIELD_WIDTH);
}

void note_field(FieldReport* report, const char* field, FieldProblem problem,
                const std::string& shown) {
    if (report == nullptr || problem == FieldProblem::NONE) return;
    report->push_back(FieldIssue{field, problem, shown});
}

std::string fixed_record(const char* text, double value, int decimals, const char* field,
                         FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string shown = format_fixed_field(value, decimals, &problem);
    note_field(report, field, problem, shown);
    return text + shown;
}

}  // namespace

std::string format_integer_field(int value, FieldProblem* problem) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) > INTEGER_FIELD_WIDTH) {
        set_problem(problem, FieldProblem::TOO_WIDE);
        return std::string(INTEGER_FIELD_WIDTH, TOO_WIDE_FILL);
    }
    set_problem(problem, FieldProblem::NONE);
    return right_aligned_text(text, INTEGER_FIELD_WIDTH);
}

std::string format_fixed_field(double value, int decimals, FieldProblem* problem) {
    if (!std::isfinite(value)) {
        set_problem(problem, FieldProblem::NOT_FINITE);
        return right_aligned_text(not_finite_text(value), FIXED_FIELD_WIDTH);
    }
    std::string text = fixed_text(value, decimals);
    if (static_cast<int>(text.size()) > FIXED_FIELD_WIDTH) {
        set_problem(problem, FieldProblem::TOO_WIDE);
        return std::string(FIXED_FIELD_WIDTH, TOO_WIDE_FILL);
    }
    set_problem(problem, FieldProblem::NONE);
    return right_aligned_text(text, FIXED_FIELD_WIDTH);
}

std::string format_single_field(float value, FieldProblem* problem) {
    // The widening to double is exact, so the digits are those of the float itself.
    return single_field_of(static_cast<double>(value), problem);
}

std::string format_single_field_double(double value, FieldProblem* problem) {
    return single_field_of(value, problem);
}

std::string convergence_record() {
    return std::string(FREE_FORM_LEAD) + CONVERGENCE_TEXT;
}

std::string method_header_record(const std::string& code, int n, int n1, double statistic,
                                 FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string n_field = format_integer_field(n, &problem);
    note_field(report, FIELD_N, problem, n_field);
    std::string n1_field = format_integer_field(n1, &problem);
    note_field(report, FIELD_N1, problem, n1_field);
    std::string statistic_field = format_fixed_field(statistic, STATISTIC_DECIMALS, &problem);
    note_field(report, FIELD_STATISTIC, problem, statistic_field);
    return HEADER_USING_TEXT + code + HEADER_N_TEXT + n_field + HEADER_N1_TEXT + n1_field +
           HEADER_STATISTIC_TEXT + statistic_field;
}

std::string lower_bound_record(const std::string& code) {
    return std::string(FREE_FORM_LEAD) + LOWER_BOUND_TEXT + code;
}

std::string upper_bound_record(const std::string& code) {
    return std::string(FREE_FORM_LEAD) + UPPER_BOUND_TEXT + code;
}

std::string mid_p_record(float value, FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string field = format_single_field(value, &problem);
    note_field(report, FIELD_MID_P, problem, field);
    return std::string(FREE_FORM_LEAD) + MID_P_TEXT + field;
}

std::string mid_p_record_double(double value, FieldReport* report) {
    FieldProblem problem = FieldProblem::NONE;
    std::string field = format_single_field_double(value, &problem);
    note_field(report, FIELD_MID_P, problem, field);
    return std::string(FREE_FORM_LEAD) + MID_P_TEXT + field;
}

std::string t_hat_zero_record() {
    return std::string(FREE_FORM_LEAD) + T_HAT_ZERO_TEXT;
}

std::string blank_record() {
    return FREE_FORM_LEAD;
}

std::string skovgaard_record(double skovgaard_p, FieldReport* report) {
    return fixed_record(SKOVGAARD_TEXT, skovgaard_p, P_VALUE_DECIMALS, FIELD_SKOVGAARD_P, report);
}

std::string normal_record(double normal_p, FieldReport* report) {
    return fixed_record(NORMAL_TEXT, normal_p, P_VALUE_DECIMALS, FIELD_NORMAL_P, report);
}

std::string elapsed_record(double seconds, FieldReport* report) {
    return fixed_record(ELAPSED_TEXT, seconds, ELAPSED_DECIMALS, FIELD_ELAPSED, report);
}

}  // namespace icsaddle

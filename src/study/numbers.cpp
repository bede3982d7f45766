// Number texts of the report and the files, and the names of codes, tails, bounds and engines.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "study/study.h"

namespace icsaddle {

namespace {

// Significant digits of a value written from its logarithm: the logarithm's rounding error
// grows with its size (ulp(l) is about |l| 2^-52), so a mantissa 10^frac(l) keeps about
// 15.6 - log10|l| correct digits; one digit fewer per digit of the exponent, below 15.
constexpr int LOG_FORM_DIGITS = 15;

// NaN is tested first because it fails every comparison and would otherwise come out as "-Inf".
std::string non_finite(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0.0 ? "Inf" : "-Inf";
}

// Counts the digits without the sign, and 0 counts as one digit: -401 gives 3.
int decimal_digits(long long value) {
    int digits = 1;
    for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++digits;
    return digits;
}

// 10^log10_p written as "<mantissa>e<exponent>", the mantissa in [1, 10) without trailing
// zeros.
std::string from_log10(double log10_p) {
    // Rounding down, also for negatives, keeps the fraction in [0, 1) and so the mantissa in [1,
    // 10). For -400.3 the exponent is -401 and the fraction 0.7; three exponent digits leave 12
    // for the mantissa, giving "5.01187233627e-401".
    long long exponent = static_cast<long long>(std::floor(log10_p));
    const int digits = std::max(1, LOG_FORM_DIGITS - decimal_digits(exponent));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits - 1,
                  std::pow(10.0, log10_p - static_cast<double>(exponent)));
    std::string mantissa = buffer;
    if (mantissa.compare(0, 2, "10") == 0) {  // rounded up to 10
        ++exponent;
        std::snprintf(buffer, sizeof buffer, "%.*f", digits - 1, 1.0);
        mantissa = buffer;
    }
    // Without a point the zeros belong to the whole number and must stay.
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + "e" + std::to_string(exponent);
}

// A number text without the trailing zeros of its mantissa's fraction ("2.500" -> "2.5",
// "1.000e-05" -> "1e-05", "10.00" -> "10").
std::string without_trailing_zeros(const std::string& text) {
    // With no exponent, find returns npos and the substring below is the whole text.
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const std::string exponent = e == std::string::npos ? "" : text.substr(e);
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + exponent;
}

// The report writes magnitudes outside [1e-4, 1e15) in exponent form.
constexpr double REPORT_FIXED_LOW = 1e-4;
constexpr double REPORT_FIXED_HIGH = 1e15;

}  // namespace

// Magnitudes up to and including zero_below are written as "0", which also hides the sign of a
// negative zero.
std::string report_number(double value, double zero_below) {
    if (!std::isfinite(value)) return non_finite(value);
    const double magnitude = std::fabs(value);
    if (value == 0.0 || magnitude <= zero_below) return "0";
    char buffer[64];
    if (magnitude < REPORT_FIXED_LOW || magnitude >= REPORT_FIXED_HIGH) {
        // One digit stands before the point in this form, so the precision is one less than the
        // significant digits wanted.
        std::snprintf(buffer, sizeof buffer, "%.*e", REPORT_DIGITS - 1, value);
    } else if (magnitude >= 1.0) {
        // Counts the digits before the point, so that the decimals fill up the rest of
        // REPORT_DIGITS. For 123.4 the power passes 10 and 100 and stops at 1000, giving 3. When
        // the whole part alone has more digits than that, max keeps the precision at 0 and the
        // whole part is printed in full.
        int whole_digits = 1;
        for (double power = 10.0; magnitude >= power; power *= 10.0) ++whole_digits;
        std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, REPORT_DIGITS - whole_digits),
                      value);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*g", REPORT_DIGITS, value);
    }
    return without_trailing_zeros(buffer);
}

std::string report_p_value(double p, double log10_p) {
    // Written as a negated range test so that NaN, which fails both comparisons, is caught along
    // with values outside [0, 1].
    if (!(p >= 0.0 && p <= 1.0)) return "NaN";
    // A value that underflowed, or lost digits as a subnormal, is taken from its logarithm.
    const bool from_logarithm = p < std::numeric_limits<double>::min() && std::isfinite(log10_p);
    // A zero with a finite logarithm is an underflow and goes on below; without one it is reported
    // as plain zero.
    if (!from_logarithm && p == 0.0) return "0";
    const double logarithm = from_logarithm ? log10_p : std::log10(p);
    char buffer[64];
    // Compared as logarithms, since a p that underflowed to 0 still has a usable logarithm.
    if (logarithm >= std::log10(REPORT_SMALLEST_P)) {
        std::snprintf(buffer, sizeof buffer, "%.*g", REPORT_P_DIGITS,
                      from_logarithm ? std::pow(10.0, logarithm) : p);
        return without_trailing_zeros(buffer);
    }
    // The largest K with p < 10^-K.
    const long long k = static_cast<long long>(std::ceil(-logarithm)) - 1;
    // A logarithm of -20.5 gives ceil(20.5) - 1 = 20. A whole -20 gives 19, not 20, because the
    // bound is strict and 1e-20 is not below itself.
    return "< 1e-" + std::to_string(k);
}

std::string full_number(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    char buffer[64];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double, so 0.1 stays "0.1". It adds no terminating null, hence the string is built from the
    // returned end pointer.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string csv_number(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    char buffer[64];
    // Seventeen significant digits are enough to recover any double, though not the shortest form:
    // 0.1 becomes "0.10000000000000001".
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// A p below the smallest normal double is written from its logarithm when that is finite, so p = 0
// with log10_p = -400.3 still shows its true size. Other values, among them NaN and a zero whose
// logarithm is infinite, go to the plain number writers.
std::string p_value_text(double p, double log10_p, bool seventeen_digits) {
    const bool underflowed = p >= 0.0 && p < std::numeric_limits<double>::min();
    if (underflowed && std::isfinite(log10_p)) return from_log10(log10_p);
    return seventeen_digits ? csv_number(p) : full_number(p);
}

// A text of blanks alone yields an empty string, since the first loop runs up to last. The casts
// matter because isspace is undefined for negative char values.
std::string without_blanks_around(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

namespace {

// A parameter of FH(rho,gamma): a decimal number in [0, FH_MAX_PARAMETER], the whole text.
bool weight_parameter(const std::string& text, double* value) {
    const std::string number = without_blanks_around(text);
    // Needed because strtod stops at the start of an empty text, which the end check below would
    // accept as 0.
    if (number.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(number.c_str(), &end);
    // The end check refuses trailing characters, as in "0.5x", and NaN fails the range
    // comparisons.
    return end == number.c_str() + number.size() && *value >= 0.0 && *value <= FH_MAX_PARAMETER;
}

// The known method codes for a message: "SGE, SGL, GM, PPL, LR, FS, SZZ, FH(rho,gamma)".
std::string known_method_codes() {
    std::string known;
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        std::string code = score_method_code(k);
        while (!code.empty() && code.back() == ' ') code.pop_back();
        known += code + ", ";
    }
    return known + "FH(rho,gamma)";
}

// The codes of --methods values: split at commas outside parentheses (the comma of
// "FH(1,0.5)" belongs to the code), blanks around each dropped.
std::vector<std::string> split_method_codes(const std::vector<std::string>& values) {
    std::vector<std::string> codes;
    for (const std::string& value : values) {
        std::string code;
        // Depth starts afresh for each value, so an unclosed parenthesis affects only the value it
        // stands in.
        int depth = 0;
        for (char c : value) {
            if (c == '(') ++depth;
            // A stray ")" leaves the depth at 0; a negative depth would stop later commas from
            // splitting.
            if (c == ')' && depth > 0) --depth;
            if (c == ',' && depth == 0) {
                codes.push_back(without_blanks_around(code));
                code.clear();
                continue;
            }
            code += c;
        }
        // The text after the last comma is always added, even when empty. A trailing comma or an
        // empty value therefore gives an empty code, which method_list refuses.
        codes.push_back(without_blanks_around(code));
    }
    return codes;
}

}  // namespace

// Returns the number of the code in either letter case, or 0 if it is not known. The weight is
// written only for a valid FH code, and may be null when the caller needs just the number.
int method_number(const std::string& code, FhWeight* weight) {
    const std::string text = without_blanks_around(code);
    // Codes of up to three characters skip this branch and are looked up in the table below.
    if (text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'F' &&
        std::toupper(static_cast<unsigned char>(text[1])) == 'H') {
        const std::string rest = without_blanks_around(text.substr(2));
        const std::size_t comma = rest.find(',');
        if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')' ||
            comma == std::string::npos) {
            return 0;
        }
        // Both parameters are parsed into a local first, so a bad second one leaves the caller's
        // weight untouched.
        FhWeight parsed;
        // For "(1,0.5)" the size is 7 and the comma is at 2, so the parts are "1" and the 7 - 2 -
        // 2 = 3 characters "0.5". A second comma ends up in the gamma part and makes it fail.
        if (!weight_parameter(rest.substr(1, comma - 1), &parsed.rho) ||
            !weight_parameter(rest.substr(comma + 1, rest.size() - comma - 2), &parsed.gamma)) {
            return 0;
        }
        if (weight != nullptr) *weight = parsed;
        return METHOD_FH;
    }
    std::size_t first = 0;
    std::size_t last = code.size();
    while (first < last && std::isblank(static_cast<unsigned char>(code[first]))) ++first;
    while (last > first && std::isblank(static_cast<unsigned char>(code[last - 1]))) --last;
    std::string upper;
    for (std::size_t i = first; i < last; ++i) {
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
    }
    if (upper.empty()) return 0;
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        // The table's codes can carry trailing blanks, which must go before an exact comparison.
        std::string known = score_method_code(k);
        while (!known.empty() && known.back() == ' ') known.pop_back();
        if (upper == known) return k;
    }
    return 0;
}

// Turns the option values into method numbers in the order given, stopping at the first unknown or
// repeated code. The weights hold entries for FH methods only: the i-th weight belongs to the i-th
// METHOD_FH in methods, not to the i-th method. After a failure both lists keep what was accepted
// before it.
bool method_list(const std::vector<std::string>& values, std::vector<int>* methods,
                 std::vector<FhWeight>* weights, std::string* message) {
    methods->clear();
    weights->clear();
    std::vector<std::string> codes_seen;
    for (const std::string& code : split_method_codes(values)) {
        FhWeight weight;
        const int k = method_number(code, &weight);
        if (k == 0) {
            *message = "'" + code + "' is not a method code (" + known_method_codes() + ")";
            return false;
        }
        // Duplicates are compared in this form rather than as typed, so "gm" repeats "GM", and
        // "FH(1,0.5)" repeats "fh( 1, 0.50 )" because both parse to the same weight.
        const std::string canonical =
            k == METHOD_FH ? fh_method_code(weight.rho, weight.gamma) : score_method_code(k);
        for (const std::string& seen : codes_seen) {
            if (seen == canonical) {
                *message = "method '" + code + "' is named twice";
                return false;
            }
        }
        codes_seen.push_back(canonical);
        methods->push_back(k);
        if (k == METHOD_FH) weights->push_back(weight);
    }
    return true;
}

std::string method_code(const MethodRecord& record) {
    std::string code = record.state.code;
    while (!code.empty() && code.back() == ' ') code.pop_back();
    return code;
}

const char* tail_name(const MethodRecord& record) {
    return record.upper_tail ? "upper" : "lower";
}

const char* bound_name(const MethodRecord& record) {
    // The side is looked at only for a record at a bound; otherwise the name is empty, not null.
    if (!record.at_bound) return "";
    return record.at_lower_bound ? "lower" : "upper";
}

}  // namespace icsaddle

// Internal steps of the plot subsystem: numbers and text as they are written into the SVG
// document, and the round tick values of the time axis.
#pragma once

#include <cstddef>
#include <string>

namespace icsaddle {

// A pixel coordinate or length with at most COORDINATE_DECIMALS decimals, trailing zeros and
// a trailing point dropped, "-0" written as "0"; the same characters in every locale.
constexpr int COORDINATE_DECIMALS = 2;
std::string format_coordinate(double value);

// The decimal numeral of mantissa * 10^exponent ("25", exponent 2: "2500"; exponent -3:
// "0.025"), exact and locale-independent. Numerals with more than DECIMAL_TEXT_DIGITS zeros
// before or after the digits are written as "<mantissa>e<exponent>" instead.
constexpr int DECIMAL_TEXT_DIGITS = 6;
std::string decimal_text(long long mantissa, int exponent);

// 10^exponent as a double: exact up to 10^22, the nearest double below 1.
double power_of_ten(int exponent);

// The largest e with 10^e <= value (value > 0 and finite).
int decade_floor(double value);

// A tick step: mantissa 1, 2 or 5 times 10^exponent.
struct TickStep {
    int mantissa = 1;
    int exponent = 0;
};

// The round step nearest to `raw` (> 0): 1, 2 or 5 times a power of 10, taking 1 below 1.5,
// 2 below 3, 5 below 7 and 10 above (times the power of 10 at or below raw).
TickStep nice_step(double raw);

// `text` made safe as XML character data or an attribute value in double quotes: & < > " '
// as entities, control characters other than tab, line feed and carriage return and every
// byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string escape_xml(const std::string& text);

// `text` cut to at most `limit` characters (counted as the bytes that are no UTF-8
// continuation bytes), its last kept character replaced by an ellipsis (U+2026) when it was
// cut. The cut never falls inside a character's bytes.
std::string shortened(const std::string& text, std::size_t limit);

}  // namespace icsaddle

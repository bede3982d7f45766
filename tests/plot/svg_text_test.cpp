// Numbers and text as written into the document: exact decimal tick labels, coordinates in the
// C locale's form, round tick steps, decades at exact powers of ten, and XML-safe text.
#include "plot/svg_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace icsaddle {

namespace {

// Plain digits are expected from 10^-7 up to 10^6; one power further on either side, at 1e-8 and
// 1e7, the exponent form takes over. Zeros at the end of the mantissa vanish behind the decimal
// point: 120 x 10^-2 reads "1.2" and 1000 x 10^-3 reads "1".
TEST(DecimalText, WritesMantissaTimesPowerOfTenExactly) {
    struct Case {
        long long mantissa;
        int exponent;
        const char* text;
    };
    // Expected values written out by hand.
    const Case cases[] = {
        {0, -3, "0"},         {1, 0, "1"},       {25, 2, "2500"},   {5, -1, "0.5"},
        {25, -3, "0.025"},    {125, -1, "12.5"}, {20, -1, "2"},     {120, -2, "1.2"},
        {1, -3, "0.001"},     {-4, -1, "-0.4"},  {1, 6, "1000000"}, {1, 7, "1e7"},
        {1, -7, "0.0000001"}, {1, -8, "1e-8"},   {3, 9, "3e9"},     {1000, -3, "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, decimal_text(c.mantissa, c.exponent))
            << c.mantissa << " x 10^" << c.exponent;
    }
}

// The sign has to be judged after rounding: -0.001 is not zero, yet two decimals leave nothing of
// it but a minus sign, and "0" is expected. Rounding may also carry, as from 99.999 to "100",
// whose zeros before the point must stay.
TEST(FormatCoordinate, TwoDecimalsAtMostAndNoNegativeZero) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},       {-0.0, "0"},         {-0.001, "0"},
        {70.0, "70"},     {123.456, "123.46"}, {99.999, "100"},
        {-12.5, "-12.5"}, {0.1, "0.1"},        {410.0 - 370.0 * 0.6, "188"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, format_coordinate(c.value)) << c.value;
}

// Read each raw step as a factor times a power of ten: 166.7 is 1.667 x 10^2, which lies in the
// band for 2, so mantissa 2 and exponent 2. A factor of 7 or more becomes 10, expected as mantissa
// 1 with the exponent raised by one.
TEST(NiceStep, RoundsToOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double raw;
        int mantissa;
        int exponent;
    };
    // Bands: [1, 1.5) -> 1, [1.5, 3) -> 2, [3, 7) -> 5, [7, 10) -> 10.
    const Case cases[] = {
        {1.0, 1, 0},   {1.49, 1, 0}, {1.5, 2, 0},   {2.333, 2, 0},   {2.99, 2, 0},
        {3.0, 5, 0},   {6.99, 5, 0}, {7.0, 1, 1},   {166.7, 2, 2},   {0.1217, 1, -1},
        {0.03, 5, -2}, {9.99, 1, 1}, {1e-6, 1, -6}, {45000.0, 5, 4},
    };
    for (const Case& c : cases) {
        const TickStep step = nice_step(c.raw);
        EXPECT_EQ(c.mantissa, step.mantissa) << c.raw;
        EXPECT_EQ(c.exponent, step.exponent) << c.raw;
    }
}

// The floor of a rounded logarithm could land one decade off at these values: 999.9999999999 must
// stay in decade 2, while 0.001, which has no exact binary form, must give -3.
TEST(DecadeFloor, ExactAtPowersOfTenAndJustBelowThem) {
    struct Case {
        double value;
        int decade;
    };
    const Case cases[] = {
        {1.0, 0},    {9.999999, 0},    {10.0, 1}, {1000.0, 3}, {999.9999999999, 2},
        {0.001, -3}, {0.00099999, -4}, {0.1, -1}, {1e22, 22},  {1e-300, -300},
        {0.004, -3}, {20.0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.decade, decade_floor(c.value)) << c.value;
}

TEST(EscapeXml, EntitiesReplacementsAndWellFormedUtf8) {
    struct Case {
        const char* what;
        // A std::string and not a C string, because one case holds a NUL byte, at which a C string
        // would end.
        std::string text;
        std::string escaped;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Malformed input costs one U+FFFD per byte, not one per sequence: the three bytes of a
    // surrogate become three replacements.
    const Case cases[] = {
        {"plain", "time (days)", "time (days)"},
        {"the five markup characters", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"an entity is escaped, not kept", "&amp;", "&amp;amp;"},
        {"tab and line ends kept", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"other control characters", std::string("a\x01") + '\0' + "b\x1F",
         "a" + fffd + fffd + "b" + fffd},
        {"two-, three- and four-byte characters kept", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"lead byte at the end", "a\xC3", "a" + fffd},
        {"overlong two-byte form", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"U+FFFF is no XML character", "\xEF\xBF\xBF", fffd + fffd + fffd},
        {"U+FFFD itself kept", fffd, fffd},
    };
    for (const Case& c : cases) EXPECT_EQ(c.escaped, escape_xml(c.text)) << c.what;
}

TEST(Shortened, CutsAtCharactersAndEndsInAnEllipsis) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    // The limit counts characters, the ellipsis included: "abcdef" at 5 keeps four letters. The
    // literal with the four-byte character is written in two pieces because a hex escape would
    // otherwise swallow the "cd" after it as further hex digits.
    const Case cases[] = {
        {"shorter than the limit", "arm A", 10, "arm A"},
        {"exactly the limit", "abcde", 5, "abcde"},
        {"one too many", "abcdef", 5, "abcd" + ellipsis},
        {"two-byte characters count once", "\xC3\xA9\xC3\xA9\xC3\xA9", 3,
         "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"cut after a two-byte character", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3,
         "\xC3\xA9\xC3\xA9" + ellipsis},
        {"a four-byte character is not split",
         "ab\xF0\x9F\x98\x80"
         "cd",
         3, "ab" + ellipsis},
        {"limit 1", "abc", 1, ellipsis},
        {"empty", "", 3, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, shortened(c.text, c.limit)) << c.what;
}

}  // namespace

}  // namespace icsaddle

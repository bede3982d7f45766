#include "plot/svg_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

namespace icsaddle {

std::string format_coordinate(double value) {
    // std::to_chars ignores the locale: the point is always '.'.
    char buffer[64];
    const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, value,
                                                    std::chars_format::fixed, COORDINATE_DECIMALS);
    std::string text(buffer, done.ptr);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
}

std::string decimal_text(long long mantissa, int exponent) {
    if (mantissa == 0) return "0";
    const bool negative = mantissa < 0;
    std::string digits = std::to_string(negative ? -mantissa : mantissa);
    // Trailing zeros of the mantissa move into the exponent, so that 20 x 10^-1 reads "2".
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    const int length = static_cast<int>(digits.size());
    std::string text;
    if (exponent > DECIMAL_TEXT_DIGITS || -exponent - length > DECIMAL_TEXT_DIGITS) {
        text = digits + "e" + std::to_string(exponent);
    } else if (exponent >= 0) {
        text = digits + std::string(static_cast<std::size_t>(exponent), '0');
    } else if (-exponent < length) {
        const std::size_t point = static_cast<std::size_t>(length + exponent);
        text = digits.substr(0, point) + "." + digits.substr(point);
    } else {
        text = "0." + std::string(static_cast<std::size_t>(-exponent - length), '0') + digits;
    }
    return negative ? "-" + text : text;
}

double power_of_ten(int exponent) {
    // Negative powers by division: 1 / 10^k is the correctly rounded 10^-k for k <= 22.
    if (exponent >= 0) return std::pow(10.0, exponent);
    return 1.0 / std::pow(10.0, -exponent);
}

int decade_floor(double value) {
    int exponent = static_cast<int>(std::floor(std::log10(value)));
    // log10 may round across a power of ten; the comparisons decide.
    while (exponent > -320 && power_of_ten(exponent) > value) --exponent;
    while (exponent < 308 && power_of_ten(exponent + 1) <= value) ++exponent;
    return exponent;
}

TickStep nice_step(double raw) {
    TickStep step;
    step.exponent = decade_floor(raw);
    const double fraction = raw / power_of_ten(step.exponent);
    if (fraction < 1.5) {
        step.mantissa = 1;
    } else if (fraction < 3.0) {
        step.mantissa = 2;
    } else if (fraction < 7.0) {
        step.mantissa = 5;
    } else {
        step.mantissa = 1;
        ++step.exponent;
    }
    return step;
}

std::string shortened(const std::string& text, std::size_t limit) {
    // Byte offsets at which each character starts: every byte but a continuation byte.
    std::size_t count = 0;
    std::size_t keep = text.size();
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) == 0x80 && at > 0) continue;
        if (count + 1 == limit) keep = at;  // where the ellipsis goes if the text is too long
        if (++count > limit)
            return limit == 0 ? std::string() : text.substr(0, keep) + "\xE2\x80\xA6";
    }
    return text;
}

namespace {

const char REPLACEMENT_CHARACTER[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence of an XML character starting at text[at], or 0 when
// there is none (overlong forms, surrogates and values above U+10FFFF are not well-formed).
std::size_t utf8_sequence_length(const std::string& text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        const unsigned char min = k == 1 ? low : 0x80;
        const unsigned char max = k == 1 ? high : 0xBF;
        if (next < min || next > max) return 0;
    }
    // U+FFFE and U+FFFF are well-formed UTF-8 but no XML characters.
    if (length == 3 && lead == 0xEF && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
        static_cast<unsigned char>(text[at + 2]) >= 0xBE) {
        return 0;
    }
    return length;
}

}  // namespace

std::string escape_xml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += REPLACEMENT_CHARACTER;  // not allowed in XML 1.0 at all
                } else {
                    const std::size_t length = utf8_sequence_length(text, at);
                    if (length == 0) {
                        out += REPLACEMENT_CHARACTER;
                    } else {
                        out.append(text, at, length);
                        at += length;
                        continue;
                    }
                }
        }
        ++at;
    }
    return out;
}

}  // namespace icsaddle

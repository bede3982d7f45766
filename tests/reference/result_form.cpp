/*
 * Checks the text of a result file against its fixed record layout and returns "" or a message for
 * the first deviation. check_result_form splits the text into lines, then moves one cursor through
 * an optional convergence line, one block per method code in table order, and the elapsed record.
 * check_block recognises a block's ending by its first line and leaves the cursor behind the
 * block. The small predicates below it judge single fields by width, alignment and number form,
 * not by whether a computed value is right.
 */
#include "reference/result_form.h"

#include <cstddef>
#include <string>
#include <vector>

namespace icsaddle {

namespace {

// Each code is padded to three characters, because the header check compares exactly three
// columns.
const char* const METHOD_CODES[7] = {"SGE", "SGL", "GM ", "PPL", "LR ", "FS ", "SZZ"};

// The prefixes include their blanks and fix the record lengths tested below: the normal prefix has
// 39 characters and its field 12, which makes 51.
const std::string CONVERGENCE_LINE = "  =====The EM-ICM CONVERGES ====";
const std::string LOWER_LINE = " you hit the lower bound of the support using ";
const std::string UPPER_LINE = " you hit the upper bound of the support using ";
const std::string MID_P_LINE = " the Mid P-value = .5/(n chose n1) =";
const std::string T_HAT_ZERO_LINE = " you can not use Saddlepoint Approx. t_hat=0";
const std::string SKOVGAARD_LINE = "P_value using continuous Skovgaard approximation=";
const std::string NORMAL_LINE = "P_value using the Normal approximation=";
const std::string ELAPSED_LINE = "Elapsed Time =";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

bool all_zero_digits(const std::string& s) {
    for (char c : s) {
        if (c != '0' && c != '.') return false;
    }
    return true;
}

// Right-aligned content of a field: leading blanks, then a non-empty text without blanks.
bool right_aligned(const std::string& field, std::string* content) {
    // "  12" gives "12"; "1 2" fails because a blank is left inside the content.
    std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    *content = field.substr(first);
    return content->find(' ') == std::string::npos;
}

bool is_not_finite_text(const std::string& s) {
    return s == "NaN" || s == "Infinity" || s == "-Infinity";
}

// An integer text: optional minus, digits without a leading zero, no "-0".
bool integer_text(const std::string& s) {
    std::string digits = (!s.empty() && s[0] == '-') ? s.substr(1) : s;
    // An empty text or a lone minus ends here, so s[0] below exists.
    if (!all_digits(digits)) return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    return !(s[0] == '-' && digits == "0");
}

// A decimal text with exactly `decimals` digits after the point and at least one before it.
bool decimal_text(const std::string& s, int decimals) {
    bool negative = !s.empty() && s[0] == '-';
    std::string body = negative ? s.substr(1) : s;
    std::size_t point = body.find('.');
    if (point == std::string::npos) return false;
    std::string whole = body.substr(0, point);
    std::string fraction = body.substr(point + 1);
    if (!all_digits(whole) || !all_digits(fraction)) return false;
    if (static_cast<int>(fraction.size()) != decimals) return false;
    if (whole.size() > 1 && whole[0] == '0') return false;
    // A negative zero is refused: "-0.000" fails while "-0.001" passes.
    return !(negative && all_zero_digits(body));
}

bool integer_field_shows(const std::string& field, int expected) {
    if (field.size() != 3) return false;
    // Asterisks stand for a number too wide for three characters. 999 and -99 still fit, so with a
    // known value they are accepted only from 1000 up or from -100 down.
    if (field == "***") return expected == RESULT_FORM_ANY || expected >= 1000 || expected <= -100;
    std::string content;
    if (!right_aligned(field, &content) || !integer_text(content)) return false;
    return expected == RESULT_FORM_ANY || content == std::to_string(expected);
}

bool fixed_field(const std::string& field, int decimals) {
    if (field.size() != 12) return false;
    // A field full of asterisks passes whatever the value, as there is no expected number to
    // compare with here.
    if (field == std::string(12, '*')) return true;
    std::string content;
    if (!right_aligned(field, &content)) return false;
    return is_not_finite_text(content) || decimal_text(content, decimals);
}

// The 15-character field of the mid-p record: the fixed form (11 characters, 7 significant
// digits, then four blanks) or the exponent form d.dddddddE+dd (or three exponent digits).
bool single_field(const std::string& field) {
    if (field.size() != 15) return false;
    std::string content;
    // The exponent form runs to the last column, so four trailing blanks can only mean the fixed
    // form.
    if (field.compare(11, 4, "    ") == 0) {
        if (!right_aligned(field.substr(0, 11), &content)) return false;
        if (is_not_finite_text(content)) return true;
        std::string body = content[0] == '-' ? content.substr(1) : content;
        std::size_t point = body.find('.');
        if (point == std::string::npos) return false;
        std::string whole = body.substr(0, point);
        // A lone 0 before the point is not a significant digit: "0.1234567" needs seven decimals,
        // while "12.34567" has two digits in front and needs five.
        int significant = whole == "0" ? 0 : static_cast<int>(whole.size());
        return significant <= 7 && decimal_text(content, 7 - significant);
    }
    if (!right_aligned(field, &content)) return false;
    if (is_not_finite_text(content)) return true;
    std::string body = content[0] == '-' ? content.substr(1) : content;
    // One digit, the point, seven digits, E, the sign and two exponent digits make 13 characters;
    // a third exponent digit makes 14.
    if (body.size() != 13 && body.size() != 14) return false;
    if (!is_digit(body[0]) || body[1] != '.' || !all_digits(body.substr(2, 7))) return false;
    if (body[9] != 'E' || (body[10] != '+' && body[10] != '-')) return false;
    std::string exponent_digits = body.substr(11);
    if (!all_digits(exponent_digits)) return false;
    // Three exponent digits are accepted only when needed, so E-099 fails and E-100 passes.
    if (exponent_digits.size() == 3 && exponent_digits[0] == '0') return false;
    // A leading 0 is allowed for zero alone, and only without a minus; other values start with a
    // digit from 1 to 9.
    if (body[0] == '0') return body == "0.0000000E+00" && content[0] != '-';
    return true;
}

bool starts_with(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// A cursor over the split lines. peek requires that done() is false.
struct Lines {
    std::vector<std::string> text;
    std::size_t at = 0;
    bool done() const { return at >= text.size(); }
    const std::string& peek() const { return text[at]; }
};

// The index counts from 0 and the message from 1.
std::string fault(std::size_t index, const std::string& what) {
    return "line " + std::to_string(index + 1) + ": " + what;
}

std::string check_header(const std::string& line, const char* code, int n, int n1) {
    // The length is tested first, so the fixed columns read below all lie inside the line: 7 + 3 +
    // 5 + 3 + 6 + 3 + 12 + 12 = 51.
    if (line.size() != 51) return "method header record is not 51 characters";
    if (line.compare(0, 7, " using ") != 0)
        return "method header record does not start \" using \"";
    if (line.compare(7, 3, code) != 0)
        return std::string("expected the method code \"") + code + "\"";
    if (line.compare(10, 5, "   n=") != 0) return "method header record: \"   n=\" missing";
    if (!integer_field_shows(line.substr(15, 3), n)) return "method header record: n field";
    if (line.compare(18, 6, "   n1=") != 0) return "method header record: \"   n1=\" missing";
    if (!integer_field_shows(line.substr(24, 3), n1)) return "method header record: n1 field";
    if (line.compare(27, 12, "  Statistic=") != 0) return "method header record: \"  Statistic=\"";
    if (!fixed_field(line.substr(39, 12), 6)) return "method header record: statistic field";
    return "";
}

// One method block starting at lines.at; advances past it.
std::string check_block(Lines* lines, const char* code, int n, int n1) {
    // next moves the cursor before the caller judges the line, so a refused line is at lines->at -
    // 1. At the end of the text it moves nothing, and that index then names the last line read.
    auto next = [lines](std::string* line) {
        if (lines->done()) return false;
        *line = lines->text[lines->at++];
        return true;
    };
    std::string line;
    std::size_t start = lines->at;
    if (!next(&line))
        return fault(start, "file ends before the method block of " + std::string(code));
    std::string header = check_header(line, code, n, n1);
    if (!header.empty()) return fault(start, header);
    if (!next(&line) || !line.empty())
        return fault(lines->at - 1, "empty record after the header missing");
    std::size_t ending = lines->at;
    if (!next(&line)) return fault(ending, "method block has no ending");
    // Either bound message must carry this block's own code, and the block then has five lines in
    // all.
    if (line == LOWER_LINE + code || line == UPPER_LINE + code) {
        if (!next(&line) || line.size() != 51 || !starts_with(line, MID_P_LINE) ||
            !single_field(line.substr(MID_P_LINE.size()))) {
            return fault(lines->at - 1, "mid-p record expected");
        }
        // This record is a single blank, unlike the empty record after the header.
        if (!next(&line) || line != " ") return fault(lines->at - 1, "blank record expected");
        return "";
    }
    if (line == T_HAT_ZERO_LINE) {
        if (!next(&line) || line != " ") return fault(lines->at - 1, "blank record expected");
        return "";
    }
    // A Skovgaard line with a wrong length or field does not match here and is reported as an
    // unknown ending.
    if (line.size() == 61 && starts_with(line, SKOVGAARD_LINE) &&
        fixed_field(line.substr(SKOVGAARD_LINE.size()), 8)) {
        if (!next(&line) || line.size() != 51 || !starts_with(line, NORMAL_LINE) ||
            !fixed_field(line.substr(NORMAL_LINE.size()), 8)) {
            return fault(lines->at - 1, "normal record expected");
        }
        for (int e = 0; e < 2; ++e) {
            if (!next(&line) || !line.empty()) {
                return fault(lines->at - 1, "empty record after the normal record missing");
            }
        }
        return "";
    }
    return fault(ending, "not one of the four endings of a method block");
}

}  // namespace

std::string check_result_form(const std::string& text, int n, int n1) {
    Lines lines;
    std::size_t begin = 0;
    // A final CR LF ends the loop without adding an empty line, and an empty text leaves
    // lines.text empty.
    while (begin < text.size()) {
        std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) {
            return fault(lines.text.size(), "last line does not end in CR LF");
        }
        std::string line = text.substr(begin, end - begin);
        for (char c : line) {
            // A lone CR or LF inside a line is caught here too. Bytes from 0x80 up fail one of the
            // two tests, whether char is signed or not.
            if (c < 0x20 || c > 0x7e) {
                return fault(lines.text.size(), "character outside printable 7-bit ASCII");
            }
        }
        lines.text.push_back(line);
        begin = end + 2;
    }
    if (lines.text.empty()) return "file is empty";
    // The convergence line may be absent; the first block then starts at the first line.
    if (lines.peek() == CONVERGENCE_LINE) ++lines.at;
    for (const char* code : METHOD_CODES) {
        std::string block = check_block(&lines, code, n, n1);
        if (!block.empty()) return block;
    }
    if (lines.done()) return fault(lines.at, "elapsed record missing");
    const std::string& last = lines.peek();
    if (last.size() != 26 || !starts_with(last, ELAPSED_LINE) ||
        !fixed_field(last.substr(ELAPSED_LINE.size()), 3)) {
        return fault(lines.at, "elapsed record expected");
    }
    ++lines.at;
    // The elapsed record must be the last, so even one extra empty line is refused.
    if (!lines.done()) return fault(lines.at, "lines after the elapsed record");
    return "";
}

}  // namespace icsaddle

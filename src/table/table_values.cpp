// The value of one field: numbers, open-end spellings, group labels and their order, and the
// safe display of tokens in messages.
#include "table/table_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "output/output.h"
#include "table/table.h"

namespace icsaddle {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// A carriage return counts as blank, so a field at the end of a CR LF line loses its CR in
// trim_blanks. A line feed does not count, so code that scans across lines has to test for it
// separately.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Works on ASCII letters alone and ignores the locale; bytes of multi-byte characters pass through
// unchanged, so labels that differ in the case of an accented letter stay different.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `token` is the syntax of read_decimal: [sign] digits [. digits] [e [sign] digits],
// with at least one digit in the mantissa.
bool is_decimal_syntax(std::string_view token) {
    std::size_t i = 0;
    const std::size_t size = token.size();
    if (i < size && (token[i] == '+' || token[i] == '-')) ++i;
    // Digits on both sides of the point go into one count, so "5." and ".5" pass while "." and a
    // lone sign fail.
    std::size_t digits = 0;
    for (; i < size && is_digit(token[i]); ++i) ++digits;
    if (i < size && token[i] == '.') {
        ++i;
        for (; i < size && is_digit(token[i]); ++i) ++digits;
    }
    if (digits == 0) return false;
    if (i < size && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < size && (token[i] == '+' || token[i] == '-')) ++i;
        // An exponent mark must be followed by a digit: "1e" and "1e+" are refused, "1e+3" passes.
        std::size_t exponent_digits = 0;
        for (; i < size && is_digit(token[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    // Whatever is left over makes the token no number: "1,5" stops at the comma and "0x10" at the
    // x.
    return i == size;
}

// A token's special spelling without its sign: "inf", "infinity", "nan".
bool is_infinity_word(std::string_view word) {
    return equal_any_case(word, "inf") || equal_any_case(word, "infinity");
}

}  // namespace

bool equal_any_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

std::string_view skip_byte_order_mark(std::string_view text) {
    // substr clips to the length of the text, so a text shorter than the mark compares unequal and
    // comes back whole.
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    return text;
}

std::string_view trim_blanks(std::string_view token) {
    while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
    return token;
}

// The syntax is checked before from_chars runs, because from_chars by itself would also take "inf"
// and "nan" and would stop quietly after the 12 of "12abc". *value is written on OK alone; on any
// other status the caller's variable keeps what it had.
TableStatus read_decimal(std::string_view token, double* value) {
    token = trim_blanks(token);
    if (!is_decimal_syntax(token)) return TableStatus::NOT_A_NUMBER;
    // from_chars takes no leading plus sign.
    std::string_view digits = token;
    // front() is valid here because the syntax check has demanded at least one digit. It has also
    // refused a second sign, so nothing like "+-5" can turn into a number once the plus is
    // dropped.
    if (digits.front() == '+') digits.remove_prefix(1);
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // Out of range is both overflow and a non-zero number that underflows to 0; a tiny number
    // that is still a subnormal double reads as one.
    if (error == std::errc::result_out_of_range) return TableStatus::OUT_OF_RANGE;
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return TableStatus::NOT_A_NUMBER;
    }
    *value = parsed;
    return TableStatus::OK;
}

// Sorts a token by its spelling without proving that it is a number: NUMBER is what remains when
// no special word fits. So "abc" comes back as NUMBER, and it is read_decimal, called next by the
// readers of the two ends, that refuses it.
Spelling spelling_of(std::string_view token) {
    token = trim_blanks(token);
    if (token.empty()) return Spelling::EMPTY;
    // Tested before the sign is taken off, so "-na" is not a missing value and falls through to
    // NUMBER, whereas "-nan" is recognised below as NaN.
    if (equal_any_case(token, "na")) return Spelling::NA;
    const char sign = token.front();
    std::string_view word = token;
    // A token that is just a sign leaves an empty word, which matches no special spelling and ends
    // as NUMBER.
    if (sign == '+' || sign == '-') word.remove_prefix(1);
    if (is_infinity_word(word)) {
        return sign == '-' ? Spelling::MINUS_INFINITY : Spelling::PLUS_INFINITY;
    }
    if (equal_any_case(word, "nan")) return Spelling::NAN_VALUE;
    return Spelling::NUMBER;
}

// A missing left end is stored as 0 and a written minus infinity as -HUGE_VAL; both are accepted
// as an end without a lower bound. *value is set just when the status is OK.
TableStatus read_left_end(std::string_view token, double* value) {
    switch (spelling_of(token)) {
        case Spelling::EMPTY:
        case Spelling::NA:
            *value = 0.0;
            return TableStatus::OK;
        case Spelling::MINUS_INFINITY:
            *value = -HUGE_VAL;
            return TableStatus::OK;
        case Spelling::PLUS_INFINITY:
            return TableStatus::INVALID_END;
        case Spelling::NAN_VALUE:
            return TableStatus::NAN_TIME;
        case Spelling::NUMBER:
            break;
    }
    double number = 0.0;
    const TableStatus status = read_decimal(token, &number);
    if (status != TableStatus::OK) return status;
    // A token "-0" gets past this test, since -0.0 < 0.0 is false; the assignment below then turns
    // it into +0.
    if (number < 0.0) return TableStatus::NEGATIVE_TIME;
    // -0 is 0: open below, stored as +0.
    *value = number == 0.0 ? 0.0 : number;
    return TableStatus::OK;
}

// Mirror of read_left_end: a missing value or plus infinity gives HUGE_VAL, and minus infinity is
// refused. The difference is 0, which a left end may be and a right end may not.
TableStatus read_right_end(std::string_view token, double* value) {
    switch (spelling_of(token)) {
        case Spelling::EMPTY:
        case Spelling::NA:
        case Spelling::PLUS_INFINITY:
            *value = HUGE_VAL;
            return TableStatus::OK;
        case Spelling::MINUS_INFINITY:
            return TableStatus::INVALID_END;
        case Spelling::NAN_VALUE:
            return TableStatus::NAN_TIME;
        case Spelling::NUMBER:
            break;
    }
    double number = 0.0;
    const TableStatus status = read_decimal(token, &number);
    if (status != TableStatus::OK) return status;
    if (number < 0.0) return TableStatus::NEGATIVE_TIME;
    // Also catches -0, which compares equal to 0.
    if (number == 0.0) return TableStatus::INVALID_END;
    *value = number;
    return TableStatus::OK;
}

// "nan" and "inf" are ordinary labels here; an empty field, one of blanks, or NA in any case
// counts as missing.
bool is_missing_label(std::string_view label) {
    label = trim_blanks(label);
    return label.empty() || equal_any_case(label, "na");
}

// Decides by the pair: as numbers "2" comes before "10", but if either label fails to read as a
// number the bytes decide. `numeric` may be null, and otherwise tells which of the two rules was
// open to the pair.
bool label_sorts_before(const std::string& a, const std::string& b, bool* numeric) {
    double x = 0.0;
    double y = 0.0;
    const bool both_numbers =
        read_decimal(a, &x) == TableStatus::OK && read_decimal(b, &y) == TableStatus::OK;
    if (numeric != nullptr) *numeric = both_numbers;
    // Labels of equal value, such as "1" and "1.0", fall through to the byte order, so different
    // spellings still have a fixed order.
    if (both_numbers && x != y) return x < y;
    // std::string compares as unsigned bytes (char_traits<char> is memcmp's order).
    return a < b;
}

std::string listed(const std::vector<std::string>& items, bool more) {
    std::string text;
    const std::size_t shown =
        items.size() < MESSAGE_LIST_LENGTH ? items.size() : MESSAGE_LIST_LENGTH;
    for (std::size_t k = 0; k < shown; ++k) {
        if (k > 0) text += ", ";
        text += quote_token(items[k]);
    }
    // A count of the items left out takes precedence over `more`, which has a say just when the
    // whole list was shown. Then `more` tells that further items exist that the list does not
    // hold.
    if (items.size() > shown) {
        text += " and " + std::to_string(items.size() - shown) + " more";
    } else if (more) {
        text += " and more";
    }
    return text;
}

// Reads labels[2], so the caller must have collected at least three labels.
std::string third_label_rule(const std::vector<std::string>& labels, bool more) {
    return "a third group label " + quote_token(labels[2]) +
           "; a test compares two groups, and the labels found are " + listed(labels, more);
}

std::string too_few_rows_rule(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " row" : " rows") + " of data, but a test needs " +
           std::to_string(MIN_TABLE_ROWS) + " or more";
}

std::string one_label_rule(const std::string& label) {
    return "one group label only, " + quote_token(label) + "; a test compares two groups";
}

// Turns labels in order of appearance into the sorted pair in the table, and picks the group that
// sample.first flags. On false, *rule holds the message, and the labels, labels_numeric and
// first_group have already been overwritten, while sample.first and sizes have not.
bool order_labels(const std::array<std::string, 2>& seen,
                  const std::vector<unsigned char>& appearance, const std::string& first_label,
                  TableSample* table, std::string* rule) {
    TableSample& t = *table;
    bool numeric = false;
    // `lower` is the position in `seen` of the label that sorts first. With seen = {"2", "1"} it
    // is 1, and labels becomes {"1", "2"}.
    const int lower = label_sorts_before(seen[1], seen[0], &numeric) ? 1 : 0;
    t.labels = {seen[static_cast<std::size_t>(lower)], seen[static_cast<std::size_t>(1 - lower)]};
    t.labels_numeric = numeric;
    t.first_group = 0;
    // With no label asked for, the first group stays the one that sorts first.
    if (!first_label.empty()) {
        // Exactly, or else in any case when that names one label only.
        const bool any_case[2] = {equal_any_case(first_label, t.labels[0]),
                                  equal_any_case(first_label, t.labels[1])};
        // The exact tests must come before the one in any case: with labels "A" and "a" both flags
        // in any_case are true, and only an exact match can tell them apart. With labels "Ab" and
        // "aB", a request for "ab" matches both loosely and neither exactly, so it is refused.
        if (first_label == t.labels[0]) {
            t.first_group = 0;
        } else if (first_label == t.labels[1]) {
            t.first_group = 1;
        } else if (any_case[0] != any_case[1]) {
            t.first_group = any_case[0] ? 0 : 1;
        } else {
            *rule = "no group is labelled " + quote_token(first_label) + "; the labels are " +
                    quote_token(t.labels[0]) + " and " + quote_token(t.labels[1]);
            return false;
        }
    }
    // The first group's label in order of appearance.
    const unsigned char first_seen =
        static_cast<unsigned char>(t.first_group == 0 ? lower : 1 - lower);
    const std::size_t n = appearance.size();
    t.sample.first.resize(n);
    std::int64_t first_count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // `appearance` holds positions in `seen`, not in the sorted labels, which is why it is
        // compared with first_seen and not with first_group. For seen = {"2", "1"} and first_group
        // 0, first_seen is 1 and the rows labelled "1" are flagged.
        const unsigned char is_first = appearance[i] == first_seen ? 1 : 0;
        t.sample.first[i] = is_first;
        first_count += is_first;
    }
    // sizes follows the order of labels, not the choice of first group. With 10 rows, 4 of them
    // flagged and first_group 1, sizes is {6, 4}.
    t.sizes[static_cast<std::size_t>(t.first_group)] = first_count;
    t.sizes[static_cast<std::size_t>(1 - t.first_group)] =
        static_cast<std::int64_t>(n) - first_count;
    return true;
}

namespace {

// The order of `seen` as table.h orders labels: by value when every one reads as a number
// (ties and the rest in byte order), otherwise in byte order. *numeric: whether all did.
std::vector<std::size_t> label_order(const std::vector<std::string>& seen, bool* numeric) {
    std::vector<double> value(seen.size(), 0.0);
    bool all = true;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        // After the first label that is no number the rest are not read; their values stay 0 and
        // go unused, because the comparison below looks at values only while `all` holds.
        all = all && read_decimal(seen[k], &value[k]) == TableStatus::OK;
    }
    std::vector<std::size_t> order(seen.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Sorts positions, so order[k] is the place in `seen` of the k-th label. One rule must hold
    // for the whole list: choosing it pair by pair, as label_sorts_before does, could run in a
    // circle, with "9" before "10" by value, "10" before "1a" and "1a" before "9" by bytes, and
    // std::sort needs a consistent order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (all && value[a] != value[b]) return value[a] < value[b];
        return seen[a] < seen[b];
    });
    if (numeric != nullptr) *numeric = all;
    return order;
}

}  // namespace

// Needs at least two labels, since the first two are copied at the end, and each entry of
// `appearance` must be a position in `seen`. Being unsigned char, an entry can tell apart at most
// 256 labels.
void order_many_labels(const std::vector<std::string>& seen,
                       const std::vector<unsigned char>& appearance, TableSample* table) {
    TableSample& t = *table;
    bool numeric = false;
    const std::vector<std::size_t> order = label_order(seen, &numeric);
    // rank is the inverse of order, from a position in `seen` to a place in the sorted list. For
    // seen = {"10", "2", "3"}, order is {1, 2, 0} and rank is {2, 0, 1}, so a row with appearance
    // 0 gets group 2.
    std::vector<int> rank(seen.size());
    t.group_labels.clear();
    for (std::size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = static_cast<int>(k);
        t.group_labels.push_back(seen[order[k]]);
    }
    // assign sets every count back to 0, also when the table was filled before; the loop below
    // adds to these counts.
    t.group_sizes.assign(seen.size(), 0);
    t.group_index.resize(appearance.size());
    t.sample.first.resize(appearance.size());
    for (std::size_t i = 0; i < appearance.size(); ++i) {
        const int g = rank[appearance[i]];
        t.group_index[i] = g;
        ++t.group_sizes[static_cast<std::size_t>(g)];
        // The flag separates group 0 from all the others together; group_index is what tells the
        // others apart.
        t.sample.first[i] = g == 0 ? 1 : 0;
    }
    t.labels_numeric = numeric;
    // The fields for two groups get the first two labels and sizes, so with three or more groups
    // the two sizes need not add up to the number of rows.
    t.labels = {t.group_labels[0], t.group_labels[1]};
    t.sizes = {t.group_sizes[0], t.group_sizes[1]};
    t.first_group = 0;
}

// Fills the fields for many groups from those for two, so it has to run after labels, sizes,
// first_group and sample.first are set, as order_labels does.
void groups_of_two(TableSample* table) {
    TableSample& t = *table;
    t.group_labels.assign(t.labels.begin(), t.labels.end());
    t.group_sizes.assign(t.sizes.begin(), t.sizes.end());
    const int first = t.first_group;
    t.group_index.resize(t.sample.first.size());
    for (std::size_t i = 0; i < t.group_index.size(); ++i) {
        // group_index counts in the order of labels, while sample.first is relative to the chosen
        // group. With first_group 1, flagged rows get index 1 and the others 0.
        t.group_index[i] = t.sample.first[i] != 0 ? first : 1 - first;
    }
}

// Same inversion of the sorted order as in order_many_labels, applied to the strata. Positions are
// int here, so the number of strata is not held to the range of a byte, and there is no least
// number of labels.
void order_strata(const std::vector<std::string>& seen, const std::vector<int>& appearance,
                  TableSample* table) {
    const std::vector<std::size_t> order = label_order(seen, nullptr);
    std::vector<int> rank(seen.size());
    table->stratum_labels.clear();
    for (std::size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = static_cast<int>(k);
        table->stratum_labels.push_back(seen[order[k]]);
    }
    table->stratum_index.resize(appearance.size());
    for (std::size_t i = 0; i < appearance.size(); ++i) {
        table->stratum_index[i] = rank[static_cast<std::size_t>(appearance[i])];
    }
}

// Judges by the first line that has content, counting candidates outside quotes; later lines play
// no part.
Separator detect_separator(std::string_view text) {
    text = skip_byte_order_mark(text);
    // Pass over the lines that hold only blanks.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            // start moves just past a line feed, so blanks at the head of the first line with
            // content are kept and a leading tab is still counted as a separator.
            start = i + 1;
        } else if (!is_blank(c)) {
            break;
        }
    }
    std::size_t commas = 0;
    std::size_t semicolons = 0;
    std::size_t tabs = 0;
    bool quoted = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote inside a quoted field toggles twice: the state stays right.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            // Reached outside quotes only, so a line break within a quoted field does not end the
            // line.
            if (c == '\n') break;
            if (c == ',') ++commas;
            if (c == ';') ++semicolons;
            if (c == '\t') ++tabs;
        }
    }
    // With none of the three found, a line such as "a b c" is split at blanks.
    if (commas == 0 && semicolons == 0 && tabs == 0) return Separator::BLANKS;
    // The highest count wins, and ties go to the comma first, then the semicolon. "a;b,c;d" has
    // two semicolons against one comma and gives SEMICOLON.
    if (commas >= semicolons && commas >= tabs) return Separator::COMMA;
    if (semicolons >= tabs) return Separator::SEMICOLON;
    return Separator::TAB;
}

// True when the first line with content holds one whole number, with an optional sign, and nothing
// else but blanks. "12" passes; "12 7", "1.5", "12,3" and a text without content do not.
bool is_classic_layout(std::string_view text) {
    text = skip_byte_order_mark(text);
    std::size_t i = 0;
    const std::size_t size = text.size();
    // The first line that holds anything but blanks; CR, LF and CR LF all end a line.
    while (i < size && (is_blank(text[i]) || text[i] == '\n')) ++i;
    if (i < size && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    for (; i < size && is_digit(text[i]); ++i) ++digits;
    if (digits == 0) return false;
    for (; i < size && text[i] != '\n' && text[i] != '\r'; ++i) {
        if (text[i] != ' ' && text[i] != '\t') return false;
    }
    return true;
}

// The token is cut before it is escaped, so the limit counts the token's own bytes, a cut cannot
// split an escape, and the result can be longer than the limit. The dots go inside the quotes and
// the full length in bytes after them.
std::string quote_token(std::string_view token) {
    const bool shortened = token.size() > MESSAGE_TOKEN_LENGTH;
    const std::string_view shown = shortened ? token.substr(0, MESSAGE_TOKEN_LENGTH) : token;
    std::string out = "\"" + escape_for_diagnostic(std::string(shown));
    if (shortened) out += "...";
    out += '"';
    if (shortened) out += " (" + std::to_string(token.size()) + " bytes)";
    return out;
}

const char* separator_name(Separator separator) {
    switch (separator) {
        case Separator::AUTO:
            return "auto";
        case Separator::COMMA:
            return "comma";
        case Separator::SEMICOLON:
            return "semicolon";
        case Separator::TAB:
            return "tab";
        case Separator::BLANKS:
            return "blanks";
    }
    // Reached for a value outside the enumerators, as a cast could produce. The names returned
    // above are all accepted by parse_separator.
    return "";
}

bool parse_separator(std::string_view text, Separator* separator) {
    struct Name {
        const char* text;
        Separator separator;
    };
    // The text is not trimmed before the comparison, since a single space and a tab are names
    // themselves. "\\t" is the two characters backslash and t, for a tab that was typed as an
    // escape.
    static const Name names[] = {
        {"auto", Separator::AUTO},     {"comma", Separator::COMMA},
        {",", Separator::COMMA},       {"semicolon", Separator::SEMICOLON},
        {";", Separator::SEMICOLON},   {"tab", Separator::TAB},
        {"\t", Separator::TAB},        {"\\t", Separator::TAB},
        {"blanks", Separator::BLANKS}, {"blank", Separator::BLANKS},
        {"space", Separator::BLANKS},  {"whitespace", Separator::BLANKS},
        {" ", Separator::BLANKS},
    };
    for (const Name& name : names) {
        if (equal_any_case(text, name.text)) {
            *separator = name.separator;
            return true;
        }
    }
    // *separator is left as it was; an empty text ends here too, as no name is empty.
    return false;
}

std::string time_fault_rule(TableStatus status, std::string_view token, bool is_left) {
    // The two lists match what read_left_end and read_right_end accept: 0 stands for an open end
    // on the left side alone.
    const std::string open =
        is_left ? "empty, NA, 0 or -Inf for no lower bound" : "empty, NA or Inf for no upper bound";
    const std::string shown = quote_token(trim_blanks(token));
    std::string what = std::string(is_left ? "left" : "right") + " end " + shown;
    switch (status) {
        case TableStatus::NOT_A_NUMBER: {
            std::string rule =
                "not a number: " + what + " (a time is a positive number, or " + open + ")";
            // A decimal comma, as some locales write numbers: say how to write it.
            std::string dotted(trim_blanks(token));
            // Only the first comma is replaced, and the hint is given just when the result reads
            // as a number: "1,5" becomes "1.5" and gets it, while "1,234,5" becomes "1.234,5" and
            // does not.
            const std::size_t comma = dotted.find(',');
            double ignored = 0.0;
            if (comma != std::string::npos) {
                dotted[comma] = '.';
                if (read_decimal(dotted, &ignored) == TableStatus::OK) {
                    rule += "; write a decimal point, not a comma";
                }
            }
            return rule;
        }
        case TableStatus::OUT_OF_RANGE:
            return "out of range: " + what +
                   " is beyond the range of a double, or too small to be told from 0";
        case TableStatus::NAN_TIME:
            return "NaN is no time: " + what + " (write " + open + ")";
        case TableStatus::NEGATIVE_TIME:
            return "negative time: " + what + " (times are positive; " + open + ")";
        case TableStatus::INVALID_END:
            // For a left end this status comes from plus infinity; for a right end it comes from
            // minus infinity or 0.
            return is_left
                       ? "no left end: " + what + " (a left end is a finite time, or " + open + ")"
                       : "no right end: " + what + " (a right end is a positive time, or " + open +
                             ")";
        // A status that is no fault of a time yields just the side and the token.
        default:
            return what;
    }
}

}  // namespace icsaddle

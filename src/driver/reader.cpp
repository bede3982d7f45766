// The free-form reader of the data file and the checks of the sample against the data model.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "driver/driver.h"
#include "output/output.h"

namespace icsaddle {

namespace {

// The UTF-8 byte-order mark that some editors put at the start of a text file.
constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";
constexpr std::size_t UTF8_BOM_LENGTH = 3;
// Bytes read from the data file per call. The file is read only as far as the reads need it:
// the reader stops at most this many bytes after the last byte it looked at, so the bytes after
// the 3n-th value (a file of any size) cost at most one chunk.
constexpr std::size_t READ_CHUNK = 1 << 16;
// The decimal exponent of a token saturates here when its exact value is looked at: no number
// with more digits than a file can hold comes near an integer of a few digits beyond it.
constexpr long long DECIMAL_EXPONENT_CAP = 1000000000LL;
// Significant digits of an integer that a long long always holds (10^18 < 2^63).
constexpr long long EXACT_INTEGER_DIGITS = 18;
// Bytes of the file already passed over that are kept at most while blanks, line ends or the
// ignored rest of a line are skipped: a file of gigabytes of them needs no more memory than this
// and a chunk.
constexpr std::size_t PASSED_TEXT_KEPT = 1 << 20;
// Bytes after the 3n-th value looked at for numbers the run ignores (the note on a typo in n):
// a file of gigabytes after its sample is not read whole for it.
constexpr std::size_t TRAILING_TEXT_LOOKED_AT = 1 << 20;

// The data file being read: the bytes read so far, to which the next chunk is appended when the
// scanner comes to their end.
struct FileSource {
    std::FILE* file = nullptr;
    std::string text;
    std::size_t next_chunk = READ_CHUNK;  // bytes asked for by the next read
    bool finished = false;                // end of file, or a read failed
    bool failed = false;
    int error = 0;  // errno of the failed read
};

// Appends the next chunk of the file to source->text; false when nothing more came.
bool more_text(FileSource* source) {
    if (source == nullptr || source->finished) return false;
    const std::size_t had = source->text.size();
    source->text.resize(had + source->next_chunk);
    errno = 0;
    const std::size_t got = std::fread(&source->text[had], 1, source->next_chunk, source->file);
    source->text.resize(had + got);
    if (got < source->next_chunk) {
        source->finished = true;
        source->failed = std::ferror(source->file) != 0;
        source->error = errno;
    }
    source->next_chunk = READ_CHUNK;
    return got > 0;
}

// Position in the text: byte offset and 1-based line number. With a source, the text is that
// source's bytes so far and grows when the scanner reaches its end; without, it is whole.
struct Scanner {
    const std::string* text = nullptr;
    FileSource* source = nullptr;
    std::size_t pos = 0;
    int line = 1;
};

bool at_end(const Scanner& scan) {
    return scan.pos >= scan.text->size() && !more_text(scan.source);
}
char current_of(const Scanner& scan) {
    return (*scan.text)[scan.pos];
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}
bool is_separator(char c) {
    return is_blank(c) || is_line_end(c) || c == ',';
}
bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// Steps over one line end (CR LF, LF or a lone CR) at the current position.
void skip_line_end(Scanner* scan) {
    const char c = current_of(*scan);
    ++scan->pos;
    if (c == '\r' && !at_end(*scan) && current_of(*scan) == '\n') ++scan->pos;
    ++scan->line;
}

// Drops the bytes of a file source that the scanner has passed, but the last one (a fault at
// the end of the file looks at the file's last byte), once they are more than PASSED_TEXT_KEPT.
// Called only between tokens, where no position before the scanner's is held.
void release_passed_text(Scanner* scan) {
    if (scan->source == nullptr || scan->pos < PASSED_TEXT_KEPT) return;
    scan->source->text.erase(0, scan->pos - 1);
    scan->pos = 1;
}

// Moves to the start of the next line: a new read ignores the rest of the current one.
void next_line(Scanner* scan) {
    while (!at_end(*scan) && !is_line_end(current_of(*scan))) {
        ++scan->pos;
        release_passed_text(scan);
    }
    if (!at_end(*scan)) skip_line_end(scan);
}

// Skips blanks, tabs and line ends.
void skip_white(Scanner* scan) {
    while (!at_end(*scan)) {
        release_passed_text(scan);
        const char c = current_of(*scan);
        if (is_blank(c)) {
            ++scan->pos;
        } else if (is_line_end(c)) {
            skip_line_end(scan);
        } else {
            break;
        }
    }
}

// How the search for the next value ended.
enum class TokenStatus { OK, END_OF_FILE, EMPTY_VALUE };

// next_token: finds the next value of a read. `first` says whether it is the read's first value
// (a comma before it is then an empty value); otherwise one comma, with blanks or line ends
// around it, may separate it from the previous value, and a second comma is an empty value.
// On OK, *token is the maximal run of non-separator characters and the scanner stands after it.
TokenStatus next_token(Scanner* scan, bool first, std::string* token) {
    skip_white(scan);
    if (!at_end(*scan) && current_of(*scan) == ',') {
        if (first) return TokenStatus::EMPTY_VALUE;
        ++scan->pos;
        skip_white(scan);
        if (!at_end(*scan) && current_of(*scan) == ',') return TokenStatus::EMPTY_VALUE;
    }
    if (at_end(*scan)) return TokenStatus::END_OF_FILE;
    const std::size_t start = scan->pos;
    while (!at_end(*scan) && !is_separator(current_of(*scan))) ++scan->pos;
    token->assign(*scan->text, start, scan->pos - start);
    return TokenStatus::OK;
}

// The form of a token.
struct TokenForm {
    bool is_integer = false;        // [sign] digits
    bool is_real = false;           // [sign] mantissa [exponent]
    bool mantissa_nonzero = false;  // a digit 1..9 before the exponent
    bool other_exponent = false;    // the exponent letter is D or Q (either case), not E
};

TokenForm classify(const std::string& token) {
    TokenForm form;
    std::size_t i = 0;
    const std::size_t size = token.size();
    if (i < size && (token[i] == '+' || token[i] == '-')) ++i;
    std::size_t digits = 0;
    for (; i < size && is_decimal_digit(token[i]); ++i, ++digits) {
        if (token[i] != '0') form.mantissa_nonzero = true;
    }
    if (i == size && digits > 0) {
        form.is_integer = true;
        form.is_real = true;
        return form;
    }
    if (i < size && token[i] == '.') {
        for (++i; i < size && is_decimal_digit(token[i]); ++i, ++digits) {
            if (token[i] != '0') form.mantissa_nonzero = true;
        }
    }
    if (digits == 0) return form;
    if (i < size) {
        const char letter = token[i];
        if (std::strchr("EeDdQq", letter) == nullptr) return form;
        form.other_exponent = letter != 'E' && letter != 'e';
        ++i;
        if (i < size && (token[i] == '+' || token[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        for (; i < size && is_decimal_digit(token[i]); ++i) ++exponent_digits;
        if (exponent_digits == 0 || i != size) return form;
    }
    form.is_real = true;
    return form;
}

// A token as a diagnostic shows it: quoted, every byte that is no printable ASCII character as
// an escape (a diagnostic stays one line of plain text), and shortened when very long.
std::string show_token(const std::string& token) {
    if (token.size() <= DIAGNOSTIC_TOKEN_LENGTH) return quote_for_diagnostic(token);
    return "\"" + escape_for_diagnostic(token.substr(0, DIAGNOSTIC_TOKEN_LENGTH)) + "...\" (" +
           std::to_string(token.size()) + " characters)";
}

// The words that name a kind of fault in a diagnostic.
const char* kind_of_fault(InputStatus status) {
    switch (status) {
        case InputStatus::OK:
            return "";
        case InputStatus::CANNOT_OPEN:
            return "cannot open";
        case InputStatus::END_OF_FILE:
            return "end of file";
        case InputStatus::NOT_A_NUMBER:
            return "not a number";
        case InputStatus::NOT_AN_INTEGER:
            return "not an integer";
        case InputStatus::OUT_OF_RANGE:
            return "out of range";
        case InputStatus::INVALID_SAMPLE:
            return "invalid sample";
    }
    return "";
}

InputReport fault_case(InputStatus status, const std::string& name, int line,
                       const std::string& detail) {
    InputReport report;
    report.status = status;
    report.line = line;
    report.message = escape_for_diagnostic(name) + ", line " + std::to_string(line) + ": " +
                     kind_of_fault(status) + ": " + detail;
    return report;
}

// The fault of a token that is no number of either kind, or an empty value.
InputReport not_a_number_fault(const std::string& name, int line, const std::string& token,
                               const std::string& what) {
    std::string detail = show_token(token) + " where " + what + " was expected";
    if (token.find('*') != std::string::npos) {
        detail += " (a repeat count r*value is not accepted)";
    } else if (token.find('/') != std::string::npos) {
        detail += " (a slash is not accepted)";
    }
    return fault_case(InputStatus::NOT_A_NUMBER, name, line, detail);
}

// The line a fault at the end of the text is reported on: the last line of the file (a line
// end at the very end does not open another line).
int last_line(const Scanner& scan) {
    const std::string& text = *scan.text;
    if (scan.line > 1 && !text.empty() && is_line_end(text.back())) return scan.line - 1;
    return scan.line;
}

std::string subject_value(int c, int subject) {
    static const char* const names[] = {"the left endpoint", "the right endpoint", "the group"};
    return std::string(names[c]) + " of subject " + std::to_string(subject);
}

// What a value is called in a diagnostic: n, n1, or column `column` of subject `subject`
// (1-based). The text is made only when a diagnostic is written.
struct ValueName {
    const char* fixed = nullptr;
    int column = 0;
    int subject = 0;
};

std::string spelled_as(const ValueName& what) {
    return what.fixed != nullptr ? std::string(what.fixed)
                                 : subject_value(what.column, what.subject);
}

// Reads the next value of a read into *token, or returns the reading fault.
InputReport read_token(Scanner* scan, bool first, const std::string& name, const ValueName& what,
                       std::string* token, int* line) {
    const TokenStatus status = next_token(scan, first, token);
    if (status == TokenStatus::END_OF_FILE) {
        return fault_case(InputStatus::END_OF_FILE, name, last_line(*scan),
                          "no value for " + spelled_as(what));
    }
    if (status == TokenStatus::EMPTY_VALUE) {
        return fault_case(InputStatus::NOT_A_NUMBER, name, scan->line,
                          "empty value (two commas in a row, or a comma with no value before it) "
                          "where " +
                              spelled_as(what) + " was expected");
    }
    *line = scan->line;
    return {};
}

// Read 1 or 2: one integer within 32 bits, written without decimal point or exponent.
InputReport read_integer(Scanner* scan, const std::string& name, const ValueName& what, int* value,
                         int* line) {
    std::string token;
    InputReport report = read_token(scan, true, name, what, &token, line);
    if (report.status != InputStatus::OK) return report;
    const TokenForm form = classify(token);
    if (!form.is_integer) {
        if (form.is_real) {
            return fault_case(InputStatus::NOT_AN_INTEGER, name, *line,
                              show_token(token) + " where " + spelled_as(what) +
                                  " was expected (write it without decimal point or exponent)");
        }
        return not_a_number_fault(name, *line, token, spelled_as(what));
    }
    // Accumulate in 64 bits, stopping as soon as the magnitude leaves the 32-bit range.
    const bool negative = token[0] == '-';
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    std::int64_t magnitude = 0;
    for (char c : token) {
        if (!is_decimal_digit(c)) continue;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return fault_case(
                InputStatus::OUT_OF_RANGE, name, *line,
                show_token(token) + " does not fit in 32 bits (" + spelled_as(what) + ")");
        }
    }
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return {};
}

// One value of read 3, converted to a double. *token is the caller's working storage, kept
// from value to value so that a long token does not cost an allocation each time.
InputReport read_real(Scanner* scan, bool first, const std::string& name, const ValueName& what,
                      std::string* token_storage, double* value, int* line) {
    std::string& token = *token_storage;
    InputReport report = read_token(scan, first, name, what, &token, line);
    if (report.status != InputStatus::OK) return report;
    const TokenForm form = classify(token);
    if (!form.is_real) return not_a_number_fault(name, *line, token, spelled_as(what));
    // strtod knows only E; the grammar check above has already excluded hex, inf and nan. The
    // token stays as written for the diagnostics; a copy is made only for another exponent letter.
    std::string text;
    const char* digits = token.c_str();
    if (form.other_exponent) {
        text = token;
        for (char& c : text) {
            if (c == 'D' || c == 'd' || c == 'Q' || c == 'q') c = 'E';
        }
        digits = text.c_str();
    }
    errno = 0;
    char* end = nullptr;
    const double converted = std::strtod(digits, &end);
    const bool overflow = std::isinf(converted);
    // A non-zero text that comes out as 0 would turn a positive endpoint into the sentinel 0.
    const bool underflow = converted == 0.0 && form.mantissa_nonzero;
    if (overflow || underflow) {
        return fault_case(InputStatus::OUT_OF_RANGE, name, *line,
                          show_token(token) +
                              (overflow ? " is beyond the range of a double ("
                                        : " is too small for a double and would be read as 0 (") +
                              spelled_as(what) + ")");
    }
    *value = converted;
    return {};
}

// Whether the decimal text of a real token (the grammar of classify) is exactly the integer
// `target`, 1 <= target < 10^EXACT_INTEGER_DIGITS: its digits without leading and trailing zeros,
// scaled by the power of ten the point and the exponent give, form that integer. Exponents beyond
// any sensible size saturate.
bool decimal_is_integer(const std::string& token, long long target) {
    std::size_t i = 0;
    const std::size_t size = token.size();
    if (i < size && token[i] == '-') return false;
    if (i < size && token[i] == '+') ++i;
    std::string digits;
    long long fraction_digits = 0;
    bool after_point = false;
    for (; i < size && (is_decimal_digit(token[i]) || token[i] == '.'); ++i) {
        if (token[i] == '.') {
            after_point = true;
            continue;
        }
        if (digits.empty() && token[i] == '0') {
            if (after_point) ++fraction_digits;
            continue;
        }
        digits += token[i];
        if (after_point) ++fraction_digits;
    }
    long long exponent = 0;
    if (i < size) {
        ++i;
        bool negative = false;
        if (i < size && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
        for (; i < size; ++i) {
            if (exponent < DECIMAL_EXPONENT_CAP) exponent = exponent * 10 + (token[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (digits.empty()) return false;
    long long scale = exponent - fraction_digits;
    // A negative scale is a fraction; more digits than EXACT_INTEGER_DIGITS exceed the target.
    if (scale < 0 || static_cast<long long>(digits.size()) + scale > EXACT_INTEGER_DIGITS) {
        return false;
    }
    long long value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    for (; scale > 0; --scale) value *= 10;
    return value == target;
}

// Counts the tokens of the number grammar from the scanner's position to the end of the text;
// *first_line is the line of the first of them.
int count_numbers_left(Scanner* scan, int* first_line, bool* more) {
    int count = 0;
    std::size_t looked = 0;
    *more = false;
    while (!at_end(*scan)) {
        if (looked >= TRAILING_TEXT_LOOKED_AT) {
            *more = true;
            break;
        }
        const char c = current_of(*scan);
        if (is_line_end(c)) {
            const std::size_t before = scan->pos;
            skip_line_end(scan);
            looked += scan->pos - before;
            release_passed_text(scan);
            continue;
        }
        if (is_separator(c)) {
            ++scan->pos;
            ++looked;
            release_passed_text(scan);
            continue;
        }
        const std::size_t start = scan->pos;
        while (!at_end(*scan) && !is_separator(current_of(*scan)) &&
               looked < TRAILING_TEXT_LOOKED_AT) {
            ++scan->pos;
            ++looked;
        }
        if (classify(scan->text->substr(start, scan->pos - start)).is_real) {
            if (count == 0) *first_line = scan->line;
            ++count;
        }
    }
    return count;
}

// The checks of one subject (1-based `subject`) against the data model.
InputReport check_subject(const std::string& name, int subject, double left, double right,
                          double group, const int* lines) {
    auto who = [subject] { return "subject " + std::to_string(subject) + ": "; };
    if (!(left == OPEN_LEFT || (left > 0.0 && std::isfinite(left)))) {
        return fault_case(InputStatus::INVALID_SAMPLE, name, lines[0],
                          who() + "left endpoint " + diagnostic_value(left) +
                              " is neither 0 (no lower bound) nor positive");
    }
    if (!(right == OPEN_RIGHT || (right > 0.0 && std::isfinite(right)))) {
        return fault_case(InputStatus::INVALID_SAMPLE, name, lines[1],
                          who() + "right endpoint " + diagnostic_value(right) +
                              " is neither 1000 (open right end) nor positive");
    }
    if (right != OPEN_RIGHT && left > right) {
        return fault_case(InputStatus::INVALID_SAMPLE, name, lines[1],
                          who() + "left endpoint " + diagnostic_value(left) +
                              " is above right endpoint " + diagnostic_value(right));
    }
    if (group != FIRST_GROUP && group != SECOND_GROUP) {
        return fault_case(InputStatus::INVALID_SAMPLE, name, lines[2],
                          who() + "group " + diagnostic_value(group) + " is neither 0 nor 1");
    }
    return {};
}

}  // namespace

std::string diagnostic_value(double value) {
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {

// read_data_text on `text`, which grows from `source` as the reads need it (null: text whole).
InputReport read_scanned(const std::string& text, FileSource* source, const std::string& name,
                         SubjectLimit limit, IntervalSample* sample) {
    Scanner scan;
    scan.text = &text;
    scan.source = source;
    if (text.compare(0, UTF8_BOM_LENGTH, UTF8_BOM) == 0) scan.pos = UTF8_BOM_LENGTH;

    int n = 0;
    int n_line = 0;
    InputReport report = read_integer(&scan, name, ValueName{"n", 0, 0}, &n, &n_line);
    if (report.status != InputStatus::OK) return report;
    if (limit == SubjectLimit::CLASSIC && (n < MIN_SUBJECTS || n > MAX_SCORES)) {
        return fault_case(InputStatus::INVALID_SAMPLE, name, n_line,
                          "n = " + std::to_string(n) + ", but " + std::to_string(MIN_SUBJECTS) +
                              " <= n <= " + std::to_string(MAX_SCORES) + " is required");
    }
    if (limit == SubjectLimit::NONE && n < MIN_SUBJECTS) {
        return fault_case(InputStatus::INVALID_SAMPLE, name, n_line,
                          "n = " + std::to_string(n) +
                              ", but n >= " + std::to_string(MIN_SUBJECTS) + " is required");
    }
    next_line(&scan);

    int n1 = 0;
    int n1_line = 0;
    report = read_integer(&scan, name, ValueName{"n1", 0, 0}, &n1, &n1_line);
    if (report.status != InputStatus::OK) return report;
    if (n1 < 0 || n1 > n) {
        return fault_case(InputStatus::INVALID_SAMPLE, name, n1_line,
                          "n1 = " + std::to_string(n1) +
                              ", but 0 <= n1 <= n = " + std::to_string(n) + " is required");
    }
    next_line(&scan);

    // Without the classic limit, n comes from the text alone (whole: no source then), so the
    // storage is bounded by what the rest of the text can hold. k subjects take at least 6k - 1
    // bytes (3k values of one character or more, a separator between each two), so a text of R
    // bytes holds at most (R + 1) / 6 of them and the reading of one more ends in END_OF_FILE
    // within the storage.
    std::size_t capacity = static_cast<std::size_t>(n);
    if (limit == SubjectLimit::NONE && source == nullptr) {
        const std::size_t rest = text.size() - std::min(text.size(), scan.pos);
        capacity = std::min(capacity, (rest + 1) / 6 + 1);
    }
    sample->n = n;
    sample->n1 = n1;
    sample->left.assign(capacity, 0.0);
    sample->right.assign(capacity, 0.0);
    sample->group.assign(capacity, 0.0);
    // Line of every value, for the diagnostics of the checks: (i, c) at c + 3 * i.
    std::vector<int> lines(3 * capacity, 0);
    std::vector<double>* columns[] = {&sample->left, &sample->right, &sample->group};
    std::string token;
    std::vector<std::string> notes;
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            const bool first = i == 0 && c == 0;
            report = read_real(&scan, first, name, ValueName{nullptr, c, i + 1}, &token,
                               &(*columns[c])[i], &lines[c + 3 * i]);
            if (report.status != InputStatus::OK) return report;
            // A right endpoint that only rounds to the open end's value is taken as open too.
            if (c == 1 && (*columns[c])[i] == OPEN_RIGHT &&
                !decimal_is_integer(token, static_cast<long long>(OPEN_RIGHT))) {
                notes.push_back(name + ", line " + std::to_string(lines[c + 3 * i]) +
                                ": the right endpoint " + show_token(token) + " of subject " +
                                std::to_string(i + 1) + " reads as exactly " +
                                diagnostic_value(OPEN_RIGHT) +
                                " and is taken as an open right end (right-censored)");
            }
        }
    }
    int ignored_line = 0;
    bool more_left = false;
    const int ignored = count_numbers_left(&scan, &ignored_line, &more_left);
    if (ignored > 0) {
        notes.push_back(name + ", line " + std::to_string(ignored_line) + ": " +
                        (more_left ? "at least " : "") + std::to_string(ignored) +
                        (ignored == 1 ? " number after the group of the last subject"
                                      : " numbers after the group of the last subject") +
                        " (subject " + std::to_string(n) + " of n = " + std::to_string(n) + ")" +
                        (ignored == 1 ? " was ignored" : " were ignored"));
    }

    int first_group = 0;
    for (int i = 0; i < n; ++i) {
        report = check_subject(name, i + 1, sample->left[i], sample->right[i], sample->group[i],
                               &lines[3 * i]);
        if (report.status != InputStatus::OK) return report;
        if (sample->group[i] == FIRST_GROUP) ++first_group;
    }
    if (first_group != n1) {
        return fault_case(
            InputStatus::INVALID_SAMPLE, name, n1_line,
            std::to_string(first_group) + " subjects have group 1, but n1 = " + std::to_string(n1));
    }
    report = {};
    report.notes = std::move(notes);
    return report;
}

}  // namespace

InputReport read_data_text(const std::string& text, const std::string& name,
                           IntervalSample* sample) {
    return read_scanned(text, nullptr, name, SubjectLimit::CLASSIC, sample);
}

InputReport read_data_text(const std::string& text, const std::string& name, SubjectLimit limit,
                           IntervalSample* sample) {
    return read_scanned(text, nullptr, name, limit, sample);
}

InputReport read_data_file(const std::string& path, IntervalSample* sample) {
    InputReport report;
    off_t size = 0;
    const int descriptor = open_input_file(path, &size, &report.message);
    if (descriptor < 0) {
        report.status = InputStatus::CANNOT_OPEN;
        return report;
    }
    std::FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
        report.status = InputStatus::CANNOT_OPEN;
        report.message = escape_for_diagnostic(path) + ": cannot open: " + std::strerror(error);
        return report;
    }
    // A file smaller than a chunk is read into a buffer one byte longer than its size (the read
    // that comes back short is the end), so a small file touches no more memory than it needs.
    FileSource source;
    source.file = file;
    if (size >= 0 && static_cast<std::uintmax_t>(size) < READ_CHUNK) {
        source.next_chunk = static_cast<std::size_t>(size) + 1;
    }
    // The first chunk is there before the scan: the byte-order mark is looked for in it.
    more_text(&source);
    report = read_scanned(source.text, &source, path, SubjectLimit::CLASSIC, sample);
    std::fclose(file);
    if (source.failed) {
        report = InputReport();
        report.status = InputStatus::CANNOT_OPEN;
        report.message = escape_for_diagnostic(path) + ": cannot read: " +
                         (source.error != 0 ? std::strerror(source.error) : "read error");
    }
    return report;
}

}  // namespace icsaddle

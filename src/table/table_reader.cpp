// read_table_text: the table's bytes through libcsv, row by row, into a sample.
//
// libcsv splits the fields and undoes the quoting; it reports neither lines nor positions, so
// the text is given to it one physical line (up to and including its line feed) at a time,
// and the line being given is the line of every field and row it hands back meanwhile. Only a
// line feed ends a row: a carriage return counts as a blank, which libcsv drops around an
// unquoted field and after a closing quote, so CR LF and LF read alike (a text whose lines all
// end in a lone CR has them made line feeds first). A row therefore always ends at the end of a
// line given, and the next row starts on the next line holding anything but blanks. Strict mode
// makes a misplaced or unterminated quote a fault instead of a guess.
//
// A large table's rows after the first data row are read in pieces, each by a reader and a
// libcsv parser of its own on a thread of its own, where a line feed always ends a row (no
// quote in them). A piece cannot know the labels before it: it keeps its own in order of
// appearance with their first lines, its first fault, and after that fault (or its own third
// label) it only lists labels. The pieces are then joined in file order as the serial reader
// would have met them (place_pieces), which makes the two reads the same.
#include <csv.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "numeric/numeric.h"
#include "output/output.h"
#include "table/table.h"
#include "table/table_pieces.h"
#include "table/table_values.h"

namespace icsaddle {

namespace {

// The blanks libcsv drops around unquoted fields, per separator: a tab is a blank unless it
// separates; with blanks as the separator the space separates and tabs are made spaces first.
int blank_space_tab_cr(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
int blank_space_cr(unsigned char c) {
    return c == ' ' || c == '\r';
}
int blank_cr(unsigned char c) {
    return c == '\r';
}
int is_row_end(unsigned char c) {
    return c == '\n';
}

// The role of a column read.
// STRATA is read only when TableOptions::strata_column names it (it has no default name).
enum Role { LEFT = 0, RIGHT = 1, GROUP = 2, STRATA = 3, ROLE_COUNT = 4 };

const char* role_words(int role) {
    static const char* const words[ROLE_COUNT] = {"the left end", "the right end", "the group",
                                                  "the strata"};
    return words[role];
}

const char* default_names_text(int role) {
    static const char* const texts[ROLE_COUNT] = {"left, L or lower", "right, R or upper", "group",
                                                  ""};
    return texts[role];
}

bool is_default_name(int role, std::string_view name) {
    static const char* const left_names[] = {"left", "L", "lower"};
    static const char* const right_names[] = {"right", "R", "upper"};
    static const char* const group_names[] = {"group"};
    if (role == STRATA) return false;
    const char* const* names = role == LEFT    ? left_names
                               : role == RIGHT ? right_names
                                               : group_names;
    const std::size_t count = role == GROUP ? 1 : 3;
    for (std::size_t k = 0; k < count; ++k) {
        if (equal_any_case(name, names[k])) return true;
    }
    return false;
}

// The file name as messages show it: escaped as quote_token does, without the quotes.
std::string shown_name(const std::string& name) {
    const std::string quoted = quote_token(name);
    if (name.size() > MESSAGE_TOKEN_LENGTH) return quoted;
    return quoted.substr(1, quoted.size() - 2);
}

// COLLECTING_LABELS: a third label was found; the rest of the file is read only to list the
// labels, until its end or a fault of the text (LABELS_COLLECTED), and the third label is the
// fault reported. A piece read on a thread of its own collects labels after its first fault as
// well, since a third label in an earlier piece would make that fault no fault.
enum class Phase { HEADER, ROWS, COLLECTING_LABELS, LABELS_COLLECTED, STOPPED };

struct Reader {
    const TableOptions* options = nullptr;
    TableSample* table = nullptr;
    std::string name;  // as shown
    Separator separator = Separator::COMMA;

    // Position: the line being given to libcsv, the line the current row and field start on.
    std::int64_t line = 0;
    std::int64_t row_line = 0;
    std::int64_t field_line = 0;
    bool row_pending = true;  // the next line holding anything but blanks starts a row
    bool drop_null_fields = false;
    bool row_has_text = false;  // a field of the current row is not empty

    Phase phase = Phase::HEADER;
    std::int64_t field_count = 0;         // fields of the current row so far
    std::vector<std::string> all_fields;  // the header's and the first data row's fields

    std::vector<std::string> header;
    std::int64_t row_fields = 0;  // fields every data row has
    int offset = -1;              // 1 when rows start with a row name, -1 before the first row
    std::int64_t index[ROLE_COUNT] = {0, 0, 0, -1};  // 0-based field of each role (-1: not read)
    std::string value[ROLE_COUNT];                   // the current row's field of each role

    std::vector<std::string> labels;        // distinct labels in order of appearance
    std::vector<unsigned char> appearance;  // per subject: its label's index in labels
    bool more_labels = false;               // distinct labels beyond MESSAGE_LIST_LENGTH were found
    std::int64_t third_line = 0;
    std::int64_t third_column = 0;
    // The group labels a table may hold: 2, or MAX_GROUP_LABELS with many_groups; one more is
    // the fault (THIRD_LABEL or TOO_MANY_LABELS).
    std::size_t label_limit = 2;

    // The strata column's distinct values in order of appearance, and each subject's index.
    std::vector<std::string> strata_labels;
    std::unordered_map<std::string, int> strata_lookup;
    std::vector<int> strata_appearance;

    TableReport report;
    bool out_of_memory = false;

    // A piece of the rows after the first data row, read on a thread of its own: its lines count
    // from 1 at the piece's first line, and its labels are its own (in order of appearance). Its
    // first fault is kept with the rule (the message is made when the pieces are joined), and
    // the piece goes on collecting labels.
    bool piece = false;
    std::vector<std::int64_t> label_lines;  // the line of each label's first row
    std::size_t checked_labels = 0;         // labels first seen in rows that passed every check
    std::string rule;
};

// True while the text is being read (libcsv passes fields and rows on to the end of a line).
bool reading(const Reader& r) {
    return r.phase != Phase::STOPPED && r.phase != Phase::LABELS_COLLECTED;
}

// "<name>, line L, column C "NAME": " for a field of a data row (or of the header).
std::string place(const Reader& r, std::int64_t line, std::int64_t column) {
    std::string text = r.name;
    if (line > 0) text += ", line " + std::to_string(line);
    if (column > 0) {
        text += ", column " + std::to_string(column);
        const std::int64_t k = column - 1 - (r.offset > 0 ? r.offset : 0);
        if (k >= 0 && k < static_cast<std::int64_t>(r.header.size())) {
            text += " " + quote_token(r.header[static_cast<std::size_t>(k)]);
        }
    }
    return text + ": ";
}

void fail(Reader& r, TableStatus status, std::int64_t line, std::int64_t column,
          const std::string& rule) {
    if (r.piece) {
        if (r.report.status == TableStatus::OK) {
            r.report.status = status;
            r.report.line = line;
            r.report.column = column;
            r.rule = rule;
        }
        r.phase = Phase::COLLECTING_LABELS;
        return;
    }
    r.report.status = status;
    r.report.line = line;
    r.report.column = column;
    r.report.message = place(r, line, column) + rule;
    r.phase = Phase::STOPPED;
}

// A fault of a value in a data row; with row names, the message says how the fields were
// counted, for a table whose rows all end in a stray separator reads as one with row names.
void fail_value(Reader& r, TableStatus status, std::int64_t column, const std::string& rule) {
    const std::string layout =
        r.offset > 0 ? " (the rows have one field more than the header, and the first is read as "
                       "a row name)"
                     : "";
    fail(r, status, r.row_line, column, rule + layout);
}

// The header's field for `role`, or -1 with the fault recorded.
std::int64_t find_column(Reader& r, int role, const std::string& given) {
    std::vector<std::size_t> matches;
    for (std::size_t k = 0; k < r.header.size(); ++k) {
        const std::string& name = r.header[k];
        if (given.empty() ? is_default_name(role, name) : name == given) matches.push_back(k);
    }
    if (!given.empty() && matches.empty()) {
        for (std::size_t k = 0; k < r.header.size(); ++k) {
            if (equal_any_case(r.header[k], given)) matches.push_back(k);
        }
    }
    if (matches.size() == 1) return static_cast<std::int64_t>(matches[0]);
    if (matches.empty()) {
        const std::string wanted =
            given.empty() ? std::string("named ") + default_names_text(role) + " in any case"
                          : "named " + quote_token(given);
        fail(r, TableStatus::MISSING_COLUMN, r.row_line, 0,
             std::string("no column for ") + role_words(role) + " (" + wanted +
                 "); the header's columns: " + listed(r.header, false));
        return -1;
    }
    std::string both;
    for (std::size_t k = 0; k < matches.size(); ++k) {
        if (k > 0) both += k + 1 == matches.size() ? " and " : ", ";
        both +=
            "column " + std::to_string(matches[k] + 1) + " " + quote_token(r.header[matches[k]]);
    }
    fail(r, TableStatus::DUPLICATE_COLUMN, r.row_line, static_cast<std::int64_t>(matches[1]) + 1,
         std::string("more than one column for ") + role_words(role) + ": " + both +
             "; name the one to read");
    return -1;
}

void finish_header(Reader& r) {
    r.header = std::move(r.all_fields);
    r.all_fields.clear();
    const std::string* given[ROLE_COUNT] = {&r.options->left_column, &r.options->right_column,
                                            &r.options->group_column, &r.options->strata_column};
    TableColumn* columns[ROLE_COUNT] = {&r.table->left, &r.table->right, &r.table->group,
                                        &r.table->strata};
    for (int role = 0; role < ROLE_COUNT; ++role) {
        if (role == STRATA && given[role]->empty()) {
            r.index[role] = -1;
            continue;
        }
        const std::int64_t k = find_column(r, role, *given[role]);
        if (k < 0) return;
        r.index[role] = k;
        columns[role]->field = static_cast<int>(k + 1);
        columns[role]->name = r.header[static_cast<std::size_t>(k)];
    }
    r.phase = Phase::ROWS;
}

// The first data row decides whether rows start with a row name.
void settle_layout(Reader& r) {
    const auto header_fields = static_cast<std::int64_t>(r.header.size());
    r.offset = r.field_count == header_fields + 1 ? 1 : 0;
    r.row_fields = header_fields + r.offset;
    for (int role = 0; role < ROLE_COUNT; ++role) {
        if (r.index[role] < 0) continue;
        r.index[role] += r.offset;
        if (r.index[role] < r.field_count) {
            r.value[role] = r.all_fields[static_cast<std::size_t>(r.index[role])];
        }
    }
    if (r.offset > 0) {
        r.table->left.field += 1;
        r.table->right.field += 1;
        r.table->group.field += 1;
        if (r.index[STRATA] >= 0) r.table->strata.field += 1;
    }
    r.all_fields.clear();
    r.all_fields.shrink_to_fit();
}

// True when the row has as many fields as the header (fault recorded otherwise, unless only
// labels are being collected).
bool check_field_count(Reader& r) {
    if (r.field_count == r.row_fields) return true;
    if (r.phase == Phase::COLLECTING_LABELS) return false;
    const std::string counts = std::to_string(r.field_count) + " fields, but the header has " +
                               std::to_string(r.header.size()) +
                               (r.offset > 0 ? " names after a row name" : "");
    if (r.field_count < r.row_fields) {
        fail(r, TableStatus::TOO_FEW_FIELDS, r.row_line, r.field_count + 1,
             "too few fields: the row has " + counts);
    } else {
        fail(r, TableStatus::TOO_MANY_FIELDS, r.row_line, r.row_fields + 1,
             "too many fields: the row has " + counts);
    }
    return false;
}

// The index in r.labels of `label`, or -1.
int label_index(const Reader& r, const std::string& label) {
    for (std::size_t k = 0; k < r.labels.size(); ++k) {
        if (r.labels[k] == label) return static_cast<int>(k);
    }
    return -1;
}

void add_label(Reader& r, const std::string& label) {
    r.labels.push_back(label);
    if (r.piece) r.label_lines.push_back(r.row_line);
}

// A label listed while collecting: the first MESSAGE_LIST_LENGTH distinct ones are kept.
void list_label(Reader& r, const std::string& label) {
    if (is_missing_label(label) || label_index(r, label) >= 0) return;
    if (r.labels.size() < MESSAGE_LIST_LENGTH) {
        add_label(r, label);
    } else {
        r.more_labels = true;
    }
}

// The row's stratum value: neither empty nor NA, and UTF-8 text (it goes into the outputs as
// the groups' labels do). False with the fault recorded.
bool check_stratum(Reader& r) {
    const std::string& value = r.value[STRATA];
    const std::int64_t column = r.index[STRATA] + 1;
    if (is_missing_label(value)) {
        fail_value(r, TableStatus::EMPTY_STRATUM, column,
                   "no stratum: " + quote_token(value) + " (every subject needs its stratum)");
        return false;
    }
    if (r.strata_lookup.count(value) == 0) {
        const std::size_t bad = first_invalid_utf8(value);
        if (bad != std::string::npos) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(value[bad]));
            fail_value(r, TableStatus::NOT_UTF8_STRATUM, column,
                       "the stratum " + quote_token(value) + " is not UTF-8 text (byte " + byte +
                           " at byte " + std::to_string(bad + 1) +
                           " of the value); save the file as UTF-8");
            return false;
        }
    }
    return true;
}

// The index of a stratum value in r.strata_labels, added in order of appearance when new.
int stratum_of(Reader& r, const std::string& value) {
    const auto found = r.strata_lookup.find(value);
    if (found != r.strata_lookup.end()) return found->second;
    const int index = static_cast<int>(r.strata_labels.size());
    r.strata_labels.push_back(value);
    r.strata_lookup.emplace(value, index);
    return index;
}

// A data row with the right number of fields: its values checked and stored.
void store_row(Reader& r) {
    const std::int64_t left_column = r.index[LEFT] + 1;
    const std::int64_t right_column = r.index[RIGHT] + 1;
    const std::int64_t group_column = r.index[GROUP] + 1;
    double left = 0.0;
    double right = 0.0;
    TableStatus status = read_left_end(r.value[LEFT], &left);
    if (status != TableStatus::OK) {
        fail_value(r, status, left_column, time_fault_rule(status, r.value[LEFT], true));
        return;
    }
    status = read_right_end(r.value[RIGHT], &right);
    if (status != TableStatus::OK) {
        fail_value(r, status, right_column, time_fault_rule(status, r.value[RIGHT], false));
        return;
    }
    if (left > right) {
        fail_value(r, TableStatus::LEFT_ABOVE_RIGHT, right_column,
                   "left end above right end: " + quote_token(trim_blanks(r.value[LEFT])) + " > " +
                       quote_token(trim_blanks(r.value[RIGHT])));
        return;
    }
    const std::string& label = r.value[GROUP];
    if (is_missing_label(label)) {
        fail_value(r, TableStatus::EMPTY_LABEL, group_column,
                   "no group label: " + quote_token(label) + " (every subject needs its group)");
        return;
    }
    int which = label_index(r, label);
    if (which < 0) {
        // A label goes into every output (the report, the CSV, JSON and SVG files), which are
        // UTF-8 text: a label that is not is refused where it first appears.
        const std::size_t bad = first_invalid_utf8(label);
        if (bad != std::string::npos) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(label[bad]));
            fail_value(r, TableStatus::NOT_UTF8_LABEL, group_column,
                       "the group label " + quote_token(label) + " is not UTF-8 text (byte " +
                           byte + " at byte " + std::to_string(bad + 1) +
                           " of the label); save the file as UTF-8");
            return;
        }
    }
    if (r.index[STRATA] >= 0 && !check_stratum(r)) return;
    if (which < 0) {
        add_label(r, label);
        r.checked_labels = r.labels.size();
        if (r.labels.size() == r.label_limit + 1) {
            r.third_line = r.row_line;
            r.third_column = group_column;
            r.phase = Phase::COLLECTING_LABELS;
            return;
        }
        which = static_cast<int>(r.labels.size()) - 1;
    }
    r.table->sample.left.push_back(left);
    r.table->sample.right.push_back(right);
    r.appearance.push_back(static_cast<unsigned char>(which));
    r.table->lines.push_back(r.row_line);
    if (r.index[STRATA] >= 0) r.strata_appearance.push_back(stratum_of(r, r.value[STRATA]));
}

void finish_data_row(Reader& r) {
    if (r.offset < 0) settle_layout(r);
    if (!check_field_count(r)) return;
    if (r.phase == Phase::ROWS) store_row(r);
    // After a third label (or in a piece, after its fault) the row's label is only listed.
    if (r.phase == Phase::COLLECTING_LABELS) list_label(r, r.value[GROUP]);
}

void take_field(Reader& r, const void* data, std::size_t size) {
    // Blanks as separator: a run of them gives empty unquoted fields, which libcsv passes as
    // null; they are no fields. A quoted empty field ("") comes with a pointer and counts.
    if (data == nullptr && r.drop_null_fields) return;
    const std::int64_t k = r.field_count++;
    r.field_line = r.line;
    if (size > 0) r.row_has_text = true;
    const char* bytes = static_cast<const char*>(data);
    const std::string_view text =
        data == nullptr ? std::string_view() : std::string_view(bytes, size);
    if (r.phase == Phase::HEADER || r.offset < 0) {
        r.all_fields.emplace_back(text);
        return;
    }
    for (int role = 0; role < ROLE_COUNT; ++role) {
        if (r.index[role] == k) r.value[role].assign(text.data(), text.size());
    }
}

// A row of empty fields only (as spreadsheets write below a table) is passed over like a
// blank line.
void take_row(Reader& r) {
    if (!r.row_has_text) {
        r.all_fields.clear();
    } else if (r.phase == Phase::HEADER) {
        finish_header(r);
    } else {
        finish_data_row(r);
    }
    r.field_count = 0;
    r.row_has_text = false;
    r.row_pending = true;
}

void on_field(void* data, std::size_t size, void* reader) {
    Reader& r = *static_cast<Reader*>(reader);
    if (!reading(r)) return;
    // No exception may cross libcsv's C frames.
    try {
        take_field(r, data, size);
    } catch (const std::bad_alloc&) {
        r.out_of_memory = true;
        r.phase = Phase::STOPPED;
    }
}

void on_row(int, void* reader) {
    Reader& r = *static_cast<Reader*>(reader);
    if (!reading(r)) return;
    try {
        take_row(r);
    } catch (const std::bad_alloc&) {
        r.out_of_memory = true;
        r.phase = Phase::STOPPED;
    }
}

// True when the line holds a byte that starts a row: anything but blanks and the line feed.
bool starts_row(std::string_view line, Separator separator) {
    for (const char c : line) {
        if (c == ' ' || c == '\r' || c == '\n') continue;
        if (c == '\t' && separator != Separator::TAB) continue;
        return true;
    }
    return false;
}

// Tabs outside quotes made spaces, for blanks as the separator. Counting quotes is libcsv's own
// quoted state on every text strict mode accepts (an escaped quote is two).
void tabs_to_spaces(std::string_view line, bool* quoted, std::string* out) {
    out->assign(line.data(), line.size());
    for (char& c : *out) {
        if (c == '"') {
            *quoted = !*quoted;
        } else if (c == '\t' && !*quoted) {
            c = ' ';
        }
    }
}

void fail_parse(Reader& r, csv_parser* parser) {
    const int error = csv_error(parser);
    if (error == CSV_ENOMEM || error == CSV_ETOOBIG) {
        r.out_of_memory = true;
        r.phase = Phase::STOPPED;
        return;
    }
    if (r.phase == Phase::ROWS || r.phase == Phase::HEADER) {
        fail(r, TableStatus::MISPLACED_QUOTE, r.line, r.field_count + 1,
             "misplaced quote: a quote inside a field that does not begin with one, or text "
             "after a closing quote (a field with quotes in it is written in quotes, each inner "
             "quote doubled)");
    }
    // A fault of the text ends the listing of labels.
    if (r.phase == Phase::COLLECTING_LABELS) r.phase = Phase::LABELS_COLLECTED;
}

void finish_table(Reader& r) {
    TableSample& t = *r.table;
    if (r.phase == Phase::COLLECTING_LABELS || r.phase == Phase::LABELS_COLLECTED) {
        if (r.label_limit == 2) {
            fail(r, TableStatus::THIRD_LABEL, r.third_line, r.third_column,
                 third_label_rule(r.labels, r.more_labels));
        } else {
            fail(r, TableStatus::TOO_MANY_LABELS, r.third_line, r.third_column,
                 "more than " + std::to_string(MAX_GROUP_LABELS) + " group labels, from " +
                     listed(r.labels, r.more_labels));
        }
        return;
    }
    const auto n = static_cast<std::int64_t>(t.sample.left.size());
    if (n < MIN_TABLE_ROWS) {
        fail(r, TableStatus::TOO_FEW_ROWS, 0, 0, too_few_rows_rule(n));
        return;
    }
    if (r.labels.size() < 2) {
        fail(r, TableStatus::ONE_LABEL, 0, r.index[GROUP] + 1, one_label_rule(r.labels[0]));
        return;
    }
    if (r.labels.size() > 2) {
        if (!r.options->first_label.empty()) {
            fail(r, TableStatus::FIRST_WITH_MANY_GROUPS, 0, r.index[GROUP] + 1,
                 "a first group " + quote_token(r.options->first_label) +
                     " names the summed group of a two-group test, but the table has " +
                     std::to_string(r.labels.size()) + " group labels, " + listed(r.labels, false));
            return;
        }
        order_many_labels(r.labels, r.appearance, &t);
    } else {
        std::string rule;
        if (!order_labels({r.labels[0], r.labels[1]}, r.appearance, r.options->first_label, &t,
                          &rule)) {
            fail(r, TableStatus::UNKNOWN_FIRST_LABEL, 0, r.index[GROUP] + 1, rule);
            return;
        }
        groups_of_two(&t);
    }
    if (r.index[STRATA] >= 0) order_strata(r.strata_labels, r.strata_appearance, &t);
}

bool open_parser(const Reader& r, csv_parser* parser) {
    if (csv_init(parser, CSV_STRICT | CSV_STRICT_FINI |
                             (r.drop_null_fields ? CSV_EMPTY_IS_NULL : 0)) != 0) {
        return false;
    }
    const char delimiter = r.separator == Separator::COMMA       ? ','
                           : r.separator == Separator::SEMICOLON ? ';'
                           : r.separator == Separator::TAB       ? '\t'
                                                                 : ' ';
    csv_set_delim(parser, static_cast<unsigned char>(delimiter));
    csv_set_space_func(parser, r.separator == Separator::TAB      ? blank_space_cr
                               : r.separator == Separator::BLANKS ? blank_cr
                                                                  : blank_space_tab_cr);
    csv_set_term_func(parser, is_row_end);
    return true;
}

// The text being given to libcsv line by line.
struct Feed {
    std::string_view text;
    std::size_t pos = 0;
    std::string spaced;   // the current line with tabs made spaces, for blanks as the separator
    bool quoted = false;  // inside quotes at pos (kept for blanks only)
};

// Gives libcsv the lines from feed->pos on while the text is being read; with until_layout only
// until the first data row has been read, which settles the columns and the layout.
void feed_lines(Reader& r, csv_parser* parser, Feed* feed, bool until_layout) {
    const std::string_view text = feed->text;
    while (feed->pos < text.size() && reading(r)) {
        ++r.line;
        const std::size_t feed_at = text.find('\n', feed->pos);
        const std::size_t end = feed_at == std::string_view::npos ? text.size() : feed_at + 1;
        std::string_view line = text.substr(feed->pos, end - feed->pos);
        feed->pos = end;
        if (r.row_pending && starts_row(line, r.separator)) {
            r.row_pending = false;
            r.row_line = r.line;
            r.field_line = r.line;
        }
        if (r.separator == Separator::BLANKS) {
            tabs_to_spaces(line, &feed->quoted, &feed->spaced);
            line = feed->spaced;
        }
        const std::size_t parsed =
            csv_parse(parser, line.data(), line.size(), on_field, on_row, &r);
        if (parsed != line.size() && reading(r)) fail_parse(r, parser);
        if (until_layout && r.row_pending && r.phase == Phase::ROWS && r.offset >= 0) return;
    }
}

// The end of the text: a last row without a line feed, or a quote never closed.
void finish_text(Reader& r, csv_parser* parser) {
    if (reading(r) && csv_fini(parser, on_field, on_row, &r) != 0 && reading(r)) {
        if (r.phase == Phase::HEADER || r.phase == Phase::ROWS) {
            fail(r, TableStatus::UNTERMINATED_QUOTE, r.field_line, r.field_count + 1,
                 "unterminated quote: the quoted field that begins on this line never ends");
        }
        if (r.phase == Phase::COLLECTING_LABELS) r.phase = Phase::LABELS_COLLECTED;
    }
}

// One piece of the rows, read on its own: the header's columns and the layout from the rows
// read before.
struct Piece {
    std::string_view text;
    Reader reader;
    TableSample rows;
};

void read_piece(Piece* piece) {
    Reader& q = piece->reader;
    csv_parser parser;
    if (!open_parser(q, &parser)) {
        q.out_of_memory = true;
        return;
    }
    try {
        // Room for a row per line: the vectors then grow no more.
        const std::string_view text = piece->text;
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        q.table->sample.left.reserve(lines);
        q.table->sample.right.reserve(lines);
        q.table->lines.reserve(lines);
        q.appearance.reserve(lines);
        Feed feed;
        feed.text = text;
        feed_lines(q, &parser, &feed, false);
        finish_text(q, &parser);
    } catch (const std::bad_alloc&) {
        q.out_of_memory = true;
    }
    csv_free(&parser);
}

// `text` cut after line feeds into at most `count` pieces of about equal size.
std::vector<std::string_view> cut_at_line_feeds(std::string_view text, int count) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    for (int k = 1; k < count && begin < text.size(); ++k) {
        const std::size_t target =
            text.size() / static_cast<std::size_t>(count) * static_cast<std::size_t>(k);
        // The first line that starts at or after the target.
        if (target <= begin) continue;
        const std::size_t feed = text.find('\n', target - 1);
        if (feed == std::string_view::npos || feed + 1 >= text.size()) break;
        pieces.push_back(text.substr(begin, feed + 1 - begin));
        begin = feed + 1;
    }
    if (begin < text.size()) pieces.push_back(text.substr(begin));
    return pieces;
}

// Where a piece's rows go in the joined sample.
struct Placement {
    std::size_t at = 0;     // index of its first row
    std::int64_t base = 0;  // the lines before the piece
    // r's label index of each of the piece's labels, and of each of its strata values.
    std::vector<unsigned char> global;
    std::vector<int> strata_global;
};

// The pieces' labels and faults taken into r in file order, as the serial read would have met
// them: the labels of each piece in order of appearance decide where a third label comes
// first; a piece's fault counts only when no third label came before it, and after a third
// label every later piece only lists its labels. Returns true when the rows are to be copied
// (no fault found), with r's vectors sized for all of them and *places saying where each
// piece's go.
bool place_pieces(Reader& r, const std::vector<Piece>& pieces, std::vector<Placement>* places) {
    for (const Piece& piece : pieces) {
        if (piece.reader.out_of_memory) {
            r.out_of_memory = true;
            return false;
        }
    }
    std::size_t rows = r.table->sample.left.size();
    std::int64_t base = r.line;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const Reader& q = pieces[p].reader;
        Placement& place = (*places)[p];
        place.at = rows;
        place.base = base;
        if (r.phase == Phase::ROWS) {
            std::size_t third = q.checked_labels;
            place.global.assign(q.labels.size() + 1, 0);
            for (std::size_t k = 0; k < q.checked_labels; ++k) {
                int which = label_index(r, q.labels[k]);
                if (which < 0 && r.labels.size() < r.label_limit) {
                    r.labels.push_back(q.labels[k]);
                    which = static_cast<int>(r.labels.size()) - 1;
                }
                if (which < 0) {
                    third = k;
                    break;
                }
                place.global[k] = static_cast<unsigned char>(which);
            }
            if (third < q.checked_labels) {
                r.labels.push_back(q.labels[third]);
                r.third_line = base + q.label_lines[third];
                r.third_column = r.index[GROUP] + 1;
                r.phase = Phase::COLLECTING_LABELS;
                for (std::size_t k = third + 1; k < q.labels.size(); ++k) {
                    list_label(r, q.labels[k]);
                }
            } else if (q.report.status != TableStatus::OK) {
                fail(r, q.report.status, base + q.report.line, q.report.column, q.rule);
                return false;
            } else {
                rows += pieces[p].rows.sample.left.size();
                // The piece's strata values after those of the pieces before it, in its order
                // of appearance: the serial read's order.
                for (const std::string& value : q.strata_labels) {
                    place.strata_global.push_back(stratum_of(r, value));
                }
            }
        } else if (r.phase == Phase::COLLECTING_LABELS) {
            for (const std::string& label : q.labels) list_label(r, label);
        } else {
            break;
        }
        if (r.phase == Phase::COLLECTING_LABELS) {
            if (q.more_labels) r.more_labels = true;
            if (q.phase == Phase::LABELS_COLLECTED) r.phase = Phase::LABELS_COLLECTED;
        }
        base += q.line;
    }
    r.line = base;
    // A third label is the fault reported: the rows are not needed.
    if (r.phase != Phase::ROWS) return false;
    TableSample& t = *r.table;
    t.sample.left.resize(rows);
    t.sample.right.resize(rows);
    t.lines.resize(rows);
    r.appearance.resize(rows);
    if (r.index[STRATA] >= 0) r.strata_appearance.resize(rows);
    return true;
}

// A piece's rows copied to their place in r, and the piece's memory given back.
void copy_piece(Reader& r, Piece* piece, const Placement& place) {
    TableSample& t = *r.table;
    TableSample& rows = piece->rows;
    const std::vector<unsigned char>& appearance = piece->reader.appearance;
    const auto at = static_cast<std::ptrdiff_t>(place.at);
    std::copy(rows.sample.left.begin(), rows.sample.left.end(), t.sample.left.begin() + at);
    std::copy(rows.sample.right.begin(), rows.sample.right.end(), t.sample.right.begin() + at);
    for (std::size_t i = 0; i < rows.lines.size(); ++i) {
        t.lines[place.at + i] = place.base + rows.lines[i];
        r.appearance[place.at + i] = place.global[appearance[i]];
    }
    const std::vector<int>& strata = piece->reader.strata_appearance;
    for (std::size_t i = 0; i < strata.size(); ++i) {
        r.strata_appearance[place.at + i] =
            place.strata_global[static_cast<std::size_t>(strata[i])];
    }
    std::vector<int>().swap(piece->reader.strata_appearance);
    rows = TableSample();
    std::vector<unsigned char>().swap(piece->reader.appearance);
}

// The point where the threads wait, once their pieces are read, for this thread to place them.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    bool open = false;
    bool copy = false;
};

// The rows after the first data row in at most `count` pieces, each read on a thread of its own
// (the first on this one, and any whose thread cannot be started), placed here, then copied
// by the threads that read them. Returns the number of pieces.
int read_in_pieces(Reader& r, std::string_view rest, int count) {
    const std::vector<std::string_view> texts = cut_at_line_feeds(rest, count);
    std::vector<Piece> pieces(texts.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        Piece& piece = pieces[k];
        piece.text = texts[k];
        Reader& q = piece.reader;
        q.piece = true;
        q.options = r.options;
        q.table = &piece.rows;
        q.separator = r.separator;
        q.drop_null_fields = r.drop_null_fields;
        q.phase = Phase::ROWS;
        q.header = r.header;
        q.row_fields = r.row_fields;
        q.offset = r.offset;
        for (int role = 0; role < ROLE_COUNT; ++role) q.index[role] = r.index[role];
        q.label_limit = r.label_limit;
    }
    std::vector<Placement> places(pieces.size());
    std::vector<unsigned char> started(pieces.size(), 0);
    std::vector<std::thread> threads;
    threads.reserve(pieces.size());
    Gate gate;
    auto work = [&](std::size_t k) {
        read_piece(&pieces[k]);
        bool copy = false;
        {
            std::unique_lock<std::mutex> lock(gate.mutex);
            ++gate.arrived;
            gate.changed.notify_all();
            gate.changed.wait(lock, [&] { return gate.open; });
            copy = gate.copy;
        }
        if (copy) copy_piece(r, &pieces[k], places[k]);
    };
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        try {
            threads.emplace_back(work, k);
            started[k] = 1;
        } catch (const std::system_error&) {
        }
    }
    std::size_t waited = threads.size();
    read_piece(&pieces[0]);
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        if (started[k] == 0) read_piece(&pieces[k]);
    }
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.arrived == waited; });
    }
    bool copy = false;
    // No exception may leave while the threads wait.
    try {
        copy = place_pieces(r, pieces, &places);
    } catch (const std::bad_alloc&) {
        r.out_of_memory = true;
    }
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.copy = copy;
    }
    gate.changed.notify_all();
    if (copy) {
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (k == 0 || started[k] == 0) copy_piece(r, &pieces[k], places[k]);
        }
    }
    for (std::thread& thread : threads) thread.join();
    return static_cast<int>(pieces.size());
}

// The header and the first data row are read serially; the rows after them in pieces when
// `pieces_wanted` >= 2 and a line feed there always ends a row (no quote in them, a separator
// other than blanks), else serially too. *pieces: the pieces read (1: serially).
void read_rows(Reader& r, std::string_view text, int threads, std::size_t piece_bytes,
               int* pieces) {
    *pieces = 1;
    csv_parser parser;
    if (!open_parser(r, &parser)) {
        r.out_of_memory = true;
        return;
    }
    Feed feed;
    feed.text = text;
    feed_lines(r, &parser, &feed, true);
    const std::string_view rest = text.substr(feed.pos);
    const std::size_t most = rest.size() / (piece_bytes > 0 ? piece_bytes : 1);
    const int count = most < static_cast<std::size_t>(threads) ? static_cast<int>(most) : threads;
    if (r.phase == Phase::ROWS && count >= 2 && r.separator != Separator::BLANKS &&
        std::memchr(rest.data(), '"', rest.size()) == nullptr) {
        csv_free(&parser);
        *pieces = read_in_pieces(r, rest, count);
        return;
    }
    feed_lines(r, &parser, &feed, false);
    finish_text(r, &parser);
    csv_free(&parser);
}
}  // namespace

TableReport read_table_text(std::string_view text, const std::string& name,
                            const TableOptions& options, TableSample* table) {
    return read_table_text_in_pieces(text, name, options, TABLE_PIECE_BYTES, table, nullptr);
}

TableReport read_table_text_in_pieces(std::string_view text, const std::string& name,
                                      const TableOptions& options, std::size_t piece_bytes,
                                      TableSample* table, int* pieces) {
    int pieces_read = 1;
    Reader r;
    try {
        *table = TableSample();
        r.options = &options;
        r.table = table;
        r.label_limit = options.many_groups ? MAX_GROUP_LABELS : 2;
        r.name = shown_name(name);
        const std::string_view start = text.substr(0, 2);
        if (start == "\xFF\xFE" || start == "\xFE\xFF") {
            fail(r, TableStatus::UTF16_TEXT, 0, 0,
                 "the file is UTF-16 text (it begins with a UTF-16 byte-order mark); save it as "
                 "UTF-8");
            return r.report;
        }
        std::string_view body = skip_byte_order_mark(text);
        // Lines ended by a lone CR, as old Mac files are: read with each CR made a line feed.
        std::string line_fed;
        if (body.find('\n') == std::string_view::npos &&
            body.find('\r') != std::string_view::npos) {
            line_fed.assign(body.data(), body.size());
            for (char& c : line_fed) c = c == '\r' ? '\n' : c;
            body = line_fed;
        }
        r.separator =
            options.separator == Separator::AUTO ? detect_separator(body) : options.separator;
        r.drop_null_fields = r.separator == Separator::BLANKS;
        table->separator = r.separator;
        read_rows(r, body, threads_to_use(options.threads), piece_bytes, &pieces_read);
        if (!r.out_of_memory && r.phase == Phase::HEADER) {
            fail(r, TableStatus::EMPTY_TABLE, 0, 0, "no header row: the file holds no table");
        }
        if (!r.out_of_memory && r.phase != Phase::STOPPED) finish_table(r);
    } catch (const std::bad_alloc&) {
        r.out_of_memory = true;
    }
    if (r.out_of_memory) {
        r.report = TableReport();
        r.report.status = TableStatus::OUT_OF_MEMORY;
        r.report.message = r.name + ": out of memory";
    }
    if (pieces != nullptr) *pieces = pieces_read;
    return r.report;
}

}  // namespace icsaddle

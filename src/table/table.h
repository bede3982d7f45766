// The table reader: turns the bytes of a study's own delimited table into a two-group sample
// for the analysis library, and every fault of the table into a status and a message naming
// the file, the line, the column and the rule.
//
// The table: a header row of column names, then one row per subject. Fields are separated by
// a comma, a semicolon, a tab, or runs of blanks (spaces and tabs); quoting follows RFC 4180
// (a field in double quotes may hold the separator, line ends, and "" for a quote). Blanks
// around an unquoted field are dropped. The text is UTF-8 with or without a byte-order mark;
// lines end in LF or CR LF (or in a lone CR throughout, as in old Mac files). Lines holding only
// blanks are passed over, and so are rows whose fields are all empty (as spreadsheets write below a
// table). Three columns are read, chosen by their header names; all others are ignored. Every row
// has as many fields as the header, except that when the first row has exactly one more (as R's
// write.table writes a table with row names), every row has one more and its first field, a row
// name, is ignored.
//
// Conventions: lines are counted from 1 in the file as given (the header is usually line 1,
// and a quoted field that spans lines makes a row count as the line it starts on); fields are
// counted from 1 within a row. Subjects are numbered 0..n-1 in file order. Times are on the
// original scale: a left end of 0 or -inf is open below, a right end of +inf open above, and
// left == right an exactly observed time; 1000 is an ordinary time.
//
// Group labels are ordered as R orders the levels of a factor made from them, with one
// simplification: when both labels read as finite numbers they are in numeric order (2 before
// 10); otherwise in the byte order of their UTF-8 text (as R sorts in the C locale: "B" before
// "a"). Labels equal as numbers but written differently ("1" and "1.0") are two labels, in
// byte order.
//
// The reader holds no state between calls, reads no file and prints nothing: the caller gives
// the text and its name, and shows the report. There is no fixed capacity: any number of rows
// and columns that memory holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"

namespace icsaddle {

// The field separator: detected from the header row, or given.
enum class Separator { AUTO, COMMA, SEMICOLON, TAB, BLANKS };

struct TableOptions {
    // AUTO: the most frequent of comma, semicolon and tab outside quotes in the header row
    // (a tie goes to the earlier in that order); when the header has none of them, blanks.
    Separator separator = Separator::AUTO;
    // The header names of the three columns read. Empty: the defaults, matched in any case --
    // left: "left", "L" or "lower"; right: "right", "R" or "upper"; group: "group". A name given
    // is matched exactly, or, when no column has exactly that name, in any case.
    std::string left_column;
    std::string right_column;
    std::string group_column;
    // The label of the group whose scores are summed, matched exactly, or else in any case when
    // that matches one label only. Empty: the label that sorts first.
    std::string first_label;
    // Threads for a large table (see read_table_text): 0, as many as the processors the process
    // may run on (threads_to_use); 1 reads serially.
    int threads = 0;
    // The header name of a column of strata (matched as the other given names), read when not
    // empty: every row needs a stratum value (neither empty nor NA), any text.
    std::string strata_column;
    // Accept three or more group labels (up to MAX_GROUP_LABELS) for a k-sample test, instead
    // of the fault THIRD_LABEL; first_label must then be empty.
    bool many_groups = false;
};

// The most group labels a table may hold with TableOptions::many_groups.
constexpr std::size_t MAX_GROUP_LABELS = 64;

// Ways the table can be wrong. Each comes with the line and field it concerns, where there is
// one, and a message.
enum class TableStatus {
    OK,
    EMPTY_TABLE,          // no header row: the text is empty or holds only blank lines
    UTF16_TEXT,           // the text begins with a UTF-16 byte-order mark
    UNTERMINATED_QUOTE,   // a quoted field is still open at the end of the text
    MISPLACED_QUOTE,      // a quote inside an unquoted field, or text after a closing quote
    MISSING_COLUMN,       // no header name matches a column to read (the message lists them)
    DUPLICATE_COLUMN,     // two header names match the same column to read
    TOO_FEW_FIELDS,       // a row with fewer fields than the header
    TOO_MANY_FIELDS,      // a row with more fields than the header
    NOT_A_NUMBER,         // a time that is no number and no open-end spelling
    OUT_OF_RANGE,         // a number beyond a double's range, or non-zero but read as 0
    NAN_TIME,             // a time written as NaN
    NEGATIVE_TIME,        // a time below 0
    INVALID_END,          // a right end of 0 or -Inf, a left end of +Inf
    LEFT_ABOVE_RIGHT,     // left end > right end
    EMPTY_LABEL,          // a group label that is empty or NA
    NOT_UTF8_LABEL,       // a group label that is not valid UTF-8 (first_invalid_utf8)
    THIRD_LABEL,          // more than two distinct group labels (the message lists them)
    ONE_LABEL,            // a single group label in the whole table
    UNKNOWN_FIRST_LABEL,  // TableOptions::first_label is neither label
    TOO_FEW_ROWS,         // fewer than MIN_TABLE_ROWS subjects
    OUT_OF_MEMORY,
    INVALID_COLUMNS,   // read_table_columns: vectors of different sizes, a label index out of range
    EMPTY_STRATUM,     // a stratum value that is empty or NA
    NOT_UTF8_STRATUM,  // a stratum value that is not valid UTF-8
    TOO_MANY_LABELS,   // more than MAX_GROUP_LABELS group labels (many_groups)
    FIRST_WITH_MANY_GROUPS,  // first_label given for three or more group labels
};

// The fewest subjects a table may have: a test compares two groups.
constexpr std::int64_t MIN_TABLE_ROWS = 2;
// The rows after the first data row are read in pieces of at least this many bytes, one thread
// per piece: smaller pieces would cost more in starting threads than they save.
constexpr std::size_t TABLE_PIECE_BYTES = 64 * 1024;
// A token longer than this many bytes is shown shortened in a message, with its length.
constexpr std::size_t MESSAGE_TOKEN_LENGTH = 40;
// The most group labels or header names a message lists; further names are counted, further
// labels summed up as "and more" (their number is not kept).
constexpr std::size_t MESSAGE_LIST_LENGTH = 12;

struct TableReport {
    TableStatus status = TableStatus::OK;
    std::int64_t line = 0;    // 1-based line of the fault; 0 when it concerns the whole table
    std::int64_t column = 0;  // 1-based field number of the fault; 0 when no single field
    // "<name>, line L, column C "NAME": <rule>" (line and column left out when 0); one line of
    // plain text: every token is quoted and shown by quote_token. Empty when OK.
    std::string message;
};

// One column read: its 1-based field number and its header name.
struct TableColumn {
    int field = 0;
    std::string name;
};

struct TableSample {
    Sample sample;                          // n subjects in file order; first[i] == 1: first group
    std::array<std::string, 2> labels;      // the two group labels, in sort order
    int first_group = 0;                    // index in labels of the first group
    std::array<std::int64_t, 2> sizes{};    // subjects per label, same order as labels
    bool labels_numeric = false;            // both labels read as numbers: sorted numerically
    std::vector<std::int64_t> lines;        // n: 1-based line of each subject's row
    Separator separator = Separator::AUTO;  // the separator used (never AUTO after OK)
    TableColumn left, right, group;         // the columns read
    // Every group label in sort order (the two of labels, or three and more with many_groups),
    // subjects per label, and each subject's index in group_labels.
    std::vector<std::string> group_labels;
    std::vector<std::int64_t> group_sizes;
    std::vector<int> group_index;
    // With a strata column: its values in the labels' sort order, and each subject's index in
    // stratum_labels; empty otherwise.
    std::vector<std::string> stratum_labels;
    std::vector<int> stratum_index;
    TableColumn strata;
};

// read_table_text: reads the table in `text` (the whole file's bytes) into *table.
//   text     the file's bytes; may begin with a UTF-8 byte-order mark
//   name     the file's name as the messages show it (shown by quote_token's rules, unquoted)
//   options  separator, the columns to read, the first group's label
// Each value is checked as read, in file order (within a row: left end, right end, label), and
// the first fault is the one reported (after a third label the rest of the file is read only to
// list the labels found):
//   a left end: a positive finite number, or empty, NA, 0 or -Inf (open below, stored as 0,
//     or -inf for -Inf); a right end: a positive finite number, or empty, NA or Inf (open
//     above, +inf); NA, Inf and NaN in any case, Inf also as Infinity, either with a sign.
//   left <= right; the group label neither empty nor NA, and valid UTF-8 text (checked where a
//     label first appears); at most two distinct labels.
// After the last row: at least MIN_TABLE_ROWS rows, both labels present, first_label (when
// given) one of them.
// Returns a report with status OK and *table filled in; on a fault, the status, line, field and
// message, and *table in an unspecified state (the caller discards it).
// Threads: the header and the first data row (which settles whether rows start with a row name)
// are read on the calling thread. The rows after them are cut at line feeds into pieces of about
// equal size, at least TABLE_PIECE_BYTES each and at most one per thread (options.threads), and
// read each on a thread of its own, when there are two pieces or more and a line feed there
// always ends a row: they hold no double quote, and the separator is not blanks. Otherwise (a
// quote anywhere after the first data row, blanks as the separator, a small text, threads = 1)
// they are read serially. Both paths give the same *table and the same report, to the byte: the
// pieces are joined in file order, and the first fault in file order is the one reported. The
// threads are started and joined within the call. (A text in the classic layout is for the
// classic reader, see is_classic_layout, and is never read here.)
TableReport read_table_text(std::string_view text, const std::string& name,
                            const TableOptions& options, TableSample* table);

// A study held in memory as columns (a data frame of a front end): each subject's two ends as
// doubles and its group as an index into the label texts.
struct TableColumns {
    std::vector<double> left;               // n: a time; NaN, 0 or -inf: open below
    std::vector<double> right;              // n: a time; NaN or +inf: open above
    std::vector<std::int64_t> group;        // n: index into group_labels; -1: no label
    std::vector<std::string> group_labels;  // the label texts (two may be equal texts)
    std::string left_name = "left";         // the columns' names, as messages show them
    std::string right_name = "right";
    std::string group_name = "group";
    // A column of strata, or none when empty: each subject's index into stratum_labels, -1 for
    // no value.
    std::vector<std::int64_t> stratum;
    std::vector<std::string> stratum_labels;
    std::string strata_name = "strata";
};

// read_table_columns: the study in `columns` into *table, by the rules of read_table_text for
// the values of a row, with the spellings of a double: a left end NaN, 0 or -inf is open below
// (stored as 0, or -inf for -inf); a right end NaN or +inf is open above (+inf). A label that
// is_missing_label calls missing (empty or NA) is no label, like -1, and one that is not UTF-8
// is refused where it first appears (NOT_UTF8_LABEL). Each row is checked in
// order (left end, right end, label) and the first fault reported, with its row numbered from
// 0 in `line` and its column (1 left, 2 right, 3 group) in `column`; the message is
// "row R, column "NAME": <rule>". The same checks after the last row as read_table_text; the
// labels ordered and first_label matched by the same rules, up to MAX_GROUP_LABELS of them with
// options.many_groups. A column of strata (stratum not empty) is read by the text reader's rules
// too: every row needs a value, neither missing nor NA, in UTF-8, checked after the row's
// label (column 4). On OK, *table has the sample, the labels, sizes, group_labels,
// group_sizes, group_index, the strata's stratum_labels and stratum_index, and the columns'
// names (fields 1, 2, 3, 4); lines is empty and the separator AUTO.
// Sizes of the three vectors that differ, or an index outside group_labels, are faults of the
// caller (INVALID_COLUMNS). Without groups (`group` empty while there are ends), the ends alone
// are checked, for a fit of all subjects: sample.first all 0, no labels, sizes {n, 0}.
TableReport read_table_columns(const TableColumns& columns, const TableOptions& options,
                               TableSample* table);

// is_classic_layout: true when the first line of `text` that holds anything but blanks (after
// a byte-order mark; lines ending in LF, CR LF or CR) is a lone integer: optional blanks, an
// optional sign, decimal digits, optional blanks. Such a text is in the classic layout (n, n1,
// then the subjects' numbers), for the classic reader.
bool is_classic_layout(std::string_view text);

// quote_token: `token` in double quotes as one line of plain text, its bytes shown by
// escape_for_diagnostic (output/output.h) as every diagnostic of the program shows them. A token
// longer than MESSAGE_TOKEN_LENGTH bytes shows its first
// MESSAGE_TOKEN_LENGTH bytes, "...", and its length: "abc..." (1234 bytes).
std::string quote_token(std::string_view token);

// separator_name: "comma", "semicolon", "tab", "blanks" or "auto".
const char* separator_name(Separator separator);

// parse_separator: the separator a user names, for a command-line option: its name as
// separator_name gives it (any case), or the character itself: "," ";" a tab, "\t" written as
// two characters, or " " for blanks ("space" and "whitespace" name blanks too). Returns true
// and *separator, or false (*separator untouched) for anything else.
bool parse_separator(std::string_view text, Separator* separator);

}  // namespace icsaddle

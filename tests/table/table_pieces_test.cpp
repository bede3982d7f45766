// The read in pieces on several threads against the serial read of the same text: generated
// tables in every layout the pieces take (comma, semicolon, tab; LF, CR LF, lone CR; a byte-order
// mark; row names; blank lines and empty rows; open ends in every spelling; a second label that
// first appears late), with faults and extra labels at every row and at pairs of rows, read on
// 2, 3 and 8 threads with pieces as small as one row. The serial read (one thread) is the
// straightforward form the pieces must equal: the same sample, lines, labels, sizes and
// separator, or the same report to the byte. Also: which texts take which path.
#include "table/table_pieces.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "table/table.h"

namespace icsaddle {
namespace {

constexpr int THREADS[] = {2, 3, 8};

// What a row may have in place of its ordinary values.
enum Change {
    NONE,
    BAD_LEFT,          // not a number
    BAD_RIGHT,         // not a number
    NAN_LEFT,          // NaN
    NEGATIVE_LEFT,     // below 0
    LEFT_ABOVE,        // left end above right end
    HUGE_RIGHT,        // out of range
    ZERO_RIGHT,        // no right end
    MISSING_LABEL,     // NA as the label
    FEW_FIELDS,        // a field short
    MANY_FIELDS,       // a field more
    THIRD_LABEL,       // "c"
    FOURTH_LABEL,      // "d"
    OWN_LABEL,         // a label of its own, "L<row>"
    BLANKS_BEFORE,     // a line of blanks before the row
    EMPTY_ROW_BEFORE,  // a row of empty fields before the row
    FIRST_LABEL,       // the label of the rows before the second label's first
    LATIN1_LABEL,      // a label that is not UTF-8
    CHANGE_COUNT
};

struct Shape {
    Separator separator = Separator::COMMA;
    std::string line_end = "\n";
    bool byte_order_mark = false;
    bool row_names = false;
    int extras = 0;  // ignored columns, before the three read
    bool final_feed = true;
    bool numeric_labels = false;
    bool name_second_label = false;  // TableOptions::first_label names the label sorting second
    bool auto_separator = true;
};

Shape random_shape(std::mt19937* random) {
    auto pick = [&](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(*random);
    };
    static const Separator separators[] = {Separator::COMMA, Separator::SEMICOLON, Separator::TAB};
    static const char* const line_ends[] = {"\n", "\r\n", "\r"};
    Shape s;
    s.separator = separators[pick(3)];
    s.line_end = line_ends[pick(3)];
    s.byte_order_mark = pick(3) == 0;
    s.row_names = pick(4) == 0;
    s.extras = pick(3);
    s.final_feed = pick(4) != 0;
    s.numeric_labels = pick(2) == 0;
    s.name_second_label = pick(3) == 0;
    s.auto_separator = pick(2) == 0;
    return s;
}

// A table of `rows` subjects; the first label on every row before `second_at`, the second label
// first at `second_at`, then either; changes[i] for row i.
std::string write_table(const Shape& s, const std::vector<Change>& changes, int second_at,
                        std::mt19937* random) {
    auto pick = [&](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(*random);
    };
    static const char* const open_below[] = {"", "NA", "na", "0", "0.0", "-Inf", "-inf"};
    static const char* const open_above[] = {"", "NA", "Inf", "inf", "+Inf", "Infinity"};
    static const char* const times[] = {"0.5", ".75", "2.385", "+3", "12", "7.25E1", "1000"};
    const char separator = s.separator == Separator::SEMICOLON ? ';'
                           : s.separator == Separator::TAB     ? '\t'
                                                               : ',';
    const std::string labels[2] = {s.numeric_labels ? "2" : "control",
                                   s.numeric_labels ? "10" : "treated"};
    // Blanks around a field are dropped; a tab only in rows (the header's separator is counted)
    // and where it does not separate.
    auto join = [&](const std::vector<std::string>& fields, bool header) {
        std::string row;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k > 0) row += separator;
            if (pick(8) == 0) row += header || s.separator == Separator::TAB ? " " : "\t";
            row += fields[k];
            if (pick(8) == 0) row += ' ';
        }
        return row;
    };
    const std::string extra = s.separator == Separator::COMMA       ? "x;y z"
                              : s.separator == Separator::SEMICOLON ? "x,y z"
                                                                    : "x,y;z";
    std::string text = s.byte_order_mark ? "\xEF\xBB\xBF" : "";
    std::vector<std::string> header;
    for (int k = 0; k < s.extras; ++k) header.push_back("extra" + std::to_string(k));
    header.insert(header.end(), {"left", "Right", "group"});
    text += join(header, true) + s.line_end;
    const int rows = static_cast<int>(changes.size());
    for (int i = 0; i < rows; ++i) {
        const Change change = changes[static_cast<std::size_t>(i)];
        if (change == BLANKS_BEFORE) text += "  \t" + s.line_end;
        if (change == EMPTY_ROW_BEFORE) {
            text += std::string(header.size() - 1 + (s.row_names ? 1 : 0), separator) + s.line_end;
        }
        const int lowest = pick(7);
        std::string left = pick(4) == 0 ? open_below[pick(7)] : times[lowest];
        std::string right = pick(4) == 0 ? open_above[pick(6)] : times[lowest + pick(7 - lowest)];
        std::string label = labels[i < second_at ? 0 : i == second_at ? 1 : pick(2)];
        switch (change) {
            case BAD_LEFT:
                left = "x1";
                break;
            case BAD_RIGHT:
                right = "2..5";
                break;
            case NAN_LEFT:
                left = "NaN";
                break;
            case NEGATIVE_LEFT:
                left = "-2";
                break;
            case LEFT_ABOVE:
                left = "9";
                right = "3";
                break;
            case HUGE_RIGHT:
                right = "1e999";
                break;
            case ZERO_RIGHT:
                right = "0";
                break;
            case MISSING_LABEL:
                label = "NA";
                break;
            case LATIN1_LABEL:
                label = "\xE9t\xE9";
                break;
            case THIRD_LABEL:
                label = "c";
                break;
            case FOURTH_LABEL:
                label = "d";
                break;
            case OWN_LABEL:
                label = "L" + std::to_string(i);
                break;
            case FIRST_LABEL:
                label = labels[0];
                break;
            default:
                break;
        }
        std::vector<std::string> fields;
        if (s.row_names) fields.push_back(std::to_string(i + 1));
        for (int k = 0; k < s.extras; ++k) fields.push_back(pick(2) == 0 ? "" : extra);
        fields.insert(fields.end(), {left, right, label});
        if (change == FEW_FIELDS) fields.pop_back();
        if (change == MANY_FIELDS) fields.push_back("9");
        text += join(fields, false);
        if (i + 1 < rows || s.final_feed) text += s.line_end;
    }
    return text;
}

TableOptions options_of(const Shape& s, int threads) {
    TableOptions options;
    options.threads = threads;
    if (!s.auto_separator) options.separator = s.separator;
    if (s.name_second_label) options.first_label = s.numeric_labels ? "10" : "treated";
    return options;
}

// Reads `text` serially and on each thread count of THREADS with pieces of at least
// `piece_bytes`, and expects the same result; `parallel`: the pieces path must be taken.
void expect_same_read(const std::string& text, const TableOptions& options, std::size_t piece_bytes,
                      bool parallel) {
    TableOptions serial_options = options;
    serial_options.threads = 1;
    TableSample serial;
    int serial_pieces = 0;
    const TableReport expected = read_table_text_in_pieces(text, "t.csv", serial_options,
                                                           piece_bytes, &serial, &serial_pieces);
    EXPECT_EQ(serial_pieces, 1);
    for (const int threads : THREADS) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        TableOptions threaded = options;
        threaded.threads = threads;
        TableSample table;
        int pieces = 0;
        const TableReport report =
            read_table_text_in_pieces(text, "t.csv", threaded, piece_bytes, &table, &pieces);
        if (parallel) {
            EXPECT_GE(pieces, 2);
        }
        EXPECT_LE(pieces, threads);
        EXPECT_EQ(report.status, expected.status);
        EXPECT_EQ(report.line, expected.line);
        EXPECT_EQ(report.column, expected.column);
        EXPECT_EQ(report.message, expected.message);
        if (expected.status != TableStatus::OK) continue;
        EXPECT_EQ(table.sample.left, serial.sample.left);
        EXPECT_EQ(table.sample.right, serial.sample.right);
        EXPECT_EQ(table.sample.first, serial.sample.first);
        EXPECT_EQ(table.lines, serial.lines);
        EXPECT_EQ(table.labels, serial.labels);
        EXPECT_EQ(table.first_group, serial.first_group);
        EXPECT_EQ(table.sizes, serial.sizes);
        EXPECT_EQ(table.labels_numeric, serial.labels_numeric);
        EXPECT_EQ(table.separator, serial.separator);
        EXPECT_EQ(table.left.field, serial.left.field);
        EXPECT_EQ(table.right.field, serial.right.field);
        EXPECT_EQ(table.group.field, serial.group.field);
        EXPECT_EQ(table.group.name, serial.group.name);
    }
}

constexpr int ROWS = 30;

// Faulty and clean tables alike: with pieces of one byte at least, 8 threads cut 30 rows into
// pieces of about 4 rows.
TEST(TablePieces, TablesWithoutFaultsReadAsSerially) {
    std::mt19937 random(1225);
    for (int t = 0; t < 150; ++t) {
        const Shape shape = random_shape(&random);
        std::vector<Change> changes(ROWS, NONE);
        for (Change& c : changes) {
            const int roll = std::uniform_int_distribution<int>(0, 9)(random);
            if (roll == 0) c = BLANKS_BEFORE;
            if (roll == 1) c = EMPTY_ROW_BEFORE;
        }
        // The second label first in a late piece, at times on the last row.
        const int second_at = std::uniform_int_distribution<int>(1, ROWS - 1)(random);
        const std::string text = write_table(shape, changes, second_at, &random);
        SCOPED_TRACE("table " + std::to_string(t) + ":\n" + text);
        TableSample table;
        ASSERT_EQ(read_table_text(text, "t.csv", options_of(shape, 1), &table).status,
                  TableStatus::OK);
        expect_same_read(text, options_of(shape, 0), 1, true);
        if (HasFailure()) break;
    }
}

// Every change at every row: each row is the first row of a piece for some thread count, and
// the last row is the file's last line.
TEST(TablePieces, AFaultOrALabelAtAnyRowIsReadAsSerially) {
    std::mt19937 random(2512);
    for (int change = BAD_LEFT; change < CHANGE_COUNT; ++change) {
        for (int row = 0; row < ROWS; ++row) {
            const Shape shape = random_shape(&random);
            std::vector<Change> changes(ROWS, NONE);
            changes[static_cast<std::size_t>(row)] = static_cast<Change>(change);
            const int second_at = std::uniform_int_distribution<int>(1, ROWS - 1)(random);
            const std::string text = write_table(shape, changes, second_at, &random);
            SCOPED_TRACE("change " + std::to_string(change) + " at row " + std::to_string(row) +
                         ":\n" + text);
            // A fault in the first data row is found before the rows are cut.
            const bool parallel = row > 0 || (change >= THIRD_LABEL && change != LATIN1_LABEL) ||
                                  (change == MANY_FIELDS && !shape.row_names);
            expect_same_read(text, options_of(shape, 0), 1, parallel);
            if (HasFailure()) return;
        }
    }
}

// Two changes in two rows, often in two pieces: the earlier fault, or a third label before a
// fault, is the one reported.
TEST(TablePieces, OfTwoFaultsTheEarlierIsReported) {
    std::mt19937 random(1512);
    auto any_change = [&] {
        return static_cast<Change>(std::uniform_int_distribution<int>(BAD_LEFT, OWN_LABEL)(random));
    };
    for (int first = 1; first < ROWS; ++first) {
        for (int second = first + 1; second < ROWS; ++second) {
            const Shape shape = random_shape(&random);
            std::vector<Change> changes(ROWS, NONE);
            changes[static_cast<std::size_t>(first)] = any_change();
            changes[static_cast<std::size_t>(second)] = any_change();
            const int second_at = std::uniform_int_distribution<int>(1, ROWS - 1)(random);
            const std::string text = write_table(shape, changes, second_at, &random);
            SCOPED_TRACE("rows " + std::to_string(first) + " and " + std::to_string(second) +
                         ":\n" + text);
            expect_same_read(text, options_of(shape, 0), 1, true);
            if (HasFailure()) return;
        }
    }
}

// Many labels after a third one, spread over the pieces, with faults among them: the message
// lists the first MESSAGE_LIST_LENGTH in order of appearance and says whether more were found.
TEST(TablePieces, TheLabelsListedAfterAThirdAreTheSerialReadsList) {
    std::mt19937 random(1226);
    for (int t = 0; t < 200; ++t) {
        const Shape shape = random_shape(&random);
        std::vector<Change> changes(ROWS, NONE);
        // Scattered over the pieces, or in a run of rows that one piece may hold whole.
        const int labels = std::uniform_int_distribution<int>(1, 20)(random);
        const bool run = t % 2 == 0;
        const int run_start = std::uniform_int_distribution<int>(2, ROWS - labels)(random);
        for (int k = 0; k < labels; ++k) {
            const int row =
                run ? run_start + k : std::uniform_int_distribution<int>(1, ROWS - 1)(random);
            changes[static_cast<std::size_t>(row)] = OWN_LABEL;
        }
        for (int k = 0; k < 3; ++k) {
            const int row = std::uniform_int_distribution<int>(1, ROWS - 1)(random);
            if (changes[static_cast<std::size_t>(row)] == NONE) {
                changes[static_cast<std::size_t>(row)] = static_cast<Change>(
                    std::uniform_int_distribution<int>(BAD_LEFT, FOURTH_LABEL)(random));
            }
        }
        const std::string text = write_table(shape, changes, 1, &random);
        SCOPED_TRACE("table " + std::to_string(t) + ":\n" + text);
        expect_same_read(text, options_of(shape, 0), 1, true);
        if (HasFailure()) return;
    }
    // Both labels, then a run of labels of their own, in one piece on two threads: whether more
    // labels were found than the piece lists is for that piece to say.
    for (int labels = 9; labels <= 14; ++labels) {
        const Shape shape = random_shape(&random);
        std::vector<Change> changes(ROWS, NONE);
        changes[2] = FIRST_LABEL;
        for (int k = 0; k < labels; ++k) changes[static_cast<std::size_t>(3 + k)] = OWN_LABEL;
        const std::string text = write_table(shape, changes, 1, &random);
        SCOPED_TRACE(std::to_string(labels) + " labels of their own:\n" + text);
        expect_same_read(text, options_of(shape, 0), 1, true);
    }
}

// The path each text takes: pieces only where a line feed ends every row after the first data
// row, only with two pieces of piece_bytes or more, and never on one thread.
TEST(TablePieces, WhichTextsAreReadInPieces) {
    std::string rows;
    for (int k = 0; k < 4; ++k) rows += "1,2,a\n3,4,b\n5,,a\n,6,b\n7,8,a\n9,Inf,b\n";
    struct PathCase {
        const char* what;
        std::string text;
        Separator separator;
        std::size_t piece_bytes;
        int threads;
        int pieces;
    };
    const PathCase cases[] = {
        {"an unquoted table", "left,right,group\n" + rows, Separator::AUTO, 1, 4, 4},
        {"quotes in the header and the first data row only",
         "\"left\",\"right\",\"group\"\n\"0\",\"1\",\"a\"\n" + rows, Separator::AUTO, 1, 4, 4},
        {"a quoted label after the first data row", "left,right,group\n" + rows + "1,2,\"b\"\n",
         Separator::AUTO, 1, 4, 1},
        {"a quote at the very end", "left,right,group\n" + rows + "1,2,b\"", Separator::AUTO, 1, 4,
         1},
        {"blanks as the separator", "left right group\n1 2 a\n3 4 b\n5 6 a\n7 8 b\n",
         Separator::AUTO, 1, 4, 1},
        {"one thread", "left,right,group\n" + rows, Separator::AUTO, 1, 1, 1},
        {"fewer bytes after the first data row than two pieces (138)", "left,right,group\n" + rows,
         Separator::AUTO, 70, 8, 1},
        {"as many pieces as the bytes allow", "left,right,group\n" + rows, Separator::AUTO, 60, 8,
         2},
        {"more threads than lines after the first data row",
         "left,right,group\n1,2,a\n3,4,b\n5,6,a\n", Separator::AUTO, 1, 8, 2},
        {"a lone CR ends every line", "left,right,group\r1,2,a\r3,4,b\r5,6,a\r7,8,b\r",
         Separator::AUTO, 1, 3, 3},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        TableOptions options;
        options.separator = c.separator;
        options.threads = c.threads;
        TableSample table;
        int pieces = 0;
        const TableReport report =
            read_table_text_in_pieces(c.text, "t.csv", options, c.piece_bytes, &table, &pieces);
        EXPECT_EQ(pieces, c.pieces) << report.message;
        expect_same_read(c.text, options, c.piece_bytes, false);
    }
}

// A text of the size the pieces are made for, through read_table_text itself: a million bytes
// in pieces of TABLE_PIECE_BYTES, with the second label first in the last piece and a fault on
// the last line.
TEST(TablePieces, ALargeTextReadsAsSerially) {
    std::string text = "id;left;right;group\r\n";
    constexpr int LARGE_ROWS = 40000;
    for (int i = 0; i < LARGE_ROWS; ++i) {
        const int a = i % 89;
        text += std::to_string(i) + ";" + (a == 0 ? std::string("NA") : std::to_string(a)) + ";" +
                (i % 7 == 0 ? std::string("Inf") : std::to_string(a + 1 + i % 5) + ".5") + ";" +
                (i >= LARGE_ROWS - 100 && i % 2 == 0 ? "treated" : "control") + "\r\n";
    }
    ASSERT_GT(text.size(), 8 * TABLE_PIECE_BYTES);
    TableOptions options;
    options.threads = 8;
    TableSample table;
    int pieces = 0;
    ASSERT_EQ(read_table_text_in_pieces(text, "t.csv", options, TABLE_PIECE_BYTES, &table, &pieces)
                  .status,
              TableStatus::OK);
    EXPECT_EQ(pieces, 8);
    expect_same_read(text, options, TABLE_PIECE_BYTES, true);
    expect_same_read(text + "1;2;3;4;5\r\n", options, TABLE_PIECE_BYTES, true);
}

}  // namespace
}  // namespace icsaddle

// read_table_text on whole tables: a table of inputs that read, each with the sample written
// out by hand; a table of faults, each with its status, line, field and the words of its rule;
// the example study against the classic example file; a generated table of a million rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "table/table.h"

namespace icsaddle {
namespace {

// Calls read_table_text on texts held in memory and compares the filled TableSample, or the
// returned TableReport, with expected values. read_cases and fault_cases build lists of cases that
// one loop each runs, so a new case is a new list entry and needs no new test code. The other
// tests check column numbers and names, the escaping of the file name, two example files on disk
// and a large text built in a loop. Where a test goes on to use the table, it first asserts that
// the status is OK. INF stands for an open end and is compared exactly.
constexpr double INF = HUGE_VAL;

// Changes the separator alone, so column names and the first label stay at their defaults. A
// separator given this way is taken as it is, even when the header suggests another: the fault
// case that asks for a tab on a comma file gets a header of one name, "left,right,group", and so
// finds no left column.
TableOptions with_separator(Separator separator) {
    TableOptions options;
    options.separator = separator;
    return options;
}

// Sets the three names together, in the order left, right, group. The same name may be given
// twice: "t", "t" reads one column as both ends, so a row 1.5 becomes the exact time 1.5 to 1.5.
TableOptions with_columns(const char* left, const char* right, const char* group) {
    TableOptions options;
    options.left_column = left;
    options.right_column = right;
    options.group_column = group;
    return options;
}

// Names the label whose rows are to be marked 1 in the sample. It does not reorder the labels:
// with "treated" the labels stay "control", "treated" and first_group becomes 1. An exact match is
// preferred to one that differs in case.
TableOptions with_first(const char* label) {
    TableOptions options;
    options.first_label = label;
    return options;
}

// One text that must read, with its expected result. The cases are filled by position, so a field
// added or moved here must be added or moved in every entry of read_cases. The vectors left,
// right, first and lines run in parallel, with one element for each row kept; blank lines and rows
// of empty fields have none.
struct ReadCase {
    const char* what;
    std::string text;
    TableOptions options;
    std::vector<double> left;
    std::vector<double> right;
    // 1 where the row belongs to the first group, 0 where it belongs to the other. It is a vector
    // of int, although the sample holds a smaller type, so the test converts the sample's vector
    // before it compares the two.
    std::vector<int> first;
    std::vector<std::int64_t> lines;
    // The order does not depend on which label the file shows first. Numeric labels go by value,
    // so "2" comes before "10", and text goes by bytes, so "B" comes before "a".
    std::array<std::string, 2> labels;  // in sort order
    // Index into labels of the group marked 1 in first. It is 0 unless the case names the label
    // that sorts second: naming "a" where the labels are "A", "a" gives 1.
    int first_group;
    // The separator the reader settled on, not the one asked for. A case with default options thus
    // also checks that the separator was recognised from the text.
    Separator separator;
};

// Builds the list afresh on each call. A case belongs here only if it has two or more rows and
// exactly two different labels, since the reader refuses a table with fewer rows, one label or
// three. A hex escape in a literal takes in all hex digits that follow it: "\xBFleft" is right
// because l is no hex digit, but a name beginning with a to f would need the literal split after
// the escape.
std::vector<ReadCase> read_cases() {
    const TableOptions defaults;
    return {
        {"comma, LF, an ignored id column, the default names",
         "id,left,right,group\n1,0,6,control\n2,2.385,9,treated\n3,12,21,control\n",
         defaults,
         {0, 2.385, 12},
         {6, 9, 21},
         {1, 0, 1},
         {2, 3, 4},
         {"control", "treated"},
         0,
         Separator::COMMA},
        {"semicolon; the first group's label appears second",
         "left;right;group\n2.5;4.5;b\n0;7;a\n",
         defaults,
         {2.5, 0},
         {4.5, 7},
         {0, 1},
         {2, 3},
         {"a", "b"},
         0,
         Separator::SEMICOLON},
        {"tab; empty fields are open ends",
         "left\tright\tgroup\n\t3.25\tx\n1.5\t\ty\n",
         defaults,
         {0, 1.5},
         {3.25, INF},
         {1, 0},
         {2, 3},
         {"x", "y"},
         0,
         Separator::TAB},
        {"tab: a label with spaces in it",
         "left\tright\tgroup\n1\t2\tarm one\n3\t4\t arm two \n",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"arm one", "arm two"},
         0,
         Separator::TAB},
        {"blanks: runs of spaces and tabs, blanks at both ends of a line",
         "  left   right group\n 0  5.5\t a \n\t2 8 b\t\n",
         defaults,
         {0, 2},
         {5.5, 8},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::BLANKS},
        {"blanks: quoted fields with blanks in them (a tab sorts before a space), a quoted "
         "empty field",
         "left right group\n\"\" 3 \"arm one\"\n1 \"\" \"arm\ttwo\"\n",
         defaults,
         {0, 1},
         {3, INF},
         {0, 1},
         {2, 3},
         {"arm\ttwo", "arm one"},
         0,
         Separator::BLANKS},
        {"quoting: separators, doubled quotes and a line feed inside labels",
         "left,right,group\n1,2,\"a, \"\"big\"\" one\"\n3,4,\"two\nlines\"\n5,6,\"a, \"\"big\"\" "
         "one\"\n",
         defaults,
         {1, 3, 5},
         {2, 4, 6},
         {1, 0, 1},
         {2, 3, 5},
         {"a, \"big\" one", "two\nlines"},
         0,
         Separator::COMMA},
        {"quoting: quoted numbers, blanks inside the quotes, a quoted header",
         "\"left\",\"right\",\"group\"\n\"3\",\" 4 \",\"g\"\n\"0\",\"NA\",\"h\"\n",
         defaults,
         {3, 0},
         {4, INF},
         {1, 0},
         {2, 3},
         {"g", "h"},
         0,
         Separator::COMMA},
        {"open below: empty, NA, 0, -Inf; open above: empty, NA, Inf, in any case",
         "left,right,group\n,1,a\nNA,2,b\nna,Inf,a\n0,inf,b\n-Inf,NA,a\n-inf,,b\n-INFINITY,"
         "+Inf,a\n",
         defaults,
         {0, 0, 0, 0, -INF, -INF, -INF},
         {1, 2, INF, INF, INF, INF, INF},
         {1, 0, 1, 0, 1, 0, 1},
         {2, 3, 4, 5, 6, 7, 8},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"1000 is an ordinary time, at either end; left = right is an exact time",
         "left,right,group\n12,1000,a\n1000,Inf,b\n2.5,2.5,a\n",
         defaults,
         {12, 1000, 2.5},
         {1000, INF, 2.5},
         {1, 0, 1},
         {2, 3, 4},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"byte-order mark and CR LF: the first name is \"left\", no CR in any value",
         "\xEF\xBB\xBFleft,right,group\r\n1,2,a\r\n3,4,\"b\"\r\n",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"byte-order mark before a quoted name",
         "\xEF\xBB\xBF\"left\";\"right\";\"group\"\n1;2;a\n3;4;b\n",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::SEMICOLON},
        {"lone CR line ends throughout",
         "left,right,group\r1,2,a\r\r3,4,b\r",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 4},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"CR LF inside a quoted label is kept",
         "left,right,group\r\n1,2,\"x\r\ny\"\r\n3,4,z\r\n",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 4},
         {"x\r\ny", "z"},
         0,
         Separator::COMMA},
        {"blank lines before the header and between rows, no line feed at the end",
         "\n \r\nleft,right,group\n\n1,2,a\n  \n\r\n3,4,b",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {5, 8},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"rows of empty fields only are passed over, whatever their number of fields",
         ",,\nleft,right,group\n1,2,a\n,,\n3,4,b\n , ,\"\",\n",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {3, 5},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"default names in any case: Lower, UPPER, Group; left2 is no default name",
         "left2,Lower,UPPER,Group\n9,1,2,a\n9,3,4,b\n",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"default names L and R",
         "R,L,group\n2,1,a\n4,3,b\n",
         defaults,
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"columns by name: exact, then in any case; the default names are then ignored",
         "left,start,stop,arm\n7,1,2,a\n7,3,4,b\n",
         with_columns("start", "STOP", "arm"),
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"a name given matches exactly before it matches in any case",
         "Time,time,group\n2,1,a\n4,3,b\n",
         with_columns("time", "Time", "group"),
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"one column for both ends: exact times",
         "t,group\n1.5,a\n2.5,b\n",
         with_columns("t", "t", "group"),
         {1.5, 2.5},
         {1.5, 2.5},
         {1, 0},
         {2, 3},
         {"a", "b"},
         0,
         Separator::COMMA},
        {"numeric labels in numeric order: 2 before 10",
         "left,right,group\n1,2,10\n3,4,2\n",
         defaults,
         {1, 3},
         {2, 4},
         {0, 1},
         {2, 3},
         {"2", "10"},
         0,
         Separator::COMMA},
        {"text labels in byte order: B before a",
         "left,right,group\n1,2,a\n3,4,B\n",
         defaults,
         {1, 3},
         {2, 4},
         {0, 1},
         {2, 3},
         {"B", "a"},
         0,
         Separator::COMMA},
        {"the first group named: treated",
         "left,right,group\n1,2,control\n3,4,treated\n5,6,treated\n",
         with_first("treated"),
         {1, 3, 5},
         {2, 4, 6},
         {0, 1, 1},
         {2, 3, 4},
         {"control", "treated"},
         1,
         Separator::COMMA},
        {"the first group named in another case",
         "left,right,group\n1,2,Control\n3,4,Treated\n",
         with_first("treated"),
         {1, 3},
         {2, 4},
         {0, 1},
         {2, 3},
         {"Control", "Treated"},
         1,
         Separator::COMMA},
        {"the first group named exactly, though another label differs only in case",
         "left,right,group\n1,2,a\n3,4,A\n",
         with_first("a"),
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"A", "a"},
         1,
         Separator::COMMA},
        {"a separator given: semicolon, though the header has as many commas",
         "a,b,c,d;left;right;group\n1,2,3,4;1;2;x\n5;3;4;y\n",
         with_separator(Separator::SEMICOLON),
         {1, 3},
         {2, 4},
         {1, 0},
         {2, 3},
         {"x", "y"},
         0,
         Separator::SEMICOLON},
        {"R's write.csv: an empty first header name over the row names",
         "\"\",\"left\",\"right\",\"group\"\n\"1\",NA,6,\"control\"\n\"2\",3,Inf,\"treated\"\n",
         defaults,
         {0, 3},
         {6, INF},
         {1, 0},
         {2, 3},
         {"control", "treated"},
         0,
         Separator::COMMA},
        {"R's write.table: rows one field longer than the header, the first a row name",
         "\"left\" \"right\" \"group\"\n\"1\" 0 6 \"control\"\n\"2\" 3 Inf \"treated\"\n",
         defaults,
         {0, 3},
         {6, INF},
         {1, 0},
         {2, 3},
         {"control", "treated"},
         0,
         Separator::BLANKS},
    };
}

// Failures in different cases come from the same source lines, so the trace with the case's
// description is what tells them apart.
TEST(TableReader, InputsThatRead) {
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.what);
        TableSample table;
        const TableReport report = read_table_text(c.text, "t.csv", c.options, &table);
        // An ASSERT, because the checks below use the table and mean nothing after a failed read.
        // It leaves the whole test, so the cases after the failing one are not run.
        ASSERT_EQ(report.status, TableStatus::OK) << report.message;
        EXPECT_EQ(report.message, "");
        EXPECT_EQ(table.sample.left, c.left);
        EXPECT_EQ(table.sample.right, c.right);
        EXPECT_EQ(std::vector<int>(table.sample.first.begin(), table.sample.first.end()), c.first);
        EXPECT_EQ(table.lines, c.lines);
        EXPECT_EQ(table.labels, c.labels);
        EXPECT_EQ(table.first_group, c.first_group);
        EXPECT_EQ(table.separator, c.separator);
        // The group sizes are not written in the cases but counted from first: its ones are the
        // first group, and the rest of the n rows the other.
        std::int64_t first_count = 0;
        for (const int f : c.first) first_count += f;
        const auto n = static_cast<std::int64_t>(c.first.size());
        // sizes is indexed like labels, in sort order, and not with the first group in front. With
        // first 0, 1, 1 and first_group 1, sizes[1] must be 2 and sizes[1 - 1] must be 1.
        EXPECT_EQ(table.sizes[static_cast<std::size_t>(c.first_group)], first_count);
        EXPECT_EQ(table.sizes[static_cast<std::size_t>(1 - c.first_group)], n - first_count);
    }
}

// Field numbers count from 1 over all fields of a row, ignored ones included, so L after id and
// Group is field 3. The name is kept in the header's spelling, not in that of the default name it
// matched.
TEST(TableReader, ColumnsReadAreNamedWithTheirFieldNumbers) {
    TableSample table;
    const std::string text = "id,Group,L,x,upper\n1,a,1,0,2\n2,b,3,0,4\n";
    ASSERT_EQ(read_table_text(text, "t.csv", TableOptions(), &table).status, TableStatus::OK);
    EXPECT_EQ(table.left.field, 3);
    EXPECT_EQ(table.left.name, "L");
    EXPECT_EQ(table.right.field, 5);
    EXPECT_EQ(table.right.name, "upper");
    EXPECT_EQ(table.group.field, 2);
    EXPECT_EQ(table.group.name, "Group");
    // The labels here are "a" and "b"; the second table below has 0 and 1 and must give true.
    EXPECT_FALSE(table.labels_numeric);

    // With row names, field numbers count the row-name field.
    const std::string r_table = "left right group\n\"1\" 1 2 0\n\"2\" 3 4 1\n";
    // Three names stand over rows of four fields, so the first field of each row is a row name.
    // The name left is first in the header, yet its values are in field 2, and group moves from 3
    // to 4. The table of the first read is used again, so this read must also replace the field
    // numbers and the numeric flag left there.
    ASSERT_EQ(read_table_text(r_table, "t.txt", TableOptions(), &table).status, TableStatus::OK);
    EXPECT_EQ(table.left.field, 2);
    EXPECT_EQ(table.group.field, 4);
    EXPECT_TRUE(table.labels_numeric);
}

// One text that must be refused, with the report expected for it. As in ReadCase, the entries are
// filled by position, so the order of the fields is part of every entry.
struct FaultCase {
    const char* what;
    std::string text;
    TableOptions options;
    TableStatus status;
    std::int64_t line;
    // The field number, counted from 1, or 0 when no field is to blame, as for a missing column. A
    // row with too few fields is reported at the first one missing and a row with too many at the
    // first one extra: 2 fields under 3 names gives 3, and 4 fields under 3 names gives 4.
    std::int64_t column;
    std::string message;  // the whole message, or its start when it ends in "..."
};

const std::string HEAD = "left,right,group\n";

// The text up to the expected fault must be free of other faults, since one report is made for
// each read. A third label is the case where reading goes on, to gather labels: rows with an empty
// label or a field missing are then passed over, but a quoting fault ends the search. After the
// row "d"x the label "e" is therefore not listed.
std::vector<FaultCase> fault_cases() {
    using S = TableStatus;
    const TableOptions defaults;
    // The UTF-16 text is given with its length, 10: two bytes of mark and four letters of two
    // bytes each. Without the length, the string would stop at the first zero byte and hold only
    // three bytes.
    return {
        {"left above right", HEAD + "1,2,a\n5,3,b\n", defaults, S::LEFT_ABOVE_RIGHT, 3, 2,
         "t.csv, line 3, column 2 \"right\": left end above right end: \"5\" > \"3\""},
        {"left above right, 1000 being no open end", HEAD + "1,2,a\n1200,1000,b\n", defaults,
         S::LEFT_ABOVE_RIGHT, 3, 2,
         "t.csv, line 3, column 2 \"right\": left end above right end: \"1200\" > \"1000\""},
        {"a negative left end", HEAD + "-1.5,2,a\n", defaults, S::NEGATIVE_TIME, 2, 1,
         "t.csv, line 2, column 1 \"left\": negative time: left end \"-1.5\" (times are "
         "positive; empty, NA, 0 or -Inf for no lower bound)"},
        {"a negative right end", HEAD + "1,2,a\n0,-2,b\n", defaults, S::NEGATIVE_TIME, 3, 2,
         "t.csv, line 3, column 2 \"right\": negative time: right end \"-2\" (times are "
         "positive; empty, NA or Inf for no upper bound)"},
        {"not a number", HEAD + "1,2,a\n1,two,b\n", defaults, S::NOT_A_NUMBER, 3, 2,
         "t.csv, line 3, column 2 \"right\": not a number: right end \"two\" (a time is a "
         "positive number, or empty, NA or Inf for no upper bound)"},
        {"a decimal comma", "left;right;group\n1,5;3;a\n", defaults, S::NOT_A_NUMBER, 2, 1,
         "t.csv, line 2, column 1 \"left\": not a number: left end \"1,5\" (a time is a "
         "positive number, or empty, NA, 0 or -Inf for no lower bound); write a decimal point, "
         "not a comma"},
        {"NaN", HEAD + "NaN,2,a\n", defaults, S::NAN_TIME, 2, 1,
         "t.csv, line 2, column 1 \"left\": NaN is no time: left end \"NaN\" (write empty, NA, "
         "0 or -Inf for no lower bound)"},
        {"beyond a double", HEAD + "1,1e999,a\n", defaults, S::OUT_OF_RANGE, 2, 2,
         "t.csv, line 2, column 2 \"right\": out of range: right end \"1e999\" is beyond the "
         "range of a double, or too small to be told from 0"},
        {"a right end of 0", HEAD + "0,0,a\n", defaults, S::INVALID_END, 2, 2,
         "t.csv, line 2, column 2 \"right\": no right end: right end \"0\" (a right end is a "
         "positive time, or empty, NA or Inf for no upper bound)"},
        {"a right end of -Inf", HEAD + "1,-Inf,a\n", defaults, S::INVALID_END, 2, 2, "..."},
        {"a left end of Inf", HEAD + "Inf,Inf,a\n", defaults, S::INVALID_END, 2, 1,
         "t.csv, line 2, column 1 \"left\": no left end: left end \"Inf\" (a left end is a "
         "finite time, or empty, NA, 0 or -Inf for no lower bound)"},
        {"a third label: all labels found are listed, the fault is at the third's first row",
         HEAD + "1,2,a\n1,2,b\n1,2,b\n1,2,c\n1,2,a\n1,2,d\n1,2,\n1,2\n1,2,c\n", defaults,
         S::THIRD_LABEL, 5, 3,
         "t.csv, line 5, column 3 \"group\": a third group label \"c\"; a test compares two "
         "groups, and the labels found are \"a\", \"b\", \"c\", \"d\""},
        {"a third label before a fault of the text: the third label is reported",
         HEAD + "1,2,a\n1,2,b\n1,2,c\n1,2,\"d\"x\n1,2,e\n", defaults, S::THIRD_LABEL, 4, 3,
         "t.csv, line 4, column 3 \"group\": a third group label \"c\"; a test compares two "
         "groups, and the labels found are \"a\", \"b\", \"c\""},
        {"a third label before an unterminated quote",
         HEAD + "1,2,a\n1,2,b\n1,2,c\n1,2,d\n1,2,\"e\n", defaults, S::THIRD_LABEL, 4, 3,
         "t.csv, line 4, column 3 \"group\": a third group label \"c\"; a test compares two "
         "groups, and the labels found are \"a\", \"b\", \"c\", \"d\""},
        {"more labels than a message lists",
         HEAD +
             [] {
                 std::string rows;
                 for (int k = 0; k < 20; ++k) rows += "1,2,g" + std::to_string(k) + "\n";
                 return rows;
             }(),
         defaults, S::THIRD_LABEL, 4, 3,
         "t.csv, line 4, column 3 \"group\": a third group label \"g2\"; a test compares two "
         "groups, and the labels found are \"g0\", \"g1\", \"g2\", \"g3\", \"g4\", \"g5\", "
         "\"g6\", \"g7\", \"g8\", \"g9\", \"g10\", \"g11\" and more"},
        {"one label only", HEAD + "1,2,a\n3,4,a\n", defaults, S::ONE_LABEL, 0, 3,
         "t.csv, column 3 \"group\": one group label only, \"a\"; a test compares two groups"},
        {"an empty label", HEAD + "1,2,a\n3,4,\n", defaults, S::EMPTY_LABEL, 3, 3,
         "t.csv, line 3, column 3 \"group\": no group label: \"\" (every subject needs its "
         "group)"},
        {"an NA label", HEAD + "1,2,NA\n", defaults, S::EMPTY_LABEL, 2, 3, "..."},
        // Refused where the label first appears, even after rows of the other label.
        {"a label that is not UTF-8 (Latin-1)", HEAD + "1,2,a\n3,4,M\xE4nner\n5,6,M\xE4nner\n",
         defaults, S::NOT_UTF8_LABEL, 3, 3,
         "t.csv, line 3, column 3 \"group\": the group label \"M\\xe4nner\" is not UTF-8 text "
         "(byte 0xE4 at byte 2 of the label); save the file as UTF-8"},
        {"a label with an overlong form", HEAD + "1,2,\xC0\xAF\n", defaults, S::NOT_UTF8_LABEL, 2,
         3, "..."},
        {"too few fields", HEAD + "1,2,a\n3,4\n", defaults, S::TOO_FEW_FIELDS, 3, 3,
         "t.csv, line 3, column 3 \"group\": too few fields: the row has 2 fields, but the "
         "header has 3"},
        {"too many fields", HEAD + "1,2,a\n3,4,b,\n", defaults, S::TOO_MANY_FIELDS, 3, 4,
         "t.csv, line 3, column 4: too many fields: the row has 4 fields, but the header has 3"},
        {"too few fields after rows with a row name", "left right group\nr1 1 2 a\nr2 3 4\n",
         defaults, S::TOO_FEW_FIELDS, 3, 4,
         "t.csv, line 3, column 4 \"group\": too few fields: the row has 3 fields, but the "
         "header has 3 names after a row name"},
        {"a stray separator ending every row: read as row names, and the message says so",
         HEAD + "1,2,a,\n3,4,b,\n", defaults, S::NOT_A_NUMBER, 2, 3,
         "t.csv, line 2, column 3 \"right\": not a number: right end \"a\" (a time is a "
         "positive number, or empty, NA or Inf for no upper bound) (the rows have one field more "
         "than the header, and the first is read as a row name)"},
        {"a missing column: the header's columns are listed", "id,start,stop,group\n1,2,3,a\n",
         defaults, S::MISSING_COLUMN, 1, 0,
         "t.csv, line 1: no column for the left end (named left, L or lower in any case); the "
         "header's columns: \"id\", \"start\", \"stop\", \"group\""},
        {"a missing column named by the caller", HEAD + "1,2,a\n", with_columns("", "", "arm"),
         S::MISSING_COLUMN, 1, 0,
         "t.csv, line 1: no column for the group (named \"arm\"); the header's columns: "
         "\"left\", \"right\", \"group\""},
        {"the missing column's header after blank lines", "\n\nL,U,group\n", defaults,
         S::MISSING_COLUMN, 3, 0, "t.csv, line 3: no column for the right end ..."},
        {"two columns matching the default names", "L,lower,right,group\n1,1,2,a\n", defaults,
         S::DUPLICATE_COLUMN, 1, 2,
         "t.csv, line 1, column 2 \"lower\": more than one column for the left end: column 1 "
         "\"L\" and column 2 \"lower\"; name the one to read"},
        {"two columns of a name given", "left,right,g,g\n1,2,a,b\n", with_columns("", "", "g"),
         S::DUPLICATE_COLUMN, 1, 4, "..."},
        {"fewer than 2 rows", HEAD + "1,2,a\n", defaults, S::TOO_FEW_ROWS, 0, 0,
         "t.csv: 1 row of data, but a test needs 2 or more"},
        {"a header only", HEAD, defaults, S::TOO_FEW_ROWS, 0, 0,
         "t.csv: 0 rows of data, but a test needs 2 or more"},
        {"an empty file", "", defaults, S::EMPTY_TABLE, 0, 0,
         "t.csv: no header row: the file holds no table"},
        {"blank lines only", "\n \r\n\t\n", defaults, S::EMPTY_TABLE, 0, 0, "..."},
        {"UTF-16 text", std::string("\xFF\xFEl\0e\0f\0t\0", 10), defaults, S::UTF16_TEXT, 0, 0,
         "t.csv: the file is UTF-16 text (it begins with a UTF-16 byte-order mark); save it as "
         "UTF-8"},
        {"a byte-order mark only", "\xEF\xBB\xBF", defaults, S::EMPTY_TABLE, 0, 0, "..."},
        {"an unterminated quote, reported where it opens", HEAD + "1,2,a\n3,4,\"b\n5,6,a\n",
         defaults, S::UNTERMINATED_QUOTE, 3, 3,
         "t.csv, line 3, column 3 \"group\": unterminated quote: the quoted field that begins "
         "on this line never ends"},
        {"an unterminated quote after a field spanning lines", HEAD + "1,\"2\n\",\"a\n\n", defaults,
         S::UNTERMINATED_QUOTE, 3, 3, "..."},
        {"a quote inside an unquoted field", HEAD + "1,2,a\"b\n", defaults, S::MISPLACED_QUOTE, 2,
         3,
         "t.csv, line 2, column 3 \"group\": misplaced quote: a quote inside a field that does "
         "not begin with one, or text after a closing quote (a field with quotes in it is "
         "written in quotes, each inner quote doubled)"},
        {"text after a closing quote", HEAD + "1,\"2\"x,a\n", defaults, S::MISPLACED_QUOTE, 2, 2,
         "..."},
        {"a first label that is neither", HEAD + "1,2,a\n3,4,b\n", with_first("c"),
         S::UNKNOWN_FIRST_LABEL, 0, 3,
         "t.csv, column 3 \"group\": no group is labelled \"c\"; the labels are \"a\" and "
         "\"b\""},
        {"a first label that matches both labels in any case but neither exactly",
         HEAD + "1,2,ab\n3,4,AB\n", with_first("Ab"), S::UNKNOWN_FIRST_LABEL, 0, 3,
         "t.csv, column 3 \"group\": no group is labelled \"Ab\"; the labels are \"AB\" and "
         "\"ab\""},
        {"line numbers count CR LF lines, blank lines and quoted line feeds",
         "left,right,group\r\n\r\n1,2,\"a\r\nb\"\r\n\r\n  \r\n3,-4,c\r\n", defaults,
         S::NEGATIVE_TIME, 7, 2, "t.csv, line 7, column 2 \"right\": negative time: ..."},
        {"a fault in the last line, with no line feed", HEAD + "1,2,a\n3,x,b", defaults,
         S::NOT_A_NUMBER, 3, 2, "..."},
        {"tokens are shown escaped", HEAD + "1\v0,2,a\n", defaults, S::NOT_A_NUMBER, 2, 1,
         "t.csv, line 2, column 1 \"left\": not a number: left end \"1\\v0\" ..."},
        {"header names are shown escaped", "left,\x1b]0;x\x07,group\n1,x,a\n",
         with_columns("", "\x1b]0;x\x07", ""), S::NOT_A_NUMBER, 2, 2,
         "t.csv, line 2, column 2 \"\\x1b]0;x\\a\": not a number: ..."},
        {"a blank-separated row with a missing field", "left right group\n1 2 a\n3  b\n", defaults,
         S::TOO_FEW_FIELDS, 3, 3, "..."},
        {"a separator given that the file does not use", HEAD + "1,2,a\n",
         with_separator(Separator::TAB), S::MISSING_COLUMN, 1, 0,
         "t.csv, line 1: no column for the left end (named left, L or lower in any case); the "
         "header's columns: \"left,right,group\""},
    };
}

// Uses EXPECT throughout, so one wrong report does not keep the later cases from running. The
// table is passed but not looked at, as these cases say nothing about its contents after a fault.
TEST(TableReader, EveryFaultWithItsLineColumnAndRule) {
    for (const FaultCase& c : fault_cases()) {
        SCOPED_TRACE(c.what);
        TableSample table;
        const TableReport report = read_table_text(c.text, "t.csv", c.options, &table);
        EXPECT_EQ(report.status, c.status) << report.message;
        EXPECT_EQ(report.line, c.line);
        EXPECT_EQ(report.column, c.column);
        const std::string ellipsis = "...";
        // The bare "..." must be tested before the general ending, which it would also fit in
        // form. It asks only that the message begin with the file name; rfind with position 0
        // tries the start of the string and nowhere else.
        if (c.message == ellipsis) {
            EXPECT_EQ(report.message.rfind("t.csv", 0), 0u) << report.message;
        } else if (c.message.size() > 3 &&
                   c.message.compare(c.message.size() - 3, 3, ellipsis) == 0) {
            // Drops the three dots and compares what is before them, including a space if there is
            // one. substr cuts its length to what is there, so a report shorter than the expected
            // start fails the comparison and does not throw. The size test in the condition above
            // keeps size() - 3 from wrapping round for a very short message.
            const std::string start = c.message.substr(0, c.message.size() - 3);
            EXPECT_EQ(report.message.substr(0, start.size()), start) << report.message;
        } else {
            EXPECT_EQ(report.message, c.message);
        }
        // One line of plain text.
        for (const char ch : report.message) {
            // The cast makes the value the same whether plain char is signed or not: 0xE4 is 228
            // here, never -28. The range then admits the printable ASCII characters from space to
            // ~, so a line feed, an escape byte or a raw Latin-1 byte copied from the text into
            // the message fails the case.
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << report.message;
        }
    }
}

// The name comes from the caller and not from the text, so it is escaped separately from fields
// and header names. The escape byte must appear as the four characters \x1b and the line feed as
// \n, while the printable [31m and the directory stay as they are. Left raw, the sequence would
// colour a terminal and the line feed would split the message.
TEST(TableReader, FileNameIsShownEscaped) {
    TableSample table;
    const TableReport report = read_table_text("", "dir/\x1b[31mred\n.csv", TableOptions(), &table);
    EXPECT_EQ(report.message, "dir/\\x1b[31mred\\n.csv: no header row: the file holds no table");
}

// The example study is the classic example's sample: same subjects in the same order, the
// classic right end 1000 read as open above, group 1 the first group.
TEST(TableReader, ExampleStudyIsTheClassicExample) {
    // Opens in binary mode so that line ends reach the reader as they are in the file. A file that
    // cannot be opened gives an empty string and no error here; for data.txt the check of n below
    // catches it, and for study.csv the check of the status.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    // The macro must expand to a string literal, because it is joined to "/examples/" simply by
    // standing next to it.
    const std::string dir = ICSADDLE_SOURCE_DIR "/examples/";
    std::istringstream classic(slurp(dir + "data.txt"));
    int n = 0;
    int n1 = 0;
    // The file begins with the number of subjects and the size of the first group; n1 is compared
    // with the reader's own count at the end.
    classic >> n >> n1;
    // Has to come before the vectors, whose sizes are taken from n. If the extraction fails, n is
    // 0 and the test stops here.
    ASSERT_EQ(n, 30);
    std::vector<double> left(static_cast<std::size_t>(n));
    std::vector<double> right(static_cast<std::size_t>(n));
    std::vector<int> first(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        classic >> left[i] >> right[i] >> first[i];
        // This file writes an open right end as 1000. The reader has no such rule and takes 1000
        // as an ordinary time, so the change to infinity is made here, on the expected values
        // only.
        if (right[i] == 1000) right[i] = INF;
    }
    // One check after the loop is enough: once an extraction fails, the stream stays failed and
    // the later ones do nothing. A short or malformed file is therefore caught here, before its
    // values are compared.
    ASSERT_TRUE(classic);

    TableSample table;
    const TableReport report =
        read_table_text(slurp(dir + "study.csv"), "study.csv", TableOptions(), &table);
    ASSERT_EQ(report.status, TableStatus::OK) << report.message;
    EXPECT_EQ(table.sample.left, left);
    EXPECT_EQ(table.sample.right, right);
    EXPECT_EQ(std::vector<int>(table.sample.first.begin(), table.sample.first.end()), first);
    // Looks the label up through first_group, so the check is on the group marked 1 and not on
    // whichever label sorts first.
    EXPECT_EQ(table.labels[static_cast<std::size_t>(table.first_group)], "control");
    EXPECT_EQ(table.sizes[static_cast<std::size_t>(table.first_group)], n1);
}

// No fixed capacity: a million rows are read, every one in place. Time and memory are left to
// the benchmark; the run must simply finish.
TEST(TableReader, AMillionRows) {
    constexpr int ROWS = 1000000;
    std::string text = "id,left,right,group\n";
    // 24 bytes is the longest a row can be: 6 digits of i, 3 of the left end, 4 of the right end
    // (at most 996 + 1 + 6 = 1003), 7 letters of the label, three commas and the line feed. It
    // only saves the string from growing by repeated copying.
    text.reserve(static_cast<std::size_t>(ROWS) * 24);
    for (int i = 0; i < ROWS; ++i) {
        // The left end runs from 0 to 996 and starts again, with 0 written as NA. The right end is
        // at least a + 1, so it is positive and above the left end in every row, and no row is
        // refused.
        const int a = i % 997;
        text += std::to_string(i) + "," + (a == 0 ? std::string("NA") : std::to_string(a)) + "," +
                (i % 5 == 0 ? std::string("Inf") : std::to_string(a + 1 + i % 7)) + "," +
                (i % 3 == 0 ? "treated" : "control") + "\n";
    }
    TableSample table;
    const TableReport report = read_table_text(text, "big.csv", TableOptions(), &table);
    ASSERT_EQ(report.status, TableStatus::OK) << report.message;
    // Must hold before the rows are indexed below, as operator[] does not check its range.
    ASSERT_EQ(table.sample.left.size(), static_cast<std::size_t>(ROWS));
    // The rows with i % 3 == 0 are treated, and their number is ROWS / 3 rounded up: 1000002 / 3 =
    // 333334, which leaves 666666 for control. control sorts first and so has index 0.
    EXPECT_EQ(table.sizes[0], ROWS - (ROWS + 2) / 3);  // control: i % 3 != 0
    EXPECT_EQ(table.sizes[1], (ROWS + 2) / 3);
    for (const int i : {0, 1, 996, 997, 500001, ROWS - 1}) {
        const int a = i % 997;
        // Needs no special case for NA, since an open left end written so is stored as 0, which is
        // also the value of a in those rows.
        EXPECT_EQ(table.sample.left[i], a);
        EXPECT_EQ(table.sample.right[i], i % 5 == 0 ? INF : a + 1 + i % 7);
        // No first label is given, so the first group is the one that sorts first, control, and
        // the treated rows have 0.
        EXPECT_EQ(table.sample.first[i], i % 3 == 0 ? 0 : 1);
        EXPECT_EQ(table.lines[i], i + 2);
    }
}

}  // namespace
}  // namespace icsaddle

// The columns reader: a study held as doubles and label indices gives the sample the text reader
// gives for the same study written as a table, and each fault names its row, its column and the
// rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "table/table.h"

namespace icsaddle {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::nan("");

// The same five subjects as columns and as a table, every open-end spelling of each: NaN, 0 and
// -inf below, NaN and inf above; labels "10" and "9" (numeric order puts 9 first), one of them
// under two label indices.
TEST(TableColumns, SameSampleAsTheTextOfTheSameStudy) {
    TableColumns columns;
    columns.left = {NaN, 0.0, -INF, 2.5, 3.0};
    columns.right = {4.0, NaN, INF, 2.5, 7.0};
    columns.group = {0, 1, 2, 0, 1};
    columns.group_labels = {"10", "9", "10"};
    const std::string text = "left,right,group\nNA,4,10\n0,,9\n-Inf,Inf,10\n2.5,2.5,10\n3,7,9\n";
    for (const std::string& first : {std::string(), std::string("10")}) {
        TableOptions options;
        options.first_label = first;
        TableSample from_columns;
        TableSample from_text;
        const TableReport report = read_table_columns(columns, options, &from_columns);
        ASSERT_EQ(report.status, TableStatus::OK) << report.message;
        ASSERT_EQ(read_table_text(text, "t.csv", options, &from_text).status, TableStatus::OK);
        EXPECT_EQ(from_columns.sample.left, from_text.sample.left);
        EXPECT_EQ(from_columns.sample.right, from_text.sample.right);
        EXPECT_EQ(from_columns.sample.first, from_text.sample.first);
        EXPECT_EQ(from_columns.labels, from_text.labels);
        EXPECT_EQ(from_columns.first_group, from_text.first_group);
        EXPECT_EQ(from_columns.sizes, from_text.sizes);
        EXPECT_TRUE(from_columns.labels_numeric);
    }
    // By hand: 9 sorts first, subjects 1 and 4 are in it; -inf stays -inf, NaN below is 0.
    TableSample t;
    ASSERT_EQ(read_table_columns(columns, TableOptions(), &t).status, TableStatus::OK);
    EXPECT_EQ(t.labels[0], "9");
    EXPECT_EQ(t.sample.first, (std::vector<unsigned char>{0, 1, 0, 0, 1}));
    EXPECT_EQ(t.sample.left[0], 0.0);
    EXPECT_EQ(t.sample.left[2], -INF);
    EXPECT_EQ(t.sample.right[1], INF);
}

struct ColumnFault {
    const char* what;
    std::vector<double> left;
    std::vector<double> right;
    std::vector<std::int64_t> group;
    std::vector<std::string> labels;
    const char* first;
    TableStatus status;
    std::int64_t row;
    std::int64_t column;
    const char* message;
};

TEST(TableColumns, EachFaultNamesItsRowColumnAndRule) {
    const std::vector<std::string> ab = {"a", "b"};
    const ColumnFault cases[] = {
        {"negative left",
         {1, -2, 1},
         {2, 3, 4},
         {0, 1, 0},
         ab,
         "",
         TableStatus::NEGATIVE_TIME,
         1,
         1,
         "row 1, column \"left\": negative time: left end -2 (times are positive; NaN, 0 or -inf "
         "for no lower bound)"},
        {"left +inf",
         {1, INF},
         {2, INF},
         {0, 1},
         ab,
         "",
         TableStatus::INVALID_END,
         1,
         1,
         "row 1, column \"left\": no left end: left end inf (a left end is a finite time, or NaN, "
         "0 or -inf for no lower bound)"},
        {"right 0",
         {0, 1},
         {0, 2},
         {0, 1},
         ab,
         "",
         TableStatus::INVALID_END,
         0,
         2,
         "row 0, column \"right\": no right end: right end 0 (a right end is a positive time, or "
         "NaN or inf for no upper bound)"},
        {"right -inf",
         {1, 0},
         {2, -INF},
         {0, 1},
         ab,
         "",
         TableStatus::INVALID_END,
         1,
         2,
         "row 1, column \"right\": no right end: right end -inf (a right end is a positive time, "
         "or NaN or inf for no upper bound)"},
        {"negative right",
         {1, 1},
         {2, -0.5},
         {0, 1},
         ab,
         "",
         TableStatus::NEGATIVE_TIME,
         1,
         2,
         "row 1, column \"right\": negative time: right end -0.5 (times are positive; NaN or inf "
         "for no upper bound)"},
        {"left above right",
         {1, 5},
         {2, 3},
         {0, 1},
         ab,
         "",
         TableStatus::LEFT_ABOVE_RIGHT,
         1,
         2,
         "row 1, column \"right\": left end above right end: 5 > 3"},
        {"missing label",
         {1, 1},
         {2, 2},
         {0, -1},
         ab,
         "",
         TableStatus::EMPTY_LABEL,
         1,
         3,
         "row 1, column \"group\": no group label (every subject needs its group)"},
        {"label NA as text",
         {1, 1},
         {2, 2},
         {2, 0},
         {"a", "b", "NA"},
         "",
         TableStatus::EMPTY_LABEL,
         0,
         3,
         "row 0, column \"group\": no group label \"NA\" (every subject needs its group)"},
        {"third label",
         {1, 1, 1, 1},
         {2, 2, 2, 2},
         {0, 1, 2, 3},
         {"a", "b", "c", "d"},
         "",
         TableStatus::THIRD_LABEL,
         2,
         3,
         "row 2, column \"group\": a third group label \"c\"; a test compares two groups, and "
         "the labels found are \"a\", \"b\", \"c\", \"d\""},
        {"label not UTF-8",
         {1, 1},
         {2, 2},
         {0, 1},
         {"a", "b\xff"},
         "",
         TableStatus::NOT_UTF8_LABEL,
         1,
         3,
         "row 1, column \"group\": the group label \"b\\xff\" is not UTF-8 text (byte 0xFF at byte "
         "2 of the label)"},
        {"one label",
         {1, 1},
         {2, 2},
         {0, 2},
         {"a", "b", "a"},
         "",
         TableStatus::ONE_LABEL,
         0,
         3,
         "column \"group\": one group label only, \"a\"; a test compares two groups"},
        {"one row",
         {1},
         {2},
         {0},
         ab,
         "",
         TableStatus::TOO_FEW_ROWS,
         0,
         0,
         "1 row of data, but a test needs 2 or more"},
        {"unknown first",
         {1, 1},
         {2, 2},
         {0, 1},
         ab,
         "c",
         TableStatus::UNKNOWN_FIRST_LABEL,
         0,
         3,
         "column \"group\": no group is labelled \"c\"; the labels are \"a\" and \"b\""},
        {"lengths differ",
         {1, 1},
         {2},
         {0, 1},
         ab,
         "",
         TableStatus::INVALID_COLUMNS,
         0,
         0,
         "the columns differ in length: 2 left ends, 1 right ends, 2 group labels"},
        {"index out of range",
         {1, 1},
         {2, 2},
         {0, 2},
         ab,
         "",
         TableStatus::INVALID_COLUMNS,
         1,
         3,
         "row 1, column \"group\": label index 2 outside the 2 labels"},
    };
    for (const ColumnFault& c : cases) {
        TableColumns columns;
        columns.left = c.left;
        columns.right = c.right;
        columns.group = c.group;
        columns.group_labels = c.labels;
        TableOptions options;
        options.first_label = c.first;
        TableSample table;
        const TableReport report = read_table_columns(columns, options, &table);
        EXPECT_EQ(report.status, c.status) << c.what;
        EXPECT_EQ(report.line, c.row) << c.what;
        EXPECT_EQ(report.column, c.column) << c.what;
        EXPECT_EQ(report.message, c.message) << c.what;
    }
}

}  // namespace

}  // namespace icsaddle

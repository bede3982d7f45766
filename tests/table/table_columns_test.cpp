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

// Builds small studies as vectors of doubles and label indices, passes them to read_table_columns,
// and compares the resulting TableSample field by field with the one read_table_text makes from
// the same rows written as CSV. Some values are also worked out by hand, so that an error shared
// by both readers would still show. Two lists of faulty studies then check the whole report:
// status, row, column and message. Rows count from 0 and columns from 1 in the order left, right,
// group, strata; a column of 0 goes with a fault that belongs to no single column.
constexpr double INF = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so it may stand in the inputs but not in an expected value: EXPECT_EQ
// on it would fail even for a right result.
const double NaN = std::nan("");

// The same five subjects as columns and as a table, every open-end spelling of each: NaN, 0 and
// -inf below, NaN and inf above; labels "10" and "9" (numeric order puts 9 first), one of them
// under two label indices.
TEST(TableColumns, SameSampleAsTheTextOfTheSameStudy) {
    TableColumns columns;
    columns.left = {NaN, 0.0, -INF, 2.5, 3.0};
    columns.right = {4.0, NaN, INF, 2.5, 7.0};
    // Indices 0 and 2 both lead to the text "10", so subjects 0, 2 and 3 form one group and
    // subjects 1 and 4 the other. Labels must be matched by their text: counted by index there
    // would be three groups, and with many_groups off the read would fail.
    columns.group = {0, 1, 2, 0, 1};
    columns.group_labels = {"10", "9", "10"};
    const std::string text = "left,right,group\nNA,4,10\n0,,9\n-Inf,Inf,10\n2.5,2.5,10\n3,7,9\n";
    // The second pass names "10", which sorts after "9", so both readers must take the first group
    // from the option and not from the sort order.
    for (const std::string& first : {std::string(), std::string("10")}) {
        TableOptions options;
        options.first_label = first;
        TableSample from_columns;
        TableSample from_text;
        const TableReport report = read_table_columns(columns, options, &from_columns);
        // A failed read ends the test here, since comparing samples after it would only add
        // misleading failures.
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
    // Subject 0 gave NaN and subject 2 gave -inf. Both mean no lower bound, yet the sample keeps
    // them apart as 0 and -inf, so code that looks for an open left end has to accept either.
    EXPECT_EQ(t.sample.left[0], 0.0);
    EXPECT_EQ(t.sample.left[2], -INF);
    // Subject 1 gave NaN as its right end; a missing end becomes +inf on this side, not 0.
    EXPECT_EQ(t.sample.right[1], INF);
}

// Strata and many groups the same way: a strata column of text and the same values as codes,
// three group labels with many_groups.
TEST(TableColumns, StrataAndManyGroupsAsTheTextReaderReadsThem) {
    TableColumns columns;
    columns.left = {1, 2, 3, 4, 5, 6};
    columns.right = {2, 3, 4, 5, 6, 7};
    // These indices follow the order in which the labels are given, b, a, c. The sample's
    // group_index points into the sorted list a, b, c instead, so 0, 1, 2, 1, 0, 2 has to come out
    // as 1, 0, 2, 0, 1, 2.
    columns.group = {0, 1, 2, 1, 0, 2};
    columns.group_labels = {"b", "a", "c"};
    columns.stratum = {0, 0, 1, 1, 2, 0};
    columns.stratum_labels = {"10", "2", "x"};
    const std::string text =
        "left,right,group,site\n1,2,b,10\n2,3,a,10\n3,4,c,2\n4,5,a,2\n5,6,b,x\n6,7,c,10\n";
    TableOptions options;
    options.many_groups = true;
    // The text reader finds its strata by this header name, while the columns bring theirs in the
    // stratum vector.
    options.strata_column = "site";
    TableSample from_columns;
    TableSample from_text;
    const TableReport report = read_table_columns(columns, options, &from_columns);
    ASSERT_EQ(report.status, TableStatus::OK) << report.message;
    ASSERT_EQ(read_table_text(text, "t.csv", options, &from_text).status, TableStatus::OK);
    EXPECT_EQ(from_columns.group_labels, from_text.group_labels);
    EXPECT_EQ(from_columns.group_sizes, from_text.group_sizes);
    EXPECT_EQ(from_columns.group_index, from_text.group_index);
    EXPECT_EQ(from_columns.sample.first, from_text.sample.first);
    EXPECT_EQ(from_columns.stratum_labels, from_text.stratum_labels);
    EXPECT_EQ(from_columns.stratum_index, from_text.stratum_index);
    // By hand: labels a, b, c; strata "10" and "2" are not both numbers with "x", so byte order.
    EXPECT_EQ(from_columns.group_labels, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(from_columns.stratum_labels, (std::vector<std::string>{"10", "2", "x"}));
    // The codes come out as they went in, because the stratum labels were already given in byte
    // order.
    EXPECT_EQ(from_columns.stratum_index, (std::vector<int>{0, 0, 1, 1, 2, 0}));
    // Two labels with strata fill the groups' records as the text reader's two groups do.
    columns.group = {0, 1, 0, 1, 0, 1};
    // The label list still holds "c", but no subject points to it now. The read must succeed with
    // many_groups off, so only labels in use count towards the two that are allowed.
    options.many_groups = false;
    ASSERT_EQ(read_table_columns(columns, options, &from_columns).status, TableStatus::OK);
    const std::string two =
        "left,right,group,site\n1,2,b,10\n2,3,a,10\n3,4,b,2\n4,5,a,2\n5,6,b,x\n6,7,a,10\n";
    ASSERT_EQ(read_table_text(two, "t.csv", options, &from_text).status, TableStatus::OK);
    EXPECT_EQ(from_columns.group_index, from_text.group_index);
    EXPECT_EQ(from_columns.group_sizes, from_text.group_sizes);
    EXPECT_EQ(from_columns.stratum_index, from_text.stratum_index);
}

// One faulty study with the exact report it must give. The row and column are 0 where the fault
// has no single place, as with columns of different lengths.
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
    // Some cases also settle which place is blamed. A left end above its right end is put on the
    // right column. The third label is reported at row 2, where "c" first occurs, although the
    // message lists "d" from row 3 too, so the labels of later rows are still gathered. In the
    // one-label case indices 0 and 2 are both "a" and count once. A label index of -1 is a missing
    // label, whereas 2 with two labels is an invalid column.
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

// The faults of strata and of many groups, on four subjects of groups a, b, c and strata s, t.
TEST(TableColumns, FaultsOfStrataAndOfManyGroups) {
    // Only strata, groups and options vary between these cases; the interval ends and group labels
    // are the same for all and are set in the loop.
    struct Case {
        const char* what;
        std::vector<std::int64_t> stratum;
        std::vector<std::string> stratum_labels;
        std::vector<std::int64_t> group;
        bool many;
        const char* first;
        TableStatus status;
        std::int64_t row;
        std::int64_t column;
        const char* message;
    };
    // Subject 1 of the fourth case lacks both label and stratum, and the label's fault must win,
    // which pins the order of the checks within a row. In the UTF-8 case subjects 1 and 2 share
    // the bad stratum and the earlier one is named; byte 0xC3 opens a two-byte character that the
    // end of the string cuts short. An "na" in lower case counts as missing too.
    const Case cases[] = {
        {"missing stratum",
         {0, 1, -1, 0},
         {"s", "t"},
         {0, 1, 0, 1},
         false,
         "",
         TableStatus::EMPTY_STRATUM,
         2,
         4,
         "row 2, column \"strata\": no stratum (every subject needs its stratum)"},
        {"stratum NA",
         {0, 2, 1, 0},
         {"s", "t", "na"},
         {0, 1, 0, 1},
         false,
         "",
         TableStatus::EMPTY_STRATUM,
         1,
         4,
         "row 1, column \"strata\": no stratum \"na\" (every subject needs its stratum)"},
        {"stratum not UTF-8",
         {0, 1, 1, 0},
         {"s", "t\xc3"},
         {0, 1, 0, 1},
         false,
         "",
         TableStatus::NOT_UTF8_STRATUM,
         1,
         4,
         "row 1, column \"strata\": the stratum \"t\\xc3\" is not UTF-8 text (byte 0xC3 at byte 2 "
         "of the value)"},
        {"label checked before stratum",
         {0, -1, 0, 0},
         {"s"},
         {0, -1, 0, 1},
         false,
         "",
         TableStatus::EMPTY_LABEL,
         1,
         3,
         "row 1, column \"group\": no group label (every subject needs its group)"},
        {"first with many groups",
         {},
         {},
         {0, 1, 2, 1},
         true,
         "a",
         TableStatus::FIRST_WITH_MANY_GROUPS,
         0,
         3,
         "column \"group\": a first group \"a\" names the summed group of a two-group test, but "
         "the data have 3 group labels, \"a\", \"b\", \"c\""},
    };
    for (const Case& c : cases) {
        TableColumns columns;
        // Valid ends for each subject, so that no fault of an interval is reported ahead of the
        // one under test.
        columns.left = {1, 1, 1, 1};
        columns.right = {2, 2, 2, 2};
        columns.group = c.group;
        columns.group_labels = {"a", "b", "c"};
        columns.stratum = c.stratum;
        columns.stratum_labels = c.stratum_labels;
        TableOptions options;
        options.many_groups = c.many;
        options.first_label = c.first;
        TableSample table;
        const TableReport report = read_table_columns(columns, options, &table);
        EXPECT_EQ(report.status, c.status) << c.what;
        EXPECT_EQ(report.line, c.row) << c.what;
        EXPECT_EQ(report.column, c.column) << c.what;
        EXPECT_EQ(report.message, c.message) << c.what;
    }
    // More labels than MAX_GROUP_LABELS with many_groups: the row of the first one too many.
    TableColumns columns;
    // The bound is inclusive, which makes one label more than the limit. Label k first occurs at
    // row k, so rows 0 to MAX_GROUP_LABELS - 1 use up the allowance and row MAX_GROUP_LABELS is
    // the first to exceed it.
    for (std::size_t k = 0; k <= MAX_GROUP_LABELS; ++k) {
        columns.left.push_back(1);
        columns.right.push_back(2);
        columns.group.push_back(static_cast<std::int64_t>(k));
        columns.group_labels.push_back("g" + std::to_string(k));
    }
    TableOptions options;
    // Without this the read would already stop at row 2 with THIRD_LABEL.
    options.many_groups = true;
    TableSample table;
    const TableReport report = read_table_columns(columns, options, &table);
    EXPECT_EQ(report.status, TableStatus::TOO_MANY_LABELS);
    EXPECT_EQ(report.line, static_cast<std::int64_t>(MAX_GROUP_LABELS));
}

}  // namespace

}  // namespace icsaddle

// The table reader's designs: a strata column, three or more group labels, their faults, and the
// read in pieces against the serial read of generated tables with both.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "table/table.h"
#include "table/table_pieces.h"

namespace icsaddle {
namespace {

// Reads short CSV texts and checks how group labels and strata are sorted, indexed and counted,
// and which status and message each fault gives. The helper supplies the file name that the
// expected messages begin with. The last test calls the readers directly: it generates tables from
// a seed, reads each one serially, and takes that report and sample as the expected result of the
// same read done in pieces with 2 and with 5 threads.
TableReport read(const std::string& text, const TableOptions& options, TableSample* table) {
    return read_table_text(text, "study.csv", options, table);
}

TEST(TableDesigns, StrataAndManyGroupsInSortOrder) {
    // Numeric labels sort by value (2 before 10), text labels in byte order ("B" before "a").
    const std::string text =
        "left,right,group,site\n"
        "1,2,10,north\n"
        "2,3,2,South\n"
        "1,4,7,north\n"
        "3,NA,2,east\n"
        "0,5,10,South\n"
        "2,2,7,east\n";
    TableOptions options;
    options.many_groups = true;
    options.strata_column = "site";
    TableSample table;
    const TableReport report = read(text, options, &table);
    ASSERT_EQ(TableStatus::OK, report.status) << report.message;
    EXPECT_EQ((std::vector<std::string>{"2", "7", "10"}), table.group_labels);
    EXPECT_EQ((std::vector<std::int64_t>{2, 2, 2}), table.group_sizes);
    // Each entry is a position in the sorted labels: the rows hold 10, 2, 7, 2, 10, 7, and with 2,
    // 7, 10 at positions 0, 1, 2 this gives 2, 0, 1, 0, 2, 1.
    EXPECT_EQ((std::vector<int>{2, 0, 1, 0, 2, 1}), table.group_index);
    EXPECT_EQ((std::vector<std::string>{"South", "east", "north"}), table.stratum_labels);
    EXPECT_EQ((std::vector<int>{2, 0, 2, 1, 0, 1}), table.stratum_index);
    // Fields count from 1, so the fourth header is 4, as in the messages.
    EXPECT_EQ(4, table.strata.field);
    EXPECT_EQ("site", table.strata.name);

    // Two labels: the groups are the two labels, the first group as before.
    TableOptions two;
    two.strata_column = "SITE";  // any case when no column has exactly that name
    two.first_label = "b";
    const std::string pair = "left,right,group,site\n1,2,a,x\n2,3,b,y\n1,4,b,x\n";
    // The table still holds the three-group study, so the exact vectors below also require a read
    // to replace what was there.
    ASSERT_EQ(TableStatus::OK, read(pair, two, &table).status);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), table.group_labels);
    EXPECT_EQ((std::vector<int>{0, 1, 1}), table.group_index);
    // Naming "b" marks its rows 1 and 2 although "b" sorts second; the labels and group_index keep
    // their sorted order whichever group is first.
    EXPECT_EQ((std::vector<unsigned char>{0, 1, 1}), table.sample.first);
    EXPECT_EQ((std::vector<int>{0, 1, 0}), table.stratum_index);
}

TEST(TableDesigns, FaultsNameTheLineColumnAndRule) {
    // An empty message means that only the status is checked.
    struct Case {
        const char* what;
        std::string text;
        bool many_groups;
        std::string first;
        TableStatus status;
        std::string message;
    };
    std::string sixty_five = "left,right,group\n";
    // Gives 65 rows with 65 different labels, g0 to g64. The count is written out here, so a limit
    // raised to 65 or more needs a longer table.
    for (int g = 0; g <= 64; ++g) sixty_five += "1,2,g" + std::to_string(g) + "\n";
    // The table with an empty stratum has a single data row, yet the stratum is reported, so a
    // fault within a row comes before the check for too few rows. In the UTF-8 case the escape
    // ends at "t" only because that is no hex digit; a letter from a to f there would be read as
    // part of it.
    const Case cases[] = {
        {"a missing stratum", "left,right,group,site\n1,2,a,x\n2,3,b,NA\n", false, "",
         TableStatus::EMPTY_STRATUM,
         "study.csv, line 3, column 4 \"site\": no stratum: \"NA\" (every subject needs its "
         "stratum)"},
        {"an empty stratum", "left,right,group,site\n1,2,a,\n", false, "",
         TableStatus::EMPTY_STRATUM,
         "study.csv, line 2, column 4 \"site\": no stratum: \"\" (every subject needs its "
         "stratum)"},
        {"a stratum not UTF-8", "left,right,group,site\n1,2,a,x\n2,3,b,\xE9t\xE9\n", false, "",
         TableStatus::NOT_UTF8_STRATUM,
         "study.csv, line 3, column 4 \"site\": the stratum \"\\xe9t\\xe9\" is not UTF-8 text "
         "(byte 0xE9 at byte 1 of the value); save the file as UTF-8"},
        {"a third label for two groups", "left,right,group\n1,2,a\n2,3,b\n1,3,c\n", false, "",
         TableStatus::THIRD_LABEL, ""},
        {"--first with three groups", "left,right,group\n1,2,a\n2,3,b\n1,3,c\n", true, "b",
         TableStatus::FIRST_WITH_MANY_GROUPS,
         "study.csv, column 3 \"group\": a first group \"b\" names the summed group of a "
         "two-group test, but the table has 3 group labels, \"a\", \"b\", \"c\""},
        {"65 labels", sixty_five, true, "", TableStatus::TOO_MANY_LABELS, ""},
        {"no strata column", "left,right,group\n1,2,a\n2,3,b\n", false, "",
         TableStatus::MISSING_COLUMN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableOptions options;
        options.many_groups = c.many_groups;
        options.first_label = c.first;
        // Strata are asked for when the text contains "site", or when the case is the one about a
        // missing column. That case is recognised by its description, so rewording it there means
        // rewording it here.
        options.strata_column =
            std::string(c.what) == "no strata column" || c.text.find("site") != std::string::npos
                ? "site"
                : "";
        TableSample table;
        const TableReport report = read(c.text, options, &table);
        EXPECT_EQ(c.status, report.status) << report.message;
        if (!c.message.empty()) {
            EXPECT_EQ(c.message, report.message);
        }
    }
}

// Generated tables with a strata column and up to five groups, labels and strata first seen at
// any row, and now and then a missing stratum: the read in pieces equals the serial read.
TEST(TableDesigns, PiecesEqualTheSerialRead) {
    std::mt19937 random(20260102);
    for (int trial = 0; trial < 60; ++trial) {
        std::string text = "id,left,right,site,group\n";
        const int rows = 20 + static_cast<int>(random() % 200);
        const int groups = 2 + static_cast<int>(random() % 4);
        const int sites = 1 + static_cast<int>(random() % 12);
        // One trial in four has a missing stratum at a random row; -1 matches no row in the
        // others.
        const int missing = trial % 4 == 0 ? static_cast<int>(random() % rows) : -1;
        for (int i = 0; i < rows; ++i) {
            const int left = static_cast<int>(random() % 9);
            const std::string site = i == missing ? "NA" : "s" + std::to_string(random() % sites);
            // The right end is 1 to 4 above the left, so no interval is at fault.
            text += std::to_string(i) + "," + std::to_string(left) + "," +
                    std::to_string(left + 1 + random() % 4) + "," + site + ",g" +
                    std::to_string(random() % groups) + "\n";
        }
        TableOptions options;
        // In one trial in three, a table with more than two groups must fail with the same report
        // from both reads.
        options.many_groups = trial % 3 != 0;
        options.strata_column = "site";
        options.threads = 1;
        TableSample serial;
        const TableReport expected = read_table_text(text, "t.csv", options, &serial);
        for (int threads : {2, 5}) {
            options.threads = threads;
            TableSample pieces;
            int count = 0;
            const TableReport got =
                read_table_text_in_pieces(text, "t.csv", options, 16, &pieces, &count);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " threads " << threads);
            // A read that was never split would agree with the serial one without testing
            // anything.
            EXPECT_GE(count, 2);
            EXPECT_EQ(expected.status, got.status);
            // Messages can name a line, so a piece that starts inside the table must still count
            // lines from the top of the text.
            EXPECT_EQ(expected.message, got.message);
            if (expected.status != TableStatus::OK) continue;
            EXPECT_EQ(serial.sample.left, pieces.sample.left);
            EXPECT_EQ(serial.sample.first, pieces.sample.first);
            EXPECT_EQ(serial.group_labels, pieces.group_labels);
            // A label may first turn up in a later piece, yet the indices must point into the same
            // sorted list as in the serial read.
            EXPECT_EQ(serial.group_index, pieces.group_index);
            EXPECT_EQ(serial.stratum_labels, pieces.stratum_labels);
            EXPECT_EQ(serial.stratum_index, pieces.stratum_index);
            EXPECT_EQ(serial.lines, pieces.lines);
        }
    }
}

}  // namespace
}  // namespace icsaddle

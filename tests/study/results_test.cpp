// The result tables of a run: every column of the methods' table takes its own field of the
// record (each field holds a value of its own, so that a column wired to another field shows),
// cells are empty exactly where a value does not apply, and the CSV text quotes what RFC 4180
// must quote.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "study/study.h"

namespace icsaddle {

namespace {

// A record inside the support: every double a value of its own.
MethodRecord inside_record() {
    MethodRecord m;
    m.state.code = "GM ";
    m.state.statistic = 1.5;
    m.mean = 0.25;
    m.state.variance = 4.0;
    m.state.scaled_statistic = 0.75;
    m.upper_tail = true;
    m.later_group = LaterGroup::SECOND;
    m.skovgaard_one_sided = 0.125;
    m.skovgaard_two_sided = 0.375;
    m.normal_one_sided = 0.0625;
    m.normal_two_sided = 0.5;
    m.mid_p_one_sided = 0.9;  // not shown inside the support
    m.mid_p_two_sided = 0.8;
    m.p_value = 0.0078125;
    m.log10_p_value = std::log10(0.0078125);
    m.alternative = Alternative::GREATER;
    m.p_source = PSource::SKOVGAARD;
    m.has_permutation = true;
    m.permutation_p_one_sided = 0.1;
    m.permutation_p_two_sided = 0.2;
    m.permutation_mid_p_one_sided = 0.05;
    m.permutation_mid_p_two_sided = 0.15;
    m.permutation_ci_low = 0.09;
    m.permutation_ci_high = 0.11;
    m.permutation_engine = PermutationEngine::MONTE_CARLO;
    m.permutation_two_sided_low = 0.18;
    m.permutation_two_sided_high = 0.22;
    return m;
}

// A record on the lower bound whose two-sided mid-p underflowed a double.
MethodRecord bound_record() {
    MethodRecord m;
    m.state.code = "LR ";
    m.state.statistic = -2.0;
    m.mean = 0.0;
    m.state.variance = 1.0;
    m.state.scaled_statistic = -2.0;
    m.upper_tail = false;
    m.later_group = LaterGroup::FIRST;
    m.on_bound = true;
    m.at_bound = true;
    m.at_lower_bound = true;
    m.ending = BlockEnding::LOWER_BOUND;
    m.p_value = 0.25;
    m.log10_p_value = std::log10(0.25);
    m.p_source = PSource::MID_P_BOUND;
    m.skovgaard_one_sided = 0.3;  // not shown on a bound
    m.mid_p_one_sided = 0.0;
    m.log10_mid_p_one_sided = -400.0;
    m.mid_p_two_sided = 0.25;
    m.log10_mid_p_two_sided = std::log10(0.25);
    return m;
}

using Row = std::map<std::string, std::string>;

// The cells of a table's row by column name, as kind letter and text: "N:0.5", "T:upper", "".
Row row_of(const ResultTable& table, std::size_t r) {
    Row row;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const Cell& cell = table.rows[r][c];
        const char* kind = cell.kind == CellKind::NUMBER ? "N:" : "T:";
        row[table.columns[c].name] = cell.kind == CellKind::EMPTY ? "" : kind + cell.text;
    }
    return row;
}

TEST(MethodTable, EachColumnItsOwnFieldAndEmptyWhereNoValueApplies) {
    AnalysisResult result;
    result.methods = {inside_record(), bound_record()};
    // The first group "b" (second in label order), so that later_group takes the right label.
    Study study;
    study.table.labels = {"a", "b"};
    study.table.first_group = 1;
    const ResultTable table = method_table(study, result, true);
    ASSERT_EQ(table.rows.size(), 2u);
    const Row expected[] = {
        {{"method", "T:GM"},
         {"statistic", "N:1.5"},
         {"mean", "N:0.25"},
         {"variance", "N:4"},
         {"z", "N:0.75"},
         {"tail", "T:upper"},
         {"bound", ""},
         {"skovgaard_one_sided", "N:0.125"},
         {"skovgaard_two_sided", "N:0.375"},
         {"normal_one_sided", "N:0.0625"},
         {"normal_two_sided", "N:0.5"},
         {"mid_p_one_sided", ""},
         {"mid_p_two_sided", ""},
         {"later_group", "T:a"},
         {"alternative", "T:greater"},
         {"p_value", "N:0.0078125"},
         {"p_source", "T:skovgaard"},
         {"first_group", "T:b"},
         {"permutation_p_one_sided", "N:0.10000000000000001"},
         {"permutation_p_two_sided", "N:0.20000000000000001"},
         {"permutation_mid_p_one_sided", "N:0.050000000000000003"},
         {"permutation_mid_p_two_sided", "N:0.14999999999999999"},
         {"permutation_ci_low", "N:0.089999999999999997"},
         {"permutation_ci_high", "N:0.11"},
         {"permutation_method", "T:monte_carlo"},
         {"permutation_two_sided_low", "N:0.17999999999999999"},
         {"permutation_two_sided_high", "N:0.22"}},
        {{"method", "T:LR"},
         {"statistic", "N:-2"},
         {"mean", "N:0"},
         {"variance", "N:1"},
         {"z", "N:-2"},
         {"tail", "T:lower"},
         {"bound", "T:lower"},
         {"skovgaard_one_sided", ""},
         {"skovgaard_two_sided", ""},
         {"normal_one_sided", ""},
         {"normal_two_sided", ""},
         {"mid_p_one_sided", "N:1e-400"},
         {"mid_p_two_sided", "N:0.25"},
         {"later_group", "T:b"},
         {"alternative", "T:two-sided"},
         {"p_value", "N:0.25"},
         {"p_source", "T:mid_p_bound"},
         {"first_group", "T:b"},
         {"permutation_p_one_sided", "N:0"},
         {"permutation_p_two_sided", "N:0"},
         {"permutation_mid_p_one_sided", "N:0"},
         {"permutation_mid_p_two_sided", "N:0"},
         {"permutation_ci_low", "N:0"},
         {"permutation_ci_high", "N:0"},
         {"permutation_method", ""},
         {"permutation_two_sided_low", "N:0"},
         {"permutation_two_sided_high", "N:0"}},
    };
    for (std::size_t r = 0; r < 2; ++r) EXPECT_EQ(row_of(table, r), expected[r]) << "row " << r;
    // The numbers are the records' doubles, not their texts read back.
    EXPECT_EQ(table.rows[0][1].number, 1.5);
    EXPECT_EQ(table.rows[0][15].number, 0.0078125);
    EXPECT_EQ(table.rows[0][18].number, 0.1);
    EXPECT_EQ(table.rows[1][11].number, 0.0);
    // Every cell is empty or of its column's kind; without permutation the table stops at the
    // mid-p values, the later group, the alternative's p-value and its source, and the first
    // group.
    for (const std::vector<Cell>& row : table.rows) {
        ASSERT_EQ(row.size(), table.columns.size());
        for (std::size_t c = 0; c < row.size(); ++c) {
            EXPECT_TRUE(row[c].kind == CellKind::EMPTY || row[c].kind == table.columns[c].kind);
        }
    }
    const ResultTable plain = method_table(study, result, false);
    ASSERT_EQ(plain.columns.size(), 18u);
    EXPECT_EQ(plain.columns[13].name, "later_group");
    EXPECT_EQ(plain.columns.back().name, "first_group");
}

// The time ratio's columns come last, once estimate_time_ratios has set the records' level: each
// takes its own field, an end the data do not determine (NaN) is empty, and the note is a text
// that the CSV quotes where it must.
TEST(MethodTable, TimeRatioColumnsWhereTheyWereAskedFor) {
    AnalysisResult result;
    result.methods = {inside_record(), bound_record()};
    Study study;
    study.table.labels = {"a", "b"};
    EXPECT_FALSE(time_ratios_asked(result));
    const std::size_t plain = method_table(study, result, false).columns.size();
    TimeRatio& first = result.methods[0].time_ratio;
    first.estimated = true;
    first.estimate = 1.75;
    first.ci_low = 1.25;
    first.ci_high = 2.5;
    first.level = 0.95;
    TimeRatio& second = result.methods[1].time_ratio;
    second.estimated = true;
    second.estimate = 0.625;
    second.ci_high = 0.875;
    second.level = 0.95;
    second.note = "the interval is unbounded below: the p-value is at least 0.05, even there";
    ASSERT_TRUE(time_ratios_asked(result));
    const ResultTable table = method_table(study, result, false);
    ASSERT_EQ(table.columns.size(), plain + 4);
    const Row expected[] = {{{"time_ratio", "N:1.75"},
                             {"time_ratio_ci_low", "N:1.25"},
                             {"time_ratio_ci_high", "N:2.5"},
                             {"time_ratio_note", ""}},
                            {{"time_ratio", "N:0.625"},
                             {"time_ratio_ci_low", ""},
                             {"time_ratio_ci_high", "N:0.875"},
                             {"time_ratio_note", "T:" + second.note}}};
    for (std::size_t r = 0; r < 2; ++r) {
        Row row = row_of(table, r);
        for (auto it = row.begin(); it != row.end();) {
            it = it->first.rfind("time_ratio", 0) == 0 ? std::next(it) : row.erase(it);
        }
        EXPECT_EQ(row, expected[r]) << "row " << r;
    }
    const std::string csv = format_csv(study, result, false);
    EXPECT_NE(csv.find(",first_group,time_ratio,time_ratio_ci_low,time_ratio_ci_high,"
                       "time_ratio_note\n"),
              std::string::npos);
    EXPECT_NE(csv.find(",0.625,,0.875,\"" + second.note + "\"\n"), std::string::npos) << csv;
}

TEST(ResultTables, FitRowsAndCsvQuoting) {
    FitRecord fit;
    fit.support_left = {0.0, 2.0, 5.0};
    fit.support_right = {1.0, 3.0, std::numeric_limits<double>::infinity()};
    fit.mass = {0.25, 0.5, 0.25};
    // Survival after each interval, by hand: 0.75, 0.25, 0.
    EXPECT_EQ(format_curves({{"a,b", fit}, {" x", fit}, {"say \"hi\"", fit}, {"plain", fit}}),
              "curve,left,right,mass,survival_after\n"
              "\"a,b\",0,1,0.25,0.75\n\"a,b\",2,3,0.5,0.25\n\"a,b\",5,Inf,0.25,0\n"
              "\" x\",0,1,0.25,0.75\n\" x\",2,3,0.5,0.25\n\" x\",5,Inf,0.25,0\n"
              "\"say \"\"hi\"\"\",0,1,0.25,0.75\n\"say \"\"hi\"\"\",2,3,0.5,0.25\n"
              "\"say \"\"hi\"\"\",5,Inf,0.25,0\n"
              "plain,0,1,0.25,0.75\nplain,2,3,0.5,0.25\nplain,5,Inf,0.25,0\n");
    const ResultTable table = fit_table(fit);
    ASSERT_EQ(table.columns.size(), 4u);
    EXPECT_EQ(table.rows[2][1].number, std::numeric_limits<double>::infinity());
    EXPECT_EQ(table.rows[2][3].number, 0.0);
}

}  // namespace

}  // namespace icsaddle

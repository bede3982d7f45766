// Three or more groups in the table mode: the k-sample, trend and pairwise values in the report,
// the CSV and the JSON document; each pair equal to the two-group run on that pair's rows; the
// trend's default scores (the labels' values, or 1..k).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tablemode/tablemode_test_support.h"

namespace icsaddle {
namespace {

using namespace tablemode_test;
using Json = nlohmann::json;

// Three dose groups of 5, 4 and 5 subjects (numeric labels: 10 sorts after 5).
const std::string DOSES =
    "left,right,dose\n"
    "0,3,0\n2,5,5\n3,3,10\n1,4,0\n4,Inf,5\n6,9,10\n0,6,0\n5,8,5\n7,Inf,10\n2,7,0\n"
    "8,Inf,10\n1,2,5\n3,6,0\n9,12,10\n";

std::string rows_of(const std::string& table, const std::vector<std::string>& keep) {
    std::string out = "left,right,dose\n";
    std::size_t start = table.find('\n') + 1;
    while (start < table.size()) {
        const std::size_t end = table.find('\n', start);
        const std::string line = table.substr(start, end - start);
        const std::string label = line.substr(line.rfind(',') + 1);
        for (const std::string& k : keep) {
            if (label == k) out += line + "\n";
        }
        start = end + 1;
    }
    return out;
}

TEST(GroupsProgram, KSampleTrendAndPairsInEveryOutput) {
    ScratchDir dir;
    write_bytes(dir.work() / "doses.csv", DOSES);
    const ProgramRun run =
        run_program(dir, ICSADDLE_BINARY,
                    {"doses.csv", "--group", "dose", "--trend", "--methods", "LR,GM", "--csv",
                     "out.csv", "--json", "out.json", "--permutation", "exact"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("test of 3 groups"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("trend     scores \"0\" 0, \"5\" 5, \"10\" 10"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("pairwise  every pair of groups"), std::string::npos) << run.out;
    const std::string csv = read_bytes(dir.work() / "out.csv");
    EXPECT_EQ(0u, csv.find("method,k_sample_statistic,k_sample_df,k_sample_p_chisq,"
                           "k_sample_permutation_p,trend_statistic,trend_mean,"))
        << csv;
    const Json json = Json::parse(read_bytes(dir.work() / "out.json"));
    EXPECT_TRUE(json["first_group"].is_null());
    ASSERT_EQ(3u, json["groups"].size());
    EXPECT_EQ("10", json["groups"][2]["label"]);
    EXPECT_EQ(10.0, json["trend_scores"][2]["score"]);
    const Json& lr = json["methods"][0];
    EXPECT_EQ(2, lr["k_sample"]["df"]);
    EXPECT_TRUE(lr["k_sample"]["permutation_exact"]);
    EXPECT_TRUE(lr["trend"].contains("skovgaard_two_sided"));
    ASSERT_EQ(6u, json["pairwise"].size());  // 3 pairs of each of 2 methods
    // Each pair is the two-group test of its own rows, the lower label first.
    const std::vector<std::vector<std::string>> pairs = {{"0", "5"}, {"0", "10"}, {"5", "10"}};
    for (std::size_t j = 0; j < 3; ++j) {
        write_bytes(dir.work() / "pair.csv", rows_of(DOSES, pairs[j]));
        const ProgramRun alone = run_program(
            dir, ICSADDLE_BINARY,
            {"pair.csv", "--group", "dose", "--methods", "LR,GM", "--json", "pair.json"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        const Json pair = Json::parse(read_bytes(dir.work() / "pair.json"));
        const Json& entry = json["pairwise"][j];
        EXPECT_EQ(pairs[j][0], entry["first"]);
        EXPECT_EQ(pairs[j][1], entry["second"]);
        EXPECT_EQ("LR", entry["method"]);
        EXPECT_EQ(pair["methods"][0]["skovgaard_two_sided"], entry["p_value"]);
        EXPECT_GE(entry["p_adjusted"].get<double>(), entry["p_value"].get<double>());
    }
}

// A group of one subject is a group like any other (as the first group of a two-group test can
// be one subject): its own fit is its interval, and its median that interval.
TEST(GroupsProgram, AGroupOfOneSubject) {
    ScratchDir dir;
    write_bytes(dir.work() / "one.csv", "left,right,arm\n0,1,a\n2,3,b\n1,4,b\n0,2,c\n3,Inf,c\n");
    const ProgramRun run =
        run_program(dir, ICSADDLE_BINARY, {"one.csv", "--group", "arm", "--json", "one.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json json = Json::parse(read_bytes(dir.work() / "one.json"));
    ASSERT_EQ(3u, json["groups"].size());
    EXPECT_EQ("a", json["groups"][0]["label"]);
    EXPECT_EQ(1, json["groups"][0]["n"]);
    EXPECT_EQ(0.0, json["groups"][0]["median"]["low"]);
    EXPECT_EQ(1.0, json["groups"][0]["median"]["high"]);
    EXPECT_EQ(3u * 7u, json["pairwise"].size());
}

TEST(GroupsProgram, TrendScoresByDefaultAndGiven) {
    ScratchDir dir;
    const std::string words =
        "left,right,arm\n0,3,low\n2,5,mid\n3,3,high\n1,4,low\n4,Inf,mid\n6,9,high\n0,6,low\n"
        "5,8,mid\n";
    write_bytes(dir.work() / "arms.csv", words);
    const ProgramRun by_order = run_program(
        dir, ICSADDLE_BINARY, {"arms.csv", "--group", "arm", "--trend", "--json", "a.json"});
    ASSERT_EQ(by_order.status, 0) << by_order.err;
    // Text labels sort in byte order ("high", "low", "mid") and score 1, 2, 3.
    const Json a = Json::parse(read_bytes(dir.work() / "a.json"));
    EXPECT_EQ("high", a["trend_scores"][0]["label"]);
    EXPECT_EQ(1.0, a["trend_scores"][0]["score"]);
    EXPECT_EQ(3.0, a["trend_scores"][2]["score"]);
    const ProgramRun given =
        run_program(dir, ICSADDLE_BINARY,
                    {"arms.csv", "--group", "arm", "--trend", "--trend-scores",
                     "low=0, mid=1, high=2", "--control", "low", "--json", "b.json"});
    ASSERT_EQ(given.status, 0) << given.err;
    const Json b = Json::parse(read_bytes(dir.work() / "b.json"));
    EXPECT_EQ(2.0, b["trend_scores"][0]["score"]);
    EXPECT_EQ("low", b["control"]);
    EXPECT_EQ(2u * 7u, b["pairwise"].size());  // the two pairs with "low", seven methods
    // The given scores order the groups otherwise (low < mid < high, not high < low < mid).
    EXPECT_NE(a["methods"][0]["trend"]["statistic"], b["methods"][0]["trend"]["statistic"]);
}

}  // namespace
}  // namespace icsaddle

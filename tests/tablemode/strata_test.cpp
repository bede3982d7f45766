// The stratified test in the table mode: the strata in the report and the JSON document, a
// strata column of one value giving the plain test's numbers, and the exact limit counted over
// the strata's combined assignments of real-valued scores.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tablemode/tablemode_test_support.h"

namespace icsaddle {
namespace {

using namespace tablemode_test;
using Json = nlohmann::json;

// Two sites of 8 and 7 subjects and a third holding one arm only.
const std::string SITES =
    "left,right,arm,site,one\n"
    "0,3,b,n,k\n2,5,a,n,k\n3,3,b,n,k\n1,4,a,n,k\n4,Inf,b,n,k\n6,9,a,n,k\n0,6,b,n,k\n5,8,a,n,k\n"
    "7,Inf,b,s,k\n2,7,a,s,k\n8,Inf,b,s,k\n9,12,a,s,k\n1,4,b,s,k\n3,6,a,s,k\n0,2,b,s,k\n"
    "2,5,a,w,k\n4,6,a,w,k\n";

TEST(StrataProgram, ReportAndJsonListTheStrata) {
    ScratchDir dir;
    write_bytes(dir.work() / "sites.csv", SITES);
    const ProgramRun run =
        run_program(dir, ICSADDLE_BINARY,
                    {"sites.csv", "--group", "arm", "--strata", "site", "--json", "out.json",
                     "--permutation", "exact", "--methods", "LR,GM"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("strata \"site\")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3 strata, 2 with both groups"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"w\"  2 subjects  2 first  one group only: contributes nothing"),
              std::string::npos)
        << run.out;
    const Json json = Json::parse(read_bytes(dir.work() / "out.json"));
    EXPECT_EQ("site", json["columns"]["strata"]);
    ASSERT_EQ(3u, json["strata"].size());
    EXPECT_EQ("n", json["strata"][0]["label"]);
    EXPECT_EQ(8, json["strata"][0]["n"]);
    EXPECT_EQ(4, json["strata"][0]["n_first"]);
    EXPECT_FALSE(json["strata"][2]["used"]);
    EXPECT_TRUE(json["strata"][2]["fit"].is_null());
    EXPECT_TRUE(json["fit"].is_null());
    EXPECT_TRUE(json["methods"][0]["permutation_exact"]);
}

TEST(StrataProgram, OneStratumGivesThePlainNumbers) {
    ScratchDir dir;
    write_bytes(dir.work() / "sites.csv", SITES);
    const ProgramRun plain =
        run_program(dir, ICSADDLE_BINARY, {"sites.csv", "--group", "arm", "--json", "plain.json"});
    const ProgramRun one =
        run_program(dir, ICSADDLE_BINARY,
                    {"sites.csv", "--group", "arm", "--strata", "one", "--json", "one.json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(one.status, 0) << one.err;
    const Json a = Json::parse(read_bytes(dir.work() / "plain.json"));
    const Json b = Json::parse(read_bytes(dir.work() / "one.json"));
    EXPECT_EQ(a["methods"], b["methods"]);
    EXPECT_EQ(a["fit"], b["fit"]);
    EXPECT_EQ(a["fit"], b["strata"][0]["fit"]);
}

TEST(StrataProgram, ExactLimitCountsTheCombinedAssignments) {
    // C(8,4) C(7,3) = 70 * 35 = 2450 combined assignments, but C(17, 8) = 24310 in all. Within
    // the limit the LR scores' values count every combination; beyond it they get a bracket
    // from the strata's laws on a common grid that holds those values, and the GM integers the
    // exact law of their lattice either way.
    ScratchDir dir;
    write_bytes(dir.work() / "sites.csv", SITES);
    const std::vector<std::string> common = {"sites.csv", "--group",       "arm",   "--strata",
                                             "site",      "--permutation", "exact", "--methods",
                                             "LR,GM",     "--quiet",       "--json"};
    std::vector<std::string> within_args = common;
    within_args.insert(within_args.end(), {"within.json", "--exact-limit", "2450"});
    std::vector<std::string> beyond_args = common;
    beyond_args.insert(beyond_args.end(), {"beyond.json", "--exact-limit", "2449"});
    const ProgramRun within = run_program(dir, ICSADDLE_BINARY, within_args);
    ASSERT_EQ(within.status, 0) << within.err;
    const ProgramRun beyond = run_program(dir, ICSADDLE_BINARY, beyond_args);
    ASSERT_EQ(beyond.status, 0) << beyond.err;
    const Json a = Json::parse(read_bytes(dir.work() / "within.json"));
    const Json b = Json::parse(read_bytes(dir.work() / "beyond.json"));
    const Json& lr_a = a["methods"][0];
    const Json& lr_b = b["methods"][0];
    EXPECT_EQ(lr_a["permutation_method"], "enumeration");
    EXPECT_TRUE(lr_a["permutation_exact"]);
    EXPECT_EQ(lr_b["permutation_method"], "bracket");
    EXPECT_FALSE(lr_b["permutation_exact"]);
    EXPECT_LE(lr_b["permutation_ci_low"].get<double>(),
              lr_a["permutation_p_one_sided"].get<double>());
    EXPECT_GE(lr_b["permutation_ci_high"].get<double>(),
              lr_a["permutation_p_one_sided"].get<double>());
    EXPECT_LE(lr_b["permutation_two_sided_low"].get<double>(),
              lr_a["permutation_p_two_sided"].get<double>());
    EXPECT_GE(lr_b["permutation_two_sided_high"].get<double>(),
              lr_a["permutation_p_two_sided"].get<double>());
    for (const Json* doc : {&a, &b}) {
        EXPECT_EQ((*doc)["methods"][1]["permutation_method"], "law");
        EXPECT_EQ((*doc)["methods"][1]["permutation_p_two_sided"],
                  a["methods"][1]["permutation_p_two_sided"]);
    }
}

}  // namespace
}  // namespace icsaddle

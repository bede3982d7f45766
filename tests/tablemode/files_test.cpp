// The files of the table mode read back: the method CSV by libcsv and the JSON document by
// nlohmann-json agree number for number; the curve file holds the pooled fit of the JSON and
// each group's own NPMLE, which fits its group at least as well as the pooled one does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "reference/sample_generators.h"
#include "study/study.h"
#include "table/table.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

using namespace tablemode_test;
using Json = nlohmann::json;

const std::vector<std::string> CSV_COLUMNS = {"method",
                                              "statistic",
                                              "mean",
                                              "variance",
                                              "z",
                                              "tail",
                                              "bound",
                                              "skovgaard_one_sided",
                                              "skovgaard_two_sided",
                                              "normal_one_sided",
                                              "normal_two_sided",
                                              "mid_p_one_sided",
                                              "mid_p_two_sided",
                                              "later_group",
                                              "alternative",
                                              "p_value",
                                              "p_source",
                                              "first_group",
                                              "permutation_p_one_sided",
                                              "permutation_p_two_sided",
                                              "permutation_mid_p_one_sided",
                                              "permutation_mid_p_two_sided",
                                              "permutation_ci_low",
                                              "permutation_ci_high",
                                              "permutation_method",
                                              "permutation_two_sided_low",
                                              "permutation_two_sided_high"};
// The time ratio's columns after them, each with its key in the method's "time_ratio" object.
const std::vector<std::pair<std::string, std::string>> TIME_RATIO_COLUMNS = {
    {"time_ratio", "estimate"},
    {"time_ratio_ci_low", "ci_low"},
    {"time_ratio_ci_high", "ci_high"},
    {"time_ratio_note", "note"}};

struct StudyFiles {
    ProgramRun run;
    std::string csv;
    std::string json;
    std::string curve;
};

StudyFiles run_on_study(const std::string& table, const std::vector<std::string>& extra) {
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", table);
    std::vector<std::string> args = {"study.csv",  "--csv",   "methods.csv", "--json",
                                     "study.json", "--curve", "curves.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    StudyFiles files;
    files.run = run_program(dir, ICSADDLE_BINARY, args);
    files.csv = read_bytes(dir.work() / "methods.csv");
    files.json = read_bytes(dir.work() / "study.json");
    files.curve = read_bytes(dir.work() / "curves.csv");
    return files;
}

// A CSV field equals the JSON value: the same double, or empty where the JSON has null.
void expect_same_value(const std::string& field, const Json& value) {
    if (value.is_null()) {
        EXPECT_TRUE(field.empty() || field == "NaN" || field == "Inf" || field == "-Inf") << field;
    } else if (value.is_number()) {
        EXPECT_EQ(number_of(field), value.get<double>()) << field;
    } else {
        EXPECT_EQ(field, value.get<std::string>());
    }
}

TEST(Files, CsvAndJsonOfTheExampleAgree) {
    const StudyFiles files =
        run_on_study(read_bytes(std::string(ICSADDLE_SOURCE_DIR) + "/examples/study.csv"),
                     {"--permutation", "mc", "--samples", "4000", "--seed", "11"});
    ASSERT_EQ(files.run.status, 0) << files.run.err;
    const std::vector<std::vector<std::string>> rows = parse_csv(files.csv);
    ASSERT_EQ(rows.size(), 8u);
    std::vector<std::string> header = CSV_COLUMNS;
    for (const auto& column : TIME_RATIO_COLUMNS) header.push_back(column.first);
    EXPECT_EQ(rows[0], header);

    const Json json = Json::parse(files.json);
    EXPECT_EQ(json["file"], "study.csv");
    EXPECT_EQ(json["layout"], "table");
    EXPECT_EQ(json["n"], 30);
    ASSERT_EQ(json["groups"].size(), 2u);
    EXPECT_EQ(json["groups"][0]["label"], "control");
    EXPECT_EQ(json["groups"][0]["size"], 15);
    EXPECT_EQ(json["groups"][0]["first"], true);
    EXPECT_EQ(json["groups"][1]["label"], "treated");
    // The kinds of interval as docs/methods.md counts them in examples/data.txt: control (the
    // first group) 3 left-, 10 interval- and 2 right-censored, treated 1, 10 and 4.
    const int counts[2][5] = {{15, 0, 3, 10, 2}, {15, 0, 1, 10, 4}};
    const char* const kinds[] = {"n", "exact", "left_censored", "interval_censored",
                                 "right_censored"};
    for (int g = 0; g < 2; ++g) {
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(json["groups"][g][kinds[k]], counts[g][k]) << kinds[k];
    }
    EXPECT_EQ(json["first_group"], "control");
    EXPECT_EQ(json["alternative"], "two-sided");
    EXPECT_EQ(json["saddlepoint"], "continuous");
    EXPECT_EQ(json["permutation"]["mode"], "mc");
    EXPECT_EQ(json["permutation"]["samples"], 4000);
    const Json& fit = json["fit"];
    EXPECT_EQ(fit["support"].size(), fit["support_intervals"].get<std::size_t>());
    EXPECT_TRUE(fit["converged"].get<bool>());

    const std::vector<std::string> codes = {"SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ"};
    ASSERT_EQ(json["methods"].size(), codes.size());
    for (std::size_t m = 0; m < codes.size(); ++m) {
        const Json& method = json["methods"][m];
        SCOPED_TRACE(codes[m]);
        EXPECT_EQ(method["method"], codes[m]);
        EXPECT_FALSE(method["name"].get<std::string>().empty());
        // Every statistic is positive: the first group, control, has the earlier events.
        EXPECT_EQ(method["later_group"], "treated");
        for (std::size_t c = 0; c < CSV_COLUMNS.size(); ++c) {
            SCOPED_TRACE(CSV_COLUMNS[c]);
            // The run's alternative and first group are top-level keys of the JSON document,
            // repeated on every CSV row.
            const bool of_run = CSV_COLUMNS[c] == "alternative" || CSV_COLUMNS[c] == "first_group";
            const Json& holder = of_run ? json : method;
            ASSERT_TRUE(holder.contains(CSV_COLUMNS[c]));
            expect_same_value(rows[m + 1][c], holder[CSV_COLUMNS[c]]);
        }
        // The default alternative is two-sided: p_value is the two-sided Skovgaard value.
        EXPECT_EQ(method["p_value"], method["skovgaard_two_sided"]);
        EXPECT_EQ(method["p_source"], "skovgaard");
        const Json& ratio = method["time_ratio"];
        EXPECT_EQ(ratio["level"], 0.95);
        EXPECT_EQ(ratio["estimated"], true);
        for (std::size_t c = 0; c < TIME_RATIO_COLUMNS.size(); ++c) {
            SCOPED_TRACE(TIME_RATIO_COLUMNS[c].first);
            ASSERT_TRUE(ratio.contains(TIME_RATIO_COLUMNS[c].second));
            expect_same_value(rows[m + 1][CSV_COLUMNS.size() + c],
                              ratio[TIME_RATIO_COLUMNS[c].second]);
        }
        EXPECT_EQ(method["sd"].get<double>(), std::sqrt(method["variance"].get<double>()));
        // The one-sided Monte Carlo p lies in its own interval.
        EXPECT_LE(method["permutation_ci_low"].get<double>(),
                  method["permutation_p_one_sided"].get<double>());
        EXPECT_GE(method["permutation_ci_high"].get<double>(),
                  method["permutation_p_one_sided"].get<double>());
    }
}

// A current-status sample of nine whose LR, FS and SZZ saddlepoint values fail (above 1): every
// output shows the exact mid-p in their place and says so; with an exact limit below its
// C(9, 1) = 9 assignments it shows no value (NaN in the CSV, null in the JSON) and the report
// says why. Never a value outside [0, 1].
TEST(Files, FailedApproximationTakesTheExactLawInEveryOutput) {
    const IntervalSample sample = generate_sample(SampleKind::CURRENT_STATUS, 9, 1, 3);
    const std::string table = table_text(sample, "a", "b");
    for (const std::string limit : {"10000000", "8"}) {
        SCOPED_TRACE("--exact-limit " + limit);
        const StudyFiles files = run_on_study(table, {"--exact-limit", limit});
        ASSERT_EQ(files.run.status, 0) << files.run.err;
        const bool within = limit != "8";
        const auto rows = csv_records(files.csv);
        const Json json = Json::parse(files.json);
        int failed = 0;
        for (std::size_t m = 0; m < rows.size(); ++m) {
            const auto& row = rows[m];
            const Json& method = json["methods"][m];
            for (const char* column : {"skovgaard_one_sided", "skovgaard_two_sided", "p_value"}) {
                const std::string field = row.at(column);
                if (field.empty() || field == "NaN") continue;
                EXPECT_GE(number_of(field), 0.0) << column;
                EXPECT_LE(number_of(field), 1.0) << column;
            }
            if (row.at("method") != "LR" && row.at("method") != "FS" && row.at("method") != "SZZ") {
                continue;
            }
            ++failed;
            SCOPED_TRACE(row.at("method"));
            if (within) {
                EXPECT_EQ(row.at("p_source"), "exact");
                EXPECT_EQ(method["p_source"], "exact");
                EXPECT_GT(number_of(row.at("p_value")), 0.0);
                EXPECT_NE(files.run.out.find("(" + row.at("method") +
                                             ": Skovgaard's formula gives no probability"),
                          std::string::npos);
            } else {
                EXPECT_EQ(row.at("p_source"), "");
                EXPECT_EQ(row.at("p_value"), "NaN");
                EXPECT_TRUE(method["p_value"].is_null());
                EXPECT_TRUE(method["p_source"].is_null());
                EXPECT_NE(files.run.out.find("(" + row.at("method") + ": no p-value: "),
                          std::string::npos);
                EXPECT_NE(method["p_note"].get<std::string>().find("exact limit of 8"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(failed, 3);
    }
}

// --no-estimate leaves the time ratio out of the CSV columns, the JSON methods and the report;
// --level sets the level of every interval, which then names it in the report.
TEST(Files, TimeRatioLeftOutOrAtAnotherLevel) {
    const std::string table = read_bytes(std::string(ICSADDLE_SOURCE_DIR) + "/examples/study.csv");
    const StudyFiles none = run_on_study(table, {"--no-estimate"});
    ASSERT_EQ(none.run.status, 0) << none.run.err;
    const auto last_plain = std::find(CSV_COLUMNS.begin(), CSV_COLUMNS.end(), "first_group");
    const std::vector<std::string> plain(CSV_COLUMNS.begin(), last_plain + 1);
    EXPECT_EQ(parse_csv(none.csv)[0], plain);
    const Json none_document = Json::parse(none.json);
    for (const Json& method : none_document["methods"]) {
        EXPECT_TRUE(method["time_ratio"].is_null());
    }
    EXPECT_EQ(none.run.out.find("time ratio"), std::string::npos);

    const StudyFiles ninety = run_on_study(table, {"--level", "0.9"});
    ASSERT_EQ(ninety.run.status, 0) << ninety.run.err;
    const Json ninety_document = Json::parse(ninety.json);
    for (const Json& method : ninety_document["methods"]) {
        EXPECT_EQ(method["time_ratio"]["level"], 0.9);
    }
    EXPECT_NE(ninety.run.out.find("its 90% interval holds\n          every theta whose "
                                  "two-sided p-value is at least 0.1"),
              std::string::npos)
        << ninety.run.out;
}

// The subjects of one group of examples/study.csv as (left, right) pairs.
struct Interval {
    double left;
    double right;
};

// log P(L < X <= R) summed over the subjects, for a curve of support intervals [q, p] with
// masses: a subject holds the intervals inside its own (an exact time t the interval [t, t]).
double log_likelihood(const std::vector<Interval>& subjects,
                      const std::vector<std::vector<std::string>>& curve_rows) {
    double sum = 0.0;
    for (const Interval& s : subjects) {
        double p = 0.0;
        for (const std::vector<std::string>& row : curve_rows) {
            const double q = number_of(row[1]);
            const double r = number_of(row[2]);
            if (q >= s.left && r <= s.right) p += number_of(row[3]);
        }
        sum += std::log(p);
    }
    return sum;
}

TEST(Files, CurvesOfThePooledFitAndOfEachGroup) {
    const std::string table = read_bytes(std::string(ICSADDLE_SOURCE_DIR) + "/examples/study.csv");
    const StudyFiles files = run_on_study(table, {});
    ASSERT_EQ(files.run.status, 0) << files.run.err;
    const std::vector<std::vector<std::string>> rows = parse_csv(files.curve);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"curve", "left", "right", "mass", "survival_after"}));
    std::map<std::string, std::vector<std::vector<std::string>>> curves;
    std::vector<std::string> order;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (curves.count(rows[r][0]) == 0) order.push_back(rows[r][0]);
        curves[rows[r][0]].push_back(rows[r]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"pooled", "control", "treated"}));
    for (const auto& [name, curve] : curves) {
        SCOPED_TRACE(name);
        double total = 0.0;
        for (const auto& row : curve) total += number_of(row[3]);
        EXPECT_NEAR(total, 1.0, 1e-5);
        EXPECT_EQ(curve.back()[4], "0");
        for (std::size_t j = 1; j < curve.size(); ++j) {
            EXPECT_LE(number_of(curve[j][4]), number_of(curve[j - 1][4]));
            EXPECT_GE(number_of(curve[j][1]), number_of(curve[j - 1][1]));
        }
    }
    // The pooled rows are the JSON's fit.
    const Json support = Json::parse(files.json)["fit"]["support"];
    ASSERT_EQ(support.size(), curves["pooled"].size());
    for (std::size_t j = 0; j < support.size(); ++j) {
        EXPECT_EQ(number_of(curves["pooled"][j][1]), support[j]["left"].get<double>());
        EXPECT_EQ(number_of(curves["pooled"][j][3]), support[j]["mass"].get<double>());
    }
    // Each group's median in the JSON is where its curve's survival falls across one half: the
    // first row whose survival after is below 0.5 (none is exactly 0.5 here).
    const Json groups = Json::parse(files.json)["groups"];
    for (const Json& group : groups) {
        const std::string label = group["label"];
        SCOPED_TRACE(label);
        const auto& curve = curves[label];
        std::size_t j = 0;
        while (j < curve.size() && number_of(curve[j][4]) >= 0.5) ++j;
        ASSERT_LT(j, curve.size());
        EXPECT_EQ(group["median"]["low"].get<double>(), number_of(curve[j][1]));
        EXPECT_EQ(group["median"]["high"].get<double>(), number_of(curve[j][2]));
    }
    // Each group's own NPMLE gives its subjects a likelihood at least that of the pooled fit.
    TableSample sample;
    ASSERT_EQ(read_table_text(table, "study.csv", TableOptions(), &sample).status, TableStatus::OK);
    for (int g = 0; g < 2; ++g) {
        std::vector<Interval> subjects;
        for (std::size_t i = 0; i < sample.sample.left.size(); ++i) {
            if (sample.sample.first[i] == (g == sample.first_group ? 1 : 0)) {
                subjects.push_back({sample.sample.left[i], sample.sample.right[i]});
            }
        }
        const std::string label = sample.labels[g];
        SCOPED_TRACE(label);
        EXPECT_GE(log_likelihood(subjects, curves[label]) + 1e-9,
                  log_likelihood(subjects, curves["pooled"]));
        EXPECT_TRUE(std::isfinite(log_likelihood(subjects, curves[label])));
    }
}

// From GROUP_FITS_ASKED_FROM_SUBJECTS subjects on, the groups' own fits run only when asked:
// by --group-fits, or by --curve or --plot, which show them. Every subject of group "a" lies in
// (1, 2] and of "b" in (3, 4], so each group's own NPMLE puts all its mass on that interval and
// its median is the interval; unfitted, the report says so and the JSON has null medians and
// group_fits false.
TEST(Files, GroupFitsFromTheLimitOnOnlyWhenAsked) {
    auto table_of = [](int n) {
        std::string text = "left,right,group\n";
        for (int i = 0; i < n; ++i) text += i % 2 == 0 ? "1,2,a\n" : "3,4,b\n";
        return text;
    };
    struct Case {
        int n;
        std::vector<std::string> extra;
        bool fitted;
    };
    const Case cases[] = {{GROUP_FITS_ASKED_FROM_SUBJECTS - 1, {}, true},
                          {GROUP_FITS_ASKED_FROM_SUBJECTS, {}, false},
                          {GROUP_FITS_ASKED_FROM_SUBJECTS, {"--group-fits"}, true},
                          {GROUP_FITS_ASKED_FROM_SUBJECTS, {"--curve", "curves.csv"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + (c.extra.empty() ? "" : " " + c.extra[0]));
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", table_of(c.n));
        std::vector<std::string> args = {"study.csv", "--json", "study.json", "--methods", "LR"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = run_program(dir, ICSADDLE_BINARY, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Json document = Json::parse(read_bytes(dir.work() / "study.json"));
        EXPECT_EQ(document["group_fits"], c.fitted);
        const Json& groups = document["groups"];
        ASSERT_EQ(groups.size(), 2u);
        if (c.fitted) {
            EXPECT_EQ(groups[0]["median"], (Json{{"low", 1.0}, {"high", 2.0}}));
            EXPECT_EQ(groups[1]["median"], (Json{{"low", 3.0}, {"high", 4.0}}));
            EXPECT_NE(run.out.find("1 to 2"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("not fitted"), std::string::npos) << run.out;
        } else {
            EXPECT_TRUE(groups[0]["median"].is_null());
            EXPECT_TRUE(groups[1]["median"].is_null());
            EXPECT_NE(run.out.find("not fitted"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("only with --group-fits"), std::string::npos) << run.out;
        }
    }
}

// Labels with a comma and a quote are quoted in the curve file and read back whole.
TEST(Files, LabelsQuotedInTheCurveFile) {
    const std::string table =
        "left,right,group\n"
        ",2,\"arm, \"\"A\"\"\"\n1,3,\"arm, \"\"A\"\"\"\n2,NA,\"arm, \"\"A\"\"\"\n"
        "1,2, B \n2,4, B \n3,Inf, B \n";
    const StudyFiles files = run_on_study(table, {"--methods", "LR"});
    ASSERT_EQ(files.run.status, 0) << files.run.err;
    std::vector<std::string> names;
    for (const auto& row : parse_csv(files.curve)) {
        if (names.empty() || names.back() != row[0]) names.push_back(row[0]);
    }
    // Labels in byte order, blanks around an unquoted field dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"curve", "pooled", "B", "arm, \"A\""}));
    const auto methods = parse_csv(files.csv);
    ASSERT_EQ(methods.size(), 2u);
    // The later group by LR is one of the labels, read back whole from the method CSV.
    const std::string later = methods[1][13];
    EXPECT_EQ(methods[0][13], "later_group");
    EXPECT_TRUE(later == "B" || later == "arm, \"A\"") << later;
}

}  // namespace

}  // namespace icsaddle

// The one- and two-sided values of the table mode against a brute force over every subset of
// n1 subjects on small samples: the exact permutation p and mid-p, the mid-p of a statistic on
// a bound, and the approximations, which must stay near the exact values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reference/permutation_reference.h"
#include "reference/sample_generators.h"
#include "tablemode/steps.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

using namespace tablemode_test;

// The exact values of one method by enumeration of all C(n, n1) subsets. Two-sided: the sums
// at least as far from the mean E as S (the tail beyond S plus the tail beyond its mirror image
// 2E - S); the mid-p values count the sums exactly as far half.
struct Enumerated {
    double p_one_sided = 0.0;
    double mid_p_one_sided = 0.0;
    double p_two_sided = 0.0;
    double mid_p_two_sided = 0.0;
};

Enumerated enumerate(const std::vector<double>& scores, int n1, double statistic) {
    const int n = static_cast<int>(scores.size());
    double total_score = 0.0;
    double scale = 0.0;
    for (double a : scores) {
        total_score += a;
        scale += std::fabs(a);
    }
    const double mean = static_cast<double>(n1) / n * total_score;
    // Sums this close are the same sum in different rounding.
    const double tolerance = 1e-9 * (scale + 1.0);
    const SubsetCounts c = every_subset_counts(scores, n1, statistic, mean, tolerance);
    const double beyond = statistic > 0.0 ? c.above : c.below;
    Enumerated e;
    e.p_one_sided = (beyond + c.tied) / c.total;
    e.mid_p_one_sided = (beyond + 0.5 * c.tied) / c.total;
    e.p_two_sided = (c.farther + c.as_far) / c.total;
    e.mid_p_two_sided = (c.farther + 0.5 * c.as_far) / c.total;
    return e;
}

// The table mode's method CSV with exact permutation values for the sample.
std::vector<std::map<std::string, std::string>> table_mode_rows(const IntervalSample& sample) {
    ScratchDir dir;
    const std::string table = (dir.work() / "study.csv").string();
    const std::string csv = (dir.work() / "methods.csv").string();
    write_bytes(table, table_text(sample, "a", "b"));
    const std::vector<std::string> args = {"icsaddle", table,   "--permutation",
                                           "exact",    "--csv", csv};
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ConsoleText console;
    EXPECT_EQ(run_table_mode(static_cast<int>(argv.size()), argv.data(), &console), 0)
        << console.err;
    return csv_records(read_bytes(csv));
}

void expect_enumeration(const IntervalSample& sample) {
    AnalysisResult result;
    ASSERT_EQ(analyse(classic_sample(sample), AnalysisOptions(), &result), AnalysisStatus::OK);
    const auto rows = table_mode_rows(sample);
    ASSERT_EQ(rows.size(), result.methods.size());
    for (std::size_t m = 0; m < rows.size(); ++m) {
        const MethodRecord& record = result.methods[m];
        const std::map<std::string, std::string>& row = rows[m];
        SCOPED_TRACE(record.state.code);
        const Enumerated e = enumerate(record.state.scores, sample.n1, record.state.statistic);
        const double exact_tolerance = 1e-12;
        EXPECT_NEAR(number_of(row.at("permutation_p_one_sided")), e.p_one_sided, exact_tolerance);
        EXPECT_NEAR(number_of(row.at("permutation_mid_p_one_sided")), e.mid_p_one_sided,
                    exact_tolerance);
        EXPECT_NEAR(number_of(row.at("permutation_p_two_sided")), e.p_two_sided, exact_tolerance);
        EXPECT_NEAR(number_of(row.at("permutation_mid_p_two_sided")), e.mid_p_two_sided,
                    exact_tolerance);
        if (!row.at("bound").empty()) {
            // Only the assignments that reach the bound are at least as extreme on its side; on
            // the other side those beyond the mirror image 2E - S (none beyond the other end,
            // and counted exactly inside the support of a sample this small).
            EXPECT_NEAR(number_of(row.at("mid_p_one_sided")), e.mid_p_one_sided, exact_tolerance);
            EXPECT_NEAR(number_of(row.at("mid_p_two_sided")), e.mid_p_two_sided, exact_tolerance);
            continue;
        }
        if (!std::isfinite(number_of(row.at("z")))) continue;
        // The normal value: 2 Q(|z|), the one-sided Q(|z|) doubled.
        const double z = number_of(row.at("z"));
        EXPECT_NEAR(number_of(row.at("normal_two_sided")), std::erfc(std::fabs(z) / std::sqrt(2.0)),
                    1e-15);
        EXPECT_NEAR(number_of(row.at("normal_two_sided")),
                    2.0 * number_of(row.at("normal_one_sided")), 1e-15);
        // The saddlepoint value follows the exact two-sided mid-p (within 0.89 to 1.15 of it on
        // these samples): both tails are in it, once each (one alone would be about half).
        const double skovgaard = number_of(row.at("skovgaard_two_sided"));
        if (e.p_two_sided < 0.5) {
            EXPECT_GT(skovgaard, 0.75 * e.mid_p_two_sided);
            EXPECT_LT(skovgaard, 1.33 * e.mid_p_two_sided);
        }
    }
}

TEST(TwoSided, AgainstEnumerationOfEverySubset) {
    struct Case {
        SampleKind kind;
        int n;
        int n1;
    };
    const Case cases[] = {
        {SampleKind::INSPECTION_TIMES, 12, 6}, {SampleKind::INSPECTION_TIMES, 16, 8},
        {SampleKind::VISIT_MONTHS, 14, 5},     {SampleKind::CURRENT_STATUS, 15, 7},
        {SampleKind::EXACT_TIMES, 16, 9},      {SampleKind::EXACT_TIMES, 11, 3},
    };
    std::uint64_t seed = 7;
    for (const Case& c : cases) {
        const IntervalSample sample = generate_sample(c.kind, c.n, c.n1, seed++);
        SCOPED_TRACE(std::string(sample_kind_name(c.kind)) + " n = " + std::to_string(c.n));
        expect_enumeration(sample);
    }
}

// Every first-group subject after every other one: the statistic is on a bound of its support,
// and a single assignment reaches it.
TEST(TwoSided, StatisticOnItsBound) {
    IntervalSample sample;
    sample.n = 10;
    sample.n1 = 4;
    for (int i = 0; i < sample.n; ++i) {
        const bool first = i >= 6;
        sample.left.push_back(1.0 + 2.0 * i);
        sample.right.push_back(2.0 + 2.0 * i);
        sample.group.push_back(first ? FIRST_GROUP : SECOND_GROUP);
    }
    const auto rows = table_mode_rows(sample);
    ASSERT_EQ(rows.size(), 7u);
    int on_bound = 0;
    for (const auto& row : rows) on_bound += !row.at("bound").empty();
    EXPECT_GT(on_bound, 0);
    // 0.5 / C(10, 4) = 1 / 420 at the end; the two-sided mid-p adds the tail beyond the mirror
    // image, which expect_enumeration holds to the brute force.
    for (const auto& row : rows) {
        if (row.at("bound").empty()) continue;
        EXPECT_NEAR(number_of(row.at("mid_p_one_sided")), 1.0 / 420.0, 1e-15);
        EXPECT_GE(number_of(row.at("mid_p_two_sided")), 1.0 / 420.0);
    }
    expect_enumeration(sample);
}

}  // namespace

}  // namespace icsaddle

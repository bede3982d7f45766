// The stratified two-group test: one stratum is the plain test bit for bit, strata of one group
// drop out, the permutation p-values against a brute-force enumeration of every within-strata
// assignment, the saddlepoint against the exact mid-p, the ends of the support, and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Two strata (sites) of 9 and 8 subjects in visit months, every kind of interval, the groups
// mixed within each; unsorted, with ties.
struct Stratified {
    Sample sample;
    std::vector<int> stratum;
};

Stratified two_sites() {
    Stratified s;
    s.sample.left = {0, 2, 3, 1, 4, 6, 0, 5, 7, 2, 8, 9, 1, 3, 0, 4, 6};
    s.sample.right = {3, 5, 3, 4, INF, 9, 6, 8, INF, 7, INF, 12, 4, 6, 2, 9, INF};
    s.sample.first = {1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1};
    s.stratum = {0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0};
    return s;
}

Sample rows_of(const Stratified& s, int h) {
    Sample part;
    for (std::size_t i = 0; i < s.stratum.size(); ++i) {
        if (s.stratum[i] != h) continue;
        part.left.push_back(s.sample.left[i]);
        part.right.push_back(s.sample.right[i]);
        part.first.push_back(s.sample.first[i]);
    }
    return part;
}

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

void expect_same_record(const MethodRecord& a, const MethodRecord& b) {
    SCOPED_TRACE(a.state.code);
    EXPECT_TRUE(same(a.state.statistic, b.state.statistic));
    EXPECT_TRUE(same(a.state.variance, b.state.variance));
    EXPECT_TRUE(same(a.state.scaled_statistic, b.state.scaled_statistic));
    EXPECT_TRUE(same(a.mean, b.mean));
    EXPECT_EQ(a.ending, b.ending);
    EXPECT_TRUE(same(a.skovgaard_one_sided, b.skovgaard_one_sided));
    EXPECT_TRUE(same(a.skovgaard_two_sided, b.skovgaard_two_sided));
    EXPECT_TRUE(same(a.normal_one_sided, b.normal_one_sided));
    EXPECT_TRUE(same(a.normal_two_sided, b.normal_two_sided));
    EXPECT_TRUE(same(a.mid_p_one_sided, b.mid_p_one_sided));
    EXPECT_TRUE(same(a.permutation_p_two_sided, b.permutation_p_two_sided));
    EXPECT_TRUE(same(a.permutation_mid_p_one_sided, b.permutation_mid_p_one_sided));
}

TEST(Strata, OneStratumIsThePlainTestBitForBit) {
    // Every subject in one stratum; then a second stratum whose subjects are all of one group,
    // which contributes nothing: both equal the plain test of the rows that remain.
    const Stratified s = two_sites();
    AnalysisOptions options;
    options.methods = {1, 2, 3, 4, 5, 6, 7, METHOD_FH};
    options.weights = {{1.0, 1.0}};
    options.permutation = PermutationMode::EXACT;
    AnalysisResult plain;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, options, &plain));
    AnalysisOptions one = options;
    one.design.stratum.assign(s.sample.left.size(), 0);
    AnalysisResult stratified;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, one, &stratified));
    ASSERT_EQ(plain.methods.size(), stratified.methods.size());
    for (std::size_t m = 0; m < plain.methods.size(); ++m) {
        expect_same_record(plain.methods[m], stratified.methods[m]);
        EXPECT_EQ(plain.methods[m].state.scores, stratified.methods[m].state.scores);
    }

    // Stratum 1 plus a stratum 2 of first-group subjects only.
    Sample extended = rows_of(s, 0);
    std::vector<int> stratum(extended.left.size(), 0);
    for (double t : {2.0, 5.0, 7.5}) {
        extended.left.push_back(t);
        extended.right.push_back(t + 1.5);
        extended.first.push_back(1);
        stratum.push_back(1);
    }
    AnalysisResult first_only;
    ASSERT_EQ(AnalysisStatus::OK, analyse(rows_of(s, 0), options, &first_only));
    AnalysisOptions two = options;
    two.design.stratum = stratum;
    AnalysisResult with_empty;
    ASSERT_EQ(AnalysisStatus::OK, analyse(extended, two, &with_empty));
    ASSERT_EQ(2u, with_empty.strata.size());
    EXPECT_TRUE(with_empty.strata[0].used);
    EXPECT_FALSE(with_empty.strata[1].used);
    for (std::size_t m = 0; m < first_only.methods.size(); ++m) {
        expect_same_record(first_only.methods[m], with_empty.methods[m]);
        EXPECT_EQ(0.0, with_empty.methods[m].state.scores.back());
    }
}

// Brute force over every within-strata assignment of the record's own scores: the exact
// one-sided p (the record's tail) and two-sided p (|S' - E| >= |S - E|), ties within 1e-9.
struct Exact {
    double one_sided = 0;
    double two_sided = 0;
    double upper_mid_p = 0;
};

Exact brute_force(const Stratified& s, const MethodRecord& record) {
    std::vector<std::vector<double>> scores(2);
    std::vector<int> n1(2, 0);
    for (std::size_t i = 0; i < s.stratum.size(); ++i) {
        scores[s.stratum[i]].push_back(record.state.scores[i]);
        n1[s.stratum[i]] += s.sample.first[i];
    }
    std::vector<std::vector<double>> sums(2);
    for (int h = 0; h < 2; ++h) {
        const int n = static_cast<int>(scores[h].size());
        for (unsigned mask = 0; mask < (1u << n); ++mask) {
            if (__builtin_popcount(mask) != n1[h]) continue;
            double sum = 0;
            for (int j = 0; j < n; ++j) {
                if (mask & (1u << j)) sum += scores[h][j];
            }
            sums[h].push_back(sum);
        }
    }
    const double S = record.state.statistic;
    const double E = record.mean;
    const double tol = 1e-9 * (std::fabs(S) + 1);
    double one = 0, two = 0, upper = 0, total = 0;
    for (double a : sums[0]) {
        for (double b : sums[1]) {
            const double x = a + b;
            total += 1;
            const bool beyond = record.upper_tail ? x >= S - tol : x <= S + tol;
            one += beyond;
            two += std::fabs(x - E) >= std::fabs(S - E) - tol;
            upper += x > S + tol ? 1.0 : (x >= S - tol ? 0.5 : 0.0);
        }
    }
    return {one / total, two / total, upper / total};
}

TEST(Strata, PermutationValuesAreThoseOfEveryWithinStrataAssignment) {
    const Stratified s = two_sites();
    AnalysisOptions options;
    options.design.stratum = s.stratum;
    options.permutation = PermutationMode::EXACT;
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, options, &result));
    ASSERT_EQ(2u, result.strata.size());
    EXPECT_EQ(9, result.strata[0].n);
    EXPECT_EQ(8, result.strata[1].n);
    for (const MethodRecord& record : result.methods) {
        SCOPED_TRACE(record.state.code);
        if (record.on_bound) continue;
        const Exact exact = brute_force(s, record);
        EXPECT_NEAR(exact.one_sided, record.permutation_p_one_sided, 1e-12);
        EXPECT_NEAR(exact.two_sided, record.permutation_p_two_sided, 1e-12);
        // The saddlepoint against the exact mid-p of the same tail: within a third of the
        // value on these small strata (a lattice of 126 x 70 assignments).
        const double mid = record.upper_tail ? exact.upper_mid_p : 1.0 - exact.upper_mid_p;
        EXPECT_NEAR(mid, record.skovgaard_one_sided, 0.34 * mid);
    }

    // Monte Carlo draws within strata estimate the same values.
    options.permutation = PermutationMode::MONTE_CARLO;
    options.samples = 200000;
    AnalysisResult drawn;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, options, &drawn));
    for (std::size_t m = 0; m < drawn.methods.size(); ++m) {
        const MethodRecord& record = drawn.methods[m];
        if (record.on_bound) continue;
        const double p = result.methods[m].permutation_p_one_sided;
        EXPECT_NEAR(p, record.permutation_p_one_sided, 5 * std::sqrt(p * (1 - p) / 200000) + 1e-9)
            << record.state.code;
    }
}

TEST(Strata, MomentsAndStatisticAreSumsOverTheStrata) {
    const Stratified s = two_sites();
    AnalysisOptions options;
    options.design.stratum = s.stratum;
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, options, &result));
    AnalysisResult part[2];
    for (int h = 0; h < 2; ++h) {
        ASSERT_EQ(AnalysisStatus::OK, analyse(rows_of(s, h), AnalysisOptions(), &part[h]));
    }
    for (std::size_t m = 0; m < result.methods.size(); ++m) {
        const MethodRecord& record = result.methods[m];
        SCOPED_TRACE(record.state.code);
        EXPECT_EQ(part[0].methods[m].state.statistic + part[1].methods[m].state.statistic,
                  record.state.statistic);
        EXPECT_EQ(part[0].methods[m].state.variance + part[1].methods[m].state.variance,
                  record.state.variance);
        EXPECT_EQ(part[0].methods[m].mean + part[1].methods[m].mean, record.mean);
        if (!record.on_bound) {
            EXPECT_GE(record.skovgaard_two_sided, record.skovgaard_one_sided);
            EXPECT_LE(record.skovgaard_two_sided, 1.0);
        }
    }
}

TEST(Strata, EveryStratumOnItsEndGivesTheProductOfTheirFractions) {
    // In each stratum the first group's intervals all lie before the other group's: every
    // method's statistic is on the upper end in both strata. Stratum 1: 2 of 5 first, stratum
    // 2: 1 of 4 (no ties at the ends), so the mid-p is 1/2 * 1/C(5,2) * 1/C(4,1) = 1/80.
    Sample sample;
    sample.left = {1, 2, 6, 7, 8, 1, 5, 6, 7};
    sample.right = {2, 3, 7, 8, 9, 2, 6, 7, 8};
    sample.first = {1, 1, 0, 0, 0, 1, 0, 0, 0};
    AnalysisOptions options;
    options.design.stratum = {0, 0, 0, 0, 0, 1, 1, 1, 1};
    options.methods = {METHOD_GM, METHOD_SGL};
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &result));
    for (const MethodRecord& record : result.methods) {
        EXPECT_EQ(BlockEnding::UPPER_BOUND, record.ending) << record.state.code;
        EXPECT_DOUBLE_EQ(1.0 / 80.0, record.mid_p_one_sided);
        EXPECT_DOUBLE_EQ(40.0, record.total_assignments);
        EXPECT_NEAR(std::log10(1.0 / 80.0), record.log10_mid_p_one_sided, 1e-13);
    }
}

TEST(Strata, AStratumOfTiedScoresIsOnBothEnds) {
    // The third stratum's subjects share one interval: its scores tie, its support is one point
    // and it is on both ends; with the other two on their upper ends the statistic is on the
    // upper end of the whole support (and no saddlepoint is tried there).
    Sample sample;
    sample.left = {1, 2, 6, 7, 8, 1, 5, 6, 7, 3, 3, 3};
    sample.right = {2, 3, 7, 8, 9, 2, 6, 7, 8, 4, 4, 4};
    sample.first = {1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    AnalysisOptions options;
    options.design.stratum = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
    options.methods = {METHOD_GM, METHOD_LR};
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &result));
    for (const MethodRecord& record : result.methods) {
        EXPECT_EQ(BlockEnding::UPPER_BOUND, record.ending) << record.state.code;
        EXPECT_DOUBLE_EQ(1.0 / 80.0, record.mid_p_one_sided) << record.state.code;
    }
}

// Every stratum's scores tie: every assignment gives the same statistic, as far from the mean as
// S, so the two-sided mid-p is 1/2, as the plain test and the exact permutation count give it
// (it was the sum of two halves, 1).
TEST(Strata, TiedScoresInEveryStratumGiveTheTwoSidedMidPOfOneHalf) {
    Sample sample;
    sample.left = {0, 0, 0, 0, 2, 2, 2, 2, 2};
    sample.right = {1, 1, 1, 1, 3, 3, 3, 3, 3};
    sample.first = {1, 0, 1, 0, 1, 1, 0, 0, 0};
    AnalysisOptions options;
    options.design.stratum = {0, 0, 0, 0, 1, 1, 1, 1, 1};
    options.methods = {METHOD_GM, METHOD_PPL};
    options.permutation = PermutationMode::EXACT;
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &result)) << result.message;
    for (const MethodRecord& record : result.methods) {
        SCOPED_TRACE(record.state.code);
        EXPECT_TRUE(record.at_bound);
        EXPECT_EQ(0.5, record.mid_p_one_sided);
        EXPECT_EQ(0.5, record.permutation_mid_p_two_sided);
        EXPECT_EQ(0.5, record.mid_p_two_sided);
    }
}

TEST(Strata, Faults) {
    const Stratified s = two_sites();
    struct Case {
        const char* what;
        std::vector<int> stratum;
        Engine engine;
        const char* message_part;
    };
    std::vector<int> by_group(s.stratum.size());
    for (std::size_t i = 0; i < by_group.size(); ++i) by_group[i] = s.sample.first[i];
    std::vector<int> negative = s.stratum;
    negative[4] = -1;
    const std::vector<Case> cases = {
        {"a stratum per group", by_group, Engine::AUTO, "no stratum holds subjects of both"},
        {"a negative stratum", negative, Engine::AUTO, "subject 5: stratum -1"},
        {"too few strata", {0, 1}, Engine::AUTO, "strata are given for 2 subjects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisOptions options;
        options.design.stratum = c.stratum;
        options.engine = c.engine;
        AnalysisResult result;
        EXPECT_EQ(AnalysisStatus::INVALID_SAMPLE, analyse(s.sample, options, &result));
        EXPECT_NE(std::string::npos, result.message.find(c.message_part)) << result.message;
    }
    // The classic engine's capacity per stratum.
    Sample big;
    for (int i = 0; i < CLASSIC_STRATUM_LIMIT + 1; ++i) {
        big.left.push_back(1 + i % 7);
        big.right.push_back(3 + i % 7);
        big.first.push_back(i % 2);
    }
    AnalysisOptions classic;
    classic.engine = Engine::CLASSIC;
    classic.design.stratum.assign(big.left.size(), 0);
    AnalysisResult result;
    EXPECT_EQ(AnalysisStatus::INVALID_SAMPLE, analyse(big, classic, &result));
    EXPECT_NE(std::string::npos, result.message.find("stratum 1 has 1001 subjects; the classic"))
        << result.message;
}

}  // namespace
}  // namespace icsaddle

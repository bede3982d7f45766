// The stratified two-group test: one stratum is the plain test bit for bit, strata of one group
// drop out, the permutation p-values against a brute-force enumeration of every within-strata
// assignment, the saddlepoint against the exact mid-p, the ends of the support, and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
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
    int by_law = 0;
    for (const MethodRecord& record : result.methods) {
        SCOPED_TRACE(record.state.code);
        if (record.on_bound) continue;
        const Exact exact = brute_force(s, record);
        EXPECT_TRUE(record.permutation_exact);
        EXPECT_NEAR(exact.one_sided, record.permutation_p_one_sided, 1e-12);
        EXPECT_NEAR(exact.two_sided, record.permutation_p_two_sided, 1e-12);
        if (record.permutation_engine == PermutationEngine::LAW) {
            // The convolved laws count every combination: the same fractions to the bit.
            ++by_law;
            EXPECT_EQ(exact.one_sided, record.permutation_p_one_sided);
            EXPECT_EQ(exact.two_sided, record.permutation_p_two_sided);
        } else {
            EXPECT_EQ(PermutationEngine::ENUMERATION, record.permutation_engine);
        }
        // The saddlepoint against the exact mid-p of the same tail: within a third of the
        // value on these small strata (a lattice of 126 x 70 assignments).
        const double mid = record.upper_tail ? exact.upper_mid_p : 1.0 - exact.upper_mid_p;
        EXPECT_NEAR(mid, record.skovgaard_one_sided, 0.34 * mid);
    }

    // GM's integers and the rank-like SGL scores lie on a lattice common to both strata.
    EXPECT_GE(by_law, 2);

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

// Three strata of 40, 36 and 44 subjects seen at whole visit months: about 10^33 combined
// assignments, far beyond any enumeration. GM's integers take the exact law of the strata
// (--permutation exact and auto alike), LR's real-valued scores a bracket narrow enough for auto
// to keep (each stratum's recursion started from the law of those before it; the convolution of
// finished laws had reached only 1e-2 of p); each against 400000 draws within strata by a
// generator of this test's own.
Stratified visit_strata(const std::vector<int>& sizes = {40, 36, 44}) {
    Stratified s;
    std::mt19937_64 rng(2718);
    for (int h = 0; h < static_cast<int>(sizes.size()); ++h) {
        for (int i = 0; i < sizes[h]; ++i) {
            const bool first = std::uniform_real_distribution<double>(0, 1)(rng) < 0.5;
            const double u = std::uniform_real_distribution<double>(0, 1)(rng);
            const double t = 20.0 * std::pow(-std::log(1.0 - u), 1.0 / 1.3) * (first ? 0.8 : 1.0);
            const int every = 1 + static_cast<int>(rng() % 6);
            const double left = std::floor(t / every) * every;
            s.sample.left.push_back(left);
            s.sample.right.push_back(left + every < 60 ? left + every : INF);
            s.sample.first.push_back(first ? 1 : 0);
            s.stratum.push_back(h);
        }
    }
    return s;
}

TEST(Strata, LargeStrataTakeTheExactLawOrABracketAgainstIndependentDraws) {
    const Stratified s = visit_strata();
    AnalysisOptions options;
    options.design.stratum = s.stratum;
    options.methods = {METHOD_GM};
    AnalysisResult exact;
    AnalysisResult automatic;
    options.permutation = PermutationMode::EXACT;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, options, &exact)) << exact.message;
    options.methods = {METHOD_GM, METHOD_LR};
    options.permutation = PermutationMode::AUTO;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, options, &automatic)) << automatic.message;

    // Independent draws: each stratum's first-group count kept, its members drawn anew.
    const int draws = 400000;
    std::vector<std::vector<std::size_t>> members(3);
    std::vector<int> n1(3, 0);
    for (std::size_t i = 0; i < s.stratum.size(); ++i) {
        members[s.stratum[i]].push_back(i);
        n1[s.stratum[i]] += s.sample.first[i];
    }
    std::mt19937_64 rng(31415);
    const std::size_t methods = automatic.methods.size();
    std::vector<double> one(methods, 0.0);
    std::vector<double> two(methods, 0.0);
    for (int d = 0; d < draws; ++d) {
        std::vector<double> sum(methods, 0.0);
        for (int h = 0; h < 3; ++h) {
            std::vector<std::size_t>& m = members[h];
            for (int j = 0; j < n1[h]; ++j) {
                std::swap(m[j], m[j + rng() % (m.size() - j)]);
                for (std::size_t k = 0; k < methods; ++k) {
                    sum[k] += automatic.methods[k].state.scores[m[j]];
                }
            }
        }
        for (std::size_t k = 0; k < methods; ++k) {
            const MethodRecord& r = automatic.methods[k];
            const double S = r.state.statistic;
            const double tol = 1e-9 * (std::fabs(S) + 1);
            one[k] += (r.upper_tail ? sum[k] >= S - tol : sum[k] <= S + tol) ? 1 : 0;
            two[k] += std::fabs(sum[k] - r.mean) >= std::fabs(S - r.mean) - tol ? 1 : 0;
        }
    }
    for (std::size_t k = 0; k < methods; ++k) {
        const MethodRecord& r = k == 0 ? exact.methods[0] : automatic.methods[k];
        SCOPED_TRACE(r.state.code);
        const double p1 = one[k] / draws;
        const double p2 = two[k] / draws;
        const double se1 = std::sqrt(p1 * (1 - p1) / draws);
        const double se2 = std::sqrt(p2 * (1 - p2) / draws);
        if (k == 0) {  // GM
            EXPECT_EQ(PermutationEngine::LAW, r.permutation_engine);
            EXPECT_TRUE(r.permutation_exact);
            EXPECT_EQ(r.permutation_p_one_sided, automatic.methods[k].permutation_p_one_sided);
            EXPECT_EQ(r.permutation_p_two_sided, automatic.methods[k].permutation_p_two_sided);
            EXPECT_NEAR(p1, r.permutation_p_one_sided, 4.5 * se1);
            EXPECT_NEAR(p2, r.permutation_p_two_sided, 4.5 * se2);
        } else {
            // Beyond the exact limit: a rigorous bracket, never called exact, within auto's
            // width.
            EXPECT_EQ(PermutationEngine::BRACKET, r.permutation_engine);
            EXPECT_FALSE(r.permutation_exact);
            EXPECT_LT(r.permutation_ci_low, r.permutation_ci_high);
            EXPECT_LE(r.permutation_ci_high - r.permutation_ci_low, 1e-3 * r.permutation_ci_high);
            EXPECT_LE(r.permutation_ci_low - 4.5 * se1, p1);
            EXPECT_GE(r.permutation_ci_high + 4.5 * se1, p1);
            EXPECT_LE(r.permutation_two_sided_low - 4.5 * se2, p2);
            EXPECT_GE(r.permutation_two_sided_high + 4.5 * se2, p2);
        }
    }
}

// Two strata of 3000: the GM law of the strata would need about 14 GiB of rows. --permutation
// exact refuses it with its size, as for two groups (it had been drawn by Monte Carlo instead),
// and auto draws.
TEST(Strata, ALawBeyondTheMemoryLimitIsRefusedNotDrawn) {
    const Stratified s = visit_strata({3000, 3000});
    AnalysisOptions options;
    options.design.stratum = s.stratum;
    options.methods = {METHOD_GM};
    options.permutation = PermutationMode::EXACT;
    AnalysisResult exact;
    ASSERT_EQ(AnalysisStatus::PERMUTATION_REFUSED, analyse(s.sample, options, &exact));
    EXPECT_NE(exact.message.find("MiB of memory, more than the limit of 8192 MiB"),
              std::string::npos)
        << exact.message;
    options.permutation = PermutationMode::AUTO;
    options.samples = 2000;
    AnalysisResult automatic;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s.sample, options, &automatic)) << automatic.message;
    EXPECT_EQ(PermutationEngine::MONTE_CARLO, automatic.methods[0].permutation_engine);
}

// Every stratum's first group before the other: the statistic is on the upper end of its
// support. With real-valued scores beyond the exact limit the end's probability is the exact
// product of the strata's 1 / C(n_h, n1_h) (a grid cannot decide the ties of an end), and the
// two-sided bracket holds the value of every combination counted.
TEST(Strata, AStatisticOnAnEndTakesTheEndsProbabilityBeyondTheExactLimit) {
    Sample sample;
    std::vector<int> stratum;
    const int sizes[3][2] = {{9, 4}, {8, 3}, {10, 5}};
    for (int h = 0; h < 3; ++h) {
        for (int i = 0; i < sizes[h][0]; ++i) {
            const bool first = i < sizes[h][1];
            const double left = first ? 1 + 0.37 * i : 5 + 0.71 * i;
            sample.left.push_back(left);
            sample.right.push_back(left + (first ? 0.5 : 1.3));
            sample.first.push_back(first ? 1 : 0);
            stratum.push_back(h);
        }
    }
    AnalysisOptions options;
    options.design.stratum = stratum;
    options.methods = {METHOD_LR, METHOD_PPL};
    options.permutation = PermutationMode::EXACT;
    AnalysisResult counted;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &counted)) << counted.message;
    options.exact_limit = 100;
    AnalysisResult beyond;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &beyond)) << beyond.message;
    const double end = 1.0 / (126.0 * 56.0 * 252.0);
    for (std::size_t m = 0; m < beyond.methods.size(); ++m) {
        const MethodRecord& all = counted.methods[m];
        const MethodRecord& r = beyond.methods[m];
        SCOPED_TRACE(r.state.code);
        ASSERT_TRUE(r.at_bound);
        EXPECT_EQ(PermutationEngine::ENUMERATION, all.permutation_engine);
        EXPECT_EQ(PermutationEngine::END_COUNT, r.permutation_engine);
        EXPECT_NEAR(end, all.permutation_p_one_sided, 1e-15 * end);
        EXPECT_NEAR(end, r.permutation_p_one_sided, 1e-15 * end);
        EXPECT_EQ(r.permutation_ci_low, r.permutation_ci_high);
        // The product of the strata's fractions and one count over the total: the same value
        // but for a rounding or two.
        const double slack = 1e-14 * all.permutation_p_two_sided;
        EXPECT_LE(r.permutation_two_sided_low - slack, all.permutation_p_two_sided);
        EXPECT_GE(r.permutation_two_sided_high + slack, all.permutation_p_two_sided);
        EXPECT_LE(r.permutation_two_sided_high - r.permutation_two_sided_low,
                  1e-6 * all.permutation_p_two_sided);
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

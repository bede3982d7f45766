// "GM ", "SGE" and "SGL": rank ranges, cover counts and scores on samples worked by hand,
// the classical rank scores for exact times, time reversal, and the fast forms against the
// direct scans on generated samples.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "reference/direct_scores.h"
#include "scores/sample_fixture.h"
#include "scores/scores.h"

namespace icsaddle {

namespace {

// Sums of a few exact-in-thirds fractions: a handful of roundings of values below 2 in size.
constexpr double FRACTION_TOLERANCE = 4 * DBL_EPSILON;

struct RankCase {
    const char* what;
    std::vector<double> left;
    std::vector<double> right;
    std::vector<int> lo;
    std::vector<int> hi;
    std::vector<int> cover;  // c(1..n)
    std::vector<double> gm;  // final "GM " scores, after the sign reversal
};

// Every row counted by hand from lo = 1 + #{j : R_j <= L_i}, hi = 1 + #{j != i : L_j < R_i},
// earlier = #{j != i : R_j <= L_i}, later = #{j != i : L_j >= R_i}, final "GM " = later - earlier.
const RankCase RANK_CASES[] = {
    {"worked example (0,1), (2,3), (0.5,2.5)",
     {0.0, 2.0, 0.5},
     {1.0, 3.0, 2.5},
     {1, 2, 1},
     {2, 3, 3},
     {2, 3, 2},
     {1, -1, 0}},
    // E < C < A < B < D, each interval starting where the previous one ends: R_j = L_i puts j
    // certainly before i, L_j = R_i does not make j possibly before i. The right-censored D
    // gets hi = n; D starts after all others end (lo = hi = n); E ends first (lo = hi = 1).
    {"touching endpoints",
     {1.0, 2.0, 0.5, 3.0, NO_LOWER_BOUND},
     {2.0, 3.0, 1.0, OPEN_RIGHT, 0.5},
     {3, 4, 2, 5, 1},
     {3, 4, 2, 5, 1},
     {1, 1, 1, 1, 1},
     {0, -2, 2, -4, 4}},
    // Two identical intervals do not count each other; (0.2, 2.7) overlaps every other one.
    {"identical intervals and one overlapping all",
     {1.0, 1.0, 2.5, 0.2},
     {2.0, 2.0, 3.0, 2.7},
     {1, 1, 3, 1},
     {3, 3, 4, 4},
     {3, 3, 4, 2},
     {1, 1, -2, 0}},
    // The point t = 1 (not moved) lies inside (0, 3): its lowest rank is 2 + #{others R_j <= 1}.
    {"single point inside another interval",
     {0.0, 1.0, -1.0},
     {3.0, 1.0, 0.5},
     {1, 3, 1},
     {3, 3, 2},
     {2, 2, 2},
     {0, -1, 1}},
    // Points not moved count themselves as certainly earlier: every range is empty.
    {"distinct single points",
     {1.0, 2.0, 0.5},
     {1.0, 2.0, 0.5},
     {3, 4, 2},
     {2, 3, 1},
     {0, 0, 0},
     {0, -2, 2}},
    {"open ends on both sides",
     {NO_LOWER_BOUND, 0.2, NO_LOWER_BOUND, 0.7},
     {0.5, OPEN_RIGHT, OPEN_RIGHT, 1.4},
     {1, 1, 1, 2},
     {3, 4, 4, 4},
     {3, 4, 4, 3},
     {1, 0, 0, -1}},
};

TEST(SampleRules, RankRangesCoverCountsAndGmScores) {
    for (const RankCase& c : RANK_CASES) {
        const int n = static_cast<int>(c.left.size());
        const IntervalSample sample = make_sample(c.left, c.right, std::vector<double>(n, 0.0));
        std::vector<int> fast(2 * n, 0);
        std::vector<int> direct(2 * n, 0);
        rank_ranges(sample, &fast);
        direct_rank_ranges(sample, &direct);
        std::vector<int> cover;
        cover_counts(n, fast, &cover);
        EXPECT_EQ(c.cover, cover) << c.what;
        MethodState state;
        std::vector<int> table(2 * n, -1);
        run_score_method(METHOD_GM, sample, NpmleFit(), make_constants(sample), &table, &state);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(c.lo[i], fast[i]) << c.what << ", subject " << i;
            EXPECT_EQ(c.hi[i], fast[i + n]) << c.what << ", subject " << i;
            EXPECT_EQ(c.lo[i], direct[i]) << c.what << ", subject " << i;
            EXPECT_EQ(c.hi[i], direct[i + n]) << c.what << ", subject " << i;
            EXPECT_EQ(c.gm[i], state.scores[i]) << c.what << ", subject " << i;
        }
        // The method fills the driver's table, column by column.
        run_score_method(METHOD_SGL, sample, NpmleFit(), make_constants(sample), &table, &state);
        EXPECT_EQ(fast, table) << c.what;
    }
}

struct FractionCase {
    const char* what;
    int k;
    std::vector<double> left;
    std::vector<double> right;
    std::vector<double> expected;
};

const FractionCase FRACTION_CASES[] = {
    // Worked example: "SGL" w = -1/2, 0, 1/2; a = 1/4, -1/4, 0.
    {"SGL worked example", METHOD_SGL, {0.0, 2.0, 0.5}, {1.0, 3.0, 2.5}, {0.25, -0.25, 0.0}},
    // "SGE" H = 1/3, 5/6, 11/6, w = -2/3, -1/6, 5/6; a = 7/18, -13/36, -1/36.
    {"SGE worked example",
     METHOD_SGE,
     {0.0, 2.0, 0.5},
     {1.0, 3.0, 2.5},
     {7.0 / 18, -13.0 / 36, -1.0 / 36}},
    // Ranges [1,3], [1,3], [3,4], [1,4], c = 3, 3, 4, 2, "SGL" w = -3/5, -1/5, 1/5, 3/5:
    // a_1 = a_2 = -(-1/5 - 1/15 + 1/20) = 13/60, a_3 = -(1/20 + 3/10) = -7/20,
    // a_4 = -(-1/5 - 1/15 + 1/20 + 3/10) = -1/12.
    {"SGL identical intervals",
     METHOD_SGL,
     {1.0, 1.0, 2.5, 0.2},
     {2.0, 2.0, 3.0, 2.7},
     {13.0 / 60, 13.0 / 60, -7.0 / 20, -1.0 / 12}},
    // Same ranges, "SGE" H = 1/4, 7/12, 13/12, 25/12, w = -3/4, -5/12, 1/12, 13/12:
    // a_1 = a_2 = -(-1/4 - 5/36 + 1/48) = 53/144, a_3 = -(1/48 + 13/24) = -9/16,
    // a_4 = -(-1/4 - 5/36 + 1/48 + 13/24) = -25/144.
    {"SGE identical intervals",
     METHOD_SGE,
     {1.0, 1.0, 2.5, 0.2},
     {2.0, 2.0, 3.0, 2.7},
     {53.0 / 144, 53.0 / 144, -9.0 / 16, -25.0 / 144}},
    // Empty ranges: nothing is shared out.
    {"SGE distinct single points", METHOD_SGE, {1.0, 2.0, 0.5}, {1.0, 2.0, 0.5}, {0.0, 0.0, 0.0}},
};

TEST(SampleRules, RankRangeScoresWorkedByHand) {
    for (const FractionCase& c : FRACTION_CASES) {
        const int n = static_cast<int>(c.left.size());
        const IntervalSample sample = make_sample(c.left, c.right, std::vector<double>(n, 0.0));
        MethodState state;
        std::vector<int> rank_range(2 * n, 0);
        run_score_method(c.k, sample, NpmleFit(), make_constants(sample), &rank_range, &state);
        EXPECT_EQ(score_method_code(c.k), state.code);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(c.expected[i], state.scores[i], FRACTION_TOLERANCE) << c.what << " " << i;
            sum += state.scores[i];
        }
        EXPECT_NEAR(0.0, sum, FRACTION_TOLERANCE) << c.what;
    }
}

TEST(SampleRules, DistinctExactTimesGiveTheClassicalScores) {
    // Times (log scale) with ranks 4, 1, 3, 5, 2 in input order, moved as the driver moves
    // exact times. Rank k among n = 5: "GM " Mann-Whitney n + 1 - 2k; "SGL" Wilcoxon
    // 1 - 2k / 6; "SGE" Savage 1 - H(k), H = 1/5, 9/20, 47/60, 77/60, 137/60.
    IntervalSample sample = make_sample({2.385, -0.7, 1.1, 3.9, 0.25},
                                        {2.385, -0.7, 1.1, 3.9, 0.25}, {1.0, 0.0, 1.0, 0.0, 0.0});
    separate_exact_times(&sample);
    struct Case {
        int k;
        double expected[5];
    };
    const Case cases[] = {
        {METHOD_GM, {-2, 4, 0, -4, 2}},
        {METHOD_SGL, {-1.0 / 3, 2.0 / 3, 0.0, -2.0 / 3, 1.0 / 3}},
        {METHOD_SGE, {-17.0 / 60, 4.0 / 5, 13.0 / 60, -77.0 / 60, 11.0 / 20}},
    };
    for (const Case& c : cases) {
        MethodState state;
        std::vector<int> rank_range(10, 0);
        run_score_method(c.k, sample, NpmleFit(), make_constants(sample), &rank_range, &state);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(c.expected[i], state.scores[i], FRACTION_TOLERANCE)
                << score_method_code(c.k) << " subject " << i;
        }
    }
    // "PPL" on the empirical fit (mass 1/5 at each time): F(L) = (k-1)/5, F(R) = k/5, so
    // sL + sR - 1 = (6 - 2k) / 5, the Wilcoxon score again.
    const int rank[5] = {4, 1, 3, 5, 2};
    NpmleFit fit;
    fit.cdf.assign(10, 0.0);
    fit.survival.assign(10, 0.0);
    fit.logrank_score.assign(5, 0.0);
    for (int i = 0; i < 5; ++i) {
        fit.cdf[i] = (rank[i] - 1) / 5.0;
        fit.cdf[i + 5] = rank[i] / 5.0;
        fit.survival[i] = 1.0 - fit.cdf[i];
        fit.survival[i + 5] = 1.0 - fit.cdf[i + 5];
    }
    MethodState state;
    std::vector<int> rank_range(10, 0);
    run_score_method(METHOD_PPL, sample, fit, make_constants(sample), &rank_range, &state);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR((6 - 2 * rank[i]) / 5.0, state.scores[i], FRACTION_TOLERANCE) << i;
    }
}

// Generated samples on a coarse grid of visit times (many ties), with open ends on either side
// and exactly observed times, moved as the driver moves them or left as single points.
IntervalSample generated_sample(std::mt19937* engine, int n, bool move_exact_times) {
    std::uniform_int_distribution<int> visit(1, 2 + n / 4);
    std::uniform_int_distribution<int> kind(0, 9);
    std::bernoulli_distribution first_group(0.4);
    IntervalSample sample;
    sample.n = n;
    for (int i = 0; i < n; ++i) {
        int a = visit(*engine);
        int b = visit(*engine);
        if (a > b) std::swap(a, b);
        double left = std::log(static_cast<double>(a));
        double right = std::log(static_cast<double>(b) + 0.5);
        switch (kind(*engine)) {
            case 0:
                left = NO_LOWER_BOUND;
                break;
            case 1:
                right = OPEN_RIGHT;
                break;
            case 2:
                right = left;
                break;
            default:
                break;
        }
        const double z = first_group(*engine) ? 1.0 : 0.0;
        sample.left.push_back(left);
        sample.right.push_back(right);
        sample.group.push_back(z);
        sample.n1 += z == 1.0 ? 1 : 0;
    }
    if (move_exact_times) separate_exact_times(&sample);
    return sample;
}

// On 1 to 4 threads: the counts of each block of subjects are their own; every other trial the
// methods search one shared sorted copy of the endpoints (sort_endpoints) instead of their own.
TEST(SampleRules, FastFormsEqualTheDirectScansBitForBit) {
    std::mt19937 engine(20240611);
    std::uniform_int_distribution<int> size(2, 300);
    const NpmleFit fit;
    for (int trial = 0; trial < 40; ++trial) {
        const int n = trial < 4 ? 300 : size(engine);
        const IntervalSample sample = generated_sample(&engine, n, trial % 3 != 0);
        SortedEndpoints shared;
        sort_endpoints(sample, 1 + trial % 2, &shared);
        const SortedEndpoints* sorted = trial % 2 == 0 ? &shared : nullptr;
        for (int k = 1; k <= METHOD_GM; ++k) {
            MethodState fast;
            MethodState direct;
            std::vector<int> fast_table(2 * n, 0);
            std::vector<int> direct_table(2 * n, 0);
            // The counts in blocks on 1 to 4 threads.
            run_score_method(k, sample, fit, make_constants(sample), &fast_table, &fast,
                             1 + trial % 4, sorted);
            direct_run_score_method(k, sample, fit, make_constants(sample), &direct_table, &direct);
            const char* code = score_method_code(k);
            ASSERT_EQ(direct_table, fast_table) << code << " trial " << trial;
            ASSERT_EQ(direct.scores.size(), fast.scores.size());
            for (std::size_t i = 0; i < fast.scores.size(); ++i) {
                ASSERT_TRUE(same_bits(direct.scores[i], fast.scores[i]))
                    << code << " trial " << trial << " subject " << i;
            }
            EXPECT_TRUE(same_bits(direct.variance, fast.variance)) << code << " trial " << trial;
            EXPECT_TRUE(same_bits(direct.statistic, fast.statistic)) << code << " trial " << trial;
            EXPECT_TRUE(same_bits(direct.scaled_statistic, fast.scaled_statistic))
                << code << " trial " << trial;
        }
    }
}

TEST(SampleRules, RankScoresSumToZeroWhenEveryRankIsCovered) {
    std::mt19937 engine(7);
    std::uniform_int_distribution<int> size(2, 200);
    int covered_samples = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int n = size(engine);
        const IntervalSample sample = generated_sample(&engine, n, true);
        std::vector<int> rank_range(2 * n, 0);
        rank_ranges(sample, &rank_range);
        std::vector<int> cover;
        cover_counts(n, rank_range, &cover);
        bool every_rank_covered = true;
        for (int c : cover) every_rank_covered = every_rank_covered && c > 0;
        if (!every_rank_covered) continue;
        ++covered_samples;
        // n shares of size at most 1 + H(n) < 8 summed per subject, then n subjects summed.
        const double tolerance = 8.0 * 2 * n * DBL_EPSILON;
        for (int k = METHOD_SGE; k <= METHOD_SGL; ++k) {
            MethodState state;
            run_score_method(k, sample, NpmleFit(), make_constants(sample), &rank_range, &state);
            double sum = 0.0;
            for (int i = 0; i < n; ++i) sum += state.scores[i];
            EXPECT_NEAR(0.0, sum, tolerance) << score_method_code(k) << " trial " << trial;
        }
    }
    EXPECT_GT(covered_samples, 30);
}

// Mirrored, the rank range [lo, hi] becomes [n + 1 - hi, n + 1 - lo] and certainly earlier
// becomes certainly later. The "GM " counts are integers, so its statistic flips exactly. The
// "SGL" statistic flips only up to rounding: 2r / (n + 1) - 1 and -(2(n + 1 - r) / (n + 1) - 1)
// round differently, and each subject's shares are then added in the opposite rank order.
// Observed below 0.2 n DBL_EPSILON on these samples.
TEST(SampleRules, ReversingTimeFlipsGmAndSglStatistics) {
    std::mt19937 engine(99);
    std::uniform_int_distribution<int> size(2, 120);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = size(engine);
        const IntervalSample sample = generated_sample(&engine, n, true);
        const IntervalSample mirrored = mirror_of(sample);
        const double sgl_tolerance = 2 * n * DBL_EPSILON;
        for (int k : {METHOD_GM, METHOD_SGL}) {
            MethodState forward;
            MethodState backward;
            std::vector<int> rank_range(2 * n, 0);
            run_score_method(k, sample, NpmleFit(), make_constants(sample), &rank_range, &forward);
            run_score_method(k, mirrored, NpmleFit(), make_constants(mirrored), &rank_range,
                             &backward);
            if (k == METHOD_GM) {
                EXPECT_EQ(-forward.statistic, backward.statistic) << "trial " << trial;
            } else {
                EXPECT_NEAR(-forward.statistic, backward.statistic, sgl_tolerance)
                    << "trial " << trial;
            }
        }
    }
}

}  // namespace

}  // namespace icsaddle

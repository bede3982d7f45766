// The frame every method runs in: codes, clearing, sign reversal, variance, statistic and
// standardised statistic, on the three-subject worked example.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "scores/sample_fixture.h"
#include "scores/scores.h"

namespace icsaddle {

namespace {

// The standardised value 1 / sqrt(2/3) against sqrt(1.5): a square root and a division apart.
constexpr double SCALED_TOLERANCE = 2 * DBL_EPSILON;

TEST(ScoreFrame, MethodCodesInRunOrder) {
    const char* codes[] = {"SGE", "SGL", "GM ", "PPL", "LR ", "FS ", "SZZ"};
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) EXPECT_STREQ(codes[k - 1], score_method_code(k));
}

TEST(ScoreFrame, GmWorkedExample) {
    // Scores 1, -1, 0; variance (1 * 2 * (1 + 1 + 0)) / (2 * 3) = 2/3, statistic 1,
    // standardised statistic 1 / sqrt(2/3) = sqrt(1.5).
    const IntervalSample sample = worked_sample();
    MethodState state;
    std::vector<int> rank_range(6, 0);
    run_score_method(METHOD_GM, sample, worked_fit(), make_constants(sample), &rank_range, &state);
    EXPECT_EQ("GM ", state.code);
    EXPECT_EQ(1.0, state.scores[0]);
    EXPECT_EQ(-1.0, state.scores[1]);
    EXPECT_EQ(0.0, state.scores[2]);
    EXPECT_EQ(2.0 / 3.0, state.variance);
    EXPECT_EQ(1.0, state.statistic);
    EXPECT_NEAR(std::sqrt(1.5), state.scaled_statistic, SCALED_TOLERANCE * std::sqrt(1.5));
}

TEST(ScoreFrame, EveryMethodClearsTheVectorAndRepeatsItself) {
    const IntervalSample sample = worked_sample();
    const NpmleFit fit = worked_fit();
    std::vector<int> rank_range(6, -7);
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        MethodState state;
        // Left-overs of an earlier method must not reach the result.
        state.scores.assign(MAX_SCORES, 2.385);
        state.variance = 9.5;
        state.statistic = -4.25;
        run_score_method(k, sample, fit, make_constants(sample), &rank_range, &state);
        ASSERT_EQ(sample.n, static_cast<int>(state.scores.size()));
        MethodState again = state;
        run_score_method(k, sample, fit, make_constants(sample), &rank_range, &again);
        EXPECT_EQ(state.code, again.code);
        for (int i = 0; i < sample.n; ++i) EXPECT_TRUE(same_bits(state.scores[i], again.scores[i]));
        EXPECT_TRUE(same_bits(state.variance, again.variance));
        EXPECT_TRUE(same_bits(state.statistic, again.statistic));
        EXPECT_TRUE(same_bits(state.scaled_statistic, again.scaled_statistic));
    }
}

TEST(ScoreFrame, GroupValuesEnterOnlyAsMultipliers) {
    // "GM " scores 1, -1, 0 with indicators 2.385, -1.5, 0.25: S = 1 * 2.385 + (-1) * (-1.5) +
    // 0 * 0.25 in that order; the variance uses n1 and n2 of the run's constants and stays 2/3.
    IntervalSample sample = worked_sample();
    sample.group = {2.385, -1.5, 0.25};
    MethodState state;
    std::vector<int> rank_range(6, 0);
    run_score_method(METHOD_GM, sample, worked_fit(), make_constants(sample), &rank_range, &state);
    EXPECT_EQ(2.385 + 1.5, state.statistic);
    EXPECT_EQ(2.0 / 3.0, state.variance);
}

TEST(ScoreFrame, VarianceTermsAreRoundedAsStated) {
    // "FS " passes these scores through unchanged. n = 5, n1 = 2, n2 = 3: each term is
    // (6.0 * (a * a)) / 20.0, added in subject order, which gives 3.8165145000000003. The other
    // readings of the formula round differently: ((6 a) a) / 20 and (6 / 20) (a a) term by term
    // give 3.8165144999999998, 6 ((a a) / 20) gives 3.8165144999999994, and (6 / 20) times the
    // sum of squares 3.8165144999999998 (all worked in a separate double-precision program).
    const IntervalSample sample = make_sample(
        {0.1, 0.3, -0.2, 0.05, 0.7}, {0.4, 1.3, 0.6, 2.0, OPEN_RIGHT}, {1.0, 0.0, 1.0, 0.0, 0.0});
    NpmleFit fit;
    fit.cdf.assign(10, 0.0);
    fit.survival.assign(10, 1.0);
    fit.logrank_score = {0.337, -0.43, -2.182, -0.829, -2.641};
    MethodState state;
    std::vector<int> rank_range(10, 0);
    run_score_method(METHOD_FS, sample, fit, make_constants(sample), &rank_range, &state);
    EXPECT_EQ(3.8165145000000003, state.variance);
    EXPECT_EQ(0.337 + -2.182, state.statistic);
}

}  // namespace

}  // namespace icsaddle

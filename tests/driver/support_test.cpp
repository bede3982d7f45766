// The support bounds of the statistic and the choice between a bound and the tail procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"

namespace icsaddle {

namespace {

TEST(SupportBounds, SumsInTheirOwnOrders) {
    struct Case {
        std::vector<double> sorted;
        int n1;
        double lower, upper;  // hand sums in double, written out below
    };
    const std::vector<Case> cases = {
        // lower = (0.1 + 0.2) + 0.3 = 0.30000000000000004 + 0.3 = 0.6000000000000001;
        // upper = (0.3 + 0.2) + 0.1 = 0.5 + 0.1 = 0.6: the two orders differ in the last bit.
        {{0.1, 0.2, 0.3}, 3, 0.6000000000000001, 0.6},
        // lower = (0.1 + 0.3) + 0.7 = 1.1; upper = (2.5 + 1.2) + 0.8 = 4.5.
        {{0.1, 0.3, 0.7, 0.8, 1.2, 2.5}, 3, 1.1, 4.5},
        {{-2.5, -1.5, -0.5, 0.5, 1.5, 2.5}, 3, -4.5, 4.5},
        {{-2.5, -1.5, -0.5, 0.5, 1.5, 2.5}, 0, 0.0, 0.0},
        {{-2.5, -1.5, -0.5, 0.5, 1.5, 2.5}, 1, -2.5, 2.5},
    };
    for (const Case& c : cases) {
        double lower = -1.0, upper = -1.0;
        support_bounds(static_cast<int>(c.sorted.size()), c.n1, c.sorted.data(), &lower, &upper);
        EXPECT_EQ(c.lower, lower);
        EXPECT_EQ(c.upper, upper);
    }
}

struct PositionCase {
    const char* what;
    std::vector<double> scores;
    std::vector<double> group;
    SupportPosition expected;
};

// The statistic summed over subjects in input order, as every score method forms it.
double statistic_of(const std::vector<double>& scores, const std::vector<double>& group) {
    double sum = 0.0;
    for (std::size_t i = 0; i < scores.size(); ++i) sum += scores[i] * group[i];
    return sum;
}

TEST(SupportPosition, BoundsExactAndThroughTheScoreOrder) {
    using P = SupportPosition;
    const std::vector<PositionCase> cases = {
        // First group (0.1, 0.7, 0.3) in input order: (0.1 + 0.7) + 0.3 = 1.0999999999999999,
        // while the lower bound (0.1 + 0.3) + 0.7 = 1.1. It holds the three smallest scores.
        {"smallest scores, sums differ in the last bit",
         {0.8, 0.1, 2.5, 0.7, 1.2, 0.3},
         {0, 1, 0, 1, 0, 1},
         P::LOWER_BOUND},
        // The mirror image: statistic -1.0999999999999999, upper bound -1.1.
        {"largest scores, sums differ in the last bit",
         {-0.8, -0.1, -2.5, -0.7, -1.2, -0.3},
         {0, 1, 0, 1, 0, 1},
         P::UPPER_BOUND},
        // "GM "-like integer scores: the sums are exact.
        {"lower bound hit exactly", {-3, 1, -1, 3}, {1, 0, 1, 0}, P::LOWER_BOUND},
        {"upper bound hit exactly", {-3, 1, -1, 3}, {0, 1, 0, 1}, P::UPPER_BOUND},
        // A tie across the groups still puts the first group at the lower end.
        {"tie between the groups", {2.385, 1.5, 2.385, 4}, {1, 1, 0, 0}, P::LOWER_BOUND},
        // Every score equal: the statistic equals both bounds; the lower end is tested first.
        {"equal scores", {2.385, 2.385, 2.385, 2.385}, {0, 1, 1, 0}, P::LOWER_BOUND},
        // The lower-tail worked example: S = -3.5 inside [-4.5, 4.5].
        {"inside the support", {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5}, {1, 1, 0, 1, 0, 0}, P::INSIDE},
        {"inside, one subject off the bound",
         {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5},
         {1, 0, 1, 0, 0, 0},
         P::INSIDE},
        {"n1 = 0", {-2.5, 1.5, 0.5}, {0, 0, 0}, P::LOWER_BOUND},
        // n1 = n: input order (0.2 + 0.7) + 0.6 + 0.4 = 1.9, ascending 1.9000000000000001,
        // descending 1.8999999999999997; three different sums of the same scores.
        {"n1 = n, three orders, three sums", {0.2, 0.7, 0.6, 0.4}, {1, 1, 1, 1}, P::LOWER_BOUND},
        {"a NaN score", {-2.5, std::nan(""), 0.5, 1.5}, {1, 0, 0, 1}, P::INSIDE},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.scores.size());
        const int n1 = static_cast<int>(std::count(c.group.begin(), c.group.end(), 1.0));
        std::vector<double> sorted = c.scores;
        std::sort(sorted.begin(), sorted.end());
        double lower = 0.0, upper = 0.0;
        support_bounds(n, n1, sorted.data(), &lower, &upper);
        const double statistic = statistic_of(c.scores, c.group);
        EXPECT_EQ(c.expected, support_position(n, n1, c.scores.data(), c.group.data(), statistic,
                                               lower, upper));
    }
}

TEST(SupportPosition, TheLastBitCasesReallyMissTheExactTest) {
    // Guards the two mend cases above: without the score test they would go to the tail.
    const std::vector<double> scores = {0.8, 0.1, 2.5, 0.7, 1.2, 0.3};
    const std::vector<double> group = {0, 1, 0, 1, 0, 1};
    std::vector<double> sorted = scores;
    std::sort(sorted.begin(), sorted.end());
    double lower = 0.0, upper = 0.0;
    support_bounds(6, 3, sorted.data(), &lower, &upper);
    EXPECT_EQ(1.0999999999999999, statistic_of(scores, group));
    EXPECT_EQ(1.1, lower);
    EXPECT_NE(statistic_of(scores, group), lower);
}

}  // namespace

namespace {

// Samples found by a search over small generated samples: the first group holds the largest
// (or smallest) "SGL" scores, yet the statistic, summed in subject order, differs in its last
// bits from the bound summed in sorted order.
struct MendSample {
    const char* what;
    std::string text;
    int k;
    BlockEnding expected;
};

std::vector<MendSample> mend_samples() {
    return {
        {"first group early: upper bound",
         "6\n4\n2.3125 2.5625 1\n0 4 1\n8.25 10 0\n0.5625 2.0625 1\n0 14.5 0\n0.5 1.75 1\n", 2,
         BlockEnding::UPPER_BOUND},
        {"first group late: lower bound",
         "7\n5\n5.5 7.5 1\n1.6875 1.6875 0\n4 6 1\n0 1000 0\n9 11.75 1\n4.25 1000 1\n5.5 7.5 1\n",
         2, BlockEnding::LOWER_BOUND},
    };
}

TEST(RunMethod, StatisticOnABoundThatTheExactTestMisses) {
    for (const MendSample& c : mend_samples()) {
        SCOPED_TRACE(c.what);
        IntervalSample sample;
        ASSERT_EQ(InputStatus::OK, read_data_text(c.text, "data.txt", &sample).status);
        transform_sample(&sample);
        AnalysisRun run;
        ASSERT_EQ(EmicmStatus::OK, prepare_analysis(sample, &run));
        MethodResult result;
        for (int k = 1; k <= c.k; ++k) result = run_method(&run, k);
        const double bound = c.expected == BlockEnding::LOWER_BOUND ? result.state.lower_bound
                                                                    : result.state.upper_bound;
        EXPECT_NE(bound, result.state.statistic)
            << "the sums no longer differ: the case tests nothing";
        EXPECT_LT(std::fabs(bound - result.state.statistic),
                  8 * std::numeric_limits<double>::epsilon());
        EXPECT_EQ(c.expected, result.ending);
    }
}

TEST(RunMethod, AMethodOnABoundCarriesNothingOfAnEarlierMethod) {
    // The first group (subjects 1, 2 in (0, 1]) lies before the second (in (2, 3]): the "GM "
    // scores are 2, 2, -2, -2 by hand, S = 4 is the upper bound and -4 the lower. The run's
    // state still holds the root and p-values of an earlier method; none of them may reach the
    // result of a method that ends on a bound.
    IntervalSample sample;
    ASSERT_EQ(InputStatus::OK,
              read_data_text("4\n2\n0 1 1\n0 1 1\n2 3 0\n2 3 0\n", "data.txt", &sample).status);
    transform_sample(&sample);
    AnalysisRun run;
    ASSERT_EQ(EmicmStatus::OK, prepare_analysis(sample, &run));
    run.state.s_null = 3.0;
    run.state.s_hat = 0.75;
    run.state.t_hat = -1.5;
    run.state.skovgaard_p = 0.25;
    run.state.normal_p = 0.125;
    const MethodResult result = run_method(&run, METHOD_GM);
    EXPECT_EQ(BlockEnding::UPPER_BOUND, result.ending);
    EXPECT_EQ((std::vector<double>{2.0, 2.0, -2.0, -2.0}), result.state.scores);
    EXPECT_EQ(4.0, result.state.statistic);
    EXPECT_EQ(4.0, result.state.upper_bound);
    EXPECT_EQ(-4.0, result.state.lower_bound);
    const MethodState* const states[] = {&result.state, &run.state};
    for (const MethodState* state : states) {
        EXPECT_EQ(0.0, state->s_null);
        EXPECT_EQ(0.0, state->s_hat);
        EXPECT_EQ(0.0, state->t_hat);
        EXPECT_EQ(0.0, state->skovgaard_p);
        EXPECT_EQ(0.0, state->normal_p);
    }
}

}  // namespace

}  // namespace icsaddle

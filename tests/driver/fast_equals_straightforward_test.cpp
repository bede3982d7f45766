// The whole analysis as the program runs it against the straightforward computation: the dense
// EM-ICM for the fit and the direct scans for the scores, then the same sort, support bounds and
// tail procedure. Every number of every method block, p-values included, must be the same double.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "reference/dense_npmle.h"
#include "reference/direct_scores.h"
#include "reference/sample_generators.h"
#include "scores/scores.h"

namespace {

::testing::AssertionResult same_doubles(const std::vector<double>& a, const std::vector<double>& b,
                                        size_t count) {
    if (a.size() < count || b.size() < count) return ::testing::AssertionFailure() << "too short";
    for (size_t k = 0; k < count; ++k) {
        if (!SAME_DOUBLE(a[k], b[k])) {
            return ::testing::AssertionFailure()
                   << "element " << k << ": " << a[k] << " vs " << b[k];
        }
    }
    return ::testing::AssertionSuccess();
}

void EXPECT_SAME_RESULT(const MethodResult& fast, const MethodResult& straightforward) {
    EXPECT_EQ(fast.code, straightforward.code);
    EXPECT_TRUE(same_doubles(fast.scores, straightforward.scores, fast.scores.size()));
    EXPECT_TRUE(SAME_DOUBLE(fast.statistic, straightforward.statistic));
    EXPECT_TRUE(SAME_DOUBLE(fast.lower_bound, straightforward.lower_bound));
    EXPECT_TRUE(SAME_DOUBLE(fast.upper_bound, straightforward.upper_bound));
    EXPECT_EQ(fast.ending, straightforward.ending);
    EXPECT_EQ(fast.sort_status, straightforward.sort_status);
    EXPECT_EQ(fast.mid_p.status, straightforward.mid_p.status);
    EXPECT_EQ(0, std::memcmp(&fast.mid_p.value_single, &straightforward.mid_p.value_single,
                             sizeof(float)));
    EXPECT_TRUE(SAME_DOUBLE(fast.mid_p.value_double, straightforward.mid_p.value_double));
    EXPECT_TRUE(SAME_DOUBLE(fast.s_hat, straightforward.s_hat));
    EXPECT_TRUE(SAME_DOUBLE(fast.t_hat, straightforward.t_hat));
    EXPECT_TRUE(SAME_DOUBLE(fast.skovgaard_p, straightforward.skovgaard_p));
    EXPECT_TRUE(SAME_DOUBLE(fast.normal_p, straightforward.normal_p));
}

// One method block of the straightforward computation: the direct scans' scores on the dense
// fit, then the block's steps as the program takes them (sort, support bounds, the position of the
// statistic, mid-p value or tail procedure).
MethodResult straightforward_block(int k, const IntervalSample& sample, const NpmleFit& dense,
                                   TestState state) {
    const int n = state.n;
    const int n1 = state.n1;
    state.k = k;
    std::vector<int> rank_range(2 * static_cast<size_t>(n), 0);
    DIRECT_RUN_SCORE_METHOD(k, sample, dense, &rank_range, &state);
    MethodResult result;
    result.k = k;
    result.code = state.code;
    result.scores.assign(state.scores.begin(), state.scores.begin() + n);
    result.statistic = state.statistic;
    std::vector<double> sort_in(result.scores), sorted(n, 0.0);
    std::vector<int> perm(n);
    for (int i = 0; i < n; ++i) perm[i] = i + 1;
    result.sort_status = DSVRGP(n, sort_in.data(), sorted.data(), perm.data());
    if (result.sort_status != NumericStatus::OK) return result;
    state.p = static_cast<double>(n1) / static_cast<double>(n);
    state.s_null = 0.0;
    SUPPORT_BOUNDS(n, n1, sorted.data(), &state.lower_bound, &state.upper_bound);
    result.lower_bound = state.lower_bound;
    result.upper_bound = state.upper_bound;
    const SupportPosition position =
        SUPPORT_POSITION(n, n1, state.scores.data(), sample.group.data(), state.statistic,
                         state.lower_bound, state.upper_bound);
    if (position != SupportPosition::INSIDE) {
        result.ending = position == SupportPosition::LOWER_BOUND ? BlockEnding::LOWER_BOUND
                                                                 : BlockEnding::UPPER_BOUND;
        result.mid_p = MID_P_VALUE(n, n1);
        return result;
    }
    const TailOutcome outcome = TAIL_PROCEDURE(&state);
    result.ending =
        outcome == TailOutcome::T_HAT_ZERO ? BlockEnding::T_HAT_ZERO : BlockEnding::SADDLEPOINT;
    result.s_hat = state.s_hat;
    result.t_hat = state.t_hat;
    result.skovgaard_p = state.skovgaard_p;
    result.normal_p = state.normal_p;
    return result;
}

struct Case {
    SampleKind kind;
    int n;
    int seeds;
};

TEST(FastEqualsStraightforward, EveryMethodBlockOnGeneratedSamples) {
    const Case cases[] = {
        {SampleKind::VISIT_MONTHS, 40, 4},     {SampleKind::VISIT_MONTHS, 300, 1},
        {SampleKind::INSPECTION_TIMES, 40, 4}, {SampleKind::INSPECTION_TIMES, 300, 1},
        {SampleKind::CURRENT_STATUS, 40, 4},   {SampleKind::CURRENT_STATUS, 300, 1},
        {SampleKind::EXACT_TIMES, 40, 4},      {SampleKind::EXACT_TIMES, 300, 1},
    };
    int saddlepoint_blocks = 0;
    for (const Case& c : cases) {
        for (int seed = 1; seed <= c.seeds; ++seed) {
            IntervalSample sample = GENERATE_SAMPLE(c.kind, c.n, c.n / 2, 7000 + seed);
            TRANSFORM_SAMPLE(&sample);
            SCOPED_TRACE(std::string(SAMPLE_KIND_NAME(c.kind)) + " n=" + std::to_string(c.n) +
                         " seed=" + std::to_string(seed));
            AnalysisRun fast;
            ASSERT_EQ(EmicmStatus::OK, PREPARE_ANALYSIS(sample, &fast));
            const TestState fresh = fast.state;  // n, n1 and n2 set, nothing computed
            NpmleFit dense = CLEARED_FIT(c.n);
            EmicmReport dense_report;
            ASSERT_EQ(EmicmStatus::OK,
                      DENSE_EMICM(c.n, sample.n1, sample.left.data(), sample.right.data(),
                                  sample.group.data(), &dense, &dense_report));
            for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
                SCOPED_TRACE(SCORE_METHOD_CODE(k));
                const MethodResult program = RUN_METHOD(&fast, k);
                EXPECT_SAME_RESULT(program, straightforward_block(k, sample, dense, fresh));
                if (program.ending == BlockEnding::SADDLEPOINT) ++saddlepoint_blocks;
            }
        }
    }
    // Most blocks of such samples end in the saddlepoint p-values, the ones this test is for.
    EXPECT_GT(saddlepoint_blocks, 100);
}

}  // namespace

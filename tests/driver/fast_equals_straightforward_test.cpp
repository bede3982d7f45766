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

// One method block of the straightforward computation on a run whose fit is the dense one: the
// direct scans' scores, then the block's steps after the scores (sort, support bounds, the
// position of the statistic, mid-p value or tail procedure).
MethodResult straightforward_block(AnalysisRun* run, int k) {
    run->state.k = k;
    DIRECT_RUN_SCORE_METHOD(k, run->sample, run->fit, &run->rank_range, &run->state);
    return FINISH_METHOD(run);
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
            // A run prepared alike, its fit replaced by the dense EM-ICM's.
            AnalysisRun straightforward;
            ASSERT_EQ(EmicmStatus::OK, PREPARE_ANALYSIS(sample, &straightforward));
            straightforward.fit = CLEARED_FIT(c.n);
            EmicmReport dense_report;
            ASSERT_EQ(EmicmStatus::OK,
                      DENSE_EMICM(c.n, sample.n1, sample.left.data(), sample.right.data(),
                                  sample.group.data(), &straightforward.fit, &dense_report));
            for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
                SCOPED_TRACE(SCORE_METHOD_CODE(k));
                const MethodResult program = RUN_METHOD(&fast, k);
                EXPECT_SAME_RESULT(program, straightforward_block(&straightforward, k));
                if (program.ending == BlockEnding::SADDLEPOINT) ++saddlepoint_blocks;
            }
        }
    }
    // Most blocks of such samples end in the saddlepoint p-values, the ones this test is for.
    EXPECT_GT(saddlepoint_blocks, 100);
}

}  // namespace

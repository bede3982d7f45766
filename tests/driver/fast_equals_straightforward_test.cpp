// The whole analysis as the program runs it against the straightforward computation: the dense
// EM-ICM for the fit and the direct scans for the scores, then the same sort, support bounds and
// tail procedure. Every number of every method block, p-values included, must be the same double.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"
#include "reference/dense_npmle.h"
#include "reference/direct_scores.h"
#include "reference/sample_generators.h"
#include "scores/scores.h"

namespace icsaddle {

namespace {

::testing::AssertionResult same_doubles(const std::vector<double>& a, const std::vector<double>& b,
                                        size_t count) {
    if (a.size() < count || b.size() < count) return ::testing::AssertionFailure() << "too short";
    for (size_t k = 0; k < count; ++k) {
        if (!same_double(a[k], b[k])) {
            return ::testing::AssertionFailure()
                   << "element " << k << ": " << a[k] << " vs " << b[k];
        }
    }
    return ::testing::AssertionSuccess();
}

void expect_same_result(const MethodResult& fast, const MethodResult& straightforward) {
    EXPECT_EQ(fast.state.code, straightforward.state.code);
    EXPECT_TRUE(
        same_doubles(fast.state.scores, straightforward.state.scores, fast.state.scores.size()));
    EXPECT_TRUE(same_double(fast.state.statistic, straightforward.state.statistic));
    EXPECT_TRUE(same_double(fast.state.lower_bound, straightforward.state.lower_bound));
    EXPECT_TRUE(same_double(fast.state.upper_bound, straightforward.state.upper_bound));
    EXPECT_EQ(fast.ending, straightforward.ending);
    EXPECT_EQ(fast.sort_status, straightforward.sort_status);
    EXPECT_EQ(fast.mid_p.status, straightforward.mid_p.status);
    EXPECT_EQ(0, std::memcmp(&fast.mid_p.value_single, &straightforward.mid_p.value_single,
                             sizeof(float)));
    EXPECT_TRUE(same_double(fast.mid_p.value_double, straightforward.mid_p.value_double));
    EXPECT_TRUE(same_double(fast.state.s_hat, straightforward.state.s_hat));
    EXPECT_TRUE(same_double(fast.state.t_hat, straightforward.state.t_hat));
    EXPECT_TRUE(same_double(fast.state.skovgaard_p, straightforward.state.skovgaard_p));
    EXPECT_TRUE(same_double(fast.state.normal_p, straightforward.state.normal_p));
}

// One method block of the straightforward computation on a run whose fit is the dense one: the
// direct scans' scores, then the block's steps after the scores (sort, support bounds, the
// position of the statistic, mid-p value or tail procedure).
MethodResult straightforward_block(AnalysisRun* run, int k) {
    run->state.k = k;
    direct_run_score_method(k, run->sample, run->fit, run->constants, &run->rank_range,
                            &run->state);
    return finish_method(run);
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
            IntervalSample sample = generate_sample(c.kind, c.n, c.n / 2, 7000 + seed);
            transform_sample(&sample);
            SCOPED_TRACE(std::string(sample_kind_name(c.kind)) + " n=" + std::to_string(c.n) +
                         " seed=" + std::to_string(seed));
            AnalysisRun fast;
            ASSERT_EQ(EmicmStatus::OK, prepare_analysis(sample, &fast));
            // A run prepared alike, its fit replaced by the dense EM-ICM's.
            AnalysisRun straightforward;
            ASSERT_EQ(EmicmStatus::OK, prepare_analysis(sample, &straightforward));
            straightforward.fit = cleared_fit(c.n);
            EmicmReport dense_report;
            ASSERT_EQ(EmicmStatus::OK,
                      dense_emicm(c.n, sample.n1, sample.left.data(), sample.right.data(),
                                  sample.group.data(), &straightforward.fit, &dense_report));
            for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
                SCOPED_TRACE(score_method_code(k));
                const MethodResult program = run_method(&fast, k);
                expect_same_result(program, straightforward_block(&straightforward, k));
                if (program.ending == BlockEnding::SADDLEPOINT) ++saddlepoint_blocks;
            }
        }
    }
    // Most blocks of such samples end in the saddlepoint p-values, the ones this test is for.
    EXPECT_GT(saddlepoint_blocks, 100);
}

}  // namespace

}  // namespace icsaddle

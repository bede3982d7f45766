// Reversing the time axis through the whole analysis: a sample mirrored by t -> C / t (on the
// log scale log C - log t, so the order of all endpoints is reversed and left- and right-
// censored subjects trade places) flips the sign of every "GM ", "SGL" and "PPL" score and
// statistic.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

// The mirror's constant: visit months 1..60 and inspection times in (0.2, 60] map into
// [1, 300], below the open right end 1000.
constexpr double MIRROR_CONSTANT = 60.0;

// Bound of |a_i + a'_i| for the "PPL" scores a_i of a sample and a'_i of its mirror image. The
// two fits are the same maximisation seen from opposite ends of the axis, but the iteration is
// not symmetric (the EM step's remainder falls on the last support interval, the ICM step
// accumulates from the first), so each stops at its own point where no tail sum of its gradient
// exceeds CONVERGENCE_TOLERANCE; the fitted survival values, and so a score sL + sR - 1, differ
// by amounts of that order. Measured on 200 generated samples (visit months and inspection
// times, n = 20 to 300): at most 0.74 CONVERGENCE_TOLERANCE per score, the largest for n = 20
// with the first phase converged (a plain EM step moves slowly near the maximum), at most 0.35
// after the second phase. The bound is 100 times the tolerance. A fault of the rule or of
// the fit (a score of the wrong subject, a mass shifted by one interval) moves a score by a
// fitted mass, of order 1 / n.
constexpr double PPL_SCORE_TOLERANCE = 100 * CONVERGENCE_TOLERANCE;

IntervalSample mirror_of(const IntervalSample& sample) {
    IntervalSample mirrored = sample;
    for (int i = 0; i < sample.n; ++i) {
        const double left = sample.left[i];
        const double right = sample.right[i];
        mirrored.left[i] = right == OPEN_RIGHT ? OPEN_LEFT : MIRROR_CONSTANT / right;
        mirrored.right[i] = left == OPEN_LEFT ? OPEN_RIGHT : MIRROR_CONSTANT / left;
    }
    return mirrored;
}

struct Kinds {
    int left_censored = 0;
    int interval_censored = 0;
    int right_censored = 0;
};

Kinds count_kinds(const IntervalSample& sample) {
    Kinds kinds;
    for (int i = 0; i < sample.n; ++i) {
        const bool open_left = sample.left[i] == OPEN_LEFT;
        const bool open_right = sample.right[i] == OPEN_RIGHT;
        kinds.left_censored += open_left && !open_right;
        kinds.right_censored += open_right && !open_left;
        kinds.interval_censored += !open_left && !open_right;
    }
    return kinds;
}

std::vector<MethodResult> analyse_case(IntervalSample sample) {
    transform_sample(&sample);
    AnalysisRun run;
    EXPECT_EQ(EmicmStatus::OK, prepare_analysis(sample, &run));
    EXPECT_TRUE(run.emicm.converged);
    std::vector<MethodResult> methods;
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) methods.push_back(run_method(&run, k));
    return methods;
}

// Cases with left-, interval- and right-censored subjects; some of them need the second phase.
TEST(TimeReversal, FlipsTheGmSglAndPplScoresAndStatistics) {
    struct Case {
        SampleKind kind;
        int n, n1;
        unsigned seed;
    };
    const Case cases[] = {
        {SampleKind::VISIT_MONTHS, 20, 10, 10},     {SampleKind::VISIT_MONTHS, 30, 15, 5},
        {SampleKind::VISIT_MONTHS, 60, 30, 7},      {SampleKind::VISIT_MONTHS, 200, 90, 4},
        {SampleKind::INSPECTION_TIMES, 20, 10, 9},  {SampleKind::INSPECTION_TIMES, 20, 10, 11},
        {SampleKind::INSPECTION_TIMES, 120, 60, 6},
    };
    std::vector<IntervalSample> samples;
    for (const Case& c : cases) samples.push_back(generate_sample(c.kind, c.n, c.n1, c.seed));
    IntervalSample bundled;
    const std::string bundled_path = std::string(ICSADDLE_SOURCE_DIR) + "/examples/data.txt";
    ASSERT_EQ(InputStatus::OK, read_data_file(bundled_path, &bundled).status);
    samples.push_back(bundled);

    for (size_t s = 0; s < samples.size(); ++s) {
        const IntervalSample& sample = samples[s];
        const int n = sample.n;
        SCOPED_TRACE(testing::Message() << "sample " << s << ", n = " << n);
        const Kinds kinds = count_kinds(sample);
        ASSERT_GT(kinds.left_censored, 0);
        ASSERT_GT(kinds.interval_censored, 0);
        ASSERT_GT(kinds.right_censored, 0);
        const IntervalSample mirrored = mirror_of(sample);
        const Kinds mirrored_kinds = count_kinds(mirrored);
        ASSERT_EQ(kinds.left_censored, mirrored_kinds.right_censored);
        ASSERT_EQ(kinds.right_censored, mirrored_kinds.left_censored);

        const std::vector<MethodResult> forward = analyse_case(sample);
        const std::vector<MethodResult> backward = analyse_case(mirrored);
        struct Check {
            int k;
            double score_tolerance;
            double statistic_tolerance;
        };
        const Check checks[] = {
            // Comparisons only: integer scores, an exact flip.
            {METHOD_GM, 0.0, 0.0},
            // Rank scores 2r / (n + 1) - 1 of size below 1 round differently when mirrored,
            // and each subject's shares are added in the opposite rank order.
            {METHOD_SGL, 2 * n * DBL_EPSILON, 2 * n * DBL_EPSILON},
            // The fit's noise, in each of the n1 scores of the sum.
            {METHOD_PPL, PPL_SCORE_TOLERANCE, sample.n1 * PPL_SCORE_TOLERANCE},
        };
        for (const Check& check : checks) {
            const MethodResult& a = forward[check.k - 1];
            const MethodResult& b = backward[check.k - 1];
            SCOPED_TRACE(a.state.code);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(-a.state.scores[i], b.state.scores[i], check.score_tolerance)
                    << "subject " << i;
            }
            EXPECT_NEAR(-a.state.statistic, b.state.statistic, check.statistic_tolerance);
        }
    }
}

}  // namespace

}  // namespace icsaddle

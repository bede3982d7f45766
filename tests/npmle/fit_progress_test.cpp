// The fit's progress estimate (watch_fit): worked by hand from a sequence of the convergence
// test's S. The estimate is the share of the way from log|S| of the first test to log of the
// tolerance, or the share of the iteration cap, whichever is larger; it never goes back and
// stays below the whole; the stop request is noted after every test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "npmle/steps.h"

namespace icsaddle {

namespace {

TEST(FitProgress, EstimateFromTheConvergenceTestByHand) {
    // With S0 = 0.1 and the tolerance about 1e-7, log|S| has 6 decades to go: 1e-3 is 2/6 of
    // the way (333 of 1000), 1e-6 is 5/6 (833).
    struct Step {
        double s;
        std::uint64_t shown;
    };
    const std::vector<Step> steps = {
        {0.1, 0},      // the first test: the start of the way
        {-1e-3, 333},  // the sign of S does not matter
        {1e-6, 833},
        {1e-2, 833},  // S may grow again: the estimate does not go back
        {std::nan(""), 833},
        {1e-9, 999},  // below the tolerance: at most 999 until the fit has ended
    };
    RunControl control;
    FitWatch watch;
    watch.control = &control;
    int k = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(k++);
        watch_fit(step.s, &watch);
        EXPECT_EQ(step.shown, control.done.load());
        EXPECT_FALSE(watch.stopped);
    }
    EXPECT_EQ(6, watch.iterations);
    control.stop = true;
    watch_fit(1e-9, &watch);
    EXPECT_TRUE(watch.stopped);

    // A fit whose S is 0 from the start (one support interval) goes by its iterations: 5100 of
    // the 10,200 of the cap are half of it.
    RunControl by_count;
    FitWatch counted;
    counted.control = &by_count;
    for (int it = 0; it < (EM_PHASE_STEPS + EMICM_PHASE_ITERATIONS) / 2; ++it) {
        watch_fit(0.0, &counted);
    }
    EXPECT_EQ(500u, by_count.done.load());
}

}  // namespace

}  // namespace icsaddle

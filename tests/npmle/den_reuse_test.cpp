// The den(i) that GRADIENT_CHECK and ICM_STEP say they leave in the workspace, which the next EM
// step takes instead of forming it again: whenever a step says so, every distinct run's den is
// the plain sum 0 + x(first) + ... + x(last) of the masses that step names (p' for
// GRADIENT_CHECK, the increments of the selected F for ICM_STEP), double for double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npmle/steps.h"
#include "reference/dense_npmle.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

::testing::AssertionResult den_is_of(const SupportSet& s, const EmicmWorkspace& work,
                                     const std::vector<double>& x) {
    const int R = static_cast<int>(s.distinct_first.size());
    for (int r = 0; r < R; ++r) {
        double den = 0.0;
        for (int k = s.distinct_first[r]; k <= s.distinct_last[r]; ++k) den += x[k];
        if (!same_double(den, work.den_run[r])) {
            return ::testing::AssertionFailure()
                   << "run " << r << ": workspace " << work.den_run[r] << ", sum " << den;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<double> increments(const std::vector<double>& cdf) {
    std::vector<double> x(cdf.size());
    x[0] = cdf[0];
    for (size_t k = 1; k < cdf.size(); ++k) x[k] = cdf[k] - cdf[k - 1];
    return x;
}

TEST(DenReuse, WhatTheStepsSayTheyLeaveIsTheSumOfTheNamedMasses) {
    const SampleKind kinds[] = {SampleKind::VISIT_MONTHS, SampleKind::INSPECTION_TIMES,
                                SampleKind::CURRENT_STATUS, SampleKind::EXACT_TIMES};
    int claimed_by_check = 0;
    int claimed_by_icm = 0;
    for (SampleKind kind : kinds) {
        for (int seed = 1; seed <= 10; ++seed) {
            const int n = 60;
            IntervalSample sample = generate_sample(kind, n, n / 2, seed);
            apply_driver_transform(&sample);
            SCOPED_TRACE(std::string(sample_kind_name(kind)) + " seed=" + std::to_string(seed));
            SupportSet s;
            BUILD_SUPPORT(n, sample.left.data(), sample.right.data(), &s);
            const int m = s.support_count;
            ASSERT_GE(m, 2);
            EmicmWorkspace work;
            prepare_workspace(s, &work);
            std::vector<double> p(m, 1.0 / m), p_next(m), cdf(m), selected(m);
            bool converged = false;
            for (int it = 0; it < EM_PHASE_STEPS && !converged; ++it) {
                EM_STEP(s, p.data(), p_next.data(), cdf.data(), &work);
                const GradientCheckResult check =
                    GRADIENT_CHECK(s, p_next.data(), cdf.data(), &work);
                if (check.den_of_masses) {
                    ++claimed_by_check;
                    ASSERT_TRUE(den_is_of(s, work, p_next)) << "EM step " << it;
                }
                converged = check.converged;
                p = p_next;
            }
            for (int it = 0; it < 1000 && !converged; ++it) {
                const bool den_of_selected = ICM_STEP(s, cdf.data(), selected.data(), &work);
                p = increments(selected);
                if (den_of_selected) {
                    ++claimed_by_icm;
                    ASSERT_TRUE(den_is_of(s, work, p)) << "ICM step " << it;
                }
                EM_STEP(s, p.data(), p_next.data(), cdf.data(), &work);
                converged = GRADIENT_CHECK(s, p_next.data(), cdf.data(), &work).converged;
            }
        }
    }
    // Both claims are made often on such samples: the checks above are not vacuous.
    EXPECT_GT(claimed_by_check, 1000);
    EXPECT_GT(claimed_by_icm, 100);
}

}  // namespace

}  // namespace icsaddle

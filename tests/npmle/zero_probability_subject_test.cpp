// A subject with den(i) = 0 in the gradient and curvature sums: that subject is skipped and the
// subjects after it still contribute. Summing instead only up to the first such subject would
// give g = h = 0 in the cases below, which the expected values tell apart.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "npmle/steps.h"
#include "reference/dense_npmle.h"

namespace icsaddle {

namespace {

// A few roundings of values below 128.
constexpr double FEW_OPERATIONS = 8 * 128 * DBL_EPSILON;

struct ZeroDenCase {
    const char* what;
    std::vector<double> left, right;  // subject 0 has den(0) = 0 under the masses below
    std::vector<double> mass;         // p' of GRADIENT_CHECK; F is its cumulative sum
    std::vector<double> gradient;     // g, by hand
    std::vector<double> curvature;    // h of ICM_STEP at the same F, by hand
    std::vector<double> proposal;     // F* of ICM_STEP, by hand
};

// Support intervals (1,2], (2,3], (3,4] (m = 3) from the subjects A (1,2], D (2,3], E (3,4] and
// C (1,4]; alpha(i, j) - alpha(i, j + 1) is +1 where a run ends at j, -1 where one starts at
// j + 1. The first subject has den = 0: A itself with no mass on (1,2], or Z = [2,2], which
// contains no support interval. The terms g(j) += d / den, h(j) += d^2 / den^2 by hand:
//
// Case 1, subjects A, D, E, C, p = (0, 1/4, 3/4), F = (0, 1/4, 1); den = (0, 1/4, 3/4, 1).
//   g(0): A skipped (its d = +1), D: -1 / (1/4) = -4, E, C: d = 0.   g(0) = -4.
//   g(1): D: +1 / (1/4) = 4, E: -1 / (3/4) = -4/3.                   g(1) = 8/3.
//   h(0) = 16, h(1) = 16 + 16/9 = 160/9.
//   Diagram P = (0, 0), (16, 16 * 0 - 4) = (16, -4), (304/9, -4 + 160/9 * 1/4 + 8/3) = (304/9,
//   28/9). Slopes from P(0): -1/4 to P(1), 28/304 to P(2): F*(0) = -1/4; from P(1) to P(2):
//   (28/9 + 4) / (160/9) = 2/5. F* = (-1/4, 2/5, 1).
// Case 2, subjects Z, A, D, E, C, p = (1/2, 1/8, 3/8), F = (1/2, 5/8, 1);
//   den = (0, 1/2, 1/8, 3/8, 1).
//   g(0) = 1 / (1/2) - 1 / (1/8) = 2 - 8 = -6, g(1) = 8 - 8/3 = 16/3.
//   h(0) = 4 + 64 = 68, h(1) = 64 + 64/9 = 640/9.
//   P = (0, 0), (68, 34 - 6) = (68, 28), (1252/9, 28 + 400/9 + 48/9) = (1252/9, 700/9). Slopes
//   from P(0): 28/68 = 7/17 to P(1), 700/1252 to P(2): F*(0) = 7/17; from P(1):
//   (448/9) / (640/9) = 7/10. F* = (7/17, 7/10, 1).
// With the sums ended at the first subject, g = h = 0 in both cases: every abscissa of the
// diagram is 0, F* = F, and GRADIENT_CHECK would report convergence (S = 0, every t(l) = 0).
const ZeroDenCase all_cases[] = {
    {"no mass on the first subject's support interval",
     {1.0, 2.0, 3.0, 1.0},
     {2.0, 3.0, 4.0, 4.0},
     {0.0, 0.25, 0.75},
     {-4.0, 8.0 / 3.0},
     {16.0, 160.0 / 9.0},
     {-0.25, 0.4, 1.0}},
    {"first subject contains no support interval",
     {2.0, 1.0, 2.0, 3.0, 1.0},
     {2.0, 2.0, 3.0, 4.0, 4.0},
     {0.5, 0.125, 0.375},
     {-6.0, 16.0 / 3.0},
     {68.0, 640.0 / 9.0},
     {7.0 / 17.0, 0.7, 1.0}},
};

std::vector<double> cumulative(const std::vector<double>& mass) {
    std::vector<double> cdf(mass.size());
    double sum = 0.0;
    for (size_t j = 0; j + 1 < mass.size(); ++j) cdf[j] = sum += mass[j];
    cdf.back() = 1.0;
    return cdf;
}

TEST(ZeroProbabilitySubject, GradientCheckSkipsOnlyThatSubject) {
    for (const ZeroDenCase& c : all_cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.left.size());
        SupportSet s;
        BUILD_SUPPORT(n, c.left.data(), c.right.data(), &s);
        ASSERT_EQ(3, s.support_count);
        EmicmWorkspace work;
        prepare_workspace(s, &work);
        const std::vector<double> cdf = cumulative(c.mass);
        // S = F(0) g(0) + F(1) g(1) = 2/3 and 1/3: far from converged.
        EXPECT_FALSE(GRADIENT_CHECK(s, c.mass.data(), cdf.data(), &work).converged);
        DenseSupportSet d;
        dense_build_support(n, c.left.data(), c.right.data(), &d);
        std::vector<double> dense_gradient;
        EXPECT_FALSE(dense_gradient_check(d, c.mass.data(), cdf.data(), &dense_gradient));
        for (int j = 0; j < 2; ++j) {
            EXPECT_NEAR(c.gradient[j], work.gradient[j], FEW_OPERATIONS) << j;
            EXPECT_EQ(dense_gradient[j], work.gradient[j]) << j;
        }
    }
}

TEST(ZeroProbabilitySubject, IcmStepSkipsOnlyThatSubject) {
    for (const ZeroDenCase& c : all_cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.left.size());
        SupportSet s;
        BUILD_SUPPORT(n, c.left.data(), c.right.data(), &s);
        ASSERT_EQ(3, s.support_count);
        EmicmWorkspace work;
        prepare_workspace(s, &work);
        const std::vector<double> cdf = cumulative(c.mass);
        std::vector<double> selected(3);
        ICM_STEP(s, cdf.data(), selected.data(), &work);
        for (int j = 0; j < 2; ++j) {
            EXPECT_NEAR(c.gradient[j], work.gradient[j], FEW_OPERATIONS) << j;
            EXPECT_NEAR(c.curvature[j], work.curvature[j], FEW_OPERATIONS) << j;
        }
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(c.proposal[j], work.proposal[j], FEW_OPERATIONS) << j;
        }
        DenseSupportSet d;
        dense_build_support(n, c.left.data(), c.right.data(), &d);
        std::vector<double> dense_selected(3), dense_proposal;
        dense_icm_step(d, cdf.data(), dense_selected.data(), &dense_proposal);
        EXPECT_EQ(dense_proposal,
                  std::vector<double>(work.proposal.begin(), work.proposal.begin() + 3));
        EXPECT_EQ(dense_selected, selected);
    }
    // Case 1: F*(0) = -1/4 gives den(A) = F*(0) < 0, and so does every trial lambda F*(0):
    // no trial has a log-likelihood and the proposal itself is taken.
    const ZeroDenCase& c = all_cases[0];
    SupportSet s;
    BUILD_SUPPORT(4, c.left.data(), c.right.data(), &s);
    EmicmWorkspace work;
    prepare_workspace(s, &work);
    const std::vector<double> cdf = cumulative(c.mass);
    std::vector<double> selected(3);
    ICM_STEP(s, cdf.data(), selected.data(), &work);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(c.proposal[j], selected[j], FEW_OPERATIONS) << j;
}

}  // namespace

}  // namespace icsaddle

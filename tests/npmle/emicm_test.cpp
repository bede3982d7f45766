// The estimation on samples small enough to check by hand: support intervals, the EM and ICM
// steps, the fitted values, the edge cases of each, and on generated samples the optimality of
// the fit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "npmle/steps.h"
#include "reference/dense_npmle.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double EPS = DBL_EPSILON;
// The worked example of five subjects lists its values "up to about 1e-8": the iteration stops
// at its 18th step, 1.15e-8 away from the limit (see the test).
constexpr double WORKED_EXAMPLE_TOLERANCE = 2e-8;
// Rounding of a few dozen operations on values below 1.
constexpr double FEW_OPERATIONS = 64 * DBL_EPSILON;

// Incidence row of subject i as built from its run.
std::vector<double> incidence_row(const SupportSet& s, int i) {
    std::vector<double> row(s.support_count, 0.0);
    for (int j = s.run_first[i]; j <= s.run_last[i]; ++j) row[j] = 1.0;
    return row;
}

// The worked example of five subjects, endpoints as passed to EMICM.
const std::vector<double> EXAMPLE_LEFT = {0.0, 1.0, 0.0, 2.0, 1.5};
const std::vector<double> EXAMPLE_RIGHT = {1.2, 3.0, 2.5, 1000.0, 1000.0};

struct SupportCase {
    const char* what;
    std::vector<double> left, right;
    std::vector<double> endpoints;
    std::vector<double> support_numbers;  // column 1 of the pair table
    std::vector<std::vector<double>> incidence;
};

TEST(BuildSupport, CasesByHand) {
    const SupportCase cases[] = {
        {"one subject", {1.0}, {2.0}, {1.0, 2.0}, {1}, {{1}}},
        {"two subjects: (0.5,1.0) and (1.5,2.0) are no support intervals",
         {0.5, 1.0},
         {1.5, 2.0},
         {0.5, 1.0, 1.5, 2.0},
         {0, 1, 0},
         {{1}, {1}}},
        {"shared endpoint 2: a right and a left endpoint, listed once, ends and starts",
         {2.0, 1.0},
         {3.0, 2.0},
         {1.0, 2.0, 3.0},
         {1, 2},
         {{0, 1}, {1, 0}}},
        {"exactly observed subject (left = right) contains none",
         {2.385, 1.0},
         {2.385, 3.0},
         {1.0, 2.385, 3.0},
         {1, 2},
         {{0, 0}, {1, 1}}},
        {"last pair ends at 1000, first value minus infinity",
         {-INF, 2.0, 1.5},
         {2.0, 1000.0, 1000.0},
         {-INF, 1.5, 2.0, 1000.0},
         {0, 1, 2},
         {{1, 0}, {0, 1}, {1, 1}}},
        {"left > right contains none and does not fail",
         {3.0, 1.0},
         {1.0, 2.0},
         {1.0, 2.0, 3.0},
         {1, 0},
         {{0}, {1}}},
        {"all values equal: K = 1, no pair, m = 0", {2.0, 2.0}, {2.0, 2.0}, {2.0}, {}, {{}, {}}},
        {"worked example",
         EXAMPLE_LEFT,
         EXAMPLE_RIGHT,
         {0, 1, 1.2, 1.5, 2, 2.5, 3, 1000},
         {0, 1, 0, 0, 2, 0, 0},
         {{1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 1}}},
    };
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.left.size());
        SupportSet s;
        BUILD_SUPPORT(n, c.left.data(), c.right.data(), &s);
        DenseSupportSet d;
        dense_build_support(n, c.left.data(), c.right.data(), &d);
        EXPECT_EQ(s.endpoints, c.endpoints);
        EXPECT_EQ(d.endpoints, c.endpoints);
        const int rows = static_cast<int>(c.endpoints.size()) - 1;
        ASSERT_EQ(s.pair_table.size(), 3u * rows);
        EXPECT_EQ(s.pair_table, d.pair_table);
        for (int k = 0; k < rows; ++k) {
            EXPECT_EQ(s.pair_table[k], c.support_numbers[k]) << "pair " << k;
            EXPECT_EQ(s.pair_table[k + rows], c.endpoints[k]);
            EXPECT_EQ(s.pair_table[k + 2 * rows], c.endpoints[k + 1]);
        }
        const int m = static_cast<int>(c.incidence[0].size());
        EXPECT_EQ(s.support_count, m);
        EXPECT_EQ(d.support_count, m);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(incidence_row(s, i), c.incidence[i]) << "subject " << i;
            for (int j = 0; j < m; ++j) {
                EXPECT_EQ(d.incidence[i + static_cast<size_t>(n) * j], c.incidence[i][j]);
            }
        }
    }
}

TEST(Emicm, WorkedExampleOfFiveSubjects) {
    const int n = 5;
    NpmleFit fit = cleared_fit(n);
    EmicmReport report;
    std::vector<double> mass;
    ASSERT_EQ(emicm_with_masses(n, EXAMPLE_LEFT.data(), EXAMPLE_RIGHT.data(), &fit, &report, &mass),
              EmicmStatus::OK);
    EXPECT_EQ(report.support_count, 2);
    EXPECT_TRUE(report.first_phase_converged);
    EXPECT_TRUE(report.converged);
    EXPECT_EQ(report.em_phase_iterations, 18);
    EXPECT_EQ(report.icm_phase_iterations, 0);
    // By hand: with p(1) + p(2) = 1 the EM step is p'(1) = (1 + 2 p(1)) / 5, so the distance to
    // the fixed point 1/3 shrinks by 2/5 per step: after 18 steps from 1/2,
    // p(1) = 1/3 + (1/6) 0.4^18 = 0.33333334478...
    ASSERT_EQ(mass.size(), 2u);
    const double after_18 = 1.0 / 3.0 + std::pow(0.4, 18) / 6.0;
    EXPECT_NEAR(mass[0], after_18, FEW_OPERATIONS);
    EXPECT_NEAR(mass[1], 1.0 - after_18, FEW_OPERATIONS);
    const double third = 1.0 / 3.0;
    const double cdf_left[] = {0, 0, 0, third, third};
    const double cdf_right[] = {third, 1, 1, 1, 1};
    const double score[] = {2.0 / 3.0, 0, 0, -third, -third};
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(fit.cdf[i], cdf_left[i], WORKED_EXAMPLE_TOLERANCE) << i;
        EXPECT_NEAR(fit.cdf[i + n], cdf_right[i], WORKED_EXAMPLE_TOLERANCE) << i;
        EXPECT_EQ(fit.survival[i], 1.0 - fit.cdf[i]);
        EXPECT_EQ(fit.survival[i + n], 1.0 - fit.cdf[i + n]);
        EXPECT_NEAR(fit.logrank_score[i], score[i], WORKED_EXAMPLE_TOLERANCE) << i;
    }
}

TEST(EmStep, FirstStepFromUniformMasses) {
    // c(i) = (1, 2, 2, 1, 1) support intervals per subject; p'(1) = (1/5)(1 + 1/2 + 1/2) = 0.4.
    SupportSet s;
    BUILD_SUPPORT(5, EXAMPLE_LEFT.data(), EXAMPLE_RIGHT.data(), &s);
    EmicmWorkspace work;
    prepare_workspace(s, &work);
    const double p[] = {0.5, 0.5};
    double p_next[2], cdf[2];
    EM_STEP(s, p, p_next, cdf, &work);
    EXPECT_NEAR(p_next[0], 0.4, 4 * EPS);
    EXPECT_EQ(p_next[1], 1.0 - p_next[0]);
    EXPECT_EQ(cdf[0], p_next[0]);
    EXPECT_EQ(cdf[1], 1.0);
}

TEST(Emicm, SingleSupportInterval) {
    // Only (1, 2.385] qualifies: F-hat is 0 below 2.385 and 1 from it on; each score is
    // (0 + 1) - (3 * 1) / 3 = 0 exactly.
    const std::vector<double> left = {1.0, 0.5, -INF};
    const std::vector<double> right = {2.385, 3.0, 1000.0};
    NpmleFit fit = cleared_fit(3);
    EmicmReport report;
    ASSERT_EQ(EMICM(3, 1, left.data(), right.data(), nullptr, &fit, &report), EmicmStatus::OK);
    EXPECT_EQ(report.support_count, 1);
    EXPECT_TRUE(report.first_phase_converged);
    EXPECT_EQ(report.em_phase_iterations, 1);
    EXPECT_EQ(fit.cdf, (std::vector<double>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(fit.survival, (std::vector<double>{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(fit.logrank_score, (std::vector<double>{0, 0, 0}));
}

TEST(Emicm, NoSupportIntervalLeavesTheFitCleared) {
    const std::vector<double> left = {2.0, 2.0};
    const std::vector<double> right = {2.0, 2.0};
    NpmleFit fit = cleared_fit(2);
    EmicmReport report;
    EXPECT_EQ(EMICM(2, 1, left.data(), right.data(), nullptr, &fit, &report),
              EmicmStatus::NO_SUPPORT);
    EXPECT_EQ(report.support_count, 0);
    EXPECT_EQ(fit.cdf, std::vector<double>(4, 0.0));
    EXPECT_EQ(fit.logrank_score, std::vector<double>(2, 0.0));
}

struct FinishCase {
    const char* what;
    std::vector<double> mass;
    double top;  // F-hat at the largest endpoint, 1000
};

TEST(FinishFit, MassFloorAndCap) {
    // Support intervals (1,2], (2,3], (3,4]; subject 3 is open to the right.
    const std::vector<double> left = {1.0, 2.0, 3.0, 1.0};
    const std::vector<double> right = {2.0, 3.0, 4.0, 1000.0};
    const FinishCase cases[] = {
        // 5e-7 < MASS_FLOOR is removed, the others are kept: 0.4 + 0.5999995 below 1.
        {"floor", {0.4, 0.5999995, 5e-7}, 0.4 + 0.5999995},
        // A negative rounding-size mass is floored; the rest adds to 1 + 2^-52: capped at 1.
        {"cap", {0.75, 0.25 + 0x1.0p-52, -0x1.0p-52}, 1.0},
        // The last mass floored: r(j) = 0 at the last interval, its terms add 0.
        {"last mass floored", {0.5, 0.5, 1e-7}, 1.0},
    };
    SupportSet s;
    BUILD_SUPPORT(4, left.data(), right.data(), &s);
    ASSERT_EQ(s.support_count, 3);
    DenseSupportSet d;
    dense_build_support(4, left.data(), right.data(), &d);
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.what);
        EmicmWorkspace work;
        prepare_workspace(s, &work);
        NpmleFit fit = cleared_fit(4);
        NpmleFit dense = cleared_fit(4);
        FINISH_FIT(s, c.mass.data(), &fit, &work);
        dense_finish_fit(d, c.mass.data(), &dense);
        EXPECT_EQ(fit.cdf[3 + 4], c.top);
        for (int k = 0; k < 8; ++k) {
            EXPECT_GE(fit.cdf[k], 0.0);
            EXPECT_LE(fit.cdf[k], 1.0);
            EXPECT_GE(fit.survival[k], 0.0);
            EXPECT_TRUE(same_double(fit.cdf[k], dense.cdf[k]));
            EXPECT_TRUE(same_double(fit.survival[k], dense.survival[k]));
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(same_double(fit.logrank_score[i], dense.logrank_score[i])) << i;
            EXPECT_TRUE(std::isfinite(fit.logrank_score[i])) << i;
        }
    }
}

struct IcmCase {
    const char* what;
    std::vector<double> left, right;
    std::vector<double> cdf;
    std::vector<double> expected;  // F_sel
    double tolerance;
};

TEST(IcmStep, CasesByHand) {
    // Subjects A (1,2], B (2,3], C (1,3]: support intervals (1,2] and (2,3], m = 2.
    const std::vector<double> abc_left = {1.0, 2.0, 1.0};
    const std::vector<double> abc_right = {2.0, 3.0, 3.0};
    // Subjects A (1,2], D (2,3], E (3,4], C (1,4]: three support intervals.
    const std::vector<double> adec_left = {1.0, 2.0, 3.0, 1.0};
    const std::vector<double> adec_right = {2.0, 3.0, 4.0, 4.0};
    const IcmCase cases[] = {
        // F(1) = 0.25: den = (0.25, 0.75, 1); g = 4 - 4/3 = 8/3, h = 16 + 16/9 = 160/9; the
        // Newton step F* = 0.25 + g/h = 0.4. D = 0.15 * 8/3 = 0.4; the gain
        // log(0.24 / 0.1875) = 0.2469 < 0.75 D, so the full step fails at kappa = 0.25; the
        // first trial lambda = 0.99, F = 0.3985, has D = 0.396 and gain 0.2456, inside
        // [0.099, 0.297]: it is chosen.
        {"m = 2: Newton proposal, first trial taken",
         abc_left,
         abc_right,
         {0.25, 1.0},
         {0.3985, 1.0},
         4 * EPS},
        // F(1) = 0.5 is the optimum: g = 2 - 2 = 0, F* = F, D = 0; the full step fails on
        // equality and the first trial passes as 0 <= 0 <= 0: F itself.
        {"proposal equals F", abc_left, abc_right, {0.5, 1.0}, {0.5, 1.0}, 0.0},
        // F = (1, 1, 1): den(D) = den(E) = 0, so h(2) = 0 and no point after P(1) has a larger
        // abscissa: F*(2) = F(2) = 1; F*(1) = V(1) / W(1) = (1 + 1) / 1 = 2. Under F* and
        // every trial (1 + lambda, 1, 1) den(D) < 0: no log-likelihood, every test fails and
        // the proposal is taken.
        {"no later larger abscissa; undefined trials fall back to the proposal",
         adec_left,
         adec_right,
         {1.0, 1.0, 1.0},
         {2.0, 1.0, 1.0},
         0.0},
    };
    for (const IcmCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.left.size());
        SupportSet s;
        BUILD_SUPPORT(n, c.left.data(), c.right.data(), &s);
        DenseSupportSet d;
        dense_build_support(n, c.left.data(), c.right.data(), &d);
        const int m = static_cast<int>(c.cdf.size());
        ASSERT_EQ(s.support_count, m);
        EmicmWorkspace work;
        prepare_workspace(s, &work);
        std::vector<double> selected(m), dense_selected(m);
        ICM_STEP(s, c.cdf.data(), selected.data(), &work);
        dense_icm_step(d, c.cdf.data(), dense_selected.data(), nullptr);
        for (int j = 0; j < m; ++j) {
            EXPECT_NEAR(selected[j], c.expected[j], c.tolerance) << j;
            EXPECT_TRUE(same_double(selected[j], dense_selected[j])) << j;
        }
    }
}

// The grid search passes over a test only when no gain fl(x - l(F)) can pass it, x any double
// (or NaN, or infinite). Checked against every x within 300 doubles of l(F) on either side, which
// holds every gain smaller than about 300 times the quantum, and against far and special x.
TEST(IcmStep, SkippedTestsFailForEveryGain) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double l_values[] = {-167.28143750961601,
                               -128.0,
                               std::nextafter(-128.0, -INF),
                               std::nextafter(-128.0, 0.0),
                               -0.75,
                               0.0,
                               3.5,
                               0x1.0p-1060,
                               -1e300,
                               DBL_MAX};
    int dropped = 0;
    for (double l_cdf : l_values) {
        SCOPED_TRACE(l_cdf);
        const double quantum = gain_quantum(l_cdf);
        ASSERT_GT(quantum, 0.0);
        std::vector<double> x = {nan, INF, -INF, 2 * l_cdf - 1.0, l_cdf + 1.0, l_cdf - 1.0};
        double up = l_cdf, down = l_cdf;
        x.push_back(l_cdf);
        for (int k = 0; k < 300; ++k) {
            up = std::nextafter(up, INF);
            down = std::nextafter(down, -INF);
            x.push_back(up);
            x.push_back(down);
        }
        // Slopes around the quantum, where the skip decides, and far from it, of both signs.
        std::vector<double> slopes = {0.0, -0.0, nan, 1e-300, 4.9e-324, 1e10};
        for (double f = 0.25; f <= 300.0; f *= 1.0625) {
            slopes.push_back(f * quantum);
            slopes.push_back(-f * quantum);
        }
        int skipped = 0;
        for (double slope : slopes) {
            if (trial_fails_at_every_kappa(slope, quantum)) {
                ++dropped;
                for (int a = ICM_KAPPA_STEPS; a >= 1; --a) {
                    const double kappa = a / ICM_GRID_DIVISOR;
                    EXPECT_TRUE(no_gain_can_pass(kappa * slope, (1.0 - kappa) * slope, quantum))
                        << "slope " << slope << " kappa " << kappa;
                }
            }
            for (int a = ICM_KAPPA_STEPS; a >= 1; --a) {
                const double kappa = a / ICM_GRID_DIVISOR;
                const double low = kappa * slope;
                const double high = (1.0 - kappa) * slope;
                if (!no_gain_can_pass(low, high, quantum)) continue;
                ++skipped;
                for (double xi : x) {
                    const double gain = xi - l_cdf;
                    EXPECT_FALSE(low <= gain && gain <= high)
                        << "slope " << slope << " kappa " << kappa << " x " << xi;
                }
            }
        }
        EXPECT_GT(skipped, 100);
    }
    EXPECT_GT(dropped, 100);
    EXPECT_EQ(gain_quantum(nan), 0.0);
    // Gains at the quantum, and 0 itself, keep their tests.
    EXPECT_FALSE(no_gain_can_pass(0.25 * 4 * EPS, 0.75 * 4 * EPS, gain_quantum(0.75)));
    EXPECT_FALSE(no_gain_can_pass(0.0, 0.0, 1.0));
    EXPECT_FALSE(no_gain_can_pass(-1e-20, 1e-20, 1.0));
}

TEST(IcmStep, NewtonProposalForTwoSupportIntervals) {
    const std::vector<double> left = {1.0, 2.0, 1.0};
    const std::vector<double> right = {2.0, 3.0, 3.0};
    DenseSupportSet d;
    dense_build_support(3, left.data(), right.data(), &d);
    SupportSet s;
    BUILD_SUPPORT(3, left.data(), right.data(), &s);
    EmicmWorkspace work;
    prepare_workspace(s, &work);
    const double cdf[] = {0.25, 1.0};
    double selected[2];
    ICM_STEP(s, cdf, selected, &work);
    EXPECT_NEAR(work.proposal[0], 0.4, 4 * EPS);
    EXPECT_EQ(work.proposal[1], 1.0);
}

// Values that are not finite take the sums over all j (0 * inf is NaN there too).
TEST(FastEqualsDense, StepsWithValuesThatAreNotFinite) {
    SupportSet s;
    BUILD_SUPPORT(5, EXAMPLE_LEFT.data(), EXAMPLE_RIGHT.data(), &s);
    DenseSupportSet d;
    dense_build_support(5, EXAMPLE_LEFT.data(), EXAMPLE_RIGHT.data(), &d);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> inputs = {
        {INF, 0.0}, {nan, 1.0}, {0.5, -INF}, {1e308, 1e308}, {1e-170, 1.0}};
    for (const std::vector<double>& x : inputs) {
        SCOPED_TRACE(std::to_string(x[0]) + ", " + std::to_string(x[1]));
        EmicmWorkspace work;
        prepare_workspace(s, &work);
        double p_next[2], cdf[2], dp_next[2], dcdf[2];
        std::vector<double> mu, g;
        EM_STEP(s, x.data(), p_next, cdf, &work);
        dense_em_step(d, x.data(), dp_next, dcdf, &mu);
        for (int j = 0; j < 2; ++j) {
            EXPECT_TRUE(same_double(p_next[j], dp_next[j])) << j;
            EXPECT_TRUE(same_double(cdf[j], dcdf[j])) << j;
        }
        EXPECT_EQ(GRADIENT_CHECK(s, x.data(), x.data(), &work).converged,
                  dense_gradient_check(d, x.data(), x.data(), &g));
        EXPECT_TRUE(same_double(work.gradient[0], g[0]));
        const std::vector<double> F = {x[0], 1.0};
        double selected[2], dense_selected[2];
        ICM_STEP(s, F.data(), selected, &work);
        dense_icm_step(d, F.data(), dense_selected, nullptr);
        EXPECT_TRUE(same_double(selected[0], dense_selected[0]));
        NpmleFit fit = cleared_fit(5), dense = cleared_fit(5);
        FINISH_FIT(s, x.data(), &fit, &work);
        dense_finish_fit(d, x.data(), &dense);
        for (int k = 0; k < 10; ++k) EXPECT_TRUE(same_double(fit.cdf[k], dense.cdf[k])) << k;
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(same_double(fit.logrank_score[i], dense.logrank_score[i])) << i;
        }
    }
}

TEST(Emicm, IdenticalSubjectsGetIdenticalValues) {
    IntervalSample sample = generate_sample(SampleKind::INSPECTION_TIMES, 40, 20, 7);
    apply_driver_transform(&sample);
    const int copies[] = {3, 11, 29};
    for (int i : copies) {
        sample.left[i] = sample.left[5];
        sample.right[i] = sample.right[5];
    }
    const int n = sample.n;
    NpmleFit fit = cleared_fit(n);
    EmicmReport report;
    ASSERT_EQ(EMICM(n, sample.n1, sample.left.data(), sample.right.data(), sample.group.data(),
                    &fit, &report),
              EmicmStatus::OK);
    for (int i : copies) {
        EXPECT_EQ(fit.cdf[i], fit.cdf[5]);
        EXPECT_EQ(fit.cdf[i + n], fit.cdf[5 + n]);
        EXPECT_EQ(fit.survival[i], fit.survival[5]);
        EXPECT_EQ(fit.survival[i + n], fit.survival[5 + n]);
        EXPECT_EQ(fit.logrank_score[i], fit.logrank_score[5]);
    }
}

TEST(Emicm, SecondPhaseSampleConvergesWithoutTheRecord) {
    IntervalSample sample = generate_sample(SampleKind::VISIT_MONTHS, 40, 20, 1);
    apply_driver_transform(&sample);
    NpmleFit fit = cleared_fit(sample.n);
    EmicmReport report;
    ASSERT_EQ(EMICM(sample.n, sample.n1, sample.left.data(), sample.right.data(),
                    sample.group.data(), &fit, &report),
              EmicmStatus::OK);
    EXPECT_FALSE(report.first_phase_converged);
    EXPECT_EQ(report.em_phase_iterations, EM_PHASE_STEPS);
    EXPECT_GT(report.icm_phase_iterations, 0);
    EXPECT_TRUE(report.converged);
}

// l(G) - l(F) <= sum_j g(j) (G(j) - F(j)) for the concave log-likelihood; with G's masses
// q(l) >= 0, sum_j g(j) G(j) = sum_l q(l) t(l) <= max t < tol, and -S < tol: no distribution on
// the support intervals beats the fit by 2 tol, apart from rounding of l.
constexpr double LIKELIHOOD_ROUNDING = 256 * EPS;
constexpr int PLAIN_EM_STEPS = 4000;

TEST(Emicm, FitIsTheMaximumLikelihoodEstimate) {
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        for (int seed = 1; seed <= 2; ++seed) {
            IntervalSample sample = generate_sample(static_cast<SampleKind>(kind), 50, 25, seed);
            apply_driver_transform(&sample);
            SCOPED_TRACE(std::string(sample_kind_name(static_cast<SampleKind>(kind))) + " " +
                         std::to_string(seed));
            const int n = sample.n;
            NpmleFit fit = cleared_fit(n);
            EmicmReport report;
            std::vector<double> mass;
            ASSERT_EQ(
                emicm_with_masses(n, sample.left.data(), sample.right.data(), &fit, &report, &mass),
                EmicmStatus::OK);
            ASSERT_TRUE(report.converged);
            DenseSupportSet d;
            dense_build_support(n, sample.left.data(), sample.right.data(), &d);
            const int m = d.support_count;
            // The optimality conditions, checked by the dense form.
            std::vector<double> F(m), g;
            double total = 0.0;
            for (int j = 0; j < m - 1; ++j) F[j] = total += mass[j];
            F[m - 1] = 1.0;
            EXPECT_TRUE(dense_gradient_check(d, mass.data(), F.data(), &g));
            const double l_fit = dense_log_likelihood(d, F.data());
            // Plain EM from a start that leans on the late support intervals.
            std::vector<double> p(m), p_next(m), G(m), mu;
            double weight = 0.0;
            for (int j = 0; j < m; ++j) weight += j + 1.0;
            for (int j = 0; j < m; ++j) p[j] = (j + 1.0) / weight;
            for (int it = 0; it < PLAIN_EM_STEPS; ++it) {
                dense_em_step(d, p.data(), p_next.data(), G.data(), &mu);
                p = p_next;
            }
            const double l_em = dense_log_likelihood(d, G.data());
            EXPECT_LE(l_em,
                      l_fit + 2 * CONVERGENCE_TOLERANCE + LIKELIHOOD_ROUNDING * std::fabs(l_fit));
        }
    }
}

}  // namespace

}  // namespace icsaddle

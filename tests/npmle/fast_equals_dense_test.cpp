// The fast forms of the estimation (runs, distinct runs, cached trial points, bounded tail sums)
// against the straightforward dense forms: the same doubles, bit for bit, on generated samples
// of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "npmle/steps.h"
#include "reference/dense_npmle.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

::testing::AssertionResult same_doubles(const std::vector<double>& fast,
                                        const std::vector<double>& dense) {
    // The sizes are compared first because the loop below indexes dense by the length of fast.
    if (fast.size() != dense.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t k = 0; k < fast.size(); ++k) {
        // The scan stops at the first differing element, so a failure names the lowest index at
        // which the two forms part.
        if (!same_double(fast[k], dense[k])) {
            return ::testing::AssertionFailure()
                   << "element " << k << ": fast " << fast[k] << " dense " << dense[k];
        }
    }
    return ::testing::AssertionSuccess();
}

// One row of a test table: seeds is a count, not a seed, and the loops run seeds 1 through seeds
// inclusive on samples of size n.
struct Case {
    SampleKind kind;
    int n;
    int seeds;
};

// Both forms get the same transformed sample, and the comparison covers the route as well as the
// result: iteration counts and convergence flags must agree along with masses, cdf, survival and
// scores.
TEST(FastEqualsDense, WholeEstimationOnGeneratedSamples) {
    // Small samples get 12 seeds and large ones 3, which keeps the slow dense form affordable
    // while still covering each kind at two sizes, 60 samples in all.
    const Case cases[] = {
        {SampleKind::VISIT_MONTHS, 40, 12},     {SampleKind::VISIT_MONTHS, 300, 3},
        {SampleKind::INSPECTION_TIMES, 30, 12}, {SampleKind::INSPECTION_TIMES, 150, 3},
        {SampleKind::CURRENT_STATUS, 30, 12},   {SampleKind::CURRENT_STATUS, 200, 3},
        {SampleKind::EXACT_TIMES, 30, 12},      {SampleKind::EXACT_TIMES, 150, 3},
    };
    int second_phase = 0;
    for (const Case& c : cases) {
        for (int seed = 1; seed <= c.seeds; ++seed) {
            IntervalSample sample = generate_sample(c.kind, c.n, c.n / 2, seed);
            // The transform changes the sample in place, so it has to run before either form reads
            // left and right.
            apply_driver_transform(&sample);
            SCOPED_TRACE(std::string(sample_kind_name(c.kind)) + " n=" + std::to_string(c.n) +
                         " seed=" + std::to_string(seed));
            NpmleFit fast = cleared_fit(c.n);
            NpmleFit dense = cleared_fit(c.n);
            EmicmReport fast_report, dense_report;
            std::vector<double> fast_mass, dense_mass;
            EmicmStatus fs = emicm_with_masses(c.n, sample.left.data(), sample.right.data(), &fast,
                                               &fast_report, &fast_mass);
            EmicmStatus ds = dense_emicm(c.n, sample.n1, sample.left.data(), sample.right.data(),
                                         sample.group.data(), &dense, &dense_report, &dense_mass);
            // A status mismatch ends the whole test, since the outputs below would not be
            // comparable; the later checks are EXPECTs, so one failing sample shows every field
            // that differs.
            ASSERT_EQ(fs, ds);
            EXPECT_EQ(fast_report.em_phase_iterations, dense_report.em_phase_iterations);
            EXPECT_EQ(fast_report.icm_phase_iterations, dense_report.icm_phase_iterations);
            EXPECT_EQ(fast_report.first_phase_converged, dense_report.first_phase_converged);
            EXPECT_EQ(fast_report.converged, dense_report.converged);
            EXPECT_EQ(fast_report.support_count, dense_report.support_count);
            EXPECT_TRUE(same_doubles(fast_mass, dense_mass));
            EXPECT_TRUE(same_doubles(fast.cdf, dense.cdf));
            EXPECT_TRUE(same_doubles(fast.survival, dense.survival));
            EXPECT_TRUE(same_doubles(fast.logrank_score, dense.logrank_score));
            if (!fast_report.first_phase_converged) ++second_phase;
        }
    }
    // Guards against an empty success: if each sample converged in the first phase, the second
    // phase would never have been compared.
    EXPECT_GT(second_phase, 0);
}

// EMICM by its public phases, with the kernels the workspace names.
void emicm_by_phases(const IntervalSample& sample, bool wide_vectors, NpmleFit* fit,
                     EmicmReport* report, std::vector<double>* final_mass) {
    *report = EmicmReport();
    SupportSet support;
    BUILD_SUPPORT(sample.n, sample.left.data(), sample.right.data(), &support);
    const int m = support.support_count;
    report->support_count = m;
    EmicmWorkspace work;
    prepare_workspace(support, &work);
    // Set after prepare_workspace so that the caller's choice of kernels stands, whatever the
    // preparation put there.
    work.wide_vectors = wide_vectors;
    // The start is uniform, so the masses sum to one up to rounding: with m = 4 each is 0.25.
    std::vector<double> p(m, 1.0 / m);
    bool converged = em_phase(support, &p, &work, report);
    report->first_phase_converged = converged;
    // The second phase goes on from the p and workspace the first one left, and runs only if that
    // one did not converge.
    if (!converged) converged = icm_phase(support, &p, &work, report);
    report->converged = converged;
    // The final masses are read from work.mass_next, not from p, and copied before FINISH_FIT
    // receives the workspace as a mutable argument.
    final_mass->assign(work.mass_next.begin(), work.mass_next.end());
    FINISH_FIT(support, work.mass_next.data(), fit, &work);
}

// The program takes the 256-bit kernels where the processor has them; the 128-bit and scalar
// loops that other processors run must give the dense form's doubles too.
TEST(FastEqualsDense, EveryKernelFormOnGeneratedSamples) {
    const Case cases[] = {
        {SampleKind::VISIT_MONTHS, 120, 3},
        {SampleKind::INSPECTION_TIMES, 100, 3},
        {SampleKind::CURRENT_STATUS, 100, 3},
        {SampleKind::EXACT_TIMES, 100, 3},
    };
    for (const Case& c : cases) {
        for (int seed = 1; seed <= c.seeds; ++seed) {
            IntervalSample sample = generate_sample(c.kind, c.n, c.n / 2, seed);
            apply_driver_transform(&sample);
            NpmleFit dense = cleared_fit(c.n);
            EmicmReport dense_report;
            std::vector<double> dense_mass;
            // The dense result is computed once per sample and serves as the reference for both
            // kernel widths.
            ASSERT_EQ(dense_emicm(c.n, sample.n1, sample.left.data(), sample.right.data(),
                                  sample.group.data(), &dense, &dense_report, &dense_mass),
                      EmicmStatus::OK);
            for (bool wide : {false, true}) {
                SCOPED_TRACE(std::string(sample_kind_name(c.kind)) + " n=" + std::to_string(c.n) +
                             " seed=" + std::to_string(seed) +
                             (wide ? " wide kernels" : " narrow kernels"));
                NpmleFit fast = cleared_fit(c.n);
                EmicmReport report;
                std::vector<double> mass;
                emicm_by_phases(sample, wide, &fast, &report, &mass);
                EXPECT_EQ(report.em_phase_iterations, dense_report.em_phase_iterations);
                EXPECT_EQ(report.icm_phase_iterations, dense_report.icm_phase_iterations);
                EXPECT_TRUE(same_doubles(mass, dense_mass));
                EXPECT_TRUE(same_doubles(fast.cdf, dense.cdf));
                EXPECT_TRUE(same_doubles(fast.logrank_score, dense.logrank_score));
            }
        }
    }
}

// Every ICM step along the dense second phase, fast against dense on the same F. Near the optimum
// the grid search passes over the trials whose test no gain can pass; the count below shows the
// samples reach such steps, where every trial is compared with the dense form's full evaluation.
TEST(FastEqualsDense, EveryIcmStepOfTheSecondPhase) {
    const Case cases[] = {
        {SampleKind::INSPECTION_TIMES, 100, 4},
        {SampleKind::VISIT_MONTHS, 100, 2},
        {SampleKind::CURRENT_STATUS, 100, 2},
    };
    int steps = 0;
    int skipping_steps = 0;
    for (const Case& c : cases) {
        for (int seed = 1; seed <= c.seeds; ++seed) {
            IntervalSample sample = generate_sample(c.kind, c.n, c.n / 2, seed);
            apply_driver_transform(&sample);
            SupportSet s;
            BUILD_SUPPORT(c.n, sample.left.data(), sample.right.data(), &s);
            DenseSupportSet d;
            dense_build_support(c.n, sample.left.data(), sample.right.data(), &d);
            const int m = s.support_count;
            EmicmWorkspace work;
            prepare_workspace(s, &work);
            std::vector<double> p(m, 1.0 / m), p_next(m), F(m), selected(m), dense_selected(m);
            std::vector<double> mu, g, proposal;
            bool converged = false;
            // The dense form alone drives the first phase, leaving in F the point where the ICM
            // steps start. A sample that converges here adds nothing to the step counts.
            for (int it = 0; it < EM_PHASE_STEPS && !converged; ++it) {
                dense_em_step(d, p.data(), p_next.data(), F.data(), &mu);
                converged = dense_gradient_check(d, p_next.data(), F.data(), &g);
                p = p_next;
            }
            for (int it = 0; it < 200 && !converged; ++it) {
                SCOPED_TRACE(std::string(sample_kind_name(c.kind)) +
                             " seed=" + std::to_string(seed) + " ICM step " + std::to_string(it));
                // Both forms start from the same F, and only the dense result is carried forward,
                // so each step is tested by itself and not on top of earlier differences.
                ICM_STEP(s, F.data(), selected.data(), &work);
                dense_icm_step(d, F.data(), dense_selected.data(), &proposal);
                ASSERT_TRUE(same_doubles(selected, dense_selected));
                ++steps;
                // Would the first trial (kappa = 0.25, lambda = 0.99) be passed over?
                double slope = 0.0;
                for (int j = 0; j < m - 1; ++j) {
                    // The trial is formed first and F subtracted afterwards, as rounding can make
                    // this differ from 0.99 * (proposal - F). With F = 0.50 and proposal = 0.60
                    // the trial is 0.599, and a gradient of 2 adds about 0.198 to the slope.
                    const double trial = 0.99 * (proposal[j] - F[j]) + F[j];
                    slope += (trial - F[j]) * work.gradient[j];
                }
                const double quantum = gain_quantum(dense_log_likelihood(d, F.data()));
                // The two bounds are kappa and 1 - kappa times the slope: a slope of 0.2 gives
                // 0.05 and 0.15. This only counts such steps; the comparison above has already
                // been made.
                if (no_gain_can_pass(0.25 * slope, 0.75 * slope, quantum)) ++skipping_steps;
                p[0] = dense_selected[0];
                // Turns the cumulative values back into masses for the EM step: 0.2, 0.5, 1.0
                // becomes 0.2, 0.3, 0.5.
                for (int j = 1; j < m; ++j) p[j] = dense_selected[j] - dense_selected[j - 1];
                // This EM step refreshes F for the next ICM step. Unlike in the first loop, p_next
                // is not copied to p, because p is rebuilt from dense_selected each time.
                dense_em_step(d, p.data(), p_next.data(), F.data(), &mu);
                converged = dense_gradient_check(d, p_next.data(), F.data(), &g);
            }
        }
    }
    // These floors make the test fail if the samples stop reaching the second phase, or the steps
    // where trials are passed over, often enough to mean anything.
    EXPECT_GT(steps, 50);
    EXPECT_GT(skipping_steps, 5);
}

}  // namespace

}  // namespace icsaddle

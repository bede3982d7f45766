#include <algorithm>
#include <cmath>
#include <utility>

#include "npmle/runs.h"
#include "npmle/steps.h"

namespace icsaddle {

namespace {

// F-hat at the distinct endpoints from the floored masses: at a pair that is a support interval
// the sum of the masses up to it (a running sum in j order is the same double as a fresh sum),
// capped at 1; elsewhere the value at the endpoint below.
void endpoint_cdf(const SupportSet& s, const double* floored, double* fhat) {
    const int K = static_cast<int>(s.endpoints.size());
    fhat[0] = 0.0;
    double total = 0.0;
    for (int k = 1; k < K; ++k) {
        const int number = static_cast<int>(s.pair_table[k - 1]);
        if (number > 0) {
            total += floored[number - 1];
            fhat[k] = total > 1.0 ? 1.0 : total;
        } else {
            fhat[k] = fhat[k - 1];
        }
    }
}

// Log-rank-type scores with every sum over all j and subjects, alpha formed on the fly.
void logrank_literal(const SupportSet& s, const double* p, NpmleFit* fit, EmicmWorkspace* work) {
    const int n = s.n;
    const int m = s.support_count;
    double* den = work->den_subject.data();
    for (int i = 0; i < n; ++i) den[i] = den_of_masses_literal(s, i, p);
    auto mu = [&](int i, int j) {
        return den[i] != 0.0 ? alpha_entry(s, i, j) * p[j] / den[i] : 0.0;
    };
    auto at_risk = [&](int i, int j) {
        double t = 0.0;
        for (int l = j; l < m; ++l) t += mu(i, l);
        return t;
    };
    double* d = work->sum.data();
    double* r = work->sum2.data();
    for (int j = 0; j < m; ++j) {
        d[j] = 0.0;
        r[j] = 0.0;
        for (int i = 0; i < n; ++i) d[j] += mu(i, j);
        for (int i = 0; i < n; ++i) r[j] += at_risk(i, j);
    }
    for (int i = 0; i < n; ++i) {
        double score = 0.0;
        for (int j = 0; j < m; ++j) {
            if (r[j] == 0.0) continue;
            score = (score + mu(i, j)) - (d[j] * at_risk(i, j)) / r[j];
        }
        fit->logrank_score[i] = score;
    }
}

// Log-rank-type scores by the runs. mu(i, j) and T(i, j) depend on the run only and are formed
// once per distinct run: mu in work->element, T(i, j) for j in the run in work->element2
// (T(i, j) for j below the run equals T at the run's first j, and is 0 above it). The zero
// terms outside the runs change no sum while the masses, den(i), d(j) and r(j) are finite;
// false otherwise.
bool logrank_by_runs(const SupportSet& s, const double* p, NpmleFit* fit, EmicmWorkspace* work) {
    const int n = s.n;
    const int m = s.support_count;
    const int R = static_cast<int>(s.distinct_first.size());
    if (!all_finite(p, m)) return false;
    double* den_run = work->den_run.data();
    run_sums(s, p, work);
    if (!all_finite(den_run, R)) return false;
    double* mu = work->element.data();
    double* tail = work->element2.data();
    for (int r = 0; r < R; ++r) {
        if (den_run[r] == 0.0) continue;
        const int a = s.distinct_first[r];
        const int b = s.distinct_last[r];
        double* mr = mu + s.run_offset[r] - a;
        double* tr = tail + s.run_offset[r] - a;
        for (int j = a; j <= b; ++j) mr[j] = 1.0 * p[j] / den_run[r];
        run_tails(mr + a, tr + a, b - a + 1, work->wide_vectors);
    }
    double* d = work->sum.data();
    double* risk = work->sum2.data();
    for (int j = 0; j < m; ++j) {
        d[j] = 0.0;
        risk[j] = 0.0;
    }
    for (int r : s.member_run) {
        if (den_run[r] == 0.0) continue;
        const int a = s.distinct_first[r];
        const int b = s.distinct_last[r];
        const double* mr = mu + s.run_offset[r] - a;
        const double* tr = tail + s.run_offset[r] - a;
        for (int j = a; j <= b; ++j) d[j] += mr[j];
        for (int j = 0; j < a; ++j) risk[j] += tr[a];
        for (int j = a; j <= b; ++j) risk[j] += tr[j];
    }
    if (!all_finite(d, m) || !all_finite(risk, m)) return false;
    // A subject's score depends on its run only: formed once per distinct run.
    double* score_run = work->score_run.data();
    for (int r = 0; r < R; ++r) {
        double score = 0.0;
        if (den_run[r] != 0.0) {
            const int a = s.distinct_first[r];
            const int b = s.distinct_last[r];
            const double* mr = mu + s.run_offset[r] - a;
            const double* tr = tail + s.run_offset[r] - a;
            // Above the run mu = T = 0: the term is (score + 0) - 0 / r(j) = score.
            for (int j = 0; j <= b; ++j) {
                if (risk[j] == 0.0) continue;
                const double mij = j >= a ? mr[j] : 0.0;
                const double tij = j >= a ? tr[j] : tr[a];
                score = (score + mij) - (d[j] * tij) / risk[j];
            }
        }
        score_run[r] = score;
    }
    for (int i = 0; i < n; ++i) {
        const int r = s.subject_run[i];
        fit->logrank_score[i] = r >= 0 ? score_run[r] : 0.0;
    }
    return true;
}

}  // namespace

void prepare_workspace(const SupportSet& s, EmicmWorkspace* work) {
    const int m = s.support_count;
    const size_t R = s.distinct_first.size();
    const size_t elements = static_cast<size_t>(s.run_offset.empty() ? 0 : s.run_offset.back());
    for (std::vector<double>* v :
         {&work->mass, &work->mass_next, &work->cdf, &work->selected, &work->gradient,
          &work->curvature, &work->abscissa, &work->ordinate, &work->proposal, &work->trial,
          &work->increment, &work->sum, &work->sum2}) {
        v->assign(m, 0.0);
    }
    work->den_run.assign(R, 0.0);
    work->log_run.assign(R, 0.0);
    work->reciprocal_run.assign(R, 0.0);
    work->reciprocal_square_run.assign(R, 0.0);
    work->score_run.assign(R, 0.0);
    work->chain_sum.assign(RUN_SUM_LANES * static_cast<size_t>(m), 0.0);
    work->padded.assign(m + RUN_SUM_LANES, 0.0);
    work->den_subject.assign(s.n, 0.0);
    work->element.assign(elements, 0.0);
    work->element2.assign(elements, 0.0);
    work->trial_slope.assign(ICM_LAMBDA_STEPS + 1, 0.0);
    work->trial_gain.assign(ICM_LAMBDA_STEPS + 1, 0.0);
    work->trial_known.assign(ICM_LAMBDA_STEPS + 1, 0);
    work->trial_live.assign(ICM_LAMBDA_STEPS, 0);
    work->endpoint_cdf.assign(s.endpoints.size(), 0.0);
    work->wide_vectors = has_wide_vectors();
}

void FINISH_FIT(const SupportSet& s, const double* p_final, NpmleFit* fit, EmicmWorkspace* work) {
    const int n = s.n;
    const int m = s.support_count;
    double* floored = work->mass.data();
    for (int j = 0; j < m; ++j) floored[j] = p_final[j] < MASS_FLOOR ? 0.0 : p_final[j];
    double* fhat = work->endpoint_cdf.data();
    endpoint_cdf(s, floored, fhat);
    for (int i = 0; i < n; ++i) {
        fit->cdf[i] = fhat[s.endpoint_of_left[i]];
        fit->cdf[i + n] = fhat[s.endpoint_of_right[i]];
        fit->survival[i] = 1.0 - fit->cdf[i];
        fit->survival[i + n] = 1.0 - fit->cdf[i + n];
    }
    if (!logrank_by_runs(s, floored, fit, work)) logrank_literal(s, floored, fit, work);
}

EmicmStatus EMICM(int n, int, const double* left, const double* right, const double*, NpmleFit* fit,
                  EmicmReport* report) {
    return emicm_with_masses(n, left, right, fit, report, nullptr);
}

void watch_fit(double orthogonality, FitWatch* watch) {
    ++watch->iterations;
    if (watch->control == nullptr) return;
    const double size = std::fabs(orthogonality);
    double fraction = static_cast<double>(watch->iterations) /
                      static_cast<double>(EM_PHASE_STEPS + EMICM_PHASE_ITERATIONS);
    if (std::isfinite(size) && size > 0.0) {
        const double now = std::log(size);
        if (!watch->have_first) {
            watch->first_log = now;
            watch->have_first = true;
        }
        const double goal = std::log(CONVERGENCE_TOLERANCE);
        if (watch->first_log > goal) {
            fraction = std::max(fraction, (watch->first_log - now) / (watch->first_log - goal));
        }
    }
    const double most = static_cast<double>(FIT_PROGRESS_SCALE - 1);
    const double scaled = std::min(most, std::max(0.0, fraction * FIT_PROGRESS_SCALE));
    watch->shown = std::max(watch->shown, static_cast<std::uint64_t>(scaled));
    watch->control->done.store(watch->shown, std::memory_order_relaxed);
    watch->stopped = stop_requested(watch->control);
}

bool em_phase(const SupportSet& support, std::vector<double>* p, EmicmWorkspace* work,
              EmicmReport* report, FitWatch* watch) {
    bool converged = false;
    // Whether the previous GRADIENT_CHECK formed den(i) of these very masses.
    bool den_known = false;
    for (int it = 1; it <= EM_PHASE_STEPS && !converged; ++it) {
        em_step_with(support, p->data(), work->mass_next.data(), work->cdf.data(), work, den_known);
        const GradientCheckResult check =
            GRADIENT_CHECK(support, work->mass_next.data(), work->cdf.data(), work);
        converged = check.converged;
        den_known = check.den_of_masses;
        report->em_phase_iterations = it;
        if (!converged) std::swap(*p, work->mass_next);
        if (watch != nullptr) {
            watch_fit(check.orthogonality, watch);
            if (watch->stopped) return false;
        }
    }
    // Without convergence the last p' was swapped into *p; keep it where the caller looks.
    if (!converged) work->mass_next = *p;
    return converged;
}

bool icm_phase(const SupportSet& support, std::vector<double>* p, EmicmWorkspace* work,
               EmicmReport* report, FitWatch* watch) {
    const int m = support.support_count;
    bool converged = false;
    for (int it = 1; it <= EMICM_PHASE_ITERATIONS && !converged; ++it) {
        double* selected = work->selected.data();
        const bool den_of_selected = ICM_STEP(support, work->cdf.data(), selected, work);
        (*p)[0] = selected[0];
        for (int j = 1; j < m; ++j) (*p)[j] = selected[j] - selected[j - 1];
        // These masses are the increments whose run sums the line search may have just formed
        // (the same operations on the same F); the EM step takes the runs only for finite ones.
        const bool den_known = den_of_selected && all_finite(p->data(), m);
        em_step_with(support, p->data(), work->mass_next.data(), work->cdf.data(), work, den_known);
        const GradientCheckResult check =
            GRADIENT_CHECK(support, work->mass_next.data(), work->cdf.data(), work);
        converged = check.converged;
        report->icm_phase_iterations = it;
        if (watch != nullptr) {
            watch_fit(check.orthogonality, watch);
            if (watch->stopped) return false;
        }
    }
    return converged;
}

EmicmStatus emicm_with_masses(int n, const double* left, const double* right, NpmleFit* fit,
                              EmicmReport* report, std::vector<double>* final_mass,
                              std::vector<double>* support_left, std::vector<double>* support_right,
                              RunControl* control) {
    *report = EmicmReport();
    enter_stage(control, RunStage::FIT, FIT_PROGRESS_SCALE);
    SupportSet support;
    BUILD_SUPPORT(n, left, right, &support);
    const int m = support.support_count;
    report->support_count = m;
    if (m == 0) return EmicmStatus::NO_SUPPORT;
    if (support_left) *support_left = support.support_left;
    if (support_right) *support_right = support.support_right;
    EmicmWorkspace work;
    prepare_workspace(support, &work);
    std::vector<double> p(m, 1.0 / m);

    FitWatch watch;
    watch.control = control;
    bool converged = em_phase(support, &p, &work, report, &watch);
    report->first_phase_converged = converged;
    if (!converged && !watch.stopped) converged = icm_phase(support, &p, &work, report, &watch);
    if (watch.stopped) return EmicmStatus::STOPPED;
    report->converged = converged;
    const double* p_final = work.mass_next.data();
    if (final_mass) final_mass->assign(p_final, p_final + m);
    FINISH_FIT(support, p_final, fit, &work);
    return EmicmStatus::OK;
}

}  // namespace icsaddle

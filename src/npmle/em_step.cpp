#include <cmath>

#include "npmle/runs.h"
#include "npmle/steps.h"

namespace icsaddle {

namespace {

// p'(j) for j < m - 1 and F from the accumulated sums; p'(m-1) takes what is left.
void masses_and_cdf(int m, const double* sums, double* p_next, double* cdf) {
    double total = 0.0;
    for (int j = 0; j < m - 1; ++j) {
        p_next[j] = sums[j];
        total += p_next[j];
        cdf[j] = total;
    }
    p_next[m - 1] = 1.0 - total;
    cdf[m - 1] = 1.0;
}

// The EM step with every sum over all j, alpha formed on the fly.
void em_step_literal(const SupportSet& s, const double* p, double* p_next, double* cdf,
                     EmicmWorkspace* work) {
    const int n = s.n;
    const int m = s.support_count;
    const double count = n;
    double* sums = work->sum.data();
    for (int j = 0; j < m; ++j) sums[j] = 0.0;
    for (int i = 0; i < n; ++i) {
        double den = den_of_masses_literal(s, i, p);
        if (den == 0.0) continue;
        for (int j = 0; j < m - 1; ++j) sums[j] += alpha_entry(s, i, j) * p[j] / den / count;
    }
    masses_and_cdf(m, sums, p_next, cdf);
}

// The gradient of GRADIENT_CHECK with every sum over all subjects, alpha formed on the fly.
void gradient_literal(const SupportSet& s, const double* p_next, EmicmWorkspace* work) {
    const int n = s.n;
    const int m = s.support_count;
    double* g = work->gradient.data();
    double* den = work->den_subject.data();
    for (int i = 0; i < n; ++i) den[i] = den_of_masses_literal(s, i, p_next);
    for (int j = 0; j < m - 1; ++j) {
        g[j] = 0.0;
        for (int i = 0; i < n; ++i) {
            if (den[i] == 0.0) continue;
            g[j] += (alpha_entry(s, i, j) - alpha_entry(s, i, j + 1)) / den[i];
        }
    }
}

// t(l) for one l: a fresh sum in j order.
double tail_sum(const double* g, int l, int count) {
    double t = 0.0;
    for (int j = l; j < count; ++j) t += g[j];
    return t;
}

// Whether every t(l) = g(l) + ... + g(count-1), each a fresh forward sum, is below the
// tolerance (a NaN fails). The suffix sums u(l) formed backwards differ from t(l) by rounding
// only: both lie within gamma * sum_{j>=l} |g(j)| of the exact value, gamma = (count + 1) * eps
// each, so only the t(l) whose u(l) falls within twice that of the tolerance are formed exactly.
bool tail_sums_below_tolerance(const double* g, int count) {
    const double eps = 0x1.0p-52;
    double u = 0.0;
    double a = 0.0;
    for (int l = count - 1; l >= 0; --l) {
        u += g[l];
        a += std::fabs(g[l]);
        if (!std::isfinite(u) || !std::isfinite(a)) {
            for (int k = 0; k < count; ++k) {
                if (!(tail_sum(g, k, count) < CONVERGENCE_TOLERANCE)) return false;
            }
            return true;
        }
        double bound = 4.0 * (count + 2) * eps * a;
        if (u - bound >= CONVERGENCE_TOLERANCE) return false;
        if (u + bound >= CONVERGENCE_TOLERANCE &&
            !(tail_sum(g, l, count) < CONVERGENCE_TOLERANCE)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void em_step_with(const SupportSet& s, const double* p, double* p_next, double* cdf,
                  EmicmWorkspace* work, bool den_known) {
    const int m = s.support_count;
    const int R = static_cast<int>(s.distinct_first.size());
    if (!den_known) {
        if (!all_finite(p, m)) {
            em_step_literal(s, p, p_next, cdf, work);
            return;
        }
        run_sums(s, p, work);
        if (any_nan(work->den_run.data(), R)) {
            em_step_literal(s, p, p_next, cdf, work);
            return;
        }
    }
    const double count = s.n;
    const double* den_run = work->den_run.data();
    double* element = work->element.data();
    // mu(i, j) / n depends on the run only: formed once per distinct run.
    double* sums = work->sum.data();
    if (work->wide_vectors) {
        for (int j = 0; j < m; ++j) sums[j] = 0.0;
        em_divisions_and_additions_wide(s, p, den_run, count, element, sums);
        masses_and_cdf(m, sums, p_next, cdf);
        return;
    }
    for (int r = 0; r < R; ++r) {
        const double den = den_run[r];
        if (den == 0.0) continue;
        const int a = s.distinct_first[r];
        const int b = s.distinct_last[r] < m - 1 ? s.distinct_last[r] : m - 2;
        divide_twice(p + a, den, count, element + s.run_offset[r], b - a + 1, work->wide_vectors);
    }
    // Each sum takes its terms in subject order; outside the runs the terms are +-0.
    for (int j = 0; j < m; ++j) sums[j] = 0.0;
    for (int r : s.member_run) {
        if (den_run[r] == 0.0) continue;
        const int a = s.distinct_first[r];
        const int b = s.distinct_last[r] < m - 1 ? s.distinct_last[r] : m - 2;
        add_into(element + s.run_offset[r], sums + a, b - a + 1, work->wide_vectors);
    }
    masses_and_cdf(m, sums, p_next, cdf);
}

void EM_STEP(const SupportSet& support, const double* p, double* p_next, double* cdf,
             EmicmWorkspace* work) {
    em_step_with(support, p, p_next, cdf, work, false);
}

GradientCheckResult GRADIENT_CHECK(const SupportSet& s, const double* p_next, const double* cdf,
                                   EmicmWorkspace* work) {
    const int m = s.support_count;
    const int R = static_cast<int>(s.distinct_first.size());
    double* g = work->gradient.data();
    GradientCheckResult result;
    bool fast = all_finite(p_next, m);
    if (fast) {
        run_sums(s, p_next, work);
        fast = !any_nan(work->den_run.data(), R);
    }
    if (fast) {
        // alpha(i, j) - alpha(i, j + 1) is +-1 at a run's ends and 0 elsewhere; the zero terms
        // 0 / den(i) are +-0 for a finite or infinite den(i) and change no sum. A term +-1 /
        // den(i) is the run's reciprocal times +-1, the same double.
        const double* den_run = work->den_run.data();
        double* reciprocal = work->reciprocal_run.data();
        reciprocals_of(den_run, R, reciprocal);
        for (int j = 0; j < m - 1; ++j) {
            double acc = 0.0;
            for (int e = s.edge_start[j]; e < s.edge_start[j + 1]; ++e) {
                const int r = s.edge_run[e];
                if (den_run[r] == 0.0) continue;
                acc += s.edge_difference[e] * reciprocal[r];
            }
            g[j] = acc;
        }
        result.den_of_masses = true;
    } else {
        gradient_literal(s, p_next, work);
    }
    if (m == 1) {
        result.converged = NO_TAIL_SUM < CONVERGENCE_TOLERANCE;
        return result;
    }
    double S = 0.0;
    for (int j = 0; j < m - 1; ++j) S += cdf[j] * g[j];
    result.orthogonality = S;
    // |S| finite implies every g(j) finite (an infinite or NaN g(j) makes S infinite or NaN).
    result.converged = std::fabs(S) < CONVERGENCE_TOLERANCE && tail_sums_below_tolerance(g, m - 1);
    return result;
}

}  // namespace icsaddle

#include <cmath>
#include <limits>

#include "npmle/runs.h"
#include "npmle/steps.h"

namespace icsaddle {

namespace {

const double UNDEFINED = std::numeric_limits<double>::quiet_NaN();

// What the grid search holds of a trial point b.
const char TRIAL_UNKNOWN = 0;
const char TRIAL_SLOPE_KNOWN = 1;  // D_lambda
const char TRIAL_GAIN_KNOWN = 2;   // D_lambda and l(F_lambda) - l(F)

// l from den(i) of the distinct runs: NaN (no log-likelihood) when some den(i) < 0; each
// logarithm taken once per run, the sum over the subjects in subject order. Zero increments
// make neighbouring runs' den(i) equal often; equal non-zero doubles have the same bits, so
// the logarithm of the run before is reused.
double log_likelihood_of_runs(const SupportSet& s, EmicmWorkspace* work) {
    const int R = static_cast<int>(s.distinct_first.size());
    const double* den_run = work->den_run.data();
    double* log_run = work->log_run.data();
    for (int r = 0; r < R; ++r) {
        const double den = den_run[r];
        if (den < 0.0) return UNDEFINED;
        if (den == 0.0) {
            log_run[r] = 0.0;
        } else if (r > 0 && den == den_run[r - 1]) {
            log_run[r] = log_run[r - 1];
        } else {
            log_run[r] = std::log(den);
        }
    }
    // A run with den(i) = 0 adds its log_run of +0: l starts at +0 and no logarithm is -0, so
    // l is never -0 and l + 0 = l; the sum is that over the runs with den(i) != 0.
    double l = 0.0;
    for (int r : s.member_run) l += log_run[r];
    return l;
}

double log_likelihood_literal(const SupportSet& s, const double* cdf) {
    double l = 0.0;
    bool defined = true;
    for (int i = 0; i < s.n; ++i) {
        double den = den_of_cdf_literal(s, i, cdf);
        if (den < 0.0) defined = false;
        if (den != 0.0) l += std::log(den);
    }
    return defined ? l : UNDEFINED;
}

// den(i) of F into work->den_run by the runs; false when the full sums must be taken instead.
bool den_of_cdf_by_runs(const SupportSet& s, const double* cdf, EmicmWorkspace* work) {
    const int m = s.support_count;
    if (!all_finite(cdf, m)) return false;
    cdf_increments(cdf, m, work->increment.data());
    run_sums(s, work->increment.data(), work);
    return !any_nan(work->den_run.data(), static_cast<int>(s.distinct_first.size()));
}

// Gradient and curvature (step 1) from den(i) of the runs. The zero terms 0 / den(i) and
// 0 / den(i)^2 are +-0 unless den(i)^2 underflows to 0 (then 0 / 0 is NaN): false in that case.
bool gradient_and_curvature_by_runs(const SupportSet& s, EmicmWorkspace* work) {
    const int m = s.support_count;
    const int R = static_cast<int>(s.distinct_first.size());
    const double* den_run = work->den_run.data();
    for (int r = 0; r < R; ++r) {
        if (den_run[r] != 0.0 && den_run[r] * den_run[r] == 0.0) return false;
    }
    // With d = +-1, d / den(i) is d times the run's reciprocal and d d / (den(i) den(i)) is
    // 1 / (den(i) den(i)): one pair of divisions per distinct run, the same doubles.
    double* reciprocal = work->reciprocal_run.data();
    double* reciprocal_square = work->reciprocal_square_run.data();
    reciprocals_of(den_run, R, reciprocal);
    reciprocal_squares(den_run, R, reciprocal_square);
    double* g = work->gradient.data();
    double* h = work->curvature.data();
    for (int j = 0; j < m - 1; ++j) {
        double gj = 0.0;
        double hj = 0.0;
        for (int e = s.edge_start[j]; e < s.edge_start[j + 1]; ++e) {
            const int r = s.edge_run[e];
            if (den_run[r] == 0.0) continue;
            gj += s.edge_difference[e] * reciprocal[r];
            hj += reciprocal_square[r];
        }
        g[j] = gj;
        h[j] = hj;
    }
    return true;
}

void gradient_and_curvature_literal(const SupportSet& s, const double* cdf, EmicmWorkspace* work) {
    const int n = s.n;
    const int m = s.support_count;
    double* den = work->den_subject.data();
    for (int i = 0; i < n; ++i) den[i] = den_of_cdf_literal(s, i, cdf);
    double* g = work->gradient.data();
    double* h = work->curvature.data();
    for (int j = 0; j < m - 1; ++j) {
        g[j] = 0.0;
        h[j] = 0.0;
        for (int i = 0; i < n; ++i) {
            if (den[i] == 0.0) continue;
            const double d = alpha_entry(s, i, j) - alpha_entry(s, i, j + 1);
            g[j] += d / den[i];
            h[j] += d * d / (den[i] * den[i]);
        }
    }
}

// The slopes of the greatest convex minorant of P(0..m-1) into F*(0..m-1).
void convex_minorant(int m, const double* W, const double* V, const double* cdf, double* proposal) {
    for (int l = 0; l < m; ++l) proposal[l] = 0.0;
    int cur = 0;
    for (;;) {
        int nxt = cur + 1;
        while (nxt < m && !(W[nxt] > W[cur])) ++nxt;
        if (nxt == m) {
            // No later point has a larger abscissa: the remaining values stay as they are.
            for (int l = cur; l < m - 1; ++l) proposal[l] = cdf[l];
            break;
        }
        double slope = (V[nxt] - V[cur]) / (W[nxt] - W[cur]);
        if (cur == m - 2) {
            proposal[m - 2] = slope;
            break;
        }
        int best = nxt;
        for (int l = nxt + 1; l < m; ++l) {
            if (W[l] != W[cur]) {
                double s = (V[l] - V[cur]) / (W[l] - W[cur]);
                if (s < slope) {
                    slope = s;
                    best = l;
                }
            }
        }
        for (int l = cur; l < best; ++l) proposal[l] = slope;
        if (best == m - 1) break;
        cur = best;
    }
    proposal[m - 1] = 1.0;
}

// Two lanes at a time with SSE2: the packed operations round each lane as the scalar ones do.
void trial_point(int m, double lambda, const double* cdf, const double* proposal, double* trial) {
    int j = 0;
#if defined(__SSE2__)
    const __m128d l = _mm_set1_pd(lambda);
    for (; j + 2 <= m - 1; j += 2) {
        const __m128d c = _mm_loadu_pd(cdf + j);
        const __m128d step = _mm_mul_pd(l, _mm_sub_pd(_mm_loadu_pd(proposal + j), c));
        _mm_storeu_pd(trial + j, _mm_add_pd(step, c));
    }
#endif
    for (; j < m - 1; ++j) trial[j] = lambda * (proposal[j] - cdf[j]) + cdf[j];
    trial[m - 1] = 1.0;
}

// D_lambda for b, b - 1, b - 2 and b - 3 (those >= 1) into slope[b], ...: each the sum over j of
// (F_lambda(j) - F(j)) g(j) from 0 in j order, F_lambda(j) formed as trial_point does. Two SSE2
// lanes hold two values of b, and two such pairs are summed side by side.
void trial_slopes(int m, int b, const double* cdf, const double* proposal, const double* g,
                  double* slope) {
    int j = 0;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const double l0 = b / ICM_GRID_DIVISOR;
    const double l1 = (b - 1) / ICM_GRID_DIVISOR;
    const double l2 = (b - 2) / ICM_GRID_DIVISOR;
    const double l3 = (b - 3) / ICM_GRID_DIVISOR;
#if defined(__SSE2__)
    const __m128d lambda01 = _mm_set_pd(l1, l0);
    const __m128d lambda23 = _mm_set_pd(l3, l2);
    __m128d sum01 = _mm_setzero_pd();
    __m128d sum23 = _mm_setzero_pd();
    for (; j < m - 1; ++j) {
        const __m128d c = _mm_set1_pd(cdf[j]);
        const __m128d step = _mm_set1_pd(proposal[j] - cdf[j]);
        const __m128d gj = _mm_set1_pd(g[j]);
        const __m128d t01 = _mm_add_pd(_mm_mul_pd(lambda01, step), c);
        const __m128d t23 = _mm_add_pd(_mm_mul_pd(lambda23, step), c);
        sum01 = _mm_add_pd(sum01, _mm_mul_pd(_mm_sub_pd(t01, c), gj));
        sum23 = _mm_add_pd(sum23, _mm_mul_pd(_mm_sub_pd(t23, c), gj));
    }
    s0 = _mm_cvtsd_f64(sum01);
    s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(sum01, sum01));
    s2 = _mm_cvtsd_f64(sum23);
    s3 = _mm_cvtsd_f64(_mm_unpackhi_pd(sum23, sum23));
#endif
    for (; j < m - 1; ++j) {
        const double step = proposal[j] - cdf[j];
        s0 += (l0 * step + cdf[j] - cdf[j]) * g[j];
        s1 += (l1 * step + cdf[j] - cdf[j]) * g[j];
        s2 += (l2 * step + cdf[j] - cdf[j]) * g[j];
        s3 += (l3 * step + cdf[j] - cdf[j]) * g[j];
    }
    const double values[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4 && b - k >= 1; ++k) slope[b - k] = values[k];
}

// log_likelihood_of that also tells whether den_run now holds den(i) of cdf by the runs.
double log_likelihood_noting_runs(const SupportSet& support, const double* cdf,
                                  EmicmWorkspace* work, bool* by_runs) {
    *by_runs = den_of_cdf_by_runs(support, cdf, work);
    if (!*by_runs) return log_likelihood_literal(support, cdf);
    return log_likelihood_of_runs(support, work);
}

// What the grid search starts from: l(F) and the single-precision directional derivative D
// towards the proposal F* (in work->proposal).
struct IcmProposal {
    double l_cdf = 0.0;
    float D = 0.0f;
};

// Step 1 up to the proposal (m >= 2): the gradient and curvature at F and l(F), which share
// den(i) of F; the cumulative sum diagram; F* from the slopes of its greatest convex minorant;
// and D, each partial sum formed in double, then rounded to float.
IcmProposal icm_proposal(const SupportSet& s, const double* cdf, EmicmWorkspace* work) {
    const int m = s.support_count;
    IcmProposal result;
    if (den_of_cdf_by_runs(s, cdf, work)) {
        if (!gradient_and_curvature_by_runs(s, work)) {
            gradient_and_curvature_literal(s, cdf, work);
        }
        result.l_cdf = log_likelihood_of_runs(s, work);
    } else {
        gradient_and_curvature_literal(s, cdf, work);
        result.l_cdf = log_likelihood_literal(s, cdf);
    }
    const double* g = work->gradient.data();
    const double* h = work->curvature.data();

    double* W = work->abscissa.data();
    double* V = work->ordinate.data();
    cumulative_sum_diagram(m, g, h, cdf, W, V);
    double* proposal = work->proposal.data();
    convex_minorant(m, W, V, cdf, proposal);

    float D = 0.0f;
    for (int j = 0; j < m - 1; ++j) {
        D = static_cast<float>(static_cast<double>(D) + (proposal[j] - cdf[j]) * g[j]);
    }
    result.D = D;
    return result;
}

// The grid search of the ICM step from F (cdf), the proposal F* in work->proposal and the
// gradient in work->gradient, into selected. Returns whether work->den_run then holds den(i)
// of selected by the runs.
bool icm_grid_search(const SupportSet& s, const double* cdf, const IcmProposal& start,
                     double* selected, EmicmWorkspace* work) {
    const int m = s.support_count;
    const double* g = work->gradient.data();
    const double* proposal = work->proposal.data();
    const double l_cdf = start.l_cdf;
    const float D = start.D;
    // The point whose den(i) den_run holds: -1 the proposal, b a trial point; by_runs whether
    // it was formed by the runs.
    bool by_runs = false;
    int den_point = -1;
    const double l_proposal = log_likelihood_noting_runs(s, proposal, work, &by_runs);

    // F_lambda, D_lambda and l(F_lambda) depend on b only: each is formed once, when the grid
    // search first needs it, and the tests of later kappa reuse it. l(F_lambda) costs a pass
    // over the subjects with a logarithm each, so it is not formed for a test that no gain can
    // pass: near the optimum D_lambda is far below the spacing of the doubles around l(F). A
    // trial whose test fails at every kappa is passed over from the first kappa on; the later
    // kappa go through the other trials only, in the same order.
    const double quantum = gain_quantum(l_cdf);
    double* trial = work->trial.data();
    double* trial_slope = work->trial_slope.data();
    double* trial_gain = work->trial_gain.data();
    char* known = work->trial_known.data();
    int* live = work->trial_live.data();
    int live_count = 0;
    for (int b = 0; b <= ICM_LAMBDA_STEPS; ++b) known[b] = TRIAL_UNKNOWN;
    for (int a = ICM_KAPPA_STEPS; a >= 1; --a) {
        const double kappa = a / ICM_GRID_DIVISOR;
        if ((1.0 - kappa) * static_cast<double>(D) + l_cdf < l_proposal) {
            for (int j = 0; j < m; ++j) selected[j] = proposal[j];
            return den_point == -1 && by_runs;
        }
        const bool first = a == ICM_KAPPA_STEPS;
        const int trials = first ? ICM_LAMBDA_STEPS : live_count;
        for (int k = 0; k < trials; ++k) {
            const int b = first ? ICM_LAMBDA_STEPS - k : live[k];
            if (known[b] == TRIAL_UNKNOWN) {
                trial_slopes(m, b, cdf, proposal, g, trial_slope);
                for (int c = b; c > b - 4 && c >= 1; --c) known[c] = TRIAL_SLOPE_KNOWN;
            }
            const double slope = trial_slope[b];
            if (first) {
                if (trial_fails_at_every_kappa(slope, quantum)) continue;
                live[live_count++] = b;
            }
            const double low = kappa * slope;
            const double high = (1.0 - kappa) * slope;
            if (no_gain_can_pass(low, high, quantum)) continue;
            if (known[b] == TRIAL_SLOPE_KNOWN) {
                trial_point(m, b / ICM_GRID_DIVISOR, cdf, proposal, trial);
                trial_gain[b] = log_likelihood_noting_runs(s, trial, work, &by_runs) - l_cdf;
                den_point = b;
                known[b] = TRIAL_GAIN_KNOWN;
            }
            const double gain = trial_gain[b];
            if (low <= gain && gain <= high) {
                // The same operations as the trial point's: the same doubles.
                trial_point(m, b / ICM_GRID_DIVISOR, cdf, proposal, selected);
                return den_point == b && by_runs;
            }
        }
    }
    for (int j = 0; j < m; ++j) selected[j] = proposal[j];
    return false;
}

}  // namespace

double gain_quantum(double l_cdf) {
    if (!std::isfinite(l_cdf)) return 0.0;
    const double up = std::nextafter(l_cdf, HUGE_VAL) - l_cdf;
    const double down = l_cdf - std::nextafter(l_cdf, -HUGE_VAL);
    return up < down ? up : down;
}

bool no_gain_can_pass(double low, double high, double quantum) {
    if (!(low <= high)) return true;
    if (low > 0.0 && high < quantum) return true;
    return high < 0.0 && low > -quantum;
}

bool trial_fails_at_every_kappa(double slope, double quantum) {
    if (std::isnan(slope)) return true;
    const double kappa = 1 / ICM_GRID_DIVISOR;  // a = 1
    return slope > 0.0 && kappa * slope > 0.0 && (1.0 - kappa) * slope < quantum;
}

double log_likelihood_of(const SupportSet& support, const double* cdf, EmicmWorkspace* work) {
    bool by_runs = false;
    return log_likelihood_noting_runs(support, cdf, work, &by_runs);
}

void cumulative_sum_diagram(int m, const double* g, const double* h, const double* cdf, double* W,
                            double* V) {
    W[0] = 0.0;
    V[0] = 0.0;
    double w = 0.0;
    double v = 0.0;
    for (int l = 1; l < m; ++l) {
        w += h[l - 1];
        v += h[l - 1] * cdf[l - 1];
        v += g[l - 1];
        W[l] = w;
        V[l] = v;
    }
}

bool ICM_STEP(const SupportSet& s, const double* cdf, double* selected, EmicmWorkspace* work) {
    if (s.support_count < 2) {
        selected[0] = 1.0;
        return false;
    }
    const IcmProposal start = icm_proposal(s, cdf, work);
    return icm_grid_search(s, cdf, start, selected, work);
}

}  // namespace icsaddle

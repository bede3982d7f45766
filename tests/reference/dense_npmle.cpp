/*
 * Fits the nonparametric maximum likelihood estimate of a distribution to interval data by plain
 * loops over a full subject-by-support matrix. dense_emicm drives it: it builds the support, runs
 * EM steps from equal masses, and if the gradient check does not pass in that phase, alternates
 * ICM and EM steps. Each EM step writes the masses and their cumulative sums F together; the check
 * reads both, and the ICM step starts from F. dense_finish_fit then turns the last masses into
 * values per subject. Matrices are stored by column, entry (i, j) at i + n * j, and many sums are
 * formed afresh in a fixed order because rounding depends on it.
 */
#include "reference/dense_npmle.h"

#include <cmath>
#include <limits>

#include "npmle/steps.h"
#include "numeric/numeric.h"

namespace icsaddle {

namespace {

// 1 if support interval j lies within subject i's interval, else 0. Both indices start at 0; the
// cast keeps the product from overflowing int.
double alpha(const DenseSupportSet& s, int i, int j) {
    return s.incidence[i + static_cast<size_t>(s.n) * j];
}

// den(i) = sum_k alpha(i, k) p(k), from 0 in k order.
double den_of_masses(const DenseSupportSet& s, int i, const double* p) {
    double den = 0.0;
    for (int k = 0; k < s.support_count; ++k) den += alpha(s, i, k) * p[k];
    return den;
}

// den(i) = alpha(i, 0) F(0) + sum_{k>=1} (F(k) - F(k-1)) alpha(i, k), in k order.
double den_of_cdf(const DenseSupportSet& s, int i, const double* cdf) {
    double den = alpha(s, i, 0) * cdf[0];
    // Where cdf falls, the difference is a negative mass, so den can drop below 0;
    // dense_log_likelihood checks for that.
    for (int k = 1; k < s.support_count; ++k) den += (cdf[k] - cdf[k - 1]) * alpha(s, i, k);
    return den;
}

}  // namespace

// A support interval is a pair of neighbouring endpoints whose lower one is some subject's left
// end and whose upper one is some subject's right end. Intervals 0 to 2 and 1 to 3 give the
// endpoints 0, 1, 2, 3, of which only the pair (1, 2) qualifies. Needs n of at least 1, since the
// table has one row fewer than there are endpoints.
void dense_build_support(int n, const double* left, const double* right, DenseSupportSet* s) {
    s->n = n;
    s->left.assign(left, left + n);
    s->right.assign(right, right + n);
    std::vector<double> work(left, left + n);
    work.insert(work.end(), right, right + n);
    s->endpoints.clear();
    for (size_t e = 0; e < work.size(); ++e) {
        bool seen = false;
        for (size_t f = 0; f < e; ++f) {
            if (work[f] == work[e]) {
                seen = true;
                break;
            }
        }
        if (!seen) s->endpoints.push_back(work[e]);
    }
    const int K = static_cast<int>(s->endpoints.size());
    std::vector<int> permutation(K);
    for (int k = 0; k < K; ++k) permutation[k] = k + 1;
    // The same array is input and output, so the endpoints are sorted ascending in place. The
    // pairing of neighbours below depends on that order; the permutation is not read again.
    DSVRGP(K, s->endpoints.data(), s->endpoints.data(), permutation.data());

    const int rows = K - 1;
    // Three columns of K - 1 rows: the support number, the lower endpoint and the upper endpoint.
    // Numbers start at 1, so 0 marks a pair without support, and readers subtract 1 to get a
    // matrix column.
    s->pair_table.assign(3 * static_cast<size_t>(rows), 0.0);
    for (int k = 0; k < rows; ++k) {
        s->pair_table[k + rows] = s->endpoints[k];
        s->pair_table[k + 2 * rows] = s->endpoints[k + 1];
    }
    int m = 0;
    for (int k = 0; k < rows; ++k) {
        bool left_match = false;
        for (int i = 0; i < n && !left_match; ++i) left_match = left[i] == s->endpoints[k];
        if (!left_match) continue;
        bool right_match = false;
        for (int l = 0; l < n && !right_match; ++l) right_match = right[l] == s->endpoints[k + 1];
        if (right_match) {
            ++m;
            s->pair_table[k] = m;
        }
    }
    s->support_count = m;
    s->incidence.assign(static_cast<size_t>(n) * m, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < rows; ++k) {
            if (s->pair_table[k] > 0 && s->endpoints[k] >= left[i] &&
                s->endpoints[k + 1] <= right[i]) {
                int j = static_cast<int>(s->pair_table[k]);
                s->incidence[i + static_cast<size_t>(n) * (j - 1)] = 1.0;
            }
        }
    }
}

// One EM step: mu(i, j) is the share of subject i falling to interval j under p, and the new mass
// is the mean share. If subject 0 covers both of two intervals and subject 1 the second alone, p =
// (0.5, 0.5) gives shares (0.5, 0.5) and (0, 1), hence p_next = (0.25, 0.75) and cdf = (0.25, 1).
void dense_em_step(const DenseSupportSet& s, const double* p, double* p_next, double* cdf,
                   std::vector<double>* mu) {
    const int n = s.n;
    const int m = s.support_count;
    mu->assign(static_cast<size_t>(n) * m, 0.0);
    for (int i = 0; i < n; ++i) {
        double den = den_of_masses(s, i, p);
        if (den != 0.0) {
            for (int j = 0; j < m; ++j)
                (*mu)[i + static_cast<size_t>(n) * j] = alpha(s, i, j) * p[j] / den;
        }
    }
    for (int j = 0; j < m - 1; ++j) {
        double sum = 0.0;
        // Each term is divided by n before it is added; dividing the finished sum instead can
        // change the last bits.
        for (int i = 0; i < n; ++i) sum += (*mu)[i + static_cast<size_t>(n) * j] / n;
        p_next[j] = sum;
    }
    double total = 0.0;
    for (int j = 0; j < m - 1; ++j) total += p_next[j];
    // The last mass is the remainder, not a mean, so the total stays at 1 up to rounding. Any
    // subject whose den was 0 has a row of zero shares, and its weight ends up here.
    p_next[m - 1] = 1.0 - total;
    for (int j = 0; j < m - 1; ++j) {
        double f = 0.0;
        for (int k = 0; k <= j; ++k) f += p_next[k];
        cdf[j] = f;
    }
    cdf[m - 1] = 1.0;
}

// Tests the optimality conditions. g(j) is the slope of the log-likelihood in F(j): raising F(j)
// adds mass to interval j and takes it from j + 1. No tail sum of g may reach the tolerance, and
// the sum of F times g must be near 0. With one support interval g is empty.
bool dense_gradient_check(const DenseSupportSet& s, const double* p_next, const double* cdf,
                          std::vector<double>* g) {
    const int n = s.n;
    const int m = s.support_count;
    g->assign(m > 1 ? m - 1 : 0, 0.0);
    // den(i) is the same for every j: formed once per subject.
    std::vector<double> den(n);
    for (int i = 0; i < n; ++i) den[i] = den_of_masses(s, i, p_next);
    for (int j = 0; j < m - 1; ++j) {
        for (int i = 0; i < n; ++i) {
            if (den[i] == 0.0) continue;  // that subject only
            (*g)[j] += (alpha(s, i, j) - alpha(s, i, j + 1)) / den[i];
        }
    }
    double S = 0.0;
    for (int j = 0; j < m - 1; ++j) S += cdf[j] * (*g)[j];
    // The largest tail sum; a NaN tail sum makes M NaN.
    double M = NO_TAIL_SUM;
    for (int l = 0; l < m - 1; ++l) {
        double t = 0.0;
        for (int j = l; j < m - 1; ++j) t += (*g)[j];
        // Tested explicitly because t > M is false for a NaN, which would then be passed over. The
        // final comparison is false for a NaN M, so the fit counts as not converged.
        if (std::isnan(t) || std::isnan(M)) {
            M = std::numeric_limits<double>::quiet_NaN();
        } else if (t > M) {
            M = t;
        }
    }
    return M < CONVERGENCE_TOLERANCE && std::fabs(S) < CONVERGENCE_TOLERANCE;
}

// A subject with den 0 adds nothing, where its logarithm would be minus infinity. One negative den
// makes the whole result NaN, and each acceptance test in dense_icm_step is false for a NaN.
double dense_log_likelihood(const DenseSupportSet& s, const double* cdf) {
    double l = 0.0;
    bool defined = true;
    for (int i = 0; i < s.n; ++i) {
        double den = den_of_cdf(s, i, cdf);
        if (den < 0.0) defined = false;
        if (den != 0.0) l += std::log(den);
    }
    return defined ? l : std::numeric_limits<double>::quiet_NaN();
}

// Proposes a new F by solving a weighted isotonic regression, then damps the step if the
// likelihood does not bear it out. F must hold m values ending in 1; proposal_out, if given,
// receives the proposal before damping.
void dense_icm_step(const DenseSupportSet& s, const double* F, double* selected,
                    std::vector<double>* proposal_out) {
    const int n = s.n;
    const int m = s.support_count;
    if (m < 2) {
        selected[0] = 1.0;
        if (proposal_out) proposal_out->assign(1, 1.0);
        return;
    }
    // 1. Gradient and curvature; den(i) is the same for every j, formed once per subject.
    std::vector<double> g(m - 1, 0.0), h(m - 1, 0.0), dens(n);
    for (int i = 0; i < n; ++i) dens[i] = den_of_cdf(s, i, F);
    for (int j = 0; j < m - 1; ++j) {
        for (int i = 0; i < n; ++i) {
            double den = dens[i];
            if (den == 0.0) continue;
            double d = alpha(s, i, j) - alpha(s, i, j + 1);
            g[j] += d / den;
            // The negated second derivative in F(j) alone, so it is never below 0 and W below
            // cannot decrease.
            h[j] += d * d / (den * den);
        }
    }
    // 2. Cumulative sum diagram, fresh sums.
    std::vector<double> W(m, 0.0), V(m, 0.0);
    // Point l sums over j < l, with the origin at 0. The slope from point j to j + 1 is F(j) +
    // g(j) / h(j), a Newton step for that value alone; the minorant makes these slopes
    // nondecreasing.
    for (int l = 1; l < m; ++l) {
        double w = 0.0;
        double v = 0.0;
        for (int j = 0; j < l; ++j) {
            w += h[j];
            v += h[j] * F[j];
            v += g[j];
        }
        W[l] = w;
        V[l] = v;
    }
    // 3-9. Greatest convex minorant.
    std::vector<double> Fs(m, 0.0);
    int cur = 0;
    for (;;) {
        int nxt = -1;
        for (int l = cur + 1; l < m; ++l) {
            if (W[l] > W[cur]) {
                nxt = l;
                break;
            }
        }
        // No later point lies further right, so the curvature left is 0 and there is nothing to
        // divide by: these values keep their F.
        if (nxt < 0) {
            for (int l = cur; l < m - 1; ++l) Fs[l] = F[l];
            break;
        }
        double sigma = (V[nxt] - V[cur]) / (W[nxt] - W[cur]);
        if (cur == m - 2) {
            Fs[m - 2] = sigma;
            break;
        }
        int best = nxt;
        // Finds the smallest slope from cur; the points it spans share that value. With W = (0, 1,
        // 2) and V = (0, 0.8, 1) the single slopes 0.8 and 0.2 are out of order, and the slope 0.5
        // to the last point replaces both.
        for (int l = nxt + 1; l < m; ++l) {
            if (W[l] != W[cur]) {
                double sl = (V[l] - V[cur]) / (W[l] - W[cur]);
                if (sl < sigma) {
                    sigma = sl;
                    best = l;
                }
            }
        }
        for (int l = cur; l < best; ++l) Fs[l] = sigma;
        if (best == m - 1) break;
        cur = best;
    }
    Fs[m - 1] = 1.0;
    if (proposal_out) *proposal_out = Fs;
    // 10. D in single precision.
    float D = 0.0f;
    // D is rounded to float after every term. The acceptance test below reads it, so a double here
    // could select another step.
    for (int j = 0; j < m - 1; ++j) {
        D = static_cast<float>(static_cast<double>(D) + (Fs[j] - F[j]) * g[j]);
    }
    // 11.
    const double lF = dense_log_likelihood(s, F);
    const double lS = dense_log_likelihood(s, Fs.data());
    // 12-14.
    std::vector<double> Fl(m, 0.0);
    // The gain in likelihood is compared with the gain the gradient predicts. At kappa = 0.25 and
    // D = 0.4 the full step needs a gain above 0.3; halved, it predicts 0.2 and is taken for a
    // gain from 0.05 to 0.15. Smaller kappa widens that band. Counting in integers keeps rounding
    // from building up in kappa and lambda.
    for (int a = 25; a >= 1; --a) {
        double kappa = a / 100.0;
        if ((1.0 - kappa) * static_cast<double>(D) + lF < lS) {
            for (int j = 0; j < m; ++j) selected[j] = Fs[j];
            return;
        }
        for (int b = 99; b >= 1; --b) {
            double lambda = b / 100.0;
            for (int j = 0; j < m - 1; ++j) Fl[j] = lambda * (Fs[j] - F[j]) + F[j];
            Fl[m - 1] = 1.0;
            double Dl = 0.0;
            for (int j = 0; j < m - 1; ++j) Dl += (Fl[j] - F[j]) * g[j];
            double lL = dense_log_likelihood(s, Fl.data());
            if (kappa * Dl <= lL - lF && lL - lF <= (1.0 - kappa) * Dl) {
                for (int j = 0; j < m; ++j) selected[j] = Fl[j];
                return;
            }
        }
    }
    // No damped step was accepted for any kappa, so the full proposal is taken.
    for (int j = 0; j < m; ++j) selected[j] = Fs[j];
}

// Writes by index into the vectors of fit, which must already have the sizes cleared_fit gives
// them. Masses below the floor become 0 and the others are not rescaled.
void dense_finish_fit(const DenseSupportSet& s, const double* p_final, NpmleFit* fit) {
    const int n = s.n;
    const int m = s.support_count;
    const int K = static_cast<int>(s.endpoints.size());
    std::vector<double> p(p_final, p_final + m);
    for (int j = 0; j < m; ++j) {
        if (p[j] < MASS_FLOOR) p[j] = 0.0;
    }
    std::vector<double> fhat(K, 0.0);
    for (int k = 1; k < K; ++k) {
        if (s.pair_table[k - 1] > 0) {
            double sum = 0.0;
            for (int row = 0; row <= k - 1; ++row) {
                if (s.pair_table[row] > 0) sum += p[static_cast<int>(s.pair_table[row]) - 1];
            }
            // Rounding can carry the sum past 1, which would make the survival negative.
            fhat[k] = sum > 1.0 ? 1.0 : sum;
        } else {
            fhat[k] = fhat[k - 1];
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            double e = c == 0 ? s.left[i] : s.right[i];
            for (int k = 0; k < K; ++k) {
                // Exact comparison works because the endpoints are copies of these same values.
                // Left ends fill the first n entries, right ends the next n.
                if (s.endpoints[k] == e) fit->cdf[i + n * c] = fhat[k];
            }
            fit->survival[i + n * c] = 1.0 - fit->cdf[i + n * c];
        }
    }
    std::vector<double> mu(static_cast<size_t>(n) * m, 0.0);
    for (int i = 0; i < n; ++i) {
        double den = den_of_masses(s, i, p.data());
        if (den != 0.0) {
            for (int j = 0; j < m; ++j)
                mu[i + static_cast<size_t>(n) * j] = alpha(s, i, j) * p[j] / den;
        }
    }
    // d(j) is the expected number of events in interval j, T(i, j) subject i's share from j
    // onwards, and r(j) the expected number still at risk.
    std::vector<double> d(m, 0.0), r(m, 0.0), T(static_cast<size_t>(n) * m, 0.0);
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < n; ++i) d[j] += mu[i + static_cast<size_t>(n) * j];
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            double t = 0.0;
            for (int l = j; l < m; ++l) t += mu[i + static_cast<size_t>(n) * l];
            T[i + static_cast<size_t>(n) * j] = t;
        }
    }
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < n; ++i) r[j] += T[i + static_cast<size_t>(n) * j];
    }
    // Observed minus expected events. If subject 0 falls wholly in the first of two intervals and
    // subject 1 in the second, d = (1, 1) and r = (2, 1), so the scores are 1 - 1/2 = 0.5 and -1/2
    // + 1 - 1 = -0.5.
    for (int i = 0; i < n; ++i) {
        double score = 0.0;
        for (int j = 0; j < m; ++j) {
            if (r[j] == 0.0) continue;  // the term with r(j) = 0 is 0
            score = (score + mu[i + static_cast<size_t>(n) * j]) -
                    (d[j] * T[i + static_cast<size_t>(n) * j]) / r[j];
        }
        fit->logrank_score[i] = score;
    }
}

// The two unnamed parameters are ignored. Without support fit is left untouched; otherwise the
// status is OK even if the iterations ran out, so callers must read report->converged.
EmicmStatus dense_emicm(int n, int, const double* left, const double* right, const double*,
                        NpmleFit* fit, EmicmReport* report, std::vector<double>* final_mass) {
    *report = EmicmReport();
    DenseSupportSet s;
    dense_build_support(n, left, right, &s);
    const int m = s.support_count;
    report->support_count = m;
    if (m == 0) return EmicmStatus::NO_SUPPORT;
    std::vector<double> p(m, 1.0 / m), p_next(m, 0.0), F(m, 0.0), F_sel(m, 0.0);
    std::vector<double> mu, g;
    bool converged = false;
    for (int it = 1; it <= EM_PHASE_STEPS; ++it) {
        dense_em_step(s, p.data(), p_next.data(), F.data(), &mu);
        converged = dense_gradient_check(s, p_next.data(), F.data(), &g);
        report->em_phase_iterations = it;
        if (converged) break;
        p = p_next;
    }
    report->first_phase_converged = converged;
    if (!converged) {
        for (int it = 1; it <= EMICM_PHASE_ITERATIONS; ++it) {
            dense_icm_step(s, F.data(), F_sel.data(), nullptr);
            p[0] = F_sel[0];
            // The EM step takes masses, so the selected F is differenced first; that step then
            // rewrites p_next and F as a matching pair for the check.
            for (int j = 1; j < m; ++j) p[j] = F_sel[j] - F_sel[j - 1];
            dense_em_step(s, p.data(), p_next.data(), F.data(), &mu);
            converged = dense_gradient_check(s, p_next.data(), F.data(), &g);
            report->icm_phase_iterations = it;
            if (converged) break;
        }
    }
    report->converged = converged;
    // These are the masses before dense_finish_fit applies its floor to a copy.
    if (final_mass) *final_mass = p_next;
    dense_finish_fit(s, p_next.data(), fit);
    return EmicmStatus::OK;
}

NpmleFit cleared_fit(int n) {
    NpmleFit fit;
    fit.cdf.assign(2 * static_cast<size_t>(n), 0.0);
    fit.survival.assign(2 * static_cast<size_t>(n), 0.0);
    fit.logrank_score.assign(n, 0.0);
    return fit;
}

// Stricter than == for zeros, since 0.0 and -0.0 differ, and looser for NaN, since any two NaNs
// match.
bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Works from the sample itself, without the incidence matrix, and in long double. Here q and p are
// the lower and upper ends of the support intervals, each at least as long as mass; subjects with
// no mass in reach add nothing.
double direct_log_likelihood(const IntervalSample& sample, const std::vector<double>& q,
                             const std::vector<double>& p, const std::vector<double>& mass) {
    long double l = 0.0L;
    for (int i = 0; i < sample.n; ++i) {
        long double den = 0.0L;
        for (std::size_t j = 0; j < mass.size(); ++j) {
            if (sample.left[i] <= q[j] && p[j] <= sample.right[i]) den += mass[j];
        }
        if (den > 0.0L) l += std::log(den);
    }
    return static_cast<double>(l);
}

}  // namespace icsaddle

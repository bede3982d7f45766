// Helpers of the estimation shared by its source files: the incidence alpha(i, j) formed from a
// subject's run, sums over the distinct runs, and finiteness tests that decide between the sums
// over the runs and the full sums over all j.
#pragma once

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "npmle/steps.h"

namespace icsaddle {

// alpha(i, j): 1.0 inside subject i's run, 0.0 elsewhere.
inline double alpha_entry(const SupportSet& s, int i, int j) {
    return (s.run_first[i] <= j && j <= s.run_last[i]) ? 1.0 : 0.0;
}

// Two lanes at a time with SSE2: |x| < infinity is false exactly for an infinite or NaN x.
inline bool all_finite(const double* x, int count) {
    int k = 0;
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d infinity = _mm_set1_pd(HUGE_VAL);
    __m128d finite = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    for (; k + 2 <= count; k += 2) {
        const __m128d a = _mm_and_pd(_mm_loadu_pd(x + k), magnitude);
        finite = _mm_and_pd(finite, _mm_cmplt_pd(a, infinity));
    }
    if (_mm_movemask_pd(finite) != 3) return false;
#endif
    for (; k < count; ++k) {
        if (!std::isfinite(x[k])) return false;
    }
    return true;
}

// run_sums: for every distinct run r, den_run[r] = 0 + x(first) + ... + x(last), in k order.
// The runs with the same first j are prefixes of one chain of partial sums; four chains are
// summed side by side (independent additions), each still in k order from 0. Each chain's
// partial sums go to its own stretch of m doubles of chain_sum (4 m in all, small enough to
// stay in the first-level cache), from which its runs' sums are taken before the next four.
inline void run_sums_by_chains(const SupportSet& s, const double* x, double* chain_sum,
                               double* den_run) {
    const int chains = static_cast<int>(s.chain_first.size());
    const int m = s.support_count;
    double* o0 = chain_sum;
    double* o1 = chain_sum + m;
    double* o2 = chain_sum + 2 * m;
    double* o3 = chain_sum + 3 * m;
    int c = 0;
    for (; c + 4 <= chains; c += 4) {
        const double* x0 = x + s.chain_first[c];
        const double* x1 = x + s.chain_first[c + 1];
        const double* x2 = x + s.chain_first[c + 2];
        const double* x3 = x + s.chain_first[c + 3];
        const int common = s.chain_length[c + 3];  // the shortest of the four
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
        int t = 0;
        for (; t < common; ++t) {
            a0 += x0[t];
            a1 += x1[t];
            a2 += x2[t];
            a3 += x3[t];
            o0[t] = a0;
            o1[t] = a1;
            o2[t] = a2;
            o3[t] = a3;
        }
        for (int u = t; u < s.chain_length[c]; ++u) o0[u] = a0 += x0[u];
        for (int u = t; u < s.chain_length[c + 1]; ++u) o1[u] = a1 += x1[u];
        for (int u = t; u < s.chain_length[c + 2]; ++u) o2[u] = a2 += x2[u];
        for (int q = 0; q < 4; ++q) {
            const double* o = chain_sum + q * m;
            const int first = s.chain_first[c + q];
            for (int r = s.chain_run_begin[c + q];
                 r < s.chain_run_begin[c + q] + s.chain_runs[c + q]; ++r) {
                den_run[r] = o[s.distinct_last[r] - first];
            }
        }
    }
    for (; c < chains; ++c) {
        const double* xc = x + s.chain_first[c];
        double a = 0.0;
        for (int t = 0; t < s.chain_length[c]; ++t) o0[t] = a += xc[t];
        const int first = s.chain_first[c];
        for (int r = s.chain_run_begin[c]; r < s.chain_run_begin[c] + s.chain_runs[c]; ++r) {
            den_run[r] = o0[s.distinct_last[r] - first];
        }
    }
}

// Whether the processor runs the 256-bit forms below (decided once).
bool has_wide_vectors();

// run_sums by the lane groups with 256-bit additions: each lane's sum is still 0 + x(first) +
// ... in k order, so the doubles are those of run_sums_by_chains. padded: m + RUN_SUM_LANES
// doubles of working storage; chain_sum: RUN_SUM_LANES m.
void run_sums_by_lanes(const SupportSet& s, const double* x, double* padded, double* chain_sum,
                       double* den_run);

// run_sums: den_run[r] = 0 + x(first) + ... + x(last) for every distinct run r, in k order.
inline void run_sums(const SupportSet& s, const double* x, EmicmWorkspace* work) {
    if (work->wide_vectors) {
        run_sums_by_lanes(s, x, work->padded.data(), work->chain_sum.data(), work->den_run.data());
    } else {
        run_sums_by_chains(s, x, work->chain_sum.data(), work->den_run.data());
    }
}

// run_tails: tail[j] = 0 + x[j] + x[j + 1] + ... + x[count - 1], in that order, for every j <
// count. Each tail is its own chain of additions, so four starting points are summed side by
// side: the lanes join one after another, then all take the same x[l].
inline void run_tails_by_blocks(const double* x, double* tail, int count) {
    for (int j0 = 0; j0 < count; j0 += 4) {
        const int lanes = count - j0 < 4 ? count - j0 : 4;
        double t[4] = {0.0, 0.0, 0.0, 0.0};
        for (int l = j0; l < j0 + lanes; ++l) {
            for (int k = 0; k <= l - j0; ++k) t[k] += x[l];
        }
        // Past the warm-up every lane is live (with fewer than four lanes the run has ended).
        for (int l = j0 + lanes; l < count; ++l) {
            t[0] += x[l];
            t[1] += x[l];
            t[2] += x[l];
            t[3] += x[l];
        }
        for (int k = 0; k < lanes; ++k) tail[j0 + k] = t[k];
    }
}

// run_tails with 256-bit additions over sixteen starting points at a time. A lane that has not
// yet joined adds +0.0 to its +0.0, which leaves it +0.0, so every tail is the same double.
void run_tails_wide(const double* x, double* tail, int count);

inline void run_tails(const double* x, double* tail, int count, bool wide) {
    if (wide) {
        run_tails_wide(x, tail, count);
    } else {
        run_tails_by_blocks(x, tail, count);
    }
}

// Two lanes at a time with SSE2: x is unordered with itself exactly when it is NaN.
inline bool any_nan(const double* x, int count) {
    int k = 0;
#if defined(__SSE2__)
    __m128d nan = _mm_setzero_pd();
    for (; k + 2 <= count; k += 2) {
        const __m128d a = _mm_loadu_pd(x + k);
        nan = _mm_or_pd(nan, _mm_cmpunord_pd(a, a));
    }
    if (_mm_movemask_pd(nan) != 0) return true;
#endif
    for (; k < count; ++k) {
        if (std::isnan(x[k])) return true;
    }
    return false;
}

// reciprocals_of: out[r] = 1 / den[r]. A term (+-1) / den(i) of the gradient is exactly
// +-(1 / den(i)), since division rounds the magnitude alike for either sign, so one division per
// distinct run serves every edge of its subjects. Packed SSE2 divisions round each lane as the
// scalar one does.
inline void reciprocals_of(const double* den, int count, double* out) {
    int r = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    for (; r + 2 <= count; r += 2) _mm_storeu_pd(out + r, _mm_div_pd(one, _mm_loadu_pd(den + r)));
#endif
    for (; r < count; ++r) out[r] = 1.0 / den[r];
}

// reciprocal_squares: out[r] = 1 / (den[r] den[r]), the curvature term (+-1)^2 / den(i)^2.
inline void reciprocal_squares(const double* den, int count, double* out) {
    int r = 0;
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    for (; r + 2 <= count; r += 2) {
        const __m128d d = _mm_loadu_pd(den + r);
        _mm_storeu_pd(out + r, _mm_div_pd(one, _mm_mul_pd(d, d)));
    }
#endif
    for (; r < count; ++r) out[r] = 1.0 / (den[r] * den[r]);
}

// The cumulative form of den(i) sums x(0) = F(0), x(k) = F(k) - F(k-1) over the run.
// Packed SSE2 subtractions round each lane as the scalar one does.
inline void cdf_increments(const double* cdf, int m, double* x) {
    x[0] = cdf[0];
    int k = 1;
#if defined(__SSE2__)
    for (; k + 2 <= m; k += 2) {
        _mm_storeu_pd(x + k, _mm_sub_pd(_mm_loadu_pd(cdf + k), _mm_loadu_pd(cdf + k - 1)));
    }
#endif
    for (; k < m; ++k) x[k] = cdf[k] - cdf[k - 1];
}

// Literal den(i) over all k, mass form: sum_k alpha(i, k) p(k) from 0.
inline double den_of_masses_literal(const SupportSet& s, int i, const double* p) {
    double den = 0.0;
    for (int k = 0; k < s.support_count; ++k) den += alpha_entry(s, i, k) * p[k];
    return den;
}

// Literal den(i) over all k, cumulative form: alpha(i, 0) F(0) + sum_{k>=1} (F(k) - F(k-1))
// alpha(i, k), in k order after the first term.
inline double den_of_cdf_literal(const SupportSet& s, int i, const double* cdf) {
    double den = alpha_entry(s, i, 0) * cdf[0];
    for (int k = 1; k < s.support_count; ++k) den += (cdf[k] - cdf[k - 1]) * alpha_entry(s, i, k);
    return den;
}

// EM_STEP with den_known: work->den_run already holds den(i) of p in the form over the runs
// (GRADIENT_CHECK of the previous iteration or ICM_STEP formed it from the same masses, as its
// result says), so it is not formed again; the doubles are the same.
void em_step_with(const SupportSet& s, const double* p, double* p_next, double* cdf,
                  EmicmWorkspace* work, bool den_known);

// The 256-bit forms of divide_twice and add_into (the same operations per element).
void divide_twice_wide(const double* x, double den, double divisor, double* out, int count);
void add_into_wide(const double* x, double* acc, int count);

// The two loops of the EM step with the 256-bit forms, in one pass over the member runs in
// subject order (no call per run): for every distinct run r with den_run[r] != 0, element(r, j)
// = p(j) / den_run[r] / count for j = first .. min(last, m - 2), formed at the run's first
// subject; and sums(j) += element(r, j) over the same j for each member run in subject order.
void em_divisions_and_additions_wide(const SupportSet& s, const double* p, const double* den_run,
                                     double count, double* element, double* sums);

// divide_twice: out[t] = (1.0 * x[t]) / den / divisor for t < count, that is mu(i, j) / n. Two
// lanes of packed SSE2 division (four with `wide`) perform the same IEEE divisions as the scalar
// loop.
inline void divide_twice(const double* x, double den, double divisor, double* out, int count,
                         bool wide) {
    if (wide) {
        divide_twice_wide(x, den, divisor, out, count);
        return;
    }
    int t = 0;
#if defined(__SSE2__)
    const __m128d d = _mm_set1_pd(den);
    const __m128d c = _mm_set1_pd(divisor);
    for (; t + 2 <= count; t += 2) {
        _mm_storeu_pd(out + t, _mm_div_pd(_mm_div_pd(_mm_loadu_pd(x + t), d), c));
    }
#endif
    for (; t < count; ++t) out[t] = 1.0 * x[t] / den / divisor;
}

// add_into: acc[t] += x[t] for t < count; each acc[t] is its own sum, so packed additions give
// the same doubles.
inline void add_into(const double* x, double* acc, int count, bool wide) {
    if (wide) {
        add_into_wide(x, acc, count);
        return;
    }
    int t = 0;
#if defined(__SSE2__)
    for (; t + 2 <= count; t += 2) {
        _mm_storeu_pd(acc + t, _mm_add_pd(_mm_loadu_pd(acc + t), _mm_loadu_pd(x + t)));
    }
#endif
    for (; t < count; ++t) acc[t] += x[t];
}

}  // namespace icsaddle

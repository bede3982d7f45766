/*
 * Scores each subject from its interval endpoints by plain scans over all subjects.
 * direct_run_score_method picks the rule for k, clears the scores first because the rank rules add
 * to them, flips the sign for k up to METHOD_GM, then sums variance and statistic in subject
 * order.
 */
#include "reference/direct_scores.h"

#include <cmath>

namespace icsaddle {

void direct_gm_raw_scores(const IntervalSample& sample, std::vector<double>* scores) {
    const int n = sample.n;
    for (int i = 0; i < n; ++i) {
        int earlier = 0;
        int later = 0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            // Intervals that only touch are ordered: with endpoints 0, 1 and 1, 2 the second
            // subject scores 1 and the first -1.
            if (sample.right[j] <= sample.left[i]) ++earlier;
            if (sample.left[j] >= sample.right[i]) ++later;
        }
        (*scores)[i] = static_cast<double>(earlier - later);
    }
}

void direct_rank_ranges(const IntervalSample& sample, std::vector<int>* rank_range) {
    const int n = sample.n;
    for (int i = 0; i < n; ++i) {
        int lo = 1;
        int hi = 1;
        for (int j = 0; j < n; ++j) {
            // For the intervals 0-1, 1-2 and 0-2 the ranges come out as 1..2, 2..3 and 1..3.
            if (sample.right[j] <= sample.left[i]) ++lo;
            if (j != i && sample.left[j] < sample.right[i]) ++hi;
        }
        (*rank_range)[i] = lo;
        (*rank_range)[i + n] = hi;
    }
}

void direct_rank_range_raw_scores(int k, const IntervalSample& sample, std::vector<int>* rank_range,
                                  std::vector<double>* scores) {
    const int n = sample.n;
    if (static_cast<int>(rank_range->size()) < 2 * n) rank_range->resize(2 * n);
    direct_rank_ranges(sample, rank_range);
    const std::vector<int>& range = *rank_range;
    for (int i = 0; i < n; ++i) {
        for (int r = range[i]; r <= range[i + n]; ++r) {
            // The ranges 1..2, 2..3 and 1..3 give c = 2, 3, 2 for ranks 1 to 3. Subject i covers r
            // itself, so c is at least 1 and the division below is defined.
            int c = 0;
            for (int m = 0; m < n; ++m) {
                if (range[m] <= r && r <= range[m + n]) ++c;
            }
            double w = 0.0;
            if (k == METHOD_SGL) {
                w = static_cast<double>(r * 2) / static_cast<double>(n + 1) - 1.0;
            } else {
                double h = 0.0;
                // hi is at most n, so the divisor stays at least 1. For n = 3 and r = 2, h = 1/3 +
                // 1/2.
                for (int l = 1; l <= r; ++l) h += 1.0 / static_cast<double>(n - l + 1);
                w = h - 1.0;
            }
            (*scores)[i] += w / static_cast<double>(c);
        }
    }
}

void direct_run_score_method(int k, const IntervalSample& sample, const NpmleFit& fit,
                             const RunConstants& constants, std::vector<int>* rank_range,
                             MethodState* state) {
    const int n = constants.n;
    state->k = k;
    state->code = score_method_code(k);
    state->scores.assign(static_cast<std::size_t>(sample.n), 0.0);
    state->variance = 0.0;
    if (k == METHOD_SGE || k == METHOD_SGL) {
        direct_rank_range_raw_scores(k, sample, rank_range, &state->scores);
    } else if (k == METHOD_GM) {
        direct_gm_raw_scores(sample, &state->scores);
    } else {
        npmle_raw_scores(k, n, fit, &state->scores);
    }
    if (k <= METHOD_GM) {
        for (int i = 0; i < n; ++i) state->scores[i] = -state->scores[i];
    }
    for (int i = 0; i < n; ++i) {
        const double a = state->scores[i];
        state->variance += static_cast<double>(constants.n1 * constants.n2) * (a * a) /
                           static_cast<double>((n - 1) * n);
    }
    state->statistic = 0.0;
    state->scaled_statistic = 0.0;
    for (int i = 0; i < n; ++i) state->statistic += state->scores[i] * sample.group[i];
    // Scores that are all 0 give 0 / 0 here, a NaN.
    state->scaled_statistic = state->statistic / std::sqrt(state->variance);
}

}  // namespace icsaddle

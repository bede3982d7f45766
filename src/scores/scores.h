// Score methods: one score per subject and the statistic of each, written into the method's
// state (MethodState, common/records.h) that the saddlepoint routines then read.
//
// Seven methods, run in this order, turn the transformed sample (and for four of them the NPMLE)
// into one score per subject; the two-sample statistic is the sum of the first group's scores.
// run_score_method(k) writes k, code, scores, variance, statistic and scaled_statistic of the
// MethodState; it reads n, n1, n2 of the RunConstants, the IntervalSample and the NpmleFit.
// Conventions: subjects are indexed 0..n-1 in input order; scores[i] is the score of subject i;
// an n x 2 table is stored column by column, element (i, c) at i + n * c. All arithmetic is
// double precision; sums run over subjects in input order.
#pragma once

#include <vector>

#include "common/records.h"
#include "npmle/npmle.h"

namespace icsaddle {

// A survival value below this counts as zero in "LR " and "SZZ": single-precision 1.0e-6 widened.
constexpr double EPS_SURVIVAL = static_cast<double>(1.0e-6f);

// Run-order numbers k of the seven methods.
constexpr int METHOD_SGE = 1;
constexpr int METHOD_SGL = 2;
constexpr int METHOD_GM = 3;
constexpr int METHOD_PPL = 4;
constexpr int METHOD_LR = 5;
constexpr int METHOD_FS = 6;
constexpr int METHOD_SZZ = 7;

// The three-character code of method k (1..7): "SGE", "SGL", "GM ", "PPL", "LR ", "FS ", "SZZ".
// Any other k gives three blanks.
const char* score_method_code(int k);

// run_score_method: runs method k (1..7) on the sample and the fit, writing code, scores (n
// entries), variance, statistic and scaled_statistic.
// The frame, in this order: code; n scores set to 0; variance 0; raw scores of
// subjects 0..n-1 by the method's rule; for "SGE", "SGL" and "GM " every score a_i replaced by
// -a_i; variance = sum over i in order of ((double)(n1 * n2) * (a_i * a_i)) / (double)((n-1) * n);
// statistic = sum over i in order of a_i * group[i]; scaled_statistic = statistic / sqrt(variance).
// rank_range is the driver's n x 2 integer work table (column by column), used by "SGE"/"SGL";
// it is grown to 2n entries if it is shorter.
// Preconditions: 1 <= k <= 7, n >= 1, constants from run_constants(n, n1), no endpoint is NaN,
// fit filled by EMICM (read by k >= 4 only).
// Reports nothing; a zero variance makes scaled_statistic an unguarded division.
void run_score_method(int k, const IntervalSample& sample, const NpmleFit& fit,
                      const RunConstants& constants, std::vector<int>* rank_range,
                      MethodState* state);

// The per-method rules (frame step "raw scores"). Each writes the raw score of subject i into
// (*scores)[i] for i = 0..n-1 and touches no other entry; scores has at least n entries.

// gm_raw_scores: "GM " raw score earlier_i - later_i, where earlier_i counts subjects j != i
// with right[j] <= left[i] and later_i counts subjects j != i with left[j] >= right[i].
// Costs O(n log n): both counts come from binary searches in sorted copies of the endpoints.
void gm_raw_scores(const IntervalSample& sample, std::vector<double>* scores);

// rank_ranges: fills the n x 2 table (column by column, at least 2n entries) with the lowest
// rank lo_i = 1 + #{j : right[j] <= left[i]} (subject i included) in column 0 and the highest
// rank hi_i = 1 + #{j != i : left[j] < right[i]} in column 1. Ranks are 1..n, rank 1 earliest;
// hi_i < lo_i is an empty range (an interval of a single point, left[i] = right[i]).
void rank_ranges(const IntervalSample& sample, std::vector<int>* rank_range);

// cover_counts: (*cover_count)[r - 1] = c(r), the number of subjects m with lo_m <= r <= hi_m,
// for ranks r = 1..n, from a difference array over the non-empty ranges. Resized to n.
void cover_counts(int n, const std::vector<int>& rank_range, std::vector<int>* cover_count);

// rank_scores: (*rank_score)[r - 1] = w(r) for r = 1..n. "SGE" (k = 1): H(r) - 1 with
// H(r) = sum over l = 1..r in that order of 1 / (n - l + 1), kept as a running sum, which is
// the same double as the sum taken afresh for each r. "SGL" (k = 2): (r * 2) / (n + 1) - 1.
// Resized to n.
void rank_scores(int k, int n, std::vector<double>* rank_score);

// rank_range_raw_scores: raw "SGE" (k = 1) or "SGL" (k = 2) scores: fills rank_range by
// rank_ranges, then adds to each subject i, in subject order and within it for r = lo_i..hi_i
// ascending, the share w(r) / c(r). Beyond MAX_SCORES subjects (no classic run has so many),
// where those sums cost up to n^2 additions, by add_range_shares_by_prefix instead.
void rank_range_raw_scores(int k, const IntervalSample& sample, std::vector<int>* rank_range,
                           std::vector<double>* scores);

// add_range_shares_by_prefix: scores[i] += share[lo_i - 1] + ... + share[hi_i - 1] for every
// subject i (rank_range: n x 2, column by column; an empty range adds nothing), each range's
// sum the difference of two prefix sums of share held as pairs of doubles (error-free
// additions), so that it keeps its digits when it is small beside the prefix sums. O(n). The
// result agrees with the sums in ascending rank order to rounding, not to the bit.
void add_range_shares_by_prefix(int n, const std::vector<int>& rank_range,
                                const std::vector<double>& share, std::vector<double>* scores);

// ppl_score: "PPL" score from the survival sL, sR at the two endpoints: 0 when sL == sR,
// otherwise (sL + sR) - 1.
double ppl_score(double sL, double sR);

// survival_score_row: the first row (1..5) of the "LR "/"SZZ" table whose condition holds:
// 1: sL == 1 and sR < EPS_SURVIVAL; 2: sL == sR; 3: sL == 1 and sR > EPS_SURVIVAL;
// 4: sL < 1 and sR < EPS_SURVIVAL; 5: any other case. Exact double comparisons.
int survival_score_row(double sL, double sR);

// lr_weight(s) = log(s) * s and szz_weight(s) = log(s) * ((s * s) * (1 - s)), in that order.
double lr_weight(double s);
double szz_weight(double s);

// lr_score / szz_score: the score of the row survival_score_row(sL, sR), with phi the method's
// weight and fR the fitted distribution function at the right endpoint: rows 1, 2: 0;
// row 3: -phi(sR) / fR; row 4: phi(sL) / sL; row 5: "LR " (phi(sL) - phi(sR)) / (sL - sR),
// "SZZ" (phi(sR) - phi(sL)) / (sR - sL).
double lr_score(double sL, double sR, double fR);
double szz_score(double sL, double sR, double fR);

// npmle_raw_scores: raw scores of "PPL", "LR ", "FS " or "SZZ" (k = 4..7) from the fit:
// sL = survival(i, 0), sR = survival(i, 1), fR = cdf(i, 1); "FS " copies logrank_score(i).
void npmle_raw_scores(int k, int n, const NpmleFit& fit, std::vector<double>* scores);

}  // namespace icsaddle

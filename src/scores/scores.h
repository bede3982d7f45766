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

#include <string>
#include <vector>

#include "common/records.h"
#include "npmle/npmle.h"
#include "numeric/numeric.h"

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
// The weighted log-rank scores of the G(rho, gamma) family: not in the seven of the classic
// loop; a front end asks for it by number with its two parameters (MethodState::rho, gamma).
constexpr int METHOD_FH = 8;
// The highest method number the library accepts.
constexpr int HIGHEST_METHOD = METHOD_FH;
// The parameters of METHOD_FH lie in [0, FH_MAX_PARAMETER]: beyond it the complete beta
// function of the weight's integral leaves the range of a double.
constexpr double FH_MAX_PARAMETER = 50.0;

// The three-character code of method k (1..7): "SGE", "SGL", "GM ", "PPL", "LR ", "FS ", "SZZ".
// Any other k gives three blanks.
const char* score_method_code(int k);
// fh_method_code: "FH(rho,gamma)", each parameter in the shortest decimal text that reads back as
// the same double ("FH(0,1)", "FH(0.5,2)").
std::string fh_method_code(double rho, double gamma);
// The full name of method k (1..HIGHEST_METHOD) for reports, naming the test and its scores,
// for instance "Self-Grossman rank-range test, log-rank (Savage) scores" (the parameters of
// METHOD_FH are in its code); the README's References section gives the publication of each.
// Any other k gives "".
const char* score_method_name(int k);

// run_score_method: runs method k (1..HIGHEST_METHOD) on the sample and the fit, writing code,
// scores (n entries), variance, statistic and scaled_statistic. For METHOD_FH it reads the
// weight's parameters from state->rho and state->gamma (set by the caller) and writes the code
// fh_method_code(rho, gamma).
// The frame, in this order: code; n scores set to 0; variance 0; raw scores of
// subjects 0..n-1 by the method's rule; for "SGE", "SGL" and "GM " every score a_i replaced by
// -a_i; variance = sum over i in order of ((double)(n1 * n2) * (a_i * a_i)) / (double)((n-1) * n);
// statistic = sum over i in order of a_i * group[i]; scaled_statistic = statistic / sqrt(variance).
// rank_range is the driver's n x 2 integer work table (column by column), used by "SGE"/"SGL";
// it is grown to 2n entries if it is shorter.
// Preconditions: 1 <= k <= 7, n >= 1, constants from run_constants(n, n1), no endpoint is NaN,
// fit filled by EMICM (read by k >= 4 only).
// Reports nothing; a zero variance makes scaled_statistic an unguarded division.
// threads: how many threads the counts of "GM ", "SGE" and "SGL" may take (the same doubles on
// any number).
// sorted: the sample's sorted endpoint columns (sort_endpoints) for those counts, shared by the
// methods of one analysis; null: each method sorts its own copies.
struct SortedEndpoints;
void run_score_method(int k, const IntervalSample& sample, const NpmleFit& fit,
                      const RunConstants& constants, std::vector<int>* rank_range,
                      MethodState* state, int threads = 1, const SortedEndpoints* sorted = nullptr);

// The sample's two endpoint columns sorted ascending, with their search indexes: what the counts
// of "GM ", "SGE" and "SGL" search. Made once when several of them run on one sample (16 bytes a
// subject, where each would sort copies of its own).
struct SortedEndpoints {
    std::vector<double> left;
    std::vector<double> right;
    SortedSearch left_search;   // into left
    SortedSearch right_search;  // into right
};
// sort_endpoints: *sorted from the sample, both columns side by side when threads > 1, each
// sorted on half the threads (the same values on any number). *sorted
// must not be copied or moved afterwards (the searches point into its columns).
void sort_endpoints(const IntervalSample& sample, int threads, SortedEndpoints* sorted);

// The per-method rules (frame step "raw scores"). Each writes the raw score of subject i into
// (*scores)[i] for i = 0..n-1 and touches no other entry; scores has at least n entries.

// gm_raw_scores: "GM " raw score earlier_i - later_i, where earlier_i counts subjects j != i
// with right[j] <= left[i] and later_i counts subjects j != i with left[j] >= right[i].
// Costs O(n log n): both counts come from binary searches in sorted copies of the endpoints,
// the subjects in blocks on `threads` threads.
void gm_raw_scores(const IntervalSample& sample, std::vector<double>* scores, int threads = 1,
                   const SortedEndpoints* sorted = nullptr);

// rank_ranges: fills the n x 2 table (column by column, at least 2n entries) with the lowest
// rank lo_i = 1 + #{j : right[j] <= left[i]} (subject i included) in column 0 and the highest
// rank hi_i = 1 + #{j != i : left[j] < right[i]} in column 1. Ranks are 1..n, rank 1 earliest;
// hi_i < lo_i is an empty range (an interval of a single point, left[i] = right[i]). The
// subjects in blocks on `threads` threads.
void rank_ranges(const IntervalSample& sample, std::vector<int>* rank_range, int threads = 1,
                 const SortedEndpoints* sorted = nullptr);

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
                           std::vector<double>* scores, int threads = 1,
                           const SortedEndpoints* sorted = nullptr);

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

// The G(rho, gamma) scores. For the weight w(v) = v^rho (1 - v)^gamma on the survival scale the
// log-rank score of an exact event at survival s is U(s) = w(s) - integral_s^1 w(v) / v dv, and
// a subject between the survival values sL > sR gets the mean of U over [sR, sL], the difference
// quotient (phi(sL) - phi(sR)) / (sL - sR) of phi(s) = integral_0^s U = -s J(s), with
//   J(s) = integral_s^1 v^(rho - 1) (1 - v)^gamma dv
// (docs/methods.md derives it). rho = gamma = 0 gives the "LR " scores and rho = 1, gamma = 0 the
// "PPL" scores, the same doubles.

// fh_tail_integral: J(s) for 0 < s <= 1 (J(1) = 0; +inf at s = 0 when rho = 0), rho, gamma in
// [0, FH_MAX_PARAMETER]. With y = 1 - s: for s >= 1/2, J(s) = B_y(gamma + 1, rho), the
// incomplete beta integral by its continued fraction (Abramowitz and Stegun 1964, 26.5.8), or,
// where that converges slowly (y >= (gamma + 2) / (gamma + rho + 3), rho > 0), as
// B(gamma + 1, rho) - B_s(rho, gamma + 1); for s < 1/2, J(1/2) plus integral_s^(1/2) v^(rho - 1)
// dv plus the binomial series of integral_s^(1/2) v^(rho - 1) ((1 - v)^gamma - 1) dv, whose
// terms fall at least as 2^-k. Relative error a few units of 1e-15 for moderate parameters.
double fh_tail_integral(double s, double rho, double gamma);

// fh_score: the G(rho, gamma) score of a subject with survival sL, sR at its ends and fR the
// fitted distribution function at its right end.
//   gamma = 0, rho = 0: lr_score(sL, sR, fR).
//   gamma = 0, rho > 0: 0 when sL == sR, otherwise (G - 1) / rho with
//     G = (sL^(rho+1) - sR^(rho+1)) / (sL - sR), for a whole rho the sum
//     sL^rho + sL^(rho-1) sR + ... + sR^rho (from the sL end; rho = 1: sL + sR, so that the score
//     is "PPL"'s (sL + sR) - 1), otherwise sL^(rho+1) (-expm1((rho + 1) log(sR / sL))) / (sL - sR).
//   gamma > 0, rho = 0 (phi has the logarithm's singularity at 0): the rows of "LR "
//     (survival_score_row) with phi(s) = -s J(s): rows 1, 2: 0; row 3: -phi(sR) / fR; row 4:
//     phi(sL) / sL = -J(sL); row 5: (phi(sL) - phi(sR)) / (sL - sR).
//   gamma > 0, rho > 0 (phi(0) = phi(1) = 0, smooth at both ends): 0 when sL == sR, otherwise
//     (phi(sL) - phi(sR)) / (sL - sR), phi(0) = 0.
double fh_score(double sL, double sR, double fR, double rho, double gamma);

// fh_raw_scores: the G(rho, gamma) score of every subject from the fit (as npmle_raw_scores).
void fh_raw_scores(int n, const NpmleFit& fit, double rho, double gamma,
                   std::vector<double>* scores);

}  // namespace icsaddle

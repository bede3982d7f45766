// Saddlepoint inference for the permutation distribution of the statistic given the scores:
// the joint cumulant generating function K(s, t) = sum_i log(1 - p + p * exp(s + t * a_i)) of
// the conditional model with its second derivatives, the saddlepoint solver, the Skovgaard and
// normal tail probabilities, and the mid-p value of a statistic on an end of its support (the
// classic routines, whose rounding result.txt keeps). Then, in sections of their own: a linear
// statistic given several counts (strata, k groups, a trend), the tails without cancellation
// that every other output takes, and the lattice form of the tails.
//
// Reads n, n1 and p from the run's constants and scores (a_i, index 0..n-1), statistic,
// scaled_statistic and s_null from the method's state; TAIL_PROCEDURE writes the state's s_hat,
// t_hat, skovgaard_p and normal_p. Nothing here prints or writes a file: the caller writes the
// records the returned outcome names.
// Conventions: subjects are indexed 0..n-1 and every sum of the classic routines runs over them
// in that order, in double precision. The results of CGF, CGFSS, CGFTT, CGFST are single precision
// (their double sums rounded to float), and so is the mid-p value for n <= FACTORIAL_MAX_ARGUMENT;
// the printed p-values depend on that rounding. Everything else is double precision.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"
#include "numeric/numeric.h"

namespace icsaddle {

// Newton iteration of SADDLEPOINT: start (0, 0), step tolerance, iteration limit.
constexpr double SADDLEPOINT_TOLERANCE = 1e-8;
constexpr int SADDLEPOINT_MAX_ITERATIONS = 200;
// pi as the ten-significant-digit literal used in the normal density.
constexpr double SADDLEPOINT_PI = 3.141592654;
// The factor 0.5 of the mid-p value 0.5 / C(n, n1), a single-precision constant.
constexpr float MID_P_FACTOR = 0.5f;
// Near its null mean the Skovgaard formula subtracts 1/u from 1/w, two numbers of the size
// 1/|w| that agree in their leading digits, and the rounding of the float CGF family and the
// solver's distance from the root are magnified by 1/w^2. TAIL_PROCEDURE replaces the formula's
// value by the central expansion when the bound on that error exceeds this fraction of the
// expansion's value (the formula is then good to at least three digits wherever it is kept).
constexpr double SKOVGAARD_CANCELLATION_FRACTION = 1e-3;
// ... and only within this many standard deviations of the null mean (zeta of
// central_expansion): the expansion neglects a term of the order of zeta^2, which stays some
// hundred times below that fraction of the value there unless the scores are extremely skewed.
constexpr double SKOVGAARD_CENTRAL_MAX_DEVIATION = 1e-2;

// CGF(s, t) = K(s, t) = sum_i log((1 - p) + exp(a_i * t + s) * p), rounded to float.
// CGFSS, CGFTT, CGFST: the second derivatives d2K/ds2, d2K/dt2, d2K/dsdt in the form
// ((1 - p) * sum_i term_i) / p with c = (1 - p) / p, e_i = exp(a_i * t + s),
// d_i = (e_i + c) * (e_i + c) and term_i = e_i / d_i, a_i * a_i * e_i / d_i, e_i * a_i / d_i;
// each rounded to float.
// constants: n and p (0 < p < 1) are read; state: scores[0..n-1]. Overflowing exponentials are not
// guarded: the result is then infinite or NaN.
float CGF(const RunConstants& constants, const MethodState& state, double s, double t);
float CGFSS(const RunConstants& constants, const MethodState& state, double s, double t);
float CGFTT(const RunConstants& constants, const MethodState& state, double s, double t);
float CGFST(const RunConstants& constants, const MethodState& state, double s, double t);
// DT(s, t) = |P - C * C|, the absolute Hessian determinant of K, with A = CGFSS, B = CGFTT,
// C = CGFST, P = B * A rounded to float, and C * C and the difference in double.
double DT(const RunConstants& constants, const MethodState& state, double s, double t);

// SADDLEPOINT: solves dK/ds = n1, dK/dt = S by Newton's method from (0, 0) in double precision,
// with derivatives of its own (none rounded to float; the CGF routines are not called).
// root: out, root[0] = s-hat, root[1] = t-hat. n, n1: subjects and first-group size; S: the
// observed statistic; p: n1 / n; scores: a_0..a_{n-1}.
// Stopping rule: with the candidate (s', t') = (s, t) - H^-1 F of an iteration,
// |s' - s| < SADDLEPOINT_TOLERANCE and |t' - t| < SADDLEPOINT_TOLERANCE; root then keeps (s, t),
// the point where the equations were last evaluated, so a run that stops in its first iteration
// returns exactly (0, 0). Returns the number of the iteration in which the test held, or
// SADDLEPOINT_MAX_ITERATIONS when it never did; root then holds the last candidate (possibly
// infinite or NaN, e.g. for a statistic just inside a support bound or a singular Hessian).
// threads: those the sums' terms may take (the same doubles on any number).
int SADDLEPOINT(double root[2], int n, int n1, double S, double p, const double* scores,
                int threads = 1);

enum class TailOutcome {
    T_HAT_ZERO,   // write the t_hat-zero record and a blank record
    SADDLEPOINT,  // write the Skovgaard record and the normal record
};

// The quantities of the Skovgaard approximation at the root (s_hat, t_hat) of the method's state:
// A = CGF(s_null, 0) - n1 * s_null, B = (CGF(s_hat, t_hat) - n1 * s_hat) - S * t_hat (the
// float CGF values used in double), radicand = 2(A - B), bound = its rounding-error bound (see
// TAIL_PROCEDURE), w = sign(t_hat) sqrt(radicand) with sign -1 for t_hat < 0 and +1 otherwise,
// u = t_hat sqrt(DT(s_hat, t_hat) / |CGFSS(s_null, 0)|). Nothing is guarded: w and u are NaN or
// infinite where the formulas are. u_rounding bounds the relative rounding error of u: half
// those of DT (FLT_EPSILON (2|P| + C^2) / DT, from the float CGFSS, CGFTT, CGFST and P) and of
// the float |CGFSS(s_null, 0)| (FLT_EPSILON); the error of t_hat itself is not in it. threads:
// those the CGF sums' terms may take (the same doubles on any number).
struct SkovgaardTerms {
    double A = 0.0;
    double B = 0.0;
    double radicand = 0.0;
    double bound = 0.0;
    double w = 0.0;
    double u = 0.0;
    double u_rounding = 0.0;
};
SkovgaardTerms skovgaard_terms(const RunConstants& constants, const MethodState& state,
                               int threads = 1);

// The Skovgaard formula's value expanded about the null mean, from the cumulants of the
// conditional distribution of the statistic given the group size that K(s, t) implies. With
// b_i = a_i - mean(a), B_k = sum_i b_i^k (subject order, double), q = 1 - p:
//   kappa2 = p q B_2,  lambda3 = (q - p) B_3 / (sqrt(p q) B_2^1.5),
//   lambda4 = (1 - 6 p q) B_4 / (p q B_2^2) - 3 (q - p)^2 / (n p q),
//   zeta = (S - p sum_i a_i) / sqrt(kappa2),
//   slope = 1 + lambda4 / 8 - 5 lambda3^2 / 24 - 1 / (2n),
//   upper tail 1/2 - phi(0) (lambda3 / 6 + slope * zeta), lower tail 1/2 + phi(0) (the same),
// phi(0) = (2 pi)^-0.5 with the pi of the formula. The neglected term is of order zeta^2
// (docs/methods.md has the derivation). p is the tail TAIL_PROCEDURE reports: upper when S > 0,
// lower otherwise. Reads n, n1, p, scores, statistic; every score equal gives NaN values.
struct CentralExpansion {
    double zeta = 0.0;
    double lambda3 = 0.0;
    double lambda4 = 0.0;
    double slope = 0.0;
    double p = 0.0;
};
CentralExpansion central_expansion(const RunConstants& constants, const MethodState& state);

// A bound on the error of the Skovgaard formula's value phi(w) (1/w - 1/u) + ... that the
// cancellation in 1/w - 1/u brings: phi(w) (dw / w^2 + du / u^2) with
//   dw = (bound + F' H^-1 F) / (2|w|),  du = |u| (|dt| / |t_hat| + u_rounding),
// where (ds, dt) = H^-1 F is the Newton step at (s_hat, t_hat) (F the saddlepoint equations'
// residuals, H the Hessian of K, both in double): the solver's distance from the root, which
// enters u through its factor t_hat but w only to second order. terms: skovgaard_terms at the
// state's root. NaN when the terms are.
double skovgaard_cancellation_error(const RunConstants& constants, const MethodState& state,
                                    const SkovgaardTerms& terms);

// TAIL_PROCEDURE: sets normal_p to 0 and solves for (s_hat, t_hat) with SADDLEPOINT. With
// A = CGF(s_null, 0) - n1 * s_null and B = (CGF(s_hat, t_hat) - n1 * s_hat) - S * t_hat it returns
// T_HAT_ZERO, leaving skovgaard_p untouched and normal_p 0, when t_hat == 0 exactly or when the
// radicand 2(A - B) is at most the bound on its rounding error
//   2 * (E(0, 0) + E(s_hat, t_hat) + FLT_EPSILON / 2 * (|A| + |CGF(s_hat, t_hat)|)
//        + DBL_EPSILON * (|A| + |B| + |n1 * s_hat| + |S * t_hat|)),
//   E(s, t) = DBL_EPSILON * sum_i (4 + 2|eta_i| + |log y_i| + (n + 1)|log y_i|),
//   eta_i = a_i * t + s, y_i = (1 - p) + exp(eta_i) * p,
// (the radicand is then rounding noise of a statistic at its null mean). Otherwise it computes
// w = sign(t_hat) sqrt(2(A - B)), u = t_hat sqrt(DT(s_hat, t_hat) / |CGFSS(s_null, 0)|) and
// the p-values of the upper tail when S > 0, of the lower tail otherwise (S = 0 included),
// and returns SADDLEPOINT. The Skovgaard value is the central expansion's p (central_expansion)
// instead when |zeta| <= SKOVGAARD_CENTRAL_MAX_DEVIATION and skovgaard_cancellation_error
// exceeds SKOVGAARD_CANCELLATION_FRACTION times that p; the formula's value everywhere else.
// A radicand or bound that is NaN is not rounding noise: it takes the second path and gives a
// NaN skovgaard_p. skovgaard_p is left as computed even when it is not a number in [0, 1] (see
// skovgaard_is_valid); the caller decides how to print it.
// Preconditions: 0 < n1 < n, p = n1 / n, the statistic strictly between its support bounds.
// threads: those SADDLEPOINT's sums may take (the same doubles on any number).
TailOutcome TAIL_PROCEDURE(const RunConstants& constants, MethodState* state, int threads = 1);

// skovgaard_is_valid: true when the Skovgaard value is a number in [0, 1]; false for NaN and for
// values outside (the caller prints "NaN" with a diagnostic naming the method).
bool skovgaard_is_valid(double skovgaard_p);

// The mid-p value 0.5 / C(n, n1) of a statistic on an end of its support. For
// n <= FACTORIAL_MAX_ARGUMENT it is the single-precision sequence m1 = fac(n1) * 0.5,
// m2 = m1 * fac(n - n1), m = m2 / fac(n), each step rounded to float and fac called in that
// order (is_single set, value_single holds m). For larger n, where the factorial overflows single
// precision, it is the double k = min(n1, n - n1), r = 0.5, r = (r * i) / (n - k + i) for
// i = 1..k, which never overflows (is_single false, value_double holds r).
// status is OK unless fac fails (only for a negative argument, i.e. n1 < 0 or n1 > n):
// failing_argument then names the first failing argument, and the values stay 0.
struct MidPValue {
    NumericStatus status = NumericStatus::OK;
    int failing_argument = 0;
    bool is_single = true;
    float value_single = 0.0f;
    double value_double = 0.0;
};
MidPValue mid_p_value(int n, int n1);

// ---------------------------------------------------------------------------------------------
// A linear statistic given several counts.
//
// Subjects fall in blocks (strata) h = 0..H-1, each block a run of consecutive subjects. Within
// each block the subjects are assigned to categories (groups) g = 0..G-1, uniformly among the
// assignments that put count[h * G + g] of them in category g, independently between blocks;
// the statistic is S = sum_i value[g(i)] * a_i. Two groups without strata are one block with
// value {0, 1} (S the first group's score sum); strata are several such blocks; a trend over k
// ordered groups is one block of k categories with the trend scores as values.
//
// The law of S is that of sum_i value[g_i] a_i for independent categories g_i drawn with
// P(g_i = g) = pi_hg = count[h * G + g] / N_h (N_h the block's size), conditioned on every
// block's counts. Its joint cumulant generating function with the counts of the categories
// g >= 1 is
//   K(s, t) = sum_i log sum_g pi_hg exp(s_hg + t value[g] a_i),   s_h0 = 0,
// and Skovgaard's approximation of P(S >= x | counts) has the two-sample form with
//   w = sgn(t_hat) sqrt(2 [s_hat . n + t_hat x - K(s_hat, t_hat)]),
//   u = t_hat sqrt(det K''(s_hat, t_hat) / det K''_ss(0, 0)),
// (s_hat, t_hat) the root of dK/ds_hg = count_hg (h, g >= 1) and dK/dt = x. The null point is
// s = 0: K(0, 0) = 0 and dK/ds(0, 0) = count. K''_ss is block-diagonal (each block's s touches
// only its subjects), so a Newton step eliminates t through the Schur complement
// K_tt - sum_h K_th K_hh^-1 K_ht in O(n G^2 + H G^3) (docs/methods.md derives it).
//
// One count (one block of two categories with value {0, 1}) is the classic double saddlepoint:
// the root is SADDLEPOINT's and w, u those of skovgaard_terms, the same doubles (the float CGF
// family included). Every other design is computed in double throughout: the Newton iteration
// ends on the candidate of its last step (the root to rounding), and the radicand is the sum of
// the subjects' Kullback-Leibler divergences of their tilted category probabilities from pi,
// which equals 2 [...] at the root and has no cancellation near the null mean.

// The step tolerance of the several-count Newton iteration: |ds_hg| and |dt| * sigma below it,
// sigma the statistic's standard deviation under K (the iteration is then in its quadratic
// phase, and the candidate it ends on is the root to rounding); at most
// SADDLEPOINT_MAX_ITERATIONS iterations, each halving its step while it does not lower
// K(s, t) - s . n - t x, at most CONDITIONAL_MAX_HALVINGS times.
constexpr double CONDITIONAL_TOLERANCE = 1e-10;
constexpr int CONDITIONAL_MAX_HALVINGS = 60;
// Within this many standard deviations of the null mean the Skovgaard value of a several-count
// design is interpolated linearly between its values at the mean -/+ this many standard
// deviations: 1/w - 1/u there subtracts two numbers of the size 1/|zeta| that agree in their
// leading digits, while the tail is smooth through the mean (its second derivative in zeta is
// of the order of the skewness), so the interpolation is good to about 1e-7 there.
constexpr double CONDITIONAL_CENTRAL_DEVIATION = 1e-3;

struct CountDesign {
    int categories = 2;               // G >= 2
    std::vector<double> value;        // G: value of each category (two groups: {0, 1})
    std::vector<int> start;           // H + 1: block h holds subjects start[h]..start[h+1]-1
    std::vector<std::int64_t> count;  // H * G: subjects of block h in category g, at h * G + g
};

// two_group_design: one block of n subjects, n - n1 in category 0 and n1 in category 1 (value
// 0 and 1): the plain two-sample statistic.
CountDesign two_group_design(int n, int n1);

// design_counts: the number of conditioning counts, H (G - 1).
int design_counts(const CountDesign& design);
// is_one_count: one block of two categories with the values {0, 1} (the classic case).
bool is_one_count(const CountDesign& design);

// check_design: true when the design is usable: G >= 2, start ascending from 0, every block's
// counts >= 1 and summing to its size, values finite and not all equal. *message says what is
// wrong otherwise.
bool check_design(const CountDesign& design, int n, std::string* message);

// The moments of S under the permutation law (exact): the mean sum_h sum_g pi_hg value_g A_h
// (A_h the block's score sum) and the variance sum_h N_h / (N_h - 1) * (sum_g pi_hg value_g^2
// - (sum_g pi_hg value_g)^2) * sum_{i in h} (a_i - abar_h)^2 (blocks of one subject add 0), in
// block order, each sum in subject order.
struct DesignMoments {
    double mean = 0.0;
    double variance = 0.0;
};
DesignMoments design_moments(const CountDesign& design, const double* scores);

enum class ConditionalStatus {
    OK,
    NOT_CONVERGED,  // no convergence within SADDLEPOINT_MAX_ITERATIONS (the values are NaN)
    SINGULAR,       // a Hessian that is not positive definite or not finite (NaN values)
};

// The Skovgaard quantities at one value x of the statistic.
struct ConditionalTerms {
    ConditionalStatus status = ConditionalStatus::OK;
    int iterations = 0;
    std::vector<double> s_hat;  // H (G - 1): s_hg at h (G - 1) + g - 1
    double t_hat = 0.0;
    double radicand = 0.0;  // w^2
    double w = 0.0;
    double u = 0.0;
    double mean = 0.0;   // dK/dt (0, 0): the null mean of S
    double sigma = 0.0;  // sqrt of the Schur complement at (0, 0): S's sd under K
    double zeta = 0.0;   // (x - mean) / sigma
};

// A design with its scores prepared for the conditional saddlepoint, to be solved at several
// values of the statistic: with several counts each block's equal scores merged (K and its
// derivatives see the scores only through their distinct values and multiplicities, so that a
// sample of few distinct scores costs few terms per pass); with one count the scores as given,
// for the classic routines.
struct ConditionalProblem {
    CountDesign design;           // several counts: start indexes values
    std::vector<double> scores;   // one count: the n scores
    std::vector<double> values;   // several counts: each block's distinct scores, ascending
    std::vector<double> weights;  // their multiplicities
};
ConditionalProblem conditional_problem(const CountDesign& design, const double* scores);

// conditional_terms: solves the saddlepoint equations at x and forms w and u. One count: the
// classic quantities (SADDLEPOINT's root, skovgaard_terms' w, u and radicand), the same
// doubles. scores: n values in the design's subject order.
ConditionalTerms conditional_terms(const CountDesign& design, const double* scores, double x);
ConditionalTerms conditional_terms(const ConditionalProblem& problem, double x);

// The Skovgaard tail of the statistic at x: P(S >= x) when upper, P(S <= x) otherwise, for a
// design of several counts (for one count TAIL_PROCEDURE is the classic route). From the terms
// at x: upper 1 - Phi(w) - phi(w) (1/w - 1/u), lower Phi(w) + phi(w) (1/w - 1/u), each taken
// as phi(w) times a bracket without cancellation in its far tail; within
// CONDITIONAL_CENTRAL_DEVIATION of the mean the interpolation above. log10_p: log10 of the
// value, also where it underflows a double. NaN (status not OK) when the solver failed.
struct ConditionalTail {
    ConditionalStatus status = ConditionalStatus::OK;
    double p = 0.0;
    double log10_p = 0.0;
    bool central = false;  // interpolated near the mean
    ConditionalTerms terms;
};
ConditionalTail conditional_tail(const CountDesign& design, const double* scores, double x,
                                 bool upper);
ConditionalTail conditional_tail(const ConditionalProblem& problem, double x, bool upper);

// ---------------------------------------------------------------------------------------------
// Tails without cancellation, for the table mode, the R package and every value that is not one
// of result.txt's records. Everything here is double precision (no float rounding), every tail
// is formed directly rather than as a complement, and each comes with its base-10 logarithm,
// which carries the value where the double underflows.

// x at and above which the Mills ratio Q(x) / phi(x) is taken from its continued fraction
// (MILLS_TERMS terms) rather than from the complementary error function.
constexpr double MILLS_SWITCH = 5.0;
constexpr int MILLS_TERMS = 200;
// The accurate solver (skovgaard_tails): Newton's method on the convex g(s, t) = K(s, t) - n1 s
// - x t from a start point, full steps while the Newton decrement lambda^2 = F' H^-1 F is at
// most NEWTON_FULL_STEP_DECREMENT, halved steps (Armijo, sufficient decrease 1e-4 lambda^2)
// beyond it. It takes one last full step and stops when a step (ds, dt) is within
// NEWTON_FINAL_STEP of the point, |dt| <= NEWTON_FINAL_STEP |t| and |ds| <= NEWTON_FINAL_STEP
// (|s| + |t| rms(b)) (the quadratic convergence then puts the last step's result within rounding
// of the root, which u, a multiple of t, needs), or when lambda^2 stops shrinking while
// lambda^2 / 2 <= NEWTON_FLOOR_DECREMENT * max(1, |g|) (the rounding floor of the residuals);
// after NEWTON_MAX_ITERATIONS or a step halved NEWTON_MAX_HALVINGS times it fails.
constexpr double NEWTON_FULL_STEP_DECREMENT = 1e-2;
constexpr double NEWTON_FINAL_STEP = 1e-8;
constexpr double NEWTON_FLOOR_DECREMENT = 1e-15;
constexpr int NEWTON_MAX_ITERATIONS = 200;
constexpr int NEWTON_MAX_HALVINGS = 60;
// Within this many standard deviations of the null mean (|zeta| of the central expansion) the
// accurate tails take the central expansion: there 1/w - 1/u cancels to about DBL_EPSILON / |w|
// while the expansion's neglected term, of order zeta^2, is smaller.
constexpr double ACCURATE_CENTRAL_MAX_DEVIATION = 1e-5;

// A probability and its base-10 logarithm. p is 0 or subnormal where the value underflows;
// log10_p is then the value's logarithm all the same (-inf only for a true 0).
struct TailProbability {
    double p = 0.0;
    double log10_p = 0.0;
};

// tail_sum: a + b capped at 1, the logarithm of the sum from the logarithms of the parts (which
// hold values that underflow a double).
TailProbability tail_sum(const TailProbability& a, const TailProbability& b);

// normal_upper_tail: Q(x) = P(Z >= x), Z standard normal, for any x: 0.5 erfc(x / sqrt 2)
// (no cancellation in either tail), log10 from -x^2/2 - log sqrt(2 pi) + log(Q(x) / phi(x))
// with the continued fraction of the Mills ratio from MILLS_SWITCH on. NaN for NaN.
TailProbability normal_upper_tail(double x);

// lugannani_rice_tail: the saddlepoint tail beyond the point whose signed root is w and whose
// second term is u (w, u of the same sign, half_w_squared = w^2 / 2 as computed, never squared
// back from w): the upper tail for w > 0, the lower one for w < 0,
//   P = Q(|w|) + phi(w) (1/|u| - 1/|w|) = Q(|w|) (1 + (1/|u| - 1/|w|) / M(|w|)),
// M = Q / phi the Mills ratio, taken relative to Q(|w|) so that nothing cancels in either tail;
// log10 P = (log Q(|w|) + log1p((1/|u| - 1/|w|) / M(|w|))) / ln 10. Returns false, with NaN
// in *tail, when the value is no probability in [0, 1] (the approximation failed), or when w, u
// are not finite numbers of one sign.
bool lugannani_rice_tail(double half_w_squared, double w, double u, TailProbability* tail);

// The moments of a method's scores that the accurate tails read: the mean score, the sum of the
// centred scores b_i = a_i - mean (a rounding residue), and B_k = sum_i b_i^k; the null mean of
// the statistic, n1 * mean; the central expansion's kappa2, lambda3, lambda4 and slope (as in
// central_expansion). Sums compensated (Neumaier).
struct ScoreMoments {
    int n = 0;
    int n1 = 0;
    double p = 0.0;  // n1 / n
    double mean_score = 0.0;
    double centred_sum = 0.0;
    double B2 = 0.0;
    double B3 = 0.0;
    double B4 = 0.0;
    double null_mean = 0.0;
    double kappa2 = 0.0;
    double lambda3 = 0.0;
    double lambda4 = 0.0;
    double slope = 0.0;
};

// A method's scores as the accurate tails sum over them: the distinct values, ascending, and
// how many subjects have each (count empty when each value is one subject's), so that a sum over
// the subjects is a sum over the values, each term taken once and multiplied by its count (tied
// scores, as in visit-month or current-status data, cost one term each); and their moments.
struct ScoreSet {
    std::vector<double> value;
    std::vector<double> count;
    ScoreMoments moments;
    int threads = 1;  // the threads the tails' sums may take (the same doubles on any number)
};

// score_set: from the n scores sorted ascending (taken over, and thinned to the distinct
// values in place) and the first group's size n1; n >= 2, 0 < n1 < n, every score finite.
// score_set_of: the same from the scores in any order (a sorted copy).
ScoreSet score_set(int n, int n1, std::vector<double> sorted);
ScoreSet score_set_of(int n, int n1, const double* scores);

// How skovgaard_tails found its values.
enum class TailStatus {
    FORMULA,  // Skovgaard's formula at the solved root
    CENTRAL,  // within ACCURATE_CENTRAL_MAX_DEVIATION of the mean: the central expansion
    FAILED,   // no root, or a value outside [0, 1]: upper and lower are NaN
};

// The two tails of the statistic at one value x, as a continuous law: upper = P(S' >= x),
// lower = P(S' <= x), upper + lower = 1 (the one beyond x, away from the mean, formed directly,
// the other as its complement). s, t: the root in the centred form eta_i = s + t b_i (for
// FORMULA), to start a nearby solve from; w and u the formula's terms.
struct SkovgaardTails {
    TailStatus status = TailStatus::FAILED;
    TailProbability upper;
    TailProbability lower;
    double s = 0.0;
    double t = 0.0;
    double w = 0.0;
    double u = 0.0;
    double half_w_squared = 0.0;  // w^2 / 2 as computed
    int iterations = 0;
};

// skovgaard_tails: Skovgaard's double-saddlepoint approximation of the permutation law of the
// statistic (sum of n1 of the n scores) at x, the formula of TAIL_PROCEDURE evaluated in double
// precision without cancellation: with y = x - null_mean, the root (s, t) of
//   sum_i pi_i = n1, sum_i b_i pi_i = y, pi_i = p e^eta_i / (q + p e^eta_i), eta_i = s + t b_i,
// solved by Newton's method from (start_s, start_t) (see NEWTON_*),
//   w^2 / 2 = t y - sum_i h(eta_i) - s (n p - n1) - t p sum_i b_i,
//   h(eta) = log(q + p e^eta) - p eta (>= 0; by its Taylor series for |eta| <= 1, so that its
//   leading p q eta^2 / 2 does not cancel), u = t sqrt(det H / (n p q)), det H = sum_i pi'_i *
//   sum_i pi'_i (b_i - b_w)^2 about the weighted mean b_w (two passes, no cancellation),
// w with the sign of t, and lugannani_rice_tail for the tail beyond x. Within
// ACCURATE_CENTRAL_MAX_DEVIATION standard deviations of the mean the central expansion instead.
// Sums compensated, over the set's distinct values. Reads nothing else; thread-safe.
SkovgaardTails skovgaard_tails(const ScoreSet& scores, double x, double start_s, double start_t);

// ---------------------------------------------------------------------------------------------
// The lattice form: a statistic whose sums S' - S all lie on a lattice of span D (as integer
// "GM " scores, or scores that take a few values) has a mid-p value P(S' > x) + P(S' = x) / 2 =
// (P(S' > x - D/2) + P(S' > x + D/2)) / 2 at a lattice point x, and each of those tails at a
// point c halfway between lattice points is the continuity-corrected saddlepoint tail of
// Daniels (1987), in its conditional form (Skovgaard 1987): Lugannani-Rice at c with w from the
// root at c and u replaced by u sinh(t D / 2) / (t D / 2) (the second continuity correction).

// A lattice is used when its span is at least LATTICE_MIN_SPAN_SD of the statistic's standard
// deviation (below it the correction is below that fraction of the value and a span may be no
// more than the rounding of the scores).
constexpr double LATTICE_MIN_SPAN_SD = 1e-3;

// lattice_span: the span D of the lattice of the differences of the scores (the distinct values
// of the set, within `tolerance` of each other merged): the largest D with every difference an
// integer multiple of it, to `tolerance` for each multiple; 0 when there is none of at least
// LATTICE_MIN_SPAN_SD standard deviations of the statistic, or the scores are all one value.
double lattice_span(const ScoreSet& scores, double tolerance);

// skovgaard_lattice_tails: the mid-p tails at x of a statistic on the lattice anchor + k span:
// upper = P(S' > x) + P(S' = x) / 2 and lower = P(S' < x) + P(S' = x) / 2 (adding to 1). At a
// lattice point (within `tolerance`), upper = (G(x - D/2) + G(x + D/2)) / 2; between lattice
// points, upper = G(c) at the half point c between the two about x (no assignment ties x); G(c)
// = P(S' > c) the continuity-corrected tail above, from skovgaard_tails at c (the central
// expansion within ACCURATE_CENTRAL_MAX_DEVIATION of the mean). FAILED when a tail fails.
SkovgaardTails skovgaard_lattice_tails(const ScoreSet& scores, double x, double anchor, double span,
                                       double tolerance);

}  // namespace icsaddle

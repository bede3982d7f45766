// Saddlepoint inference for the permutation distribution of the statistic given the scores:
// the joint cumulant generating function K(s, t) = sum_i log(1 - p + p * exp(s + t * a_i)) of
// the conditional model with its second derivatives, the saddlepoint solver, the Skovgaard and
// normal tail probabilities, and the mid-p value of a statistic on an end of its support.
//
// Reads n, n1 and p from the run's constants and scores (a_i, index 0..n-1), statistic,
// scaled_statistic and s_null from the method's state; TAIL_PROCEDURE writes the state's s_hat,
// t_hat, skovgaard_p and normal_p. Nothing here prints or writes a file: the caller writes the
// records the returned outcome names.
// Conventions: subjects are indexed 0..n-1 and every sum runs over them in that order, in double
// precision. The results of CGF, CGFSS, CGFTT, CGFST are single precision (their double sums
// rounded to float), and so is the mid-p value for n <= FACTORIAL_MAX_ARGUMENT; the printed
// p-values depend on that rounding. Everything else is double precision.
#pragma once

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
int SADDLEPOINT(double root[2], int n, int n1, double S, double p, const double* scores);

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
// the float |CGFSS(s_null, 0)| (FLT_EPSILON); the error of t_hat itself is not in it.
struct SkovgaardTerms {
    double A = 0.0;
    double B = 0.0;
    double radicand = 0.0;
    double bound = 0.0;
    double w = 0.0;
    double u = 0.0;
    double u_rounding = 0.0;
};
SkovgaardTerms skovgaard_terms(const RunConstants& constants, const MethodState& state);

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
TailOutcome TAIL_PROCEDURE(const RunConstants& constants, MethodState* state);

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

}  // namespace icsaddle

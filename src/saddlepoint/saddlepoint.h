// Saddlepoint inference for the permutation distribution of the statistic given the scores:
// the joint cumulant generating function K(s, t) = sum_i log(1 - p + p * exp(s + t * a_i)) of
// the conditional model with its second derivatives, the saddlepoint solver, the Skovgaard and
// normal tail probabilities, and the mid-p value of a statistic on an end of its support.
//
// Reads from the TestState: n, n1, p, scores (a_i, index 0..n-1), statistic, scaled_statistic,
// s_null. TAIL_PROCEDURE writes s_hat, t_hat, skovgaard_p and normal_p. Nothing here prints or
// writes a file: the caller writes the records the returned outcome names.
// The results of CGF, CGFSS, CGFTT, CGFST are single precision (their double sums rounded to
// float); the printed p-values depend on that rounding.
#pragma once

#include "numeric/numeric.h"
#include "scores/scores.h"

// Newton iteration of SADDLEPOINT: start (0, 0), step tolerance, iteration limit.
constexpr double SADDLEPOINT_TOLERANCE = 1e-8;
constexpr int SADDLEPOINT_MAX_ITERATIONS = 200;
// pi as the ten-significant-digit literal used in the normal density.
constexpr double SADDLEPOINT_PI = 3.141592654;

float CGF(const TestState& state, double s, double t);
float CGFSS(const TestState& state, double s, double t);
float CGFTT(const TestState& state, double s, double t);
float CGFST(const TestState& state, double s, double t);
double DT(const TestState& state, double s, double t);

// SADDLEPOINT: solves dK/ds = n1, dK/dt = S by Newton's method from (0, 0) in double precision.
// root[0] = s-hat, root[1] = t-hat. Returns the number of iterations run (the iteration in which
// the step test held, or SADDLEPOINT_MAX_ITERATIONS when it never did; root then holds the last
// candidate).
int SADDLEPOINT(double root[2], int n, int n1, double S, double p, const double* scores);

enum class TailOutcome {
    T_HAT_ZERO,   // write the t_hat-zero record and a blank record
    SADDLEPOINT,  // write the Skovgaard record and the normal record
};

// TAIL_PROCEDURE: sets normal_p to 0, solves for (s_hat, t_hat), and when t_hat is not 0 and the
// radicand 2(A - B) exceeds its rounding-error bound, computes skovgaard_p and normal_p (upper
// tail when S > 0, lower tail otherwise). skovgaard_p is left as computed even when it is not a
// number in [0, 1]; the caller decides how to print it.
TailOutcome TAIL_PROCEDURE(TestState* state);

// The mid-p value 0.5 / C(n, n1) of a statistic on an end of its support. For n <= 34 it is the
// single-precision sequence fac(n1) * 0.5, times fac(n - n1), divided by fac(n) (is_single set,
// value_single holds it); for larger n the double 0.5 / C(n, n1) computed without overflow
// (value_double). status is OK unless fac fails (failing_argument then names its argument).
struct MidPValue {
    NumericStatus status = NumericStatus::OK;
    int failing_argument = 0;
    bool is_single = true;
    float value_single = 0.0f;
    double value_double = 0.0;
};
MidPValue MID_P_VALUE(int n, int n1);

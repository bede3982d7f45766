// Internal: the first and second derivatives of K(s, t) at one point, for the saddlepoint solver
// and for the error bound of the Skovgaard formula near the null mean.
#pragma once

namespace icsaddle {

// Each is its own sum over the subjects in order (the sums, and so the iterates, depend on it);
// the five sums are kept side by side, so exp(a_i t + s) and e + c are formed once per subject
// and shared by all of them. K_ss, K_tt, K_st are ((1 - p) * sum) / p.
struct SaddlepointDerivatives {
    double K_s = 0.0;
    double K_t = 0.0;
    double K_ss = 0.0;
    double K_tt = 0.0;
    double K_st = 0.0;
};

// saddlepoint_derivatives: the derivatives at (s, t) for n scores and p = n1 / n, in double.
SaddlepointDerivatives saddlepoint_derivatives(double s, double t, int n, double p,
                                               const double* scores);

}  // namespace icsaddle

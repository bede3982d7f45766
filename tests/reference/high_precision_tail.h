// Skovgaard's double-saddlepoint tail of the two-sample statistic evaluated the plain way in
// high precision: K(s, t) = sum_i log(q + p e^{s + t a_i}) summed directly, the root by
// Newton's method with halved steps in long double and one last step in binary128
// (__float128), then w^2 = 2 (x t + n1 s - K(s, t)), u = t sqrt((K_ss K_tt - K_st^2) / (n p q))
// and P = Q(|w|) + phi(w) (1/|u| - 1/|w|), Q from erfcq, all in binary128. No cancellation-free
// forms: the 113-bit significand stands in for them, which is what the double-precision forms
// of src/saddlepoint must be held to.
#pragma once

#include <vector>

namespace icsaddle {

struct HighPrecisionTail {
    bool solved = false;
    long double w = 0.0L;
    long double u = 0.0L;
    long double p = 0.0L;        // the tail beyond x, away from the mean
    long double log10_p = 0.0L;  // its logarithm (binary128 reaches about 1e-4950)
    bool upper = false;          // x above the null mean: p is P(S' >= x)
};

// high_precision_tail: scores a (n), first-group size n1 (0 < n1 < n), the value x strictly
// inside the support and away from the null mean. About 2 microseconds per subject.
HighPrecisionTail high_precision_tail(const std::vector<double>& a, int n1, double x);

// high_precision_log10_upper_normal: log10 of Q(x) = erfcq(x / sqrt 2) / 2.
long double high_precision_log10_upper_normal(double x);

}  // namespace icsaddle

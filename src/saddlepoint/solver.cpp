// SADDLEPOINT: Newton's method for the two saddlepoint equations, in double precision.
#include <cmath>

#include "saddlepoint/derivatives.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

SaddlepointDerivatives saddlepoint_derivatives(double s, double t, int n, double p,
                                               const double* scores, int threads) {
    const double c = (1.0 - p) / p;
    double sum_s = 0.0;
    double sum_t = 0.0;
    double sum_ss = 0.0;
    double sum_tt = 0.0;
    double sum_st = 0.0;
    pass_over_values<5>(
        static_cast<std::size_t>(n), threads,
        [&](std::size_t i, double* terms) {
            const double a = scores[i];
            const double e = std::exp(a * t + s);
            const double ec = e + c;
            terms[0] = e / ec;
            terms[1] = a * e / ec;
            terms[2] = e / (ec * ec);
            terms[3] = a * a * e / (ec * ec);
            terms[4] = e * a / (ec * ec);
        },
        [&](std::size_t, const double* terms) {
            sum_s = sum_s + terms[0];
            sum_t = sum_t + terms[1];
            sum_ss = sum_ss + terms[2];
            sum_tt = sum_tt + terms[3];
            sum_st = sum_st + terms[4];
        });
    SaddlepointDerivatives k;
    k.K_s = sum_s;
    k.K_t = sum_t;
    k.K_ss = ((1.0 - p) * sum_ss) / p;
    k.K_tt = ((1.0 - p) * sum_tt) / p;
    k.K_st = ((1.0 - p) * sum_st) / p;
    return k;
}

namespace {

// One Newton step from (s, t): the candidate (s - d1, t - d2) with d = H^-1 F, H inverted
// through the absolute determinant.
void saddlepoint_step(const double point[2], int n, int n1, double S, double p,
                      const double* scores, int threads, double candidate[2]) {
    const double s = point[0];
    const double t = point[1];
    const SaddlepointDerivatives k = saddlepoint_derivatives(s, t, n, p, scores, threads);
    const double F1 = k.K_s - n1;
    const double F2 = k.K_t - S;
    const double det = std::fabs(k.K_ss * k.K_tt - k.K_st * k.K_st);
    const double H11 = k.K_tt / det;
    const double H12 = -k.K_st / det;
    const double H21 = H12;
    const double H22 = k.K_ss / det;
    const double d1 = H11 * F1 + H12 * F2;
    const double d2 = H21 * F1 + H22 * F2;
    candidate[0] = s - d1;
    candidate[1] = t - d2;
}

// |s' - s| < SADDLEPOINT_TOLERANCE and |t' - t| < SADDLEPOINT_TOLERANCE, both strict, s first.
// A NaN step fails the test.
bool saddlepoint_converged(const double point[2], const double candidate[2]) {
    return std::fabs(candidate[0] - point[0]) < SADDLEPOINT_TOLERANCE &&
           std::fabs(candidate[1] - point[1]) < SADDLEPOINT_TOLERANCE;
}

}  // namespace

int SADDLEPOINT(double root[2], int n, int n1, double S, double p, const double* scores,
                int threads) {
    root[0] = 0.0;
    root[1] = 0.0;
    for (int iteration = 1; iteration <= SADDLEPOINT_MAX_ITERATIONS; ++iteration) {
        double candidate[2];
        saddlepoint_step(root, n, n1, S, p, scores, threads, candidate);
        // A converged run keeps the point of its last evaluation, not the candidate.
        if (saddlepoint_converged(root, candidate)) return iteration;
        root[0] = candidate[0];
        root[1] = candidate[1];
    }
    return SADDLEPOINT_MAX_ITERATIONS;
}

}  // namespace icsaddle

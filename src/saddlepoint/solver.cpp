// SADDLEPOINT: Newton's method for the two saddlepoint equations, in double precision.
#include <cmath>

#include "saddlepoint/saddlepoint.h"

namespace {

// The first and second derivatives of K at one point, each from a pass of its own over the
// subjects in order (the sums, and so the iterates, depend on it).
struct SaddlepointDerivatives {
    double K_s = 0.0;
    double K_t = 0.0;
    double K_ss = 0.0;
    double K_tt = 0.0;
    double K_st = 0.0;
};

SaddlepointDerivatives SADDLEPOINT_DERIVATIVES(double s, double t, int n, double p,
                                               const double* scores) {
    const double c = (1.0 - p) / p;
    SaddlepointDerivatives k;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = std::exp(scores[i] * t + s);
        sum = sum + e / (e + c);
    }
    k.K_s = sum;
    sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = std::exp(scores[i] * t + s);
        sum = sum + scores[i] * e / (e + c);
    }
    k.K_t = sum;
    sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = std::exp(scores[i] * t + s);
        sum = sum + e / ((e + c) * (e + c));
    }
    k.K_ss = ((1.0 - p) * sum) / p;
    sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = std::exp(scores[i] * t + s);
        sum = sum + scores[i] * scores[i] * e / ((e + c) * (e + c));
    }
    k.K_tt = ((1.0 - p) * sum) / p;
    sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = std::exp(scores[i] * t + s);
        sum = sum + e * scores[i] / ((e + c) * (e + c));
    }
    k.K_st = ((1.0 - p) * sum) / p;
    return k;
}

// One Newton step from (s, t): the candidate (s - d1, t - d2) with d = H^-1 F, H inverted
// through the absolute determinant.
void SADDLEPOINT_STEP(const double point[2], int n, int n1, double S, double p,
                      const double* scores, double candidate[2]) {
    const double s = point[0];
    const double t = point[1];
    const SaddlepointDerivatives k = SADDLEPOINT_DERIVATIVES(s, t, n, p, scores);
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
bool SADDLEPOINT_CONVERGED(const double point[2], const double candidate[2]) {
    return std::fabs(candidate[0] - point[0]) < SADDLEPOINT_TOLERANCE &&
           std::fabs(candidate[1] - point[1]) < SADDLEPOINT_TOLERANCE;
}

}  // namespace

int SADDLEPOINT(double root[2], int n, int n1, double S, double p, const double* scores) {
    root[0] = 0.0;
    root[1] = 0.0;
    for (int iteration = 1; iteration <= SADDLEPOINT_MAX_ITERATIONS; ++iteration) {
        double candidate[2];
        SADDLEPOINT_STEP(root, n, n1, S, p, scores, candidate);
        // A converged run keeps the point of its last evaluation, not the candidate.
        if (SADDLEPOINT_CONVERGED(root, candidate)) return iteration;
        root[0] = candidate[0];
        root[1] = candidate[1];
    }
    return SADDLEPOINT_MAX_ITERATIONS;
}

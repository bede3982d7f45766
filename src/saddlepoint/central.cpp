// The Skovgaard value near the null mean: the central expansion, and the bound on the error that
// the formula's 1/w - 1/u carries there.
#include <cmath>

#include "saddlepoint/derivatives.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

namespace {

// The Newton step (ds, dt) = H^-1 F at (s, t) and F' H^-1 F = ds F1 + dt F2, in double, from
// the same derivatives of K as the solver's (F1 = K_s - n1, F2 = K_t - S, H = [K_ss K_st;
// K_st K_tt]).
struct NewtonStep {
    double dt = 0.0;
    double quadratic_form = 0.0;
};

NewtonStep newton_step_at(const RunConstants& constants, const MethodState& state, double s,
                          double t) {
    const SaddlepointDerivatives k =
        saddlepoint_derivatives(s, t, constants.n, constants.p, state.scores.data());
    const double F1 = k.K_s - constants.n1;
    const double F2 = k.K_t - state.statistic;
    const double K_ss = k.K_ss;
    const double K_tt = k.K_tt;
    const double K_st = k.K_st;
    const double det = K_ss * K_tt - K_st * K_st;
    NewtonStep step;
    const double ds = (K_tt * F1 - K_st * F2) / det;
    step.dt = (K_ss * F2 - K_st * F1) / det;
    step.quadratic_form = ds * F1 + step.dt * F2;
    return step;
}

}  // namespace

CentralExpansion central_expansion(const RunConstants& constants, const MethodState& state) {
    const int n = constants.n;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + state.scores[i];
    const double mean = sum / n;
    double B2 = 0.0;
    double B3 = 0.0;
    double B4 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double b = state.scores[i] - mean;
        const double b2 = b * b;
        B2 = B2 + b2;
        B3 = B3 + b2 * b;
        B4 = B4 + b2 * b2;
    }
    const double p = constants.p;
    const double q = 1.0 - p;
    const double pq = p * q;
    const double kappa2 = pq * B2;
    CentralExpansion central;
    central.zeta = (state.statistic - p * sum) / std::sqrt(kappa2);
    central.lambda3 = (q - p) * B3 / (std::sqrt(pq) * B2 * std::sqrt(B2));
    central.lambda4 = (1.0 - 6.0 * pq) * B4 / (pq * B2 * B2) - 3.0 * (q - p) * (q - p) / (n * pq);
    const double lambda3 = central.lambda3;
    central.slope = 1.0 + central.lambda4 / 8.0 - 5.0 * lambda3 * lambda3 / 24.0 - 0.5 / n;
    // The density at 0 as the formula forms phi(w), so that both agree where they meet.
    const double density = std::pow(2.0 * SADDLEPOINT_PI, -0.5);
    const double shift = density * (lambda3 / 6.0 + central.slope * central.zeta);
    central.p = state.statistic <= 0.0 ? 0.5 + shift : 0.5 - shift;
    return central;
}

double skovgaard_cancellation_error(const RunConstants& constants, const MethodState& state,
                                    const SkovgaardTerms& terms) {
    const NewtonStep step = newton_step_at(constants, state, state.s_hat, state.t_hat);
    const double w = terms.w;
    const double u = terms.u;
    const double abs_w = std::fabs(w);
    const double abs_u = std::fabs(u);
    const double dw = (terms.bound + std::fabs(step.quadratic_form)) / (2.0 * abs_w);
    const double du = abs_u * (std::fabs(step.dt) / std::fabs(state.t_hat) + terms.u_rounding);
    const double density = std::pow(2.0 * SADDLEPOINT_PI, -0.5) * std::exp(-(w * w / 2.0));
    return density * (dw / (w * w) + du / (u * u));
}

}  // namespace icsaddle

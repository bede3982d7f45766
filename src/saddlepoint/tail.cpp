// Tail probabilities: Skovgaard's continuous double-saddlepoint approximation, the normal
// approximation, and the mid-p value of a statistic on an end of its support.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "saddlepoint/derivatives.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

namespace {

// E(s, t) = DBL_EPSILON * sum_i (4 + 2|eta_i| + |log y_i| + (n + 1)|log y_i|): a bound on the
// rounding error of the double sum behind CGF(s, t) (exponential, product, sum and logarithm of
// every term, and the accumulation over n terms).
//
// The CGF family and E(s, t) at one point from a single pass over the subjects: eta, exp(eta),
// y and log y are formed once per subject and shared; every sum keeps its own terms and subject
// order, so each value is the same double (or float) as CGF, the sum E above, CGFSS and, with
// `cross`, CGFTT and CGFST give at that point.
struct CgfAtPoint {
    float K = 0.0f;
    double rounding_bound = 0.0;
    float K_ss = 0.0f;
    float K_tt = 0.0f;
    float K_st = 0.0f;
};

CgfAtPoint cgf_at_point(const RunConstants& constants, const MethodState& state, double s, double t,
                        bool cross, int threads) {
    const double p = constants.p;
    const double c = (1.0 - p) / p;
    const double accumulation_factor = static_cast<double>(constants.n + 1);
    double sum_K = 0.0;
    double sum_bound = 0.0;
    double sum_ss = 0.0;
    double sum_tt = 0.0;
    double sum_st = 0.0;
    pass_over_values<5>(
        static_cast<std::size_t>(constants.n), threads,
        [&](std::size_t i, double* terms) {
            const double a = state.scores[i];
            const double eta = a * t + s;
            const double e = std::exp(eta);
            const double y = (1.0 - p) + e * p;
            const double log_y = std::log(y);
            const double abs_log_y = std::fabs(log_y);
            const double d = (e + c) * (e + c);
            terms[0] = log_y;
            terms[1] = 4.0 + 2.0 * std::fabs(eta) + abs_log_y + accumulation_factor * abs_log_y;
            terms[2] = e / d;
            terms[3] = cross ? a * a * e / d : 0.0;
            terms[4] = cross ? e * a / d : 0.0;
        },
        [&](std::size_t, const double* terms) {
            sum_K = sum_K + terms[0];
            sum_bound = sum_bound + terms[1];
            sum_ss = sum_ss + terms[2];
            if (cross) {
                sum_tt = sum_tt + terms[3];
                sum_st = sum_st + terms[4];
            }
        });
    CgfAtPoint at;
    at.K = static_cast<float>(sum_K);
    at.rounding_bound = DBL_EPSILON * sum_bound;
    at.K_ss = static_cast<float>(((1.0 - p) * sum_ss) / p);
    at.K_tt = static_cast<float>(((1.0 - p) * sum_tt) / p);
    at.K_st = static_cast<float>(((1.0 - p) * sum_st) / p);
    return at;
}

// DT from the three second derivatives at the point, as DT forms it, and a bound on its
// rounding error: the float A, B, C carry FLT_EPSILON / 2 each, P one more such rounding, so
// |P - C^2| is off by at most FLT_EPSILON / 2 (3|P| + 2 C^2) plus a few double roundings.
struct DeterminantAtPoint {
    double value = 0.0;
    double rounding = 0.0;
};

DeterminantAtPoint dt_of(const CgfAtPoint& at) {
    const float P = static_cast<float>(static_cast<double>(at.K_tt) * static_cast<double>(at.K_ss));
    const double c = static_cast<double>(at.K_st);
    DeterminantAtPoint dt;
    dt.value = std::fabs(static_cast<double>(P) - c * c);
    dt.rounding = FLT_EPSILON * (2.0 * std::fabs(static_cast<double>(P)) + c * c);
    return dt;
}

// The bound on the rounding error of the radicand 2(A - B): the two double sums, the float
// rounding of both CGF values, and the few double operations that form A and B. E is taken at
// the null point (s_null, 0), which is (0, 0), and at the root.
double radicand_rounding_bound(const RunConstants& constants, const MethodState& state,
                               const CgfAtPoint& null_point, const CgfAtPoint& root, double A,
                               double B) {
    const double n1_s = constants.n1 * state.s_hat;
    const double S_t = state.statistic * state.t_hat;
    const double cgf_hat = static_cast<double>(root.K);
    return 2.0 * (null_point.rounding_bound + root.rounding_bound +
                  FLT_EPSILON / 2 * (std::fabs(A) + std::fabs(cgf_hat)) +
                  DBL_EPSILON * (std::fabs(A) + std::fabs(B) + std::fabs(n1_s) + std::fabs(S_t)));
}

}  // namespace

SkovgaardTerms skovgaard_terms(const RunConstants& constants, const MethodState& state,
                               int threads) {
    const double S = state.statistic;
    const double s_hat = state.s_hat;
    const double t_hat = state.t_hat;
    const double s_null = state.s_null;
    const CgfAtPoint null_point = cgf_at_point(constants, state, s_null, 0.0, false, threads);
    const CgfAtPoint root = cgf_at_point(constants, state, s_hat, t_hat, true, threads);
    SkovgaardTerms terms;
    // The CGF family's float results enter double arithmetic as they are.
    terms.A = static_cast<double>(null_point.K) - constants.n1 * s_null;
    terms.B = (static_cast<double>(root.K) - constants.n1 * s_hat) - S * t_hat;
    terms.radicand = 2.0 * (terms.A - terms.B);
    terms.bound = radicand_rounding_bound(constants, state, null_point, root, terms.A, terms.B);
    const double sign = t_hat < 0.0 ? -1.0 : 1.0;
    terms.w = sign * std::sqrt(terms.radicand);
    const double K_ss_null = static_cast<double>(null_point.K_ss);
    const DeterminantAtPoint dt = dt_of(root);
    terms.u = t_hat * std::sqrt(dt.value / std::fabs(K_ss_null));
    terms.u_rounding = 0.5 * (dt.rounding / dt.value + FLT_EPSILON);
    return terms;
}

TailOutcome TAIL_PROCEDURE(const RunConstants& constants, MethodState* state, int threads) {
    state->normal_p = 0.0;
    double root[2] = {0.0, 0.0};
    SADDLEPOINT(root, constants.n, constants.n1, state->statistic, constants.p,
                state->scores.data(), threads);
    state->s_hat = root[0];
    state->t_hat = root[1];
    if (state->t_hat == 0.0) return TailOutcome::T_HAT_ZERO;

    const SkovgaardTerms terms = skovgaard_terms(constants, *state, threads);
    // A radicand within its rounding error of 0 means a statistic at its null mean; NaN fails
    // the comparison and goes on to a NaN p-value, which the caller reports.
    if (terms.radicand <= terms.bound) return TailOutcome::T_HAT_ZERO;

    const double w = terms.w;
    const double u = terms.u;
    const double density = std::pow(2.0 * SADDLEPOINT_PI, -0.5) * std::exp(-(w * w / 2.0));
    const double z = state->scaled_statistic;
    if (state->statistic <= 0.0) {
        state->normal_p = DNORDF(z);
        state->skovgaard_p = density * (1.0 / w - 1.0 / u) + DNORDF(w);
    } else {
        state->normal_p = 1.0 - DNORDF(z);
        state->skovgaard_p = (1.0 - DNORDF(w)) - density * (1.0 / w - 1.0 / u);
    }
    // Near the null mean the formula's cancellation error can swamp its value; the expansion,
    // which has no cancellation, stands for it there.
    const CentralExpansion central = central_expansion(constants, *state);
    if (std::fabs(central.zeta) <= SKOVGAARD_CENTRAL_MAX_DEVIATION) {
        const double error = skovgaard_cancellation_error(constants, *state, terms);
        if (error > SKOVGAARD_CANCELLATION_FRACTION * central.p) state->skovgaard_p = central.p;
    }
    return TailOutcome::SADDLEPOINT;
}

bool skovgaard_is_valid(double skovgaard_p) {
    return skovgaard_p >= 0.0 && skovgaard_p <= 1.0;
}

MidPValue mid_p_value(int n, int n1) {
    MidPValue mid_p;
    if (n > FACTORIAL_MAX_ARGUMENT) {
        // 0.5 / C(n, n1) as a running product of factors below 1: no overflow for any n.
        const int k = std::min(n1, n - n1);
        double r = static_cast<double>(MID_P_FACTOR);
        for (int i = 1; i <= k; ++i) r = (r * i) / (n - k + i);
        mid_p.is_single = false;
        mid_p.value_double = r;
        return mid_p;
    }
    // Single precision with a rounding after each step: the printed value depends on it.
    const int arguments[3] = {n1, n - n1, n};
    float factorials[3] = {0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 3; ++j) {
        const NumericStatus status = fac(arguments[j], &factorials[j]);
        if (status != NumericStatus::OK) {
            mid_p.status = status;
            mid_p.failing_argument = arguments[j];
            return mid_p;
        }
    }
    const float m1 = factorials[0] * MID_P_FACTOR;
    const float m2 = m1 * factorials[1];
    mid_p.value_single = m2 / factorials[2];
    return mid_p;
}

}  // namespace icsaddle

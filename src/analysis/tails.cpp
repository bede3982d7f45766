// Two-sided and logarithmic p-values of a method.
#include "analysis/tails.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "permutation/permutation.h"

namespace icsaddle {

namespace {

constexpr double LN_10 = 2.302585092994045684;
constexpr double LOG_SQRT_2PI = 0.918938533204672742;
// A p-value below this is taken from its logarithm's formula rather than from its double.
constexpr double SMALLEST_DIRECT_P = 1e-300;

// std::lgamma stores the sign of Gamma in a global of the C library (signgam), so calls on two
// threads at once, from methods that run side by side, race on it; one at a time instead.
std::mutex log_gamma_lock;

// log C(t, r) - log C(n, n1) by log-gamma.
double log_bound_fraction(int t, int r, int n, int n1) {
    const std::lock_guard<std::mutex> hold(log_gamma_lock);
    return std::lgamma(t + 1.0) - std::lgamma(r + 1.0) - std::lgamma(t - r + 1.0) -
           std::lgamma(n + 1.0) + std::lgamma(n1 + 1.0) + std::lgamma(n - n1 + 1.0);
}

// Q(x) / phi(x), the Mills ratio, for x >= 0.
double mills_ratio(double x) {
    if (x < MILLS_SWITCH) {
        const double q = 0.5 * std::erfc(x / std::sqrt(2.0));
        const double phi = std::exp(-0.5 * x * x - LOG_SQRT_2PI);
        return q / phi;
    }
    double t = x;
    for (int k = MILLS_TERMS; k >= 1; --k) t = x + k / t;
    return 1.0 / t;
}

// One tail at the statistic value of `solved`, a state TAIL_PROCEDURE has solved with the outcome
// SADDLEPOINT: P(S' >= x) when upper, P(S' <= x) otherwise, by the same approximation as
// result.txt. TAIL_PROCEDURE takes the tail by the sign of x; the other tail is its complement.
// *log10_p is log10 of the value, from the formula's logarithm where the value underflows.
void solved_tail(const RunConstants& constants, const MethodState& solved, bool upper, double* p,
                 double* log10_p) {
    const bool computed_upper = solved.statistic > 0.0;
    const double value = solved.skovgaard_p;
    *p = computed_upper == upper ? value : 1.0 - value;
    *log10_p = std::log10(*p);
    if (computed_upper == upper && !(value > SMALLEST_DIRECT_P)) {
        // value = phi(w) (Q(|w|) / phi(w) - 1/|w| + 1/|u|) in either tail, since w and u share
        // the sign of t_hat.
        const SkovgaardTerms terms = skovgaard_terms(constants, solved);
        const double w = std::fabs(terms.w);
        const double u = std::fabs(terms.u);
        const double bracket = mills_ratio(w) - 1.0 / w + 1.0 / u;
        if (bracket > 0.0 && std::isfinite(w)) {
            *log10_p = (-0.5 * w * w - LOG_SQRT_2PI + std::log(bracket)) / LN_10;
        }
    }
}

// The tail as solved_tail gives it, at another value x of the statistic: solves the saddlepoint
// again at x in a copy of `base`.
void skovgaard_tail_at(const RunConstants& constants, const MethodState& base, double x, bool upper,
                       double* p, double* log10_p) {
    MethodState state = base;
    state.statistic = x;
    state.scaled_statistic = x / std::sqrt(state.variance);
    if (TAIL_PROCEDURE(constants, &state) == TailOutcome::T_HAT_ZERO) {
        *p = 0.5;
        *log10_p = std::log10(0.5);
        return;
    }
    solved_tail(constants, state, upper, p, log10_p);
}

}  // namespace

double log10_upper_normal(double x) {
    if (x < MILLS_SWITCH) return std::log10(0.5 * std::erfc(x / std::sqrt(2.0)));
    return (-0.5 * x * x - LOG_SQRT_2PI + std::log(mills_ratio(x))) / LN_10;
}

double bound_fraction(int t, int r, int n, int n1) {
    const double direct = choose_ratio(t, r, n, n1);
    if (std::isfinite(direct) && direct > 0.0) return direct;
    const double log_value = log_bound_fraction(t, r, n, n1);
    return std::exp(log_value);
}

double log10_bound_fraction(int t, int r, int n, int n1) {
    const double direct = choose_ratio(t, r, n, n1);
    if (std::isfinite(direct) && direct > SMALLEST_DIRECT_P) return std::log10(direct);
    const double log_value = log_bound_fraction(t, r, n, n1);
    return log_value / LN_10;
}

TailValues tail_values(const RunConstants& constants, const MethodState& state, double mean) {
    TailValues values;
    const double S = state.statistic;
    const bool upper = S > 0.0;
    // The tail of result.txt, as computed.
    // `state` is solved at S already: a new solve there would give the same doubles.
    {
        double p = 0.0;
        double log10_p = 0.0;
        solved_tail(constants, state, upper, &p, &log10_p);
        values.log10_skovgaard_one_sided = log10_p;
    }
    const double z = state.scaled_statistic;
    values.log10_normal_one_sided = log10_upper_normal(upper ? z : -z);
    values.normal_two_sided = std::min(1.0, std::erfc(std::fabs(z) / std::sqrt(2.0)));
    values.log10_normal_two_sided =
        std::min(0.0, std::log10(2.0) + log10_upper_normal(std::fabs(z)));

    // Away from the mean on S's side, and beyond the mirror image on the other.
    const bool away_upper = S >= mean;
    const double mirror = 2.0 * mean - S;
    double near_p = 0.0;
    double near_log = 0.0;
    solved_tail(constants, state, away_upper, &near_p, &near_log);
    double far_p = 0.0;
    double far_log = -std::numeric_limits<double>::infinity();
    const bool mirror_inside = mirror > state.lower_bound && mirror < state.upper_bound;
    if (mirror_inside) skovgaard_tail_at(constants, state, mirror, !away_upper, &far_p, &far_log);
    // A tail outside [0, 1] is an approximation that failed: the sum is no probability either.
    const bool probabilities = near_p >= 0.0 && near_p <= 1.0 && far_p >= 0.0 && far_p <= 1.0;
    if (!probabilities) {
        values.skovgaard_two_sided = std::nan("");
        values.log10_skovgaard_two_sided = std::nan("");
        return values;
    }
    const double total = near_p + far_p;
    values.skovgaard_two_sided = std::min(1.0, total);
    const double larger = std::max(near_log, far_log);
    const double smaller = std::min(near_log, far_log);
    const double log_total = std::isfinite(smaller)
                                 ? larger + std::log10(1.0 + std::pow(10.0, smaller - larger))
                                 : larger;
    values.log10_skovgaard_two_sided = std::min(0.0, log_total);
    return values;
}

}  // namespace icsaddle

// The methods that read the NPMLE: "PPL", "LR ", "FS " and "SZZ". None reverses its sign.
#include <cfloat>
#include <cmath>
#include <limits>

#include "scores/scores.h"

namespace icsaddle {

double ppl_score(double sL, double sR) {
    if (sL == sR) return 0.0;
    return (sL + sR) - 1.0;
}

int survival_score_row(double sL, double sR) {
    if (sL == 1.0 && sR < EPS_SURVIVAL) return 1;
    if (sL == sR) return 2;
    if (sL == 1.0 && sR > EPS_SURVIVAL) return 3;
    if (sL < 1.0 && sR < EPS_SURVIVAL) return 4;
    return 5;
}

double lr_weight(double s) {
    return std::log(s) * s;
}

double szz_weight(double s) {
    return std::log(s) * ((s * s) * (1.0 - s));
}

// Rows 1 and 2 give 0; the logarithm of sR is taken only in rows 3 and 5, which need
// sR >= EPS_SURVIVAL, and row 5 divides by sL - sR only after row 2 has excluded sL == sR.
double lr_score(double sL, double sR, double fR) {
    switch (survival_score_row(sL, sR)) {
        case 3:
            return -lr_weight(sR) / fR;
        case 4:
            return lr_weight(sL) / sL;
        case 5:
            return (lr_weight(sL) - lr_weight(sR)) / (sL - sR);
        default:
            return 0.0;
    }
}

// As lr_score with the "SZZ" weight; row 5 is written with sR first.
double szz_score(double sL, double sR, double fR) {
    switch (survival_score_row(sL, sR)) {
        case 3:
            return -szz_weight(sR) / fR;
        case 4:
            return szz_weight(sL) / sL;
        case 5:
            return (szz_weight(sR) - szz_weight(sL)) / (sR - sL);
        default:
            return 0.0;
    }
}

void npmle_raw_scores(int k, int n, const NpmleFit& fit, std::vector<double>* scores) {
    for (int i = 0; i < n; ++i) {
        const double sL = fit.survival[i];
        const double sR = fit.survival[i + n];
        const double fR = fit.cdf[i + n];
        double score = 0.0;
        if (k == METHOD_PPL) {
            score = ppl_score(sL, sR);
        } else if (k == METHOD_LR) {
            score = lr_score(sL, sR, fR);
        } else if (k == METHOD_FS) {
            score = fit.logrank_score[i];
        } else {
            score = szz_score(sL, sR, fR);
        }
        (*scores)[i] = score;
    }
}

}  // namespace icsaddle

namespace icsaddle {

namespace {

// Terms of the continued fraction of the incomplete beta integral, and its convergence test.
constexpr int BETA_FRACTION_TERMS = 400;
constexpr double LENTZ_TINY = 1e-300;
// Terms of the binomial series of J below s = 1/2 (each at most half the one before).
constexpr int FH_SERIES_TERMS = 200;
// Whole values of rho up to this take the finite sum in fh_score's power quotient.
constexpr double FH_WHOLE_RHO_SUM = 64.0;

// B_x(a, b) = integral_0^x y^(a-1) (1-y)^(b-1) dy = x^a (1-x)^b / a * 1 / (1 + d1 / (1 + d2 /
// (1 + ...))), d_(2m+1) = -(a + m)(a + b + m) x / ((a + 2m)(a + 2m + 1)),
// d_(2m) = m (b - m) x / ((a + 2m - 1)(a + 2m)), by the modified Lentz method; x and 1 - x are
// given separately, so that neither loses digits to the other.
double incomplete_beta(double a, double b, double x, double one_minus_x) {
    double f = 1.0;
    double C = 1.0;
    double D = 0.0;
    for (int j = 1; j <= BETA_FRACTION_TERMS; ++j) {
        double d = 0.0;
        if (j % 2 == 1) {
            const double m = (j - 1) / 2;
            d = -(a + m) * (a + b + m) * x / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
        } else {
            const double m = j / 2;
            d = m * (b - m) * x / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
        }
        D = 1.0 + d * D;
        if (std::fabs(D) < LENTZ_TINY) D = LENTZ_TINY;
        C = 1.0 + d / C;
        if (std::fabs(C) < LENTZ_TINY) C = LENTZ_TINY;
        D = 1.0 / D;
        const double delta = C * D;
        f *= delta;
        if (std::fabs(delta - 1.0) <= DBL_EPSILON) break;
    }
    const double prefactor = std::pow(x, a) * std::pow(one_minus_x, b) / a;
    return prefactor / f;
}

double complete_beta(double a, double b) {
    return std::tgamma(a) * std::tgamma(b) / std::tgamma(a + b);
}

// J(s) for s >= 1/2, from y = 1 - s (exact there).
double upper_tail_integral(double s, double rho, double gamma) {
    const double y = 1.0 - s;
    if (rho == 0.0 || y < (gamma + 2.0) / (gamma + rho + 3.0)) {
        return incomplete_beta(gamma + 1.0, rho, y, s);
    }
    return complete_beta(gamma + 1.0, rho) - incomplete_beta(rho, gamma + 1.0, s, y);
}

int whole_power_count(double rho) {
    return rho == std::floor(rho) && rho <= FH_WHOLE_RHO_SUM ? static_cast<int>(rho) : -1;
}

double whole_power(double x, int k) {
    double value = 1.0;
    for (int j = 0; j < k; ++j) value *= x;
    return value;
}

// (sL^(rho+1) - sR^(rho+1)) / (sL - sR), sL != sR: for a whole rho the sum of
// sL^(rho-j) sR^j over j = 0..rho, otherwise from the ratio sR / sL without cancellation.
double power_quotient(double sL, double sR, double rho) {
    const int k = whole_power_count(rho);
    if (k >= 0) {
        double sum = 0.0;
        for (int j = 0; j <= k; ++j) sum += whole_power(sL, k - j) * whole_power(sR, j);
        return sum;
    }
    const double drop = -std::expm1((rho + 1.0) * std::log(sR / sL));
    return std::pow(sL, rho + 1.0) * drop / (sL - sR);
}

}  // namespace

double fh_tail_integral(double s, double rho, double gamma) {
    if (s >= 1.0) return 0.0;
    if (s <= 0.0) {
        return rho > 0.0 ? complete_beta(gamma + 1.0, rho)
                         : std::numeric_limits<double>::infinity();
    }
    if (s >= 0.5) return upper_tail_integral(s, rho, gamma);
    // integral_s^(1/2) v^(rho-1) dv = 0.5^rho (1 - (2s)^rho) / rho, log(0.5 / s) at rho = 0.
    const double two_s = 2.0 * s;
    const double power_part = rho == 0.0
                                  ? -std::log(two_s)
                                  : std::pow(0.5, rho) * -std::expm1(rho * std::log(two_s)) / rho;
    // integral_s^(1/2) v^(rho-1) ((1-v)^gamma - 1) dv = sum_(k>=1) c_k (0.5^(rho+k) -
    // s^(rho+k)) / (rho + k), c_k = (-1)^k C(gamma, k).
    double series = 0.0;
    double c = 1.0;
    for (int k = 1; k <= FH_SERIES_TERMS; ++k) {
        c *= (k - 1 - gamma) / k;
        if (c == 0.0) break;
        const double exponent = rho + k;
        const double term =
            c * std::pow(0.5, exponent) * -std::expm1(exponent * std::log(two_s)) / exponent;
        series += term;
        if (std::fabs(term) <= DBL_EPSILON * 0.125 * std::fabs(series)) break;
    }
    return upper_tail_integral(0.5, rho, gamma) + power_part + series;
}

double fh_score(double sL, double sR, double fR, double rho, double gamma) {
    if (gamma == 0.0) {
        if (rho == 0.0) return lr_score(sL, sR, fR);
        if (sL == sR) return 0.0;
        return (power_quotient(sL, sR, rho) - 1.0) / rho;
    }
    // phi(s) = -s J(s), phi(0) = 0.
    auto phi = [rho, gamma](double s) {
        return s <= 0.0 ? 0.0 : -s * fh_tail_integral(s, rho, gamma);
    };
    if (rho == 0.0) {
        switch (survival_score_row(sL, sR)) {
            case 3:
                return -phi(sR) / fR;
            case 4:
                return -fh_tail_integral(sL, rho, gamma);
            case 5:
                return (phi(sL) - phi(sR)) / (sL - sR);
            default:
                return 0.0;
        }
    }
    if (sL == sR) return 0.0;
    return (phi(sL) - phi(sR)) / (sL - sR);
}

void fh_raw_scores(int n, const NpmleFit& fit, double rho, double gamma,
                   std::vector<double>* scores) {
    for (int i = 0; i < n; ++i) {
        const double sL = fit.survival[i];
        const double sR = fit.survival[i + n];
        const double fR = fit.cdf[i + n];
        (*scores)[i] = fh_score(sL, sR, fR, rho, gamma);
    }
}

}  // namespace icsaddle

// The cumulant generating function family of the conditional permutation model.
#include <cmath>

#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

namespace {

enum class HessianEntry { SS, TT, ST };

// ((1 - p) * sum_i term_i) / p for one second derivative of K, the sum in subject order in
// double; the term's factors are multiplied in the order that fixes its rounding.
double hessian_entry_sum(const RunConstants& constants, const MethodState& state, double s,
                         double t, HessianEntry entry) {
    const double p = constants.p;
    const double c = (1.0 - p) / p;
    double sum = 0.0;
    for (int i = 0; i < constants.n; ++i) {
        const double a = state.scores[i];
        const double e = std::exp(a * t + s);
        const double d = (e + c) * (e + c);
        double term = 0.0;
        switch (entry) {
            case HessianEntry::SS:
                term = e / d;
                break;
            case HessianEntry::TT:
                term = a * a * e / d;
                break;
            case HessianEntry::ST:
                term = e * a / d;
                break;
        }
        sum = sum + term;
    }
    return ((1.0 - p) * sum) / p;
}

}  // namespace

float CGF(const RunConstants& constants, const MethodState& state, double s, double t) {
    const double p = constants.p;
    double sum = 0.0;
    for (int i = 0; i < constants.n; ++i) {
        const double e = std::exp(state.scores[i] * t + s);
        const double y = (1.0 - p) + e * p;
        sum = sum + std::log(y);
    }
    // Rounded to float: the printed p-values depend on it.
    return static_cast<float>(sum);
}

// The second derivatives are rounded to float: the printed p-values depend on it.
float CGFSS(const RunConstants& constants, const MethodState& state, double s, double t) {
    return static_cast<float>(hessian_entry_sum(constants, state, s, t, HessianEntry::SS));
}

float CGFTT(const RunConstants& constants, const MethodState& state, double s, double t) {
    return static_cast<float>(hessian_entry_sum(constants, state, s, t, HessianEntry::TT));
}

float CGFST(const RunConstants& constants, const MethodState& state, double s, double t) {
    return static_cast<float>(hessian_entry_sum(constants, state, s, t, HessianEntry::ST));
}

double DT(const RunConstants& constants, const MethodState& state, double s, double t) {
    const float A = CGFSS(constants, state, s, t);
    const float B = CGFTT(constants, state, s, t);
    // The product of two floats is exact in double; P is it rounded to float, as the printed
    // p-values require. C * C and the difference stay in double.
    const float P = static_cast<float>(static_cast<double>(B) * static_cast<double>(A));
    const float C = CGFST(constants, state, s, t);
    const double c = static_cast<double>(C);
    return std::fabs(static_cast<double>(P) - c * c);
}

}  // namespace icsaddle

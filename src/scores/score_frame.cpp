// The frame every score method runs in: clearing, raw scores, sign reversal, variance,
// statistic and standardised statistic.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "scores/scores.h"

namespace icsaddle {

namespace {

// "SGE", "SGL" and "GM " turn their raw scores around so that early subjects score positive.
bool reverses_sign(int k) {
    return k == METHOD_SGE || k == METHOD_SGL || k == METHOD_GM;
}

void raw_scores(int k, double rho, double gamma, const IntervalSample& sample, const NpmleFit& fit,
                std::vector<int>* rank_range, std::vector<double>* scores, int threads,
                const SortedEndpoints* sorted) {
    if (k == METHOD_SGE || k == METHOD_SGL) {
        rank_range_raw_scores(k, sample, rank_range, scores, threads, sorted);
    } else if (k == METHOD_GM) {
        gm_raw_scores(sample, scores, threads, sorted);
    } else if (k == METHOD_FH) {
        fh_raw_scores(sample.n, fit, rho, gamma, scores);
    } else {
        npmle_raw_scores(k, sample.n, fit, scores);
    }
}

// Permutation variance n1 n2 / (n (n - 1)) * sum a_i^2, term by term in subject order; the
// numerator (double)(n1 * n2) * (a_i * a_i) and the integer product (n - 1) * n fix the rounding.
double permutation_variance(int n, int n1, int n2, const std::vector<double>& scores) {
    // 64-bit products: n1 * n2 and (n - 1) * n pass 32 bits beyond 46,341 subjects; below that
    // they are the same doubles as the 32-bit products.
    const double group_product = static_cast<double>(static_cast<long long>(n1) * n2);
    const double pair_count = static_cast<double>(static_cast<long long>(n - 1) * n);
    double variance = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a = scores[i];
        variance += (group_product * (a * a)) / pair_count;
    }
    return variance;
}

}  // namespace

const char* score_method_code(int k) {
    switch (k) {
        case METHOD_SGE:
            return "SGE";
        case METHOD_SGL:
            return "SGL";
        case METHOD_GM:
            return "GM ";
        case METHOD_PPL:
            return "PPL";
        case METHOD_LR:
            return "LR ";
        case METHOD_FS:
            return "FS ";
        case METHOD_SZZ:
            return "SZZ";
        default:
            return "   ";
    }
}

namespace {

// The shortest decimal text of x that reads back as x.
std::string shortest_text(double x) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (std::strtod(text, nullptr) == x) break;
    }
    return text;
}

}  // namespace

std::string fh_method_code(double rho, double gamma) {
    return "FH(" + shortest_text(rho) + "," + shortest_text(gamma) + ")";
}

const char* score_method_name(int k) {
    switch (k) {
        case METHOD_SGE:
            return "Self-Grossman rank-range test, log-rank (Savage) scores";
        case METHOD_SGL:
            return "Self-Grossman rank-range test, Wilcoxon scores";
        case METHOD_GM:
            return "Gehan-Mantel generalised Wilcoxon test, certainly ordered pairs";
        case METHOD_PPL:
            return "Peto-Peto generalised Wilcoxon test, NPMLE scores";
        case METHOD_LR:
            return "Finkelstein log-rank score test, NPMLE scores";
        case METHOD_FS:
            return "Sun log-rank test, NPMLE observed minus expected events";
        case METHOD_SZZ:
            return "Sun-Zhao-Zhao generalised log-rank test, weight s^2 (1 - s) log s";
        case METHOD_FH:
            return "Fleming-Harrington G(rho, gamma) weighted log-rank test, NPMLE scores";
    }
    return "";
}

void run_score_method(int k, const IntervalSample& sample, const NpmleFit& fit,
                      const RunConstants& constants, std::vector<int>* rank_range,
                      MethodState* state, int threads, const SortedEndpoints* sorted) {
    const int n = sample.n;
    state->k = k;
    state->code = k == METHOD_FH ? fh_method_code(state->rho, state->gamma) : score_method_code(k);
    if (k != METHOD_FH) {
        state->rho = 0.0;
        state->gamma = 0.0;
    }
    state->scores.assign(static_cast<std::size_t>(n), 0.0);
    state->variance = 0.0;

    raw_scores(k, state->rho, state->gamma, sample, fit, rank_range, &state->scores, threads,
               sorted);
    if (reverses_sign(k)) {
        for (int i = 0; i < n; ++i) state->scores[i] = -state->scores[i];
    }

    state->variance = permutation_variance(constants.n, constants.n1, constants.n2, state->scores);
    state->statistic = 0.0;
    state->scaled_statistic = 0.0;
    double statistic = 0.0;
    for (int i = 0; i < n; ++i) statistic += state->scores[i] * sample.group[i];
    state->statistic = statistic;
    state->scaled_statistic = statistic / std::sqrt(state->variance);
}

}  // namespace icsaddle

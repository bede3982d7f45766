// Internal: the first and second derivatives of K(s, t) at one point, for the saddlepoint solver
// and for the error bound of the Skovgaard formula near the null mean.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "numeric/numeric.h"

namespace icsaddle {

// A pass over count values in rounds of PASS_BLOCK values a thread: a round's terms (TERMS
// doubles a value, formed by form(i, terms): the transcendental part of the pass) are formed on
// `threads` threads, then folded into the pass's sums by fold(i, terms) on the calling thread in
// the values' order, so that the sums are the same doubles on any number of threads. Below two
// blocks, or on one thread, each value's terms are folded as they are formed.
constexpr std::size_t PASS_BLOCK = 32768;

template <int TERMS, class Form, class Fold>
void pass_over_values(std::size_t count, int threads, Form form, Fold fold) {
    const std::size_t workers = static_cast<std::size_t>(std::max(1, threads));
    if (workers == 1 || count < 2 * PASS_BLOCK) {
        double terms[TERMS];
        for (std::size_t i = 0; i < count; ++i) {
            form(i, terms);
            fold(i, terms);
        }
        return;
    }
    const std::size_t round = PASS_BLOCK * workers;
    std::vector<double> buffer(std::min(count, round) * TERMS);
    for (std::size_t start = 0; start < count; start += round) {
        const std::size_t end = std::min(count, start + round);
        const int blocks = static_cast<int>((end - start + PASS_BLOCK - 1) / PASS_BLOCK);
        in_blocks(blocks, blocks, [&](int first, int last) {
            const std::size_t from = start + static_cast<std::size_t>(first) * PASS_BLOCK;
            const std::size_t to =
                std::min(end, start + static_cast<std::size_t>(last) * PASS_BLOCK);
            for (std::size_t i = from; i < to; ++i) form(i, &buffer[(i - start) * TERMS]);
        });
        for (std::size_t i = start; i < end; ++i) fold(i, &buffer[(i - start) * TERMS]);
    }
}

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

// saddlepoint_derivatives: the derivatives at (s, t) for n scores and p = n1 / n, in double;
// the terms formed on `threads` threads by pass_over_values (the same doubles on any number).
SaddlepointDerivatives saddlepoint_derivatives(double s, double t, int n, double p,
                                               const double* scores, int threads = 1);

}  // namespace icsaddle

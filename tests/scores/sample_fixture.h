// Small builders shared by the score tests: samples in the transformed form run_score_method
// receives, the driver's device for exactly observed times, the mirrored sample, and the
// run's constants as the driver sets them before the method loop.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "scores/scores.h"

namespace icsaddle {

constexpr double NO_LOWER_BOUND = -std::numeric_limits<double>::infinity();

inline IntervalSample make_sample(const std::vector<double>& left, const std::vector<double>& right,
                                  const std::vector<double>& group) {
    IntervalSample sample;
    sample.n = static_cast<int>(left.size());
    sample.left = left;
    sample.right = right;
    sample.group = group;
    for (double z : group) sample.n1 += z == 1.0 ? 1 : 0;
    return sample;
}

// The three-subject worked example: intervals (0, 1), (2, 3), (0.5, 2.5), group indicators
// 1, 0, 0. Its fit by hand puts mass 1/2 on [0.5, 1] and 1/2 on [2, 2.5], so the survival
// (sL, sR) is (1, 1/2), (1/2, 0), (1, 0).
inline IntervalSample worked_sample() {
    return make_sample({0.0, 2.0, 0.5}, {1.0, 3.0, 2.5}, {1.0, 0.0, 0.0});
}

inline NpmleFit worked_fit() {
    NpmleFit fit;
    fit.cdf = {0.0, 0.5, 0.0, 0.5, 1.0, 1.0};
    fit.survival = {1.0, 0.5, 1.0, 0.5, 0.0, 0.0};
    fit.logrank_score = {0.6931471805599453, -1.3862943611198906, 0.6931471805599453};
    return fit;
}

inline RunConstants make_constants(const IntervalSample& sample) {
    return run_constants(sample.n, sample.n1);
}

// The driver's device for an exactly observed time t (left == right == t): the left endpoint
// becomes the midpoint to the largest endpoint below t (t - 1 when there is none or it is
// -infinity; the largest double below t when the midpoint is not strictly between them).
inline void separate_exact_times(IntervalSample* sample) {
    const int n = sample->n;
    const std::vector<double> left = sample->left;
    const std::vector<double> right = sample->right;
    for (int i = 0; i < n; ++i) {
        const double t = right[i];
        if (left[i] != t) continue;
        double prev = NO_LOWER_BOUND;
        bool found = false;
        for (int j = 0; j < n; ++j) {
            for (double v : {left[j], right[j]}) {
                if (v < t && (!found || v > prev)) {
                    prev = v;
                    found = true;
                }
            }
        }
        double moved = (!found || prev == NO_LOWER_BOUND) ? t - 1.0 : (prev + t) / 2.0;
        if (!(moved < t && (!found || moved > prev))) moved = std::nextafter(t, NO_LOWER_BOUND);
        sample->left[i] = moved;
    }
}

// Time reversed: left' = -right, right' = -left, the open ends trading places (an open right
// end becomes "no lower bound" and "no lower bound" becomes an open right end).
inline IntervalSample mirror_of(const IntervalSample& sample) {
    IntervalSample mirrored = sample;
    for (int i = 0; i < sample.n; ++i) {
        const double l = sample.left[i];
        const double r = sample.right[i];
        mirrored.left[i] = r == OPEN_RIGHT ? NO_LOWER_BOUND : -r;
        mirrored.right[i] = l == NO_LOWER_BOUND ? OPEN_RIGHT : -l;
    }
    return mirrored;
}

inline bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace icsaddle

// The log transform and the placement of exactly observed times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"

namespace icsaddle {

namespace {

constexpr double MINUS_INF = -std::numeric_limits<double>::infinity();

IntervalSample sample_of(const std::vector<double>& left, const std::vector<double>& right) {
    IntervalSample s;
    s.n = static_cast<int>(left.size());
    s.n1 = 0;
    s.left = left;
    s.right = right;
    s.group.assign(left.size(), 0.0);
    return s;
}

struct TransformCase {
    const char* what;
    std::vector<double> left, right;                    // as read
    std::vector<double> expected_left, expected_right;  // after the transform
};

// Two untransformed values whose logarithms are neighbouring doubles: ln(lower) is the largest
// double below ln(upper). Found by walking down from 3 one double at a time.
void neighbouring_logs(double* lower, double* upper) {
    *upper = 3.0;
    *lower = 3.0;
    const double target = std::nextafter(std::log(*upper), MINUS_INF);
    while (std::log(*lower) != target) *lower = std::nextafter(*lower, 0.0);
}

std::vector<TransformCase> all_cases() {
    const double l2 = std::log(2.0), l3 = std::log(3.0), l5 = std::log(5.0);
    double below = 0.0, above = 0.0;
    neighbouring_logs(&below, &above);
    const double t_adjacent = std::log(above);
    return {
        // left = (-inf, ln 2, ln 3.5, ln 6), right = (ln 5.5, ln 8, ln 12, 1000).
        {"the example file",
         {0, 2, 3.5, 6},
         {5.5, 8, 12, 1000},
         {MINUS_INF, l2, std::log(3.5), std::log(6.0)},
         {std::log(5.5), std::log(8.0), std::log(12.0), 1000.0}},
        // Left 0 lies below ln 0.5 < 0 and below ln 1 = 0; a left endpoint of 1000 is an
        // ordinary time.
        {"open left end below endpoints under 1",
         {0, 1, 1000},
         {0.5, 3, 1000},
         {MINUS_INF, 0.0, std::log(1000.0)},
         {std::log(0.5), l3, 1000.0}},
        // t = ln 2: the endpoints below it are -inf, ln 1.5 (a left) and ln 1.8 (a right); the
        // largest is the right endpoint ln 1.8.
        {"neighbour taken over left and right endpoints",
         {0, 1.5, 2},
         {1.8, 5, 2},
         {MINUS_INF, std::log(1.5), (std::log(1.8) + l2) / 2.0},
         {std::log(1.8), l5, l2}},
        // t = ln 2 with only the open left end below it: t - 1.
        {"minus-infinity neighbour", {0, 2}, {3, 2}, {MINUS_INF, l2 - 1.0}, {l3, l2}},
        // t = ln 2 is the smallest endpoint of the sample: t - 1.
        {"no neighbour", {2, 3}, {2, 5}, {l2 - 1.0, l3}, {l2, l5}},
        // Two exact times side by side: ln 3 takes ln 2, the other exact time, as neighbour
        // (its value before it was moved); ln 2 takes t - 1.
        {"two exact times side by side", {3, 2}, {3, 2}, {(l2 + l3) / 2.0, l2 - 1.0}, {l3, l2}},
        // The exact time's neighbour is the double just below it: no double lies between,
        // so its left endpoint becomes that neighbour.
        {"neighbouring doubles",
         {below, 1, above},
         {5, 1000, above},
         {std::nextafter(t_adjacent, MINUS_INF), 0.0, std::nextafter(t_adjacent, MINUS_INF)},
         {l5, 1000.0, t_adjacent}},
        // An exact time at ln 1 = 0 with the open left end below it.
        {"exact time at 1", {0, 1}, {1000, 1}, {MINUS_INF, -1.0}, {1000.0, 0.0}},
    };
}

TEST(TransformSample, LogTransformAndExactTimes) {
    for (const TransformCase& c : all_cases()) {
        SCOPED_TRACE(c.what);
        IntervalSample s = sample_of(c.left, c.right);
        transform_sample(&s);
        ASSERT_EQ(c.expected_left.size(), s.left.size());
        for (std::size_t i = 0; i < s.left.size(); ++i) {
            EXPECT_EQ(c.expected_left[i], s.left[i]) << "left of subject " << i + 1;
            EXPECT_EQ(c.expected_right[i], s.right[i]) << "right of subject " << i + 1;
        }
    }
}

TEST(TransformSample, ExactTimeHoldsItsTimeAndNoOtherEndpoint) {
    // Unsorted, with ties, exact times, open ends on both sides.
    IntervalSample s = sample_of({2.385, 0, 4, 4, 1.2, 7.5, 4}, {2.385, 4, 4, 9, 1.2, 1000, 6});
    const IntervalSample before = [&] {
        IntervalSample copy = s;
        for (double& v : copy.left) v = v == 0.0 ? MINUS_INF : std::log(v);
        for (double& v : copy.right) v = v == 1000.0 ? v : std::log(v);
        return copy;
    }();
    transform_sample(&s);
    for (int i = 0; i < s.n; ++i) {
        SCOPED_TRACE(i + 1);
        if (before.left[i] != before.right[i]) {
            EXPECT_EQ(before.left[i], s.left[i]);
            continue;
        }
        const double t = before.right[i];
        EXPECT_LT(s.left[i], t);
        // No endpoint of the sample lies in [moved left, t) .
        for (int j = 0; j < s.n; ++j) {
            for (double v : {before.left[j], before.right[j]}) {
                EXPECT_FALSE(v >= s.left[i] && v < t) << "endpoint " << v;
            }
        }
    }
}

}  // namespace

}  // namespace icsaddle

// The log transform of the endpoints and the placement of exactly observed times.
#include <cmath>
#include <limits>
#include <vector>

#include "driver/driver.h"

namespace icsaddle {

namespace {

constexpr double MINUS_INFINITY = -std::numeric_limits<double>::infinity();

// The left endpoint that gives an exactly observed time t an interval of its own: midway to
// prev, the largest endpoint of the sample below t (has_prev false when there is none).
double exact_time_left(double t, bool has_prev, double prev) {
    if (!has_prev || prev == MINUS_INFINITY) return t - 1.0;
    const double middle = (prev + t) / 2.0;
    if (prev < middle && middle < t) return middle;
    // No double lies strictly between prev and t: take t's lower neighbour (prev itself).
    return std::nextafter(t, MINUS_INFINITY);
}

}  // namespace

void transform_sample(IntervalSample* sample) {
    const int n = sample->n;
    for (int i = 0; i < n; ++i) {
        // ln 0 is minus infinity: "no lower bound" lies below every endpoint, also below ln x
        // for x < 1.
        double& left = sample->left[i];
        double& right = sample->right[i];
        left = left == OPEN_LEFT ? MINUS_INFINITY : std::log(left);
        if (right != OPEN_RIGHT) right = std::log(right);
    }

    // An exactly observed subject (left == right) contains no support interval; its neighbour
    // below is looked up among all 2n endpoints as they stand before any of them is moved.
    const std::vector<double> endpoints_left = sample->left;
    const std::vector<double>& endpoints_right = sample->right;
    for (int i = 0; i < n; ++i) {
        const double t = endpoints_left[i];
        if (t != endpoints_right[i]) continue;
        bool has_prev = false;
        double prev = 0.0;
        for (int j = 0; j < n; ++j) {
            for (double value : {endpoints_left[j], endpoints_right[j]}) {
                if (value < t && (!has_prev || value > prev)) {
                    prev = value;
                    has_prev = true;
                }
            }
        }
        sample->left[i] = exact_time_left(t, has_prev, prev);
    }
}

}  // namespace icsaddle

// The log transform of the endpoints and the placement of exactly observed times.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/steps.h"
#include "numeric/numeric.h"

namespace icsaddle {

namespace {

constexpr double MINUS_INFINITY = -std::numeric_limits<double>::infinity();

// Subjects per thread of the logarithms, at least (fewer run on the calling thread alone).
constexpr int TRANSFORM_SUBJECTS_PER_THREAD = 65536;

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

void place_exact_times(IntervalSample* sample) {
    const int n = sample->n;
    bool any_exact = false;
    for (int i = 0; i < n && !any_exact; ++i) any_exact = sample->left[i] == sample->right[i];
    if (!any_exact) return;
    // An exactly observed subject (left == right) contains no support interval; its neighbour
    // below is looked up among all 2n endpoints as they stand before any of them is moved.
    std::vector<double> endpoints(sample->left);
    endpoints.insert(endpoints.end(), sample->right.begin(), sample->right.end());
    std::sort(endpoints.begin(), endpoints.end());
    for (int i = 0; i < n; ++i) {
        const double t = sample->left[i];
        if (t != sample->right[i]) continue;
        const auto below = std::lower_bound(endpoints.begin(), endpoints.end(), t);
        const bool has_prev = below != endpoints.begin();
        const double prev = has_prev ? *(below - 1) : 0.0;
        sample->left[i] = exact_time_left(t, has_prev, prev);
    }
}

void transform_sample(IntervalSample* sample) {
    const int n = sample->n;
    for (int i = 0; i < n; ++i) {
        // ln 0 is minus infinity: "no lower bound" lies below every other endpoint, also below
        // ln x for x < 1.
        double& left = sample->left[i];
        double& right = sample->right[i];
        left = left == OPEN_LEFT ? MINUS_INFINITY : std::log(left);
        if (right != OPEN_RIGHT) right = std::log(right);
    }
    place_exact_times(sample);
}

void transform_endpoints(const Sample& sample, IntervalSample* transformed, int threads) {
    const int n = static_cast<int>(sample.left.size());
    const std::size_t size = sample.left.size();
    transformed->n = n;
    transformed->left.resize(size);
    transformed->right.resize(size);
    transformed->group.resize(size);
    // Each subject's own logarithms: the subjects in blocks, on threads for a large sample.
    const int blocks =
        std::max(1, std::min(threads_to_use(threads), n / TRANSFORM_SUBJECTS_PER_THREAD));
    in_blocks(blocks, n, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const double left = sample.left[i];
            const double right = sample.right[i];
            transformed->left[i] =
                left == 0.0 || left == MINUS_INFINITY ? MINUS_INFINITY : std::log(left);
            // ln of a finite double is at most about 709.8, so OPEN_RIGHT lies above every one.
            transformed->right[i] = std::isinf(right) ? OPEN_RIGHT : std::log(right);
            transformed->group[i] = sample.first[i] != 0 ? 1.0 : 0.0;
        }
    });
    int n1 = 0;
    for (std::size_t i = 0; i < size; ++i) n1 += sample.first[i] != 0 ? 1 : 0;
    transformed->n1 = n1;
    place_exact_times(transformed);
}

}  // namespace icsaddle

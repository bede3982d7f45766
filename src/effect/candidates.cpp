// The candidate ratios at which the order of the endpoints changes, counted without listing
// them, and the sample with the first group's times divided by a ratio.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "effect/steps.h"

namespace icsaddle {

namespace {

constexpr double PLUS_INFINITY = std::numeric_limits<double>::infinity();

bool is_time(double value) {
    return value > 0.0 && value < PLUS_INFINITY;
}

void sort_distinct(std::vector<double>* values) {
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
}

// The bit pattern of a positive double: for positive values it orders as the values do.
std::uint64_t bits_of(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double double_of(std::uint64_t bits) {
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

RatioCandidates ratio_candidates(const Sample& sample) {
    RatioCandidates candidates;
    for (std::size_t i = 0; i < sample.left.size(); ++i) {
        std::vector<double>& ends = sample.first[i] != 0 ? candidates.first : candidates.second;
        if (is_time(sample.left[i])) ends.push_back(sample.left[i]);
        if (is_time(sample.right[i])) ends.push_back(sample.right[i]);
    }
    sort_distinct(&candidates.first);
    sort_distinct(&candidates.second);
    return candidates;
}

std::uint64_t count_at_most(const RatioCandidates& candidates, double theta) {
    const std::vector<double>& second = candidates.second;
    const std::size_t m = second.size();
    std::size_t j = 0;  // the first b with a / b <= theta
    std::uint64_t count = 0;
    for (double a : candidates.first) {
        while (j < m && a / second[j] > theta) ++j;
        count += m - j;
    }
    return count;
}

std::uint64_t count_below(const RatioCandidates& candidates, double theta) {
    const std::vector<double>& second = candidates.second;
    const std::size_t m = second.size();
    std::size_t j = 0;  // the first b with a / b < theta
    std::uint64_t count = 0;
    for (double a : candidates.first) {
        while (j < m && a / second[j] >= theta) ++j;
        count += m - j;
    }
    return count;
}

bool is_candidate(const RatioCandidates& candidates, double theta) {
    return count_at_most(candidates, theta) > count_below(candidates, theta);
}

double kth_ratio(const RatioCandidates& candidates, std::uint64_t k, double lo, double hi) {
    // count_at_most(low) < k <= count_at_most(high) throughout.
    std::uint64_t low = bits_of(lo);
    std::uint64_t high = bits_of(hi) - 1;
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (count_at_most(candidates, double_of(middle)) >= k) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return double_of(high);
}

bool ratio_pair(const RatioCandidates& candidates, double ratio, double* a, double* b) {
    const std::vector<double>& second = candidates.second;
    for (double top : candidates.first) {
        // The first b with top / b <= ratio: the quotients fall as b grows.
        const auto at = std::partition_point(second.begin(), second.end(),
                                             [&](double bottom) { return top / bottom > ratio; });
        if (at != second.end() && top / *at == ratio) {
            *a = top;
            *b = *at;
            return true;
        }
    }
    return false;
}

bool divided_sample(const Sample& sample, double theta, Sample* divided) {
    *divided = sample;
    for (std::size_t i = 0; i < sample.left.size(); ++i) {
        if (sample.first[i] == 0) continue;
        double& left = divided->left[i];
        double& right = divided->right[i];
        if (is_time(left)) {
            left /= theta;
            if (!is_time(left)) return false;
        }
        if (is_time(right)) {
            right /= theta;
            if (!is_time(right)) return false;
        }
    }
    return true;
}

}  // namespace icsaddle

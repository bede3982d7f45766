/*
 * Counts subset sums by brute force in two independent ways. One builds the complete list of index
 * subsets and classifies each sum against the statistic; the other walks bit masks and also
 * classifies the distance from the mean. Both add scores in ascending subject order, because the
 * rounding of a double sum depends on the order.
 */
#include "reference/permutation_reference.h"

#include <cmath>

namespace icsaddle {

// Needs 0 <= n1 <= n; n1 = 0 gives one empty subset. Place j can hold at most n - n1 + j: with n =
// 4 and n1 = 2, {0, 3} has its last place full, so place 0 grows and the next subset is {1, 2}.
std::vector<std::vector<int>> direct_subsets(int n, int n1) {
    std::vector<std::vector<int>> subsets;
    std::vector<int> c(static_cast<std::size_t>(n1));
    for (int j = 0; j < n1; ++j) c[j] = j;
    while (true) {
        subsets.push_back(c);
        // The rightmost place that can still grow, then everything after it packed behind it.
        int j = n1 - 1;
        while (j >= 0 && c[j] == n - n1 + j) --j;
        if (j < 0) break;
        ++c[j];
        for (int i = j + 1; i < n1; ++i) c[i] = c[i - 1] + 1;
    }
    return subsets;
}

TailCounts direct_tail_counts(const std::vector<double>& a, int n1, double statistic, double tol) {
    TailCounts counts;
    for (const std::vector<int>& subset : direct_subsets(static_cast<int>(a.size()), n1)) {
        double sum = 0.0;
        for (int j : subset) sum += a[j];
        if (sum < statistic - tol) {
            ++counts.less;
        } else if (sum > statistic + tol) {
            ++counts.greater;
        } else {
            ++counts.tied;
        }
    }
    return counts;
}

SubsetCounts every_subset_counts(const std::vector<double>& a, int n1, double statistic,
                                 double mean, double tol) {
    const int n = static_cast<int>(a.size());
    const double distance = std::fabs(statistic - mean);
    SubsetCounts counts;
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        if (__builtin_popcount(mask) != n1) continue;
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            if (mask & (1u << i)) sum += a[i];
        }
        counts.total += 1;
        if (std::fabs(sum - statistic) <= tol) {
            counts.tied += 1;
        } else if (sum < statistic) {
            counts.below += 1;
        } else {
            counts.above += 1;
        }
        // This second placing is independent of the first: with mean 5 and statistic 7, a sum of 3
        // counts both as below and as as_far.
        const double d = std::fabs(sum - mean);
        if (std::fabs(d - distance) <= tol) {
            counts.as_far += 1;
        } else if (d > distance) {
            counts.farther += 1;
        }
    }
    return counts;
}

}  // namespace icsaddle

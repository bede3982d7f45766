/*
 * Counts permutation sums by brute force: direct_subsets lists the index sets and
 * direct_tail_counts sorts each sum into less, tied or greater.
 */
#include "reference/permutation_reference.h"

namespace icsaddle {

std::vector<std::vector<int>> direct_subsets(int n, int n1) {
    std::vector<std::vector<int>> subsets;
    std::vector<int> c(static_cast<std::size_t>(n1));
    for (int j = 0; j < n1; ++j) c[j] = j;
    while (true) {
        subsets.push_back(c);
        // The rightmost place that can still grow, then everything after it packed behind it.
        int j = n1 - 1;
        while (j >= 0 && c[j] == n - n1 + j) --j;
        // With n = 4 and n1 = 2, {0, 3} is followed by {1, 2}, and the walk ends after {2, 3},
        // where no place can grow.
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
        // A sum exactly tol away from the statistic counts as tied.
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

}  // namespace icsaddle

// Straightforward forms of the permutation counts: every n1-subset of the n subjects in
// lexicographic order, its sum formed afresh over the subset in ascending subject order, and the
// sum compared with the statistic within the tolerance. The revolving-door enumeration and the
// boundary count of src/permutation must give the same counts.
#pragma once

#include <vector>

#include "icperm/icperm.h"

namespace icsaddle {

// direct_tail_counts: less, tied and greater over all C(n, n1) subsets of the n scores a[0..n-1].
TailCounts direct_tail_counts(const std::vector<double>& a, int n1, double statistic, double tol);

// direct_subsets: every n1-subset of 0..n-1 in lexicographic order, each ascending.
std::vector<std::vector<int>> direct_subsets(int n, int n1);

// The sums S' of every n1-subset of n scores (n <= 20) placed against the statistic S and its
// distance from the null mean E, sums within `tol` of a value counted as equal to it: the
// one-sided counts below, tied with and above S, and the two-sided counts of |S' - E| beyond
// |S - E| and as far within tol. Counts are doubles, so that a p-value is count / total.
struct SubsetCounts {
    double total = 0.0;
    double below = 0.0;
    double tied = 0.0;
    double above = 0.0;
    double farther = 0.0;
    double as_far = 0.0;
};

// every_subset_counts: the counts over all C(n, n1) subsets, each sum formed afresh over the
// subset in ascending subject order.
SubsetCounts every_subset_counts(const std::vector<double>& a, int n1, double statistic,
                                 double mean, double tol);

}  // namespace icsaddle

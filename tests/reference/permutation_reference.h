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

}  // namespace icsaddle

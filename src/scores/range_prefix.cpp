// Sums of the rank shares over each subject's rank range by prefix sums, for large samples.
#include <vector>

#include "scores/scores.h"

namespace icsaddle {

namespace {

// s + e = a + b exactly.
void two_sum(double a, double b, double* s, double* e) {
    *s = a + b;
    const double bb = *s - a;
    *e = (a - (*s - bb)) + (b - bb);
}

}  // namespace

void add_range_shares_by_prefix(int n, const std::vector<int>& rank_range,
                                const std::vector<double>& share, std::vector<double>* scores) {
    // prefix(r) = share[0] + ... + share[r - 1] as hi + lo, r = 0..n.
    std::vector<double> hi(static_cast<std::size_t>(n) + 1, 0.0);
    std::vector<double> lo(static_cast<std::size_t>(n) + 1, 0.0);
    for (int r = 0; r < n; ++r) {
        double s, e;
        two_sum(hi[r], share[r], &s, &e);
        hi[r + 1] = s;
        lo[r + 1] = lo[r] + e;
    }
    for (int i = 0; i < n; ++i) {
        const int first = rank_range[i];
        const int last = rank_range[i + n];
        if (last < first) continue;
        double s, e;
        two_sum(hi[last], -hi[first - 1], &s, &e);
        (*scores)[i] += s + (e + (lo[last] - lo[first - 1]));
    }
}

}  // namespace icsaddle

// The sums of rank shares over each subject's range by prefix sums (samples beyond the classic
// capacity) against the sums in ascending rank order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reference/sample_generators.h"
#include "scores/scores.h"

namespace icsaddle {
namespace {

// Ranges [1, 4], [2, 3], [3, 3] and an empty one over shares 0.5, 0.25, -1.5, 2: the sums
// 1.25, -1.25, -1.5 and nothing added to the starting 7 (all exact in binary).
TEST(RangeSharesByPrefix, HandCase) {
    const std::vector<int> range = {1, 2, 3, 4, /* hi: */ 4, 3, 3, 3};
    const std::vector<double> share = {0.5, 0.25, -1.5, 2.0};
    std::vector<double> scores = {0.0, 0.0, 0.0, 7.0};
    add_range_shares_by_prefix(4, range, share, &scores);
    EXPECT_EQ(scores, (std::vector<double>{1.25, -1.25, -1.5, 7.0}));
}

// Generated samples of every kind with n = 3000: both rank-range methods' raw scores against the
// ascending sums of the same shares, within a few units of rounding of the sum of |share|.
TEST(RangeSharesByPrefix, AgreesWithAscendingSums) {
    const int n = 3000;
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        IntervalSample sample = generate_sample(static_cast<SampleKind>(kind), n, n / 2, 5);
        apply_driver_transform(&sample);
        for (int k : {METHOD_SGE, METHOD_SGL}) {
            SCOPED_TRACE(std::string(sample_kind_name(static_cast<SampleKind>(kind))) +
                         " k=" + std::to_string(k));
            std::vector<int> range(2 * n);
            std::vector<double> fast(n, 0.0);
            rank_range_raw_scores(k, sample, &range, &fast);
            std::vector<int> cover;
            cover_counts(n, range, &cover);
            std::vector<double> w;
            rank_scores(k, n, &w);
            for (int i = 0; i < n; ++i) {
                double sum = 0.0;
                double size = 0.0;
                for (int r = range[i]; r <= range[i + n]; ++r) {
                    const double share = w[r - 1] / static_cast<double>(cover[r - 1]);
                    sum += share;
                    size += std::fabs(share);
                }
                EXPECT_NEAR(fast[i], sum, 1e-13 * size) << "subject " << i;
            }
        }
    }
}

}  // namespace
}  // namespace icsaddle

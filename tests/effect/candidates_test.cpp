// The candidate ratios: counts, ranks and pairs held to the list of every quotient, sorted; the
// sample with the first group's times divided.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effect/steps.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Every quotient a / b, with multiplicity, ascending: the straightforward form of the counts.
std::vector<double> every_ratio(const RatioCandidates& c) {
    std::vector<double> ratios;
    for (double a : c.first) {
        for (double b : c.second) ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios;
}

struct EndpointCase {
    const char* what;
    std::vector<double> first;
    std::vector<double> second;
};

// Endpoint sets with equal quotients from different pairs (3/6 = 4/8 = 0.5), a single
// endpoint, values that differ in their last bits, and times far apart in scale.
const std::vector<EndpointCase>& endpoint_cases() {
    static const std::vector<EndpointCase> cases = {
        {"visit months with repeated quotients", {1, 2, 3, 4, 6, 8}, {2, 3, 4, 6, 8, 12}},
        {"one endpoint each", {2.385}, {7.25}},
        {"neighbouring doubles", {1.0, std::nextafter(1.0, 2.0), 1.5}, {1.0, 3.0}},
        {"scales apart", {1e-6, 0.37, 250.0, 4.5e7}, {3e-3, 12.0, 9.9e5}},
        {"unequal sizes", {0.5, 1.25, 2.0, 2.5, 7.0, 7.5, 9.0}, {1.0, 4.0}},
    };
    return cases;
}

TEST(RatioCandidates, CountsAndRanksEqualTheSortedListOfQuotients) {
    for (const EndpointCase& c : endpoint_cases()) {
        SCOPED_TRACE(c.what);
        const RatioCandidates candidates{c.first, c.second};
        const std::vector<double> ratios = every_ratio(candidates);
        std::vector<double> probes = ratios;
        for (double r : ratios) {
            probes.push_back(std::nextafter(r, 0.0));
            probes.push_back(std::nextafter(r, INF));
        }
        probes.push_back(ratios.front() / 2);
        probes.push_back(ratios.back() * 2);
        for (double theta : probes) {
            const auto at_most = static_cast<std::uint64_t>(
                std::upper_bound(ratios.begin(), ratios.end(), theta) - ratios.begin());
            const auto below = static_cast<std::uint64_t>(
                std::lower_bound(ratios.begin(), ratios.end(), theta) - ratios.begin());
            EXPECT_EQ(at_most, count_at_most(candidates, theta)) << theta;
            EXPECT_EQ(below, count_below(candidates, theta)) << theta;
        }
        // Every rank between every pair of brackets built from the list itself.
        const double lo = ratios.front() / 2;
        const double hi = ratios.back() * 2;
        for (std::uint64_t k = 1; k <= ratios.size(); ++k) {
            EXPECT_EQ(ratios[k - 1], kth_ratio(candidates, k, lo, hi)) << k;
            EXPECT_EQ(ratios[k - 1], kth_ratio(candidates, k, 0.0, INF)) << k;
        }
        for (std::size_t i = 0; i + 1 < ratios.size(); ++i) {
            if (ratios[i] == ratios.back()) break;
            const std::uint64_t k = count_at_most(candidates, ratios[i]) + 1;
            EXPECT_EQ(ratios[k - 1], kth_ratio(candidates, k, ratios[i], hi));
        }
    }
}

TEST(RatioCandidates, PairsGiveTheirQuotientWithTheSmallestFirstEnd) {
    for (const EndpointCase& c : endpoint_cases()) {
        SCOPED_TRACE(c.what);
        const RatioCandidates candidates{c.first, c.second};
        for (double r : every_ratio(candidates)) {
            double a = 0.0, b = 0.0;
            ASSERT_TRUE(ratio_pair(candidates, r, &a, &b));
            EXPECT_EQ(r, a / b);
            for (double smaller : c.first) {
                if (smaller >= a) break;
                for (double other : c.second) EXPECT_NE(r, smaller / other);
            }
        }
        double a = -1.0, b = -1.0;
        EXPECT_FALSE(ratio_pair(candidates, every_ratio(candidates).back() * 2, &a, &b));
        EXPECT_EQ(-1.0, a);
    }
    const RatioCandidates months{{3, 4}, {6, 8}};
    double a = 0.0, b = 0.0;
    ASSERT_TRUE(ratio_pair(months, 0.5, &a, &b));  // 3/6 and 4/8: the smaller first end
    EXPECT_EQ(3.0, a);
    EXPECT_EQ(6.0, b);
}

TEST(RatioCandidates, EndpointsAndTheDividedSample) {
    Sample sample;
    // subject: first-group open below, exact time, right-censored; second group interval,
    // open below with -inf, exact time.
    sample.left = {0.0, 2.5, 4.0, 1.0, -INF, 3.0};
    sample.right = {6.0, 2.5, INF, 3.0, 5.0, 3.0};
    sample.first = {1, 1, 1, 0, 0, 0};
    const RatioCandidates candidates = ratio_candidates(sample);
    EXPECT_EQ((std::vector<double>{2.5, 4.0, 6.0}), candidates.first);
    EXPECT_EQ((std::vector<double>{1.0, 3.0, 5.0}), candidates.second);

    Sample divided;
    ASSERT_TRUE(divided_sample(sample, 0.5, &divided));
    EXPECT_EQ((std::vector<double>{0.0, 5.0, 8.0, 1.0, -INF, 3.0}), divided.left);
    EXPECT_EQ((std::vector<double>{12.0, 5.0, INF, 3.0, 5.0, 3.0}), divided.right);
    EXPECT_EQ(sample.first, divided.first);
    // A quotient beyond the range of a double is refused, not turned into an open end.
    EXPECT_FALSE(divided_sample(sample, 1e-308, &divided));
    EXPECT_FALSE(divided_sample(sample, 1e308 * 10, &divided));
}

}  // namespace
}  // namespace icsaddle

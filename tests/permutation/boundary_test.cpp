// The count C(t, r) of the assignments on an end of the support, and the binomial coefficients.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "icperm/icperm.h"
#include "reference/permutation_reference.h"

namespace icsaddle {

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();

// Small samples: the count must equal the number of subsets the straightforward enumeration
// finds tied with the end, and the hand count written beside each row.
TEST(BoundaryCount, MatchesEnumerationAndHandCount) {
    // Current-status-like scores: four subjects share -1, two 0.5, three 2.
    const std::vector<double> tied = {2, -1, 0.5, -1, 2, -1, 0.5, 2, -1};
    // Scores of repeated intervals that are no binary fractions.
    const std::vector<double> tenths = {0.7, 0.1, 0.1, 0.7, 0.1};
    struct Case {
        const std::vector<double>* a;
        int n1;
        double statistic;
        SupportEnd end;
        int t;
        int r;
        double assignments;  // C(t, r) by hand
        double fraction;     // C(t, r) / C(n, n1) by hand
    };
    const Case cases[] = {
        // two -1 of the four: C(4, 2) = 6 of C(9, 2) = 36
        {&tied, 2, -2.0, SupportEnd::LOWER, 4, 2, 6, 6.0 / 36.0},
        // all four -1 and one 0.5 of the two: C(2, 1) = 2 of C(9, 5) = 126
        {&tied, 5, -3.5, SupportEnd::LOWER, 2, 1, 2, 2.0 / 126.0},
        // two of the three 2: C(3, 2) = 3 of 36
        {&tied, 2, 4.0, SupportEnd::UPPER, 3, 2, 3, 3.0 / 36.0},
        // all three 2: one subset of C(9, 3) = 84
        {&tied, 3, 6.0, SupportEnd::UPPER, 3, 3, 1, 1.0 / 84.0},
        // inside the support
        {&tied, 3, 0.0, SupportEnd::NONE, 0, 0, 0, 0.0},
        // n1 = 0: the empty subset only
        {&tied, 0, 0.0, SupportEnd::BOTH, 9, 0, 1, 1.0},
        // two of the three 0.1 (sum 0.2 in any order): C(3, 2) = 3 of C(5, 2) = 10
        {&tenths, 2, 0.1 + 0.1, SupportEnd::LOWER, 3, 2, 3, 3.0 / 10.0},
        {&tenths, 3, 0.7 + 0.1 + 0.7, SupportEnd::UPPER, 3, 1, 3, 3.0 / 10.0},
    };
    for (const Case& c : cases) {
        const std::vector<double>& a = *c.a;
        const int n = static_cast<int>(a.size());
        SCOPED_TRACE("n1 = " + std::to_string(c.n1) + ", S = " + std::to_string(c.statistic));
        const double tol = tie_tolerance(a.data(), 1, n, c.n1);
        const BoundaryCount end = boundary_count(a.data(), 1, n, c.n1, c.statistic, tol);
        EXPECT_EQ(end.end, c.end);
        if (c.end == SupportEnd::NONE) continue;
        EXPECT_EQ(end.t, c.t);
        EXPECT_EQ(end.r, c.r);
        EXPECT_EQ(end.assignments, c.assignments);
        EXPECT_EQ(end.fraction, c.fraction);
        EXPECT_EQ(static_cast<double>(direct_tail_counts(a, c.n1, c.statistic, tol).tied),
                  c.assignments);
    }
}

// Samples too large to enumerate: C(t, r) / C(n, n1) against the exact rational, rounded to
// the nearest double (computed with exact integers outside this program). The bound is the
// rounding of the two products of ratios, 2r + 2n1 + 1 machine epsilons.
TEST(BoundaryCount, LargeSamplesAgainstExactRationals) {
    struct Case {
        int minus;  // subjects with score -1; the rest score +1
        int n;
        int n1;
        double fraction;
        int roundings;
    };
    const Case cases[] = {
        // 53130 / 137846528820, both exact: correctly rounded
        {25, 40, 20, 3.8542863904376695e-07, 0},
        // 75394027566 / C(100, 50); C(100, 50) is above 2^64 and C(60, 50) = C(60, 10) exact
        {60, 100, 50, 7.472794411214414e-19, 2 * 50 + 1},
        {600, 1000, 500, 4.1119481009554813e-184, 2 * 100 + 2 * 500 + 1},
    };
    for (const Case& c : cases) {
        std::vector<double> a(static_cast<std::size_t>(c.n), 1.0);
        for (int j = 0; j < c.minus; ++j) a[j] = -1.0;
        const double tol = tie_tolerance(a.data(), 1, c.n, c.n1);
        const BoundaryCount end = boundary_count(a.data(), 1, c.n, c.n1, -c.n1, tol);
        ASSERT_EQ(end.end, SupportEnd::LOWER);
        EXPECT_EQ(end.t, c.minus);
        EXPECT_EQ(end.r, c.n1);
        if (c.roundings == 0) {
            EXPECT_EQ(end.fraction, c.fraction);
        } else {
            EXPECT_NEAR(end.fraction, c.fraction, c.roundings * EPS * c.fraction);
        }
    }
}

TEST(Choose, ExactValuesAndOverflow) {
    std::uint64_t value = 0;
    ASSERT_TRUE(choose_exact(6, 3, &value));
    EXPECT_EQ(value, 20u);
    // C(67, 33) = 14226520737620288370 < 2^64 - 1 < C(68, 34) = 28453041475240576740.
    ASSERT_TRUE(choose_exact(67, 33, &value));
    EXPECT_EQ(value, 14226520737620288370ULL);
    EXPECT_FALSE(choose_exact(68, 34, &value));
    // C(1000, 500) rounded to the nearest double; 2 * 500 roundings of the product of ratios.
    const double c1000 = 2.7028824094543655e+299;
    EXPECT_NEAR(choose_double(1000, 500), c1000, 2 * 500 * EPS * c1000);
    EXPECT_FALSE(choose_exact(100, 50, &value));
}

}  // namespace

}  // namespace icsaddle

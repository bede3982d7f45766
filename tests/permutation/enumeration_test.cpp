// Exact enumeration, the tie tolerance and the count of assignments on an end of the support.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "icperm/icperm.h"
#include "reference/permutation_reference.h"

namespace icsaddle {

namespace {

// A one-method problem on the scores a with the statistic of the subjects in `first`, summed
// over all subjects in input order as the score framework forms it.
PermutationProblem one_method(const std::vector<double>& a, const std::vector<int>& first) {
    PermutationProblem problem;
    problem.n = static_cast<int>(a.size());
    problem.n1 = static_cast<int>(first.size());
    problem.methods = 1;
    problem.scores = a;
    std::vector<double> group(a.size(), 0.0);
    for (int j : first) group[j] = 1.0;
    double statistic = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) statistic += a[i] * group[i];
    problem.statistic = {statistic};
    set_tolerances(&problem);
    return problem;
}

TailCounts enumerate_all(const PermutationProblem& problem) {
    ExactEnumeration run;
    exact_start(problem, &run);
    while (!exact_advance(problem, 1000, &run)) {
    }
    return run.counts[0];
}

void expect_counts(const TailCounts& got, const TailCounts& want) {
    EXPECT_EQ(got.less, want.less);
    EXPECT_EQ(got.tied, want.tied);
    EXPECT_EQ(got.greater, want.greater);
}

TEST(RevolvingDoor, VisitsEverySubsetOnceWithOneSwapPerStep) {
    for (int n = 1; n <= 11; ++n) {
        for (int t = 0; t <= n; ++t) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", t = " + std::to_string(t));
            RevolvingDoor door;
            revolving_door_start(n, t, &door);
            std::set<int> current;
            for (int j = 0; j < t; ++j) current.insert(j);
            std::set<std::set<int>> seen = {current};
            int out = -1;
            int in = -1;
            while (revolving_door_next(&door, &out, &in)) {
                ASSERT_EQ(current.erase(out), 1u);
                ASSERT_TRUE(current.insert(in).second);
                std::set<int> listed(door.c.begin() + 1, door.c.begin() + 1 + t);
                ASSERT_EQ(listed, current);
                ASSERT_TRUE(seen.insert(current).second);
            }
            EXPECT_EQ(seen.size(), direct_subsets(n, t).size());
            EXPECT_FALSE(revolving_door_next(&door, &out, &in));
        }
    }
}

// The six-subject example: scores -2.5, -1.5, ..., 2.5, n1 = 3. With rank r = a + 3.5 a subset's
// sum is (rank sum) - 10.5, and the 20 rank triples of 1..6 give, by hand,
//   rank sum  6  7  8    9        10       11       12       13    14  15
//   triples   1  1  2    3        3        3        3        2     1   1
//             123 124 125,134 126,135,234 136,145,235 146,236,245 156,246,345 256,346 356 456
// Subjects 1, 2, 4 (ranks 1+2+4 = 7, S = -3.5, lower tail): 1 below, 1 tied, 18 above,
// p = 2/20, mid-p = 1.5/20. Subjects 1, 4, 6 (ranks 11, S = 0.5, upper tail): 10 below,
// 3 tied, 7 above, p = 10/20, mid-p = 8.5/20. Subjects 4, 5, 6 and 1, 2, 3 are the two ends.
TEST(ExactEnumeration, SixSubjectExampleCountedByHand) {
    const std::vector<double> a = {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5};
    struct Case {
        std::vector<int> first;
        Tail tail;
        TailCounts counts;
        double p_value;
        double mid_p;
    };
    const Case cases[] = {
        {{0, 1, 3}, Tail::LOWER, {1, 1, 18}, 2.0 / 20.0, 1.5 / 20.0},
        {{0, 3, 5}, Tail::UPPER, {10, 3, 7}, 10.0 / 20.0, 8.5 / 20.0},
        {{3, 4, 5}, Tail::UPPER, {19, 1, 0}, 1.0 / 20.0, 0.5 / 20.0},
        {{0, 1, 2}, Tail::LOWER, {0, 1, 19}, 1.0 / 20.0, 0.5 / 20.0},
    };
    for (const Case& c : cases) {
        const PermutationProblem problem = one_method(a, c.first);
        const TailCounts counts = enumerate_all(problem);
        expect_counts(counts, c.counts);
        EXPECT_EQ(counts.less + counts.tied + counts.greater, 20u);
        MethodPermutation method;
        method.tail = tail_of(problem.statistic[0]);
        ASSERT_EQ(method.tail, c.tail);
        method.kind = PValueKind::EXACT;
        set_p_values(counts, 20, &method);
        EXPECT_EQ(method.p_value, c.p_value);
        EXPECT_EQ(method.mid_p, c.mid_p);
    }
}

// Scores of a sample with repeated intervals: three subjects share the score 0.1, two share
// 0.2. In units of 0.1 the scores are {1, 1, 1, 2, 2, 7, -10}; n1 = 3, C(7, 3) = 35 subsets.
// Sum 10: {1, 2, 7} in 3 * 2 = 6 ways; above: {2, 2, 7} only; below: 35 - 7 = 28. In doubles
// 0.1 + 0.2 + 0.7 is 1.0 but 0.2 + 0.7 + 0.1 is 0.9999999999999999, and the revolving door
// reaches the sums by further roundings, so only a tolerance counts all six as ties.
// Subjects 3, 5, 7 (0.1, 0.2, -1.0, sum -7): with -10 the other two sum to 2 (3 ways), 3 (6:
// tied), 4 (1), 8 (3), 9 (2), so 3 below, 6 tied and 1 + 3 + 2 + 20 above.
TEST(TieTolerance, RepeatedScoresGiveTiedSums) {
    const std::vector<double> a = {0.1, 0.2, 0.1, 0.7, 0.2, 0.1, -1.0};
    const std::vector<std::vector<int>> firsts = {{0, 1, 3}, {1, 3, 5}, {3, 4, 5}, {2, 4, 6}};
    const TailCounts want[] = {{28, 6, 1}, {28, 6, 1}, {28, 6, 1}, {3, 6, 26}};
    for (std::size_t c = 0; c < firsts.size(); ++c) {
        const PermutationProblem problem = one_method(a, firsts[c]);
        expect_counts(enumerate_all(problem), want[c]);
        expect_counts(direct_tail_counts(a, 3, problem.statistic[0], problem.tolerance[0]),
                      want[c]);
    }
    // Without the tolerance the same sums split: the fixture does exercise near-ties.
    const PermutationProblem problem = one_method(a, firsts[1]);
    EXPECT_EQ(problem.statistic[0], 0.9999999999999999);
    EXPECT_LT(direct_tail_counts(a, 3, problem.statistic[0], 0.0).tied, 6u);
}

// Integer "GM " scores of the largest sample: every |a_i| <= n - 1 = 999, so the tolerance is
// below 0.1 and two sums one apart are never merged.
TEST(TieTolerance, StaysFarBelowIntegerDifferences) {
    std::vector<double> a(MAX_SCORES);
    for (int j = 0; j < MAX_SCORES; ++j) a[j] = j % 2 == 0 ? 999.0 : -999.0;
    for (int n1 : {1, 500, 999}) EXPECT_LT(tie_tolerance(a.data(), 1, MAX_SCORES, n1), 0.1);
    // 1e-7 of the three largest |a|: (2.5 + 1.5 + 0.5) * 1e-7.
    const double six[] = {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5};
    EXPECT_EQ(tie_tolerance(six, 1, 6, 3), TIE_RELATIVE_TOLERANCE * 6.5);
}

// The revolving door with its incremental sums against the lexicographic enumeration with
// fresh sums, on samples with ties, mixed signs and every group size, several methods at once.
TEST(ExactEnumeration, MatchesStraightforwardEnumeration) {
    const std::vector<std::vector<double>> columns = {
        {0.1, -0.7, 0.1, 0.3, 0.2, -0.4, 0.1, 0.2, 0.3, -0.2, 0.1},
        {3, -2, 1, 0, 0, -4, 5, 1, -1, -2, -1},
        {0.73, 1.0 / 3.0, -2.0 / 3.0, 0.41, -0.05, 0.73, 1.0 / 3.0, -1.2, 0.2, 0.11, -0.9},
    };
    const int n = static_cast<int>(columns[0].size());
    for (int n1 = 0; n1 <= n; ++n1) {
        PermutationProblem problem;
        problem.n = n;
        problem.n1 = n1;
        problem.methods = static_cast<int>(columns.size());
        problem.scores.resize(static_cast<std::size_t>(n) * problem.methods);
        for (int j = 0; j < n; ++j) {
            for (int m = 0; m < problem.methods; ++m) {
                problem.scores[j * problem.methods + m] = columns[m][j];
            }
        }
        // Statistic: the first n1 subjects, summed in input order.
        for (const std::vector<double>& column : columns) {
            double s = 0.0;
            for (int j = 0; j < n1; ++j) s += column[j];
            problem.statistic.push_back(s);
        }
        set_tolerances(&problem);
        ExactEnumeration run;
        exact_start(problem, &run);
        while (!exact_advance(problem, 7, &run)) {
        }
        std::uint64_t total = 0;
        ASSERT_TRUE(choose_exact(n, n1, &total));
        EXPECT_EQ(run.visited, total);
        for (int m = 0; m < problem.methods; ++m) {
            SCOPED_TRACE("n1 = " + std::to_string(n1) + ", method " + std::to_string(m));
            expect_counts(run.counts[m], direct_tail_counts(columns[m], n1, problem.statistic[m],
                                                            problem.tolerance[m]));
        }
    }
}

// The drift of the incrementally updated sums: over the C(24, 9) = 1307504 subsets of scores
// that are no binary fractions, every sum stays within the tolerance of its fresh value, so the
// tied count at the lower end is the multiplicity count: the 9 smallest are the six scores below
// v = 0.3 (all needed) and r = 3 of the t = 6 scores equal to 0.3, C(6, 3) = 20 subsets.
TEST(ExactEnumeration, LongRunKeepsTiesAtTheEnd) {
    std::vector<double> a;
    for (int j = 0; j < 6; ++j) a.push_back(-0.7 - 0.1 * j);
    for (int j = 0; j < 6; ++j) a.push_back(0.3);
    for (int j = 0; j < 12; ++j) a.push_back(1.1 + 0.3 * j);
    const PermutationProblem problem = one_method(a, {0, 1, 2, 3, 4, 5, 9, 10, 11});
    expect_counts(enumerate_all(problem), {0, 20, 1307504 - 20});
    const BoundaryCount end =
        boundary_count(a.data(), 1, 24, 9, problem.statistic[0], problem.tolerance[0]);
    EXPECT_EQ(end.end, SupportEnd::LOWER);
    EXPECT_EQ(end.t, 6);
    EXPECT_EQ(end.r, 3);
    EXPECT_EQ(end.assignments, 20.0);
}

}  // namespace

}  // namespace icsaddle

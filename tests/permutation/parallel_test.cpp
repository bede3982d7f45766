// The counts on several threads: exact enumeration by blocks equals the one revolving-door
// sequence, and Monte Carlo counts do not depend on the number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "permutation/permutation.h"

namespace icsaddle {
namespace {

PermutationProblem problem_of(int n, int n1, int methods) {
    PermutationProblem p;
    p.n = n;
    p.n1 = n1;
    p.methods = methods;
    for (int j = 0; j < n; ++j) {
        for (int m = 0; m < methods; ++m) {
            // Integer scores for method 0 (many exact ties), irrational ones for the others.
            p.scores.push_back(m == 0 ? (j * 7) % 5 : std::sin(1.7 * j + m) * (m + 1));
        }
    }
    for (int m = 0; m < methods; ++m) {
        double s = 0.0;
        for (int j = 0; j < n1; ++j)
            s += p.scores[static_cast<std::size_t>(2 * j % n) * methods + m];
        p.statistic.push_back(s);
    }
    set_tolerances(&p);
    return p;
}

void expect_same(const std::vector<TailCounts>& a, const std::vector<TailCounts>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t m = 0; m < a.size(); ++m) {
        EXPECT_EQ(a[m].less, b[m].less) << m;
        EXPECT_EQ(a[m].tied, b[m].tied) << m;
        EXPECT_EQ(a[m].greater, b[m].greater) << m;
    }
}

TEST(ParallelCounts, ExactBlocksEqualTheSingleEnumeration) {
    for (int n1 : {0, 1, 5, 11, 12}) {
        SCOPED_TRACE(n1);
        const PermutationProblem p = problem_of(12, n1, 3);
        ExactEnumeration run;
        exact_start(p, &run);
        while (!exact_advance(p, 1u << 20, &run)) {
        }
        for (int threads : {1, 4}) {
            std::atomic<std::uint64_t> done{0};
            expect_same(run.counts, exact_counts(p, threads, &done));
            EXPECT_EQ(run.visited, done.load());
        }
    }
}

TEST(ParallelCounts, MonteCarloIsTheSameOnAnyNumberOfThreads) {
    const PermutationProblem p = problem_of(40, 17, 4);
    const std::uint64_t draws = 3 * MONTE_CARLO_BLOCK + 123;
    const std::vector<TailCounts> one = monte_carlo_counts(p, 99, draws, 1, nullptr);
    for (int threads : {2, 3, 8})
        expect_same(one, monte_carlo_counts(p, 99, draws, threads, nullptr));
    std::uint64_t total = one[1].less + one[1].tied + one[1].greater;
    EXPECT_EQ(draws, total);
    // The first block draws as one Monte Carlo run from the seed itself.
    MonteCarlo run;
    monte_carlo_start(p, 99, &run);
    monte_carlo_advance(p, 1000, &run);
    expect_same(run.counts, monte_carlo_counts(p, 99, 1000, 4, nullptr));
}

}  // namespace
}  // namespace icsaddle

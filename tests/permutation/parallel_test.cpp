// The counts on several threads: exact enumeration by blocks equals the one revolving-door
// sequence, Monte Carlo counts are those of the block streams and do not depend on the number of
// threads, and a stop request ends the counting early.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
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

// Statistics that share a column of scores count as statistics of copies of that column: the
// same counts as the problem with one column per statistic (the straightforward form), exact
// and by Monte Carlo, when the smaller group is the first one and when it is the second.
TEST(ParallelCounts, StatisticsSharingAColumnCountAsOnCopiesOfIt) {
    for (const int n1 : {5, 7}) {
        SCOPED_TRACE(n1);
        const PermutationProblem base = problem_of(12, n1, 5);
        // Each column's statistic, then a second statistic per column (its mirror image about
        // a shifted value, and one tied with the observed one) in the column order 4, 0, 2, 1, 3.
        const std::vector<int> second = {4, 0, 2, 1, 3};
        PermutationProblem shared = base;
        PermutationProblem copies = base;
        copies.methods = 10;
        copies.scores.clear();
        for (int j = 0; j < base.n; ++j) {
            for (int k = 0; k < 10; ++k) {
                const int c = k < 5 ? k : second[k - 5];
                copies.scores.push_back(base.scores[static_cast<std::size_t>(j) * 5 + c]);
            }
        }
        shared.column = {0, 1, 2, 3, 4};
        for (int k = 0; k < 5; ++k) {
            const int c = second[k];
            const double s = k == 1 ? base.statistic[c] : 1.5 - base.statistic[c];
            shared.column.push_back(c);
            shared.statistic.push_back(s);
            copies.statistic.push_back(s);
        }
        set_tolerances(&shared);
        set_tolerances(&copies);
        for (int k = 0; k < 10; ++k) EXPECT_EQ(shared.tolerance[k], copies.tolerance[k]) << k;
        for (int threads : {1, 3}) {
            expect_same(exact_counts(copies, threads, nullptr),
                        exact_counts(shared, threads, nullptr));
            const std::uint64_t draws = 2 * MONTE_CARLO_BLOCK + 77;
            expect_same(monte_carlo_counts(copies, 5, draws, threads, nullptr),
                        monte_carlo_counts(shared, 5, draws, threads, nullptr));
        }
        ExactEnumeration a;
        ExactEnumeration b;
        exact_start(copies, &a);
        exact_start(shared, &b);
        while (!exact_advance(copies, 1000, &a)) {
        }
        while (!exact_advance(shared, 1000, &b)) {
        }
        expect_same(a.counts, b.counts);
    }
}

TEST(ParallelCounts, EnumerationsCutIntoManyBlocksEqualTheSingleEnumeration) {
    // C(25, 12) = 5200300 and C(200, 3) = 1313400 subsets: above EXACT_BLOCK_SUBSETS, so the
    // enumeration is cut (three levels deep for the first, one for the second).
    const int cases[][2] = {{25, 12}, {200, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + " choose " + std::to_string(c[1]));
        const PermutationProblem p = problem_of(c[0], c[1], 2);
        ExactEnumeration run;
        exact_start(p, &run);
        while (!exact_advance(p, 1u << 20, &run)) {
        }
        for (int threads : {1, 5}) {
            std::atomic<std::uint64_t> done{0};
            bool stopped = true;
            CountControl control;
            control.done = &done;
            control.stopped = &stopped;
            expect_same(run.counts, exact_counts(p, threads, control));
            EXPECT_EQ(run.visited, done.load());
            EXPECT_FALSE(stopped);
        }
    }
}

// The straightforward form of the block streams: block b is one Monte Carlo run seeded with the
// b-th output of splitmix64 started at the seed (the seed itself for block 0).
TEST(ParallelCounts, MonteCarloBlocksAreSeparateRunsSeededBySplitmix) {
    // splitmix64 from state 0: its first three outputs as published with the generator.
    EXPECT_EQ(0ULL, monte_carlo_block_seed(0, 0));
    EXPECT_EQ(0xe220a8397b1dcdafULL, monte_carlo_block_seed(0, 1));
    EXPECT_EQ(0x6e789e6aa1b965f4ULL, monte_carlo_block_seed(0, 2));
    EXPECT_EQ(0x06c45d188009454fULL, monte_carlo_block_seed(0, 3));

    const PermutationProblem p = problem_of(30, 11, 3);
    const std::uint64_t seed = 20240611;
    const std::uint64_t draws = 2 * MONTE_CARLO_BLOCK + MONTE_CARLO_BLOCK / 2;
    std::vector<TailCounts> want(3);
    std::uint64_t state = seed;
    std::uint64_t block_seed = seed;
    for (std::uint64_t first = 0; first < draws; first += MONTE_CARLO_BLOCK) {
        MonteCarlo run;
        monte_carlo_start(p, block_seed, &run);
        monte_carlo_advance(p, std::min(MONTE_CARLO_BLOCK, draws - first), &run);
        for (int m = 0; m < 3; ++m) {
            want[m].less += run.counts[m].less;
            want[m].tied += run.counts[m].tied;
            want[m].greater += run.counts[m].greater;
        }
        // splitmix64's next output, written out: the next block's seed.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        block_seed = z ^ (z >> 31);
    }
    expect_same(want, monte_carlo_counts(p, seed, draws, 3, nullptr));
}

// A stop asked before the start counts nothing more than the first check period of each
// thread; one asked from another thread while the counts run ends them long before the end.
TEST(ParallelCounts, StopRequestEndsTheCountingEarly) {
    const PermutationProblem p = problem_of(40, 20, 2);  // C(40, 20), about 1.4e11 subsets
    const std::uint64_t endless_draws = 1ULL << 50;
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact" : "Monte Carlo");
        auto count = [&](const CountControl& control) {
            return exact ? exact_counts(p, 4, control)
                         : monte_carlo_counts(p, 7, endless_draws, 4, control);
        };
        for (const bool before : {true, false}) {
            SCOPED_TRACE(before ? "asked before the start" : "asked while running");
            std::atomic<std::uint64_t> done{0};
            std::atomic<bool> stop{before};
            bool stopped = false;
            CountControl control;
            control.done = &done;
            control.stop = &stop;
            control.stopped = &stopped;
            std::thread asker([&] {
                while (!before && done.load() < 100000) std::this_thread::yield();
                stop = true;
            });
            const std::vector<TailCounts> counts = count(control);
            asker.join();
            EXPECT_TRUE(stopped);
            const std::uint64_t counted = counts[0].less + counts[0].tied + counts[0].greater;
            EXPECT_EQ(done.load(), counted);
            if (before) {
                EXPECT_EQ(0u, counted);
            } else {
                EXPECT_GE(counted, 100000u);
                EXPECT_LT(counted, 1ULL << 40);
            }
        }
    }
}

}  // namespace
}  // namespace icsaddle

// The permutation counts on several threads, in blocks that do not depend on the thread count.
#include <algorithm>
#include <thread>

#include "permutation/permutation.h"

namespace icsaddle {

namespace {

void add_counts(const std::vector<TailCounts>& part, std::vector<TailCounts>* total) {
    for (std::size_t m = 0; m < part.size(); ++m) {
        (*total)[m].less += part[m].less;
        (*total)[m].tied += part[m].tied;
        (*total)[m].greater += part[m].greater;
    }
}

// Runs work(block, counts) for blocks 0..blocks-1 on `threads` threads, each block taken by the
// next free thread; returns the sum of all counts.
template <typename Work>
std::vector<TailCounts> run_blocks(std::uint64_t blocks, int methods, int threads, Work work) {
    std::atomic<std::uint64_t> next{0};
    const int used = static_cast<int>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(threads, 1)), std::max<std::uint64_t>(blocks, 1)));
    std::vector<std::vector<TailCounts>> parts(
        static_cast<std::size_t>(used), std::vector<TailCounts>(static_cast<std::size_t>(methods)));
    auto worker = [&](int w) {
        for (std::uint64_t b = next++; b < blocks; b = next++) work(b, &parts[w]);
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < used; ++w) pool.emplace_back(worker, w);
    worker(0);
    for (std::thread& t : pool) t.join();
    std::vector<TailCounts> total(static_cast<std::size_t>(methods));
    for (const std::vector<TailCounts>& part : parts) add_counts(part, &total);
    return total;
}

// Counts the sums of the subsets {extra} + T, T every t-subset of 0..n-1 in revolving-door
// order (extra < 0: no extra subject), into *counts.
void count_block(const PermutationProblem& problem, int n, int t, int extra,
                 std::vector<TailCounts>* counts, std::uint64_t* visited) {
    const int methods = problem.methods;
    const double* a = problem.scores.data();
    RevolvingDoor door;
    revolving_door_start(n, t, &door);
    std::vector<double> sums(static_cast<std::size_t>(methods), 0.0);
    auto from_scratch = [&] {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int j = 1; j <= door.t; ++j) {
            const double* row = a + static_cast<std::size_t>(door.c[j]) * methods;
            for (int m = 0; m < methods; ++m) sums[m] += row[m];
        }
        if (extra >= 0) {
            const double* row = a + static_cast<std::size_t>(extra) * methods;
            for (int m = 0; m < methods; ++m) sums[m] += row[m];
        }
    };
    from_scratch();
    std::uint64_t since = 0;
    for (;;) {
        for (int m = 0; m < methods; ++m) {
            count_sum(sums[m], problem.statistic[m], problem.tolerance[m], &(*counts)[m]);
        }
        ++*visited;
        int out = 0;
        int in = 0;
        if (!revolving_door_next(&door, &out, &in)) break;
        if (++since == ENUMERATION_RECOMPUTE_PERIOD) {
            from_scratch();
            since = 0;
        } else {
            const double* row_in = a + static_cast<std::size_t>(in) * methods;
            const double* row_out = a + static_cast<std::size_t>(out) * methods;
            for (int m = 0; m < methods; ++m) sums[m] += row_in[m] - row_out[m];
        }
    }
}

}  // namespace

std::uint64_t monte_carlo_block_seed(std::uint64_t seed, std::uint64_t block) {
    if (block == 0) return seed;
    // splitmix64's output for the block-th step from seed, computed directly.
    std::uint64_t z = seed + block * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

int threads_to_use(int asked) {
    if (asked > 0) return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

std::vector<TailCounts> monte_carlo_counts(const PermutationProblem& problem, std::uint64_t seed,
                                           std::uint64_t draws, int threads,
                                           std::atomic<std::uint64_t>* done) {
    const std::uint64_t blocks = (draws + MONTE_CARLO_BLOCK - 1) / MONTE_CARLO_BLOCK;
    return run_blocks(blocks, problem.methods, threads,
                      [&](std::uint64_t b, std::vector<TailCounts>* counts) {
                          MonteCarlo run;
                          monte_carlo_start(problem, monte_carlo_block_seed(seed, b), &run);
                          const std::uint64_t first = b * MONTE_CARLO_BLOCK;
                          const std::uint64_t size = std::min(MONTE_CARLO_BLOCK, draws - first);
                          monte_carlo_advance(problem, size, &run);
                          add_counts(run.counts, counts);
                          if (done) *done += size;
                      });
}

std::vector<TailCounts> exact_counts(const PermutationProblem& problem, int threads,
                                     std::atomic<std::uint64_t>* done) {
    const int n = problem.n;
    const int t = problem.n1;
    if (t == 0) {
        std::vector<TailCounts> counts(static_cast<std::size_t>(problem.methods));
        std::uint64_t visited = 0;
        count_block(problem, n, 0, -1, &counts, &visited);
        if (done) *done += visited;
        return counts;
    }
    // Blocks from the largest subject k = n - 1 down, the largest blocks first.
    const std::uint64_t blocks = static_cast<std::uint64_t>(n - t + 1);
    return run_blocks(blocks, problem.methods, threads,
                      [&](std::uint64_t b, std::vector<TailCounts>* counts) {
                          const int k = n - 1 - static_cast<int>(b);
                          std::uint64_t visited = 0;
                          count_block(problem, k, t - 1, k, counts, &visited);
                          if (done) *done += visited;
                      });
}

}  // namespace icsaddle

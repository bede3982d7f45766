// The permutation counts on several threads, in blocks that do not depend on the thread count.
#include <algorithm>
#include <new>
#include <system_error>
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

bool stop_asked(const CountControl& control) {
    return control.stop != nullptr && control.stop->load(std::memory_order_relaxed);
}

void report_done(const CountControl& control, std::uint64_t count) {
    if (control.done != nullptr) {
        control.done->fetch_add(count * control.unit, std::memory_order_relaxed);
    }
}

// Runs work(block, counts) for blocks 0..blocks-1 on `threads` threads, each block taken by the
// next free thread; work returns false when it was cut short by the stop request. Returns the
// sum of all counts and sets *control.stopped.
template <typename Work>
std::vector<TailCounts> run_blocks(std::uint64_t blocks, int statistics, int threads,
                                   const CountControl& control, Work work) {
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> cut{false};
    std::atomic<bool> out_of_memory{false};
    // Set by a thread out of memory: the others stop as they would on the caller's request.
    std::atomic<bool> halt{false};
    const int used = static_cast<int>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(threads, 1)), std::max<std::uint64_t>(blocks, 1)));
    std::vector<std::vector<TailCounts>> parts(
        static_cast<std::size_t>(used),
        std::vector<TailCounts>(static_cast<std::size_t>(statistics)));
    auto worker = [&](int w) {
        try {
            for (std::uint64_t b = next++; b < blocks; b = next++) {
                if (stop_asked(control) || halt.load(std::memory_order_relaxed) ||
                    !work(b, &parts[w], &halt)) {
                    cut = true;
                    return;
                }
            }
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            halt = true;
        }
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < used; ++w) {
        try {
            pool.emplace_back(worker, w);
        } catch (const std::system_error&) {
            break;  // the threads started (and this one) share the blocks
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    worker(0);
    for (std::thread& t : pool) t.join();
    if (out_of_memory) throw std::bad_alloc();
    if (control.stopped != nullptr) *control.stopped = cut;
    std::vector<TailCounts> total(static_cast<std::size_t>(statistics));
    for (const std::vector<TailCounts>& part : parts) add_counts(part, &total);
    return total;
}

// The fixed subjects of the blocks, as a tree: a node's set is its subject and its parent's set
// (up = -1: the empty set above it). A child's subject lies below every subject above it.
struct FixedNode {
    std::int64_t up = -1;
    int subject = -1;
};

// A block of the enumeration: the subsets F + T, F the set of node `fixed` (-1: empty), T every
// r-subset of 0..k-1.
struct ExactBlock {
    std::int64_t fixed = -1;
    int k = 0;
    int r = 0;
    std::uint64_t size = 0;  // C(k, r)
};

struct ExactPlan {
    std::vector<FixedNode> nodes;
    std::vector<ExactBlock> blocks;
};

std::uint64_t block_size(int k, int r) {
    std::uint64_t size = 0;
    return choose_exact(k, r, &size) ? size : UINT64_MAX;
}

// The blocks of the enumeration of the n1-subsets of 0..n-1, largest first (ties in the order
// they were cut, so the plan depends on n and n1 only). A block larger than the target gives
// up its subsets with the largest subject of T at k - 1, k - 2, ... as blocks of their own (with
// that subject fixed, cut again if still too large) until the rest, T below the last one given
// up, is within the target.
ExactPlan exact_plan(int n, int n1) {
    ExactPlan plan;
    const std::uint64_t total = block_size(n, n1);
    const std::uint64_t target = std::max(EXACT_BLOCK_SUBSETS, total / EXACT_BLOCKS_AIMED);
    std::vector<ExactBlock> open = {ExactBlock{-1, n, n1, total}};
    while (!open.empty()) {
        const ExactBlock block = open.back();
        open.pop_back();
        if (block.size <= target || block.r == 0) {
            plan.blocks.push_back(block);
            continue;
        }
        int k = block.k;
        while (k > block.r && block_size(k, block.r) > target) {
            --k;
            plan.nodes.push_back(FixedNode{block.fixed, k});
            open.push_back(ExactBlock{static_cast<std::int64_t>(plan.nodes.size()) - 1, k,
                                      block.r - 1, block_size(k, block.r - 1)});
        }
        plan.blocks.push_back(ExactBlock{block.fixed, k, block.r, block_size(k, block.r)});
    }
    std::stable_sort(plan.blocks.begin(), plan.blocks.end(),
                     [](const ExactBlock& x, const ExactBlock& y) { return x.size > y.size; });
    return plan;
}

// Counts the sums of the subsets of `block` into *counts; returns false when *halt or the stop
// request cut it short.
bool count_block(const PermutationProblem& problem, const ExactPlan& plan, const ExactBlock& block,
                 const CountControl& control, const std::atomic<bool>& halt,
                 std::vector<TailCounts>* counts) {
    const int methods = problem.methods;
    const double* a = problem.scores.data();
    RevolvingDoor door;
    revolving_door_start(block.k, block.r, &door);
    std::vector<double> sums(static_cast<std::size_t>(methods), 0.0);
    // In ascending subject order: the r-subset lies below every fixed subject.
    auto add_row = [&](int subject) {
        const double* row = a + static_cast<std::size_t>(subject) * methods;
        for (int m = 0; m < methods; ++m) sums[m] += row[m];
    };
    auto from_scratch = [&] {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int j = 1; j <= door.t; ++j) add_row(door.c[j]);
        for (std::int64_t f = block.fixed; f >= 0; f = plan.nodes[f].up) {
            add_row(plan.nodes[f].subject);
        }
    };
    from_scratch();
    std::uint64_t since = 0;
    std::uint64_t unreported = 0;
    // Counted here and added at the end: the threads' totals may share a cache line.
    std::vector<TailCounts> local(static_cast<std::size_t>(statistic_count(problem)));
    bool whole = true;
    for (;;) {
        count_statistics(problem, sums.data(), local.data());
        ++unreported;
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
        if (unreported == EXACT_CHECK_PERIOD) {
            report_done(control, unreported);
            unreported = 0;
            if (stop_asked(control) || halt.load(std::memory_order_relaxed)) {
                whole = false;
                break;
            }
        }
    }
    report_done(control, unreported);
    add_counts(local, counts);
    return whole;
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

std::vector<TailCounts> monte_carlo_counts(const PermutationProblem& problem, std::uint64_t seed,
                                           std::uint64_t draws, int threads,
                                           const CountControl& control) {
    const std::uint64_t blocks = (draws + MONTE_CARLO_BLOCK - 1) / MONTE_CARLO_BLOCK;
    // One copy of the padded scores, read by every block.
    MonteCarlo shape;
    monte_carlo_start(problem, seed, &shape);
    return run_blocks(
        blocks, statistic_count(problem), threads, control,
        [&](std::uint64_t b, std::vector<TailCounts>* counts, const std::atomic<bool>* halt) {
            MonteCarlo run;
            monte_carlo_restart(problem, shape, monte_carlo_block_seed(seed, b), &run);
            const std::uint64_t first = b * MONTE_CARLO_BLOCK;
            const std::uint64_t size = std::min(MONTE_CARLO_BLOCK, draws - first);
            // Draws in pieces go on from the same generator and index: the same draws.
            bool whole = true;
            while (run.drawn < size) {
                const std::uint64_t piece = std::min(MONTE_CARLO_CHECK_PERIOD, size - run.drawn);
                monte_carlo_advance(problem, piece, &run);
                report_done(control, piece);
                if (run.drawn < size && (stop_asked(control) || halt->load())) {
                    whole = false;
                    break;
                }
            }
            add_counts(run.counts, counts);
            return whole;
        });
}

std::vector<TailCounts> monte_carlo_counts(const PermutationProblem& problem, std::uint64_t seed,
                                           std::uint64_t draws, int threads,
                                           std::atomic<std::uint64_t>* done) {
    CountControl control;
    control.done = done;
    return monte_carlo_counts(problem, seed, draws, threads, control);
}

std::vector<TailCounts> exact_counts(const PermutationProblem& problem, int threads,
                                     const CountControl& control) {
    const ExactPlan plan = exact_plan(problem.n, problem.n1);
    return run_blocks(
        plan.blocks.size(), statistic_count(problem), threads, control,
        [&](std::uint64_t b, std::vector<TailCounts>* counts, const std::atomic<bool>* halt) {
            return count_block(problem, plan, plan.blocks[b], control, *halt, counts);
        });
}

std::vector<TailCounts> exact_counts(const PermutationProblem& problem, int threads,
                                     std::atomic<std::uint64_t>* done) {
    CountControl control;
    control.done = done;
    return exact_counts(problem, threads, control);
}

}  // namespace icsaddle

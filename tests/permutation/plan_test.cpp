// The planner and the run of several columns: the engine of each column and a bracket's grids
// follow from the work alone, so a plan is the same on any number of threads and a run gives
// the same doubles on one thread and on several, also when the machine is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "permutation/permutation.h"

namespace icsaddle {
namespace {

// Scores of one method: integers 0..range-1 (a lattice) or irrational values (none), and the
// statistic of the first n1 subjects with its mirror image, as two statistics of one column.
PermutationProblem problem_of(int n, int n1, bool lattice, int range) {
    PermutationProblem p;
    p.n = n;
    p.n1 = n1;
    p.methods = 1;
    double total = 0.0;
    for (int j = 0; j < n; ++j) {
        const double a = lattice ? static_cast<double>((j * 7919) % range)
                                 : std::sin(1.3 * j + 0.4) + 0.01 * std::sqrt(j + 2.0);
        p.scores.push_back(a);
        total += a;
    }
    double s = 0.0;
    for (int j = 0; j < n1; ++j) s += p.scores[static_cast<std::size_t>(j)];
    const double mean = total * n1 / n;
    p.statistic = {s, 2.0 * mean - s};
    p.column = {0, 0};
    set_tolerances(&p);
    return p;
}

bool same_bits(double x, double y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

void expect_same(const LawProbability& x, const LawProbability& y) {
    EXPECT_TRUE(same_bits(x.low, y.low)) << x.low << " " << y.low;
    EXPECT_TRUE(same_bits(x.high, y.high)) << x.high << " " << y.high;
    EXPECT_EQ(x.exact, y.exact);
    EXPECT_EQ(x.count, y.count);
}

void expect_same(const std::vector<ColumnOutcome>& x, const std::vector<ColumnOutcome>& y) {
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t c = 0; c < x.size(); ++c) {
        SCOPED_TRACE("column " + std::to_string(c));
        EXPECT_EQ(x[c].engine, y[c].engine);
        EXPECT_EQ(x[c].grid_steps, y[c].grid_steps);
        EXPECT_EQ(x[c].counts.less, y[c].counts.less);
        EXPECT_EQ(x[c].counts.tied, y[c].counts.tied);
        EXPECT_EQ(x[c].counts.greater, y[c].counts.greater);
        expect_same(x[c].below, y[c].below);
        expect_same(x[c].at_most, y[c].at_most);
        expect_same(x[c].at_least, y[c].at_least);
        expect_same(x[c].above, y[c].above);
    }
}

// Each engine where the work model puts it: the law of lattice scores while it updates at most
// AUTO_LAW_CELLS cells (GM-like integers at n = 200: 2.5e7 cells) and draws beyond (n = 640:
// 2.6e9 cells, n = 1000 with a range of 10^4: 1.6e11) unless exact is asked for; every
// assignment of real scores up to AUTO_ENUMERATION_SUBSETS (C(20, 10) = 184756) and a bracket
// beyond (C(30, 15) = 1.6e8, within the given exact limit); draws where even a bracket's first
// grid passes the budget. Each plan is the same on 1, 2 and 15 threads but for its time (the
// middle cases took the exact engines on many threads and draws on one when a time estimate
// decided).
TEST(PermutationPlan, EnginesFollowTheWorkOnAnyNumberOfThreads) {
    const struct {
        const char* name;
        int n, n1;
        bool lattice;
        int range;
        PermutationChoice choice;
        PermutationEngine engine;
    } cases[] = {
        {"small lattice, auto", 200, 100, true, 199, PermutationChoice::AUTO,
         PermutationEngine::LAW},
        {"middle lattice, auto", 640, 320, true, 639, PermutationChoice::AUTO,
         PermutationEngine::MONTE_CARLO},
        {"large lattice, auto", 1000, 500, true, 10000, PermutationChoice::AUTO,
         PermutationEngine::MONTE_CARLO},
        {"large lattice, exact", 1000, 500, true, 10000, PermutationChoice::EXACT,
         PermutationEngine::LAW},
        {"few real scores, auto", 20, 10, false, 0, PermutationChoice::AUTO,
         PermutationEngine::ENUMERATION},
        {"more real scores, auto", 30, 15, false, 0, PermutationChoice::AUTO,
         PermutationEngine::BRACKET},
        {"more real scores, exact", 30, 15, false, 0, PermutationChoice::EXACT,
         PermutationEngine::ENUMERATION},
        {"many real scores, auto", 3000, 1500, false, 0, PermutationChoice::AUTO,
         PermutationEngine::MONTE_CARLO},
        {"many real scores, exact", 3000, 1500, false, 0, PermutationChoice::EXACT,
         PermutationEngine::BRACKET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PermutationProblem problem = problem_of(c.n, c.n1, c.lattice, c.range);
        PermutationRequest request;
        request.choice = c.choice;
        request.exact_limit = 5000000000ULL;
        request.long_run = true;
        PermutationPlan first;
        std::string message;
        ASSERT_EQ(plan_permutation(problem, request, &first, &message), PlanStatus::OK) << message;
        EXPECT_EQ(first.engine[0], c.engine);
        EXPECT_EQ(first.engine[1], c.engine);
        for (int threads : {2, 15}) {
            request.threads = threads;
            PermutationPlan plan;
            ASSERT_EQ(plan_permutation(problem, request, &plan, &message), PlanStatus::OK);
            EXPECT_EQ(plan.engine, first.engine);
            EXPECT_EQ(plan.source, first.source);
            EXPECT_EQ(plan.bracket_steps, first.bracket_steps);
            ASSERT_EQ(plan.grid.size(), first.grid.size());
            for (std::size_t k = 0; k < plan.grid.size(); ++k) {
                EXPECT_EQ(plan.grid[k].q, first.grid[k].q);
                EXPECT_TRUE(same_bits(plan.grid[k].step, first.grid[k].step));
            }
            EXPECT_EQ(plan.bytes, first.bytes);
            EXPECT_LE(plan.seconds, first.seconds);
        }
    }
}

// A bracket refined until its budget of cells is spent (real scores at n = 30, auto: grids of
// 64 to 2^21 steps, about a second of work) gives the same grid and the same doubles on one
// thread and on four while half the processors are kept busy by other threads: no clock
// decides how far it is refined.
TEST(PermutationPlan, BracketIsTheSameOnAnyThreadsAndLoad) {
    const PermutationProblem problem = problem_of(30, 15, false, 0);
    PermutationRequest request;
    request.choice = PermutationChoice::AUTO;
    request.exact_limit = 1000;
    auto run = [&](int threads) {
        request.threads = threads;
        PermutationPlan plan;
        std::string message;
        EXPECT_EQ(plan_permutation(problem, request, &plan, &message), PlanStatus::OK);
        EXPECT_EQ(plan.engine[0], PermutationEngine::BRACKET);
        std::vector<ColumnOutcome> outcomes;
        EXPECT_TRUE(run_permutation(problem, request, &plan, CountControl(), &outcomes));
        return outcomes;
    };
    const std::vector<ColumnOutcome> alone = run(1);
    ASSERT_EQ(alone[0].engine, PermutationEngine::BRACKET);
    // Refined several times, the last grid within the budget.
    EXPECT_GE(alone[0].grid_steps, BRACKET_FIRST_STEPS * BRACKET_REFINEMENT * BRACKET_REFINEMENT);
    EXPECT_GT(alone[0].at_least.high - alone[0].at_least.low, 0.0);

    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    const unsigned spinners = std::max(1u, std::thread::hardware_concurrency() / 2);
    for (unsigned t = 0; t < spinners; ++t) {
        load.emplace_back([&busy] {
            volatile double x = 1.0;
            while (busy.load(std::memory_order_relaxed)) x = x * 1.0000001;
        });
    }
    const std::vector<ColumnOutcome> loaded = run(4);
    busy = false;
    for (std::thread& t : load) t.join();
    expect_same(loaded, alone);
}

}  // namespace
}  // namespace icsaddle

// The permutation law by the shift recursion against every subset counted directly, against the
// revolving-door enumeration on the seven methods' scores, and against a plain recursion in
// 128-bit integers where the counts leave 64 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "icperm/icperm.h"
#include "reference/permutation_reference.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

__extension__ typedef unsigned __int128 Uint128;

SumLaw law_of(const LawGrid& grid, int n1, int threads = 1) {
    SumLaw law;
    EXPECT_EQ(sum_law(grid, n1, threads, CountControl(), &law), LawStatus::OK);
    return law;
}

// The thresholds a test puts to a law: the first n1 subjects' sum (in input order, as the
// score framework forms it) and its mirror image 2E - S.
std::vector<double> statistics_of(const std::vector<double>& a, int n1) {
    double s = 0.0;
    double total = 0.0;
    for (int j = 0; j < n1; ++j) s += a[j];
    for (double x : a) total += x;
    const double mean = static_cast<double>(n1) / static_cast<double>(a.size()) * total;
    return {s, 2.0 * mean - s};
}

void expect_counts(const TailCounts& got, const TailCounts& want) {
    EXPECT_EQ(got.less, want.less);
    EXPECT_EQ(got.tied, want.tied);
    EXPECT_EQ(got.greater, want.greater);
}

// Scores on a lattice: integers with ties and both signs, thirds and the rank scores 2r/(n+1)
// as doubles (not exact binary fractions), one distinct value, and two.
TEST(SumLaw, LatticeScoresGiveTheCountsOfEverySubset) {
    const int n = 11;
    std::vector<std::vector<double>> columns = {
        {3, -2, 1, 0, 0, -4, 5, 1, -1, -2, -1},
        {1.0 / 3, -2.0 / 3, 4.0 / 3, 1.0 / 3, 0.0, 7.0 / 3, -5.0 / 3, 1.0, 2.0 / 3, -1.0, 1.0 / 3},
        {},
        {2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5},
        {0.0, 7.25, 0.0, 0.0, 7.25, 0.0, 7.25, 0.0, 0.0, 0.0, 7.25},
    };
    for (int r = 1; r <= n; ++r) columns[2].push_back(2.0 * ((r * 7) % n + 1) / (n + 1) - 1.0);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::vector<double>& a = columns[c];
        LawGrid grid;
        ASSERT_TRUE(lattice_grid(a.data(), 1, n, 3, &grid)) << "column " << c;
        for (int n1 = 0; n1 <= n; ++n1) {
            lattice_grid(a.data(), 1, n, n1, &grid);
            const SumLaw law = law_of(grid, n1);
            const double tol = tie_tolerance(a.data(), 1, n, n1);
            for (double s : statistics_of(a, n1)) {
                SCOPED_TRACE("column " + std::to_string(c) + ", n1 " + std::to_string(n1) + ", S " +
                             std::to_string(s));
                TailCounts counts;
                ASSERT_TRUE(law_tail_counts(law, s, tol, &counts));
                expect_counts(counts, direct_tail_counts(a, n1, s, tol));
            }
        }
    }
}

// Real scores on grids of 4 to 2^20 steps: every bracket holds the directly counted
// probability, and a value called exact is that probability. On the finest grid only the
// subsets within about a step of the threshold stay undecided: for one subject in the first
// group that is the observed subject itself (1/13), for more a small share.
TEST(SumLaw, BracketsOfRealScoresHoldTheDirectCount) {
    const std::vector<double> a = {0.7316,  -0.2093, 0.0577, 0.9142,  -0.6631, 0.3385, 0.1218,
                                   -0.8842, 0.4407,  0.0091, -0.3512, 0.6028,  0.2754};
    const int n = static_cast<int>(a.size());
    for (int n1 : {1, 4, 6, 9}) {
        std::uint64_t total = 0;
        choose_exact(n, n1, &total);
        const double tol = tie_tolerance(a.data(), 1, n, n1);
        for (double s : statistics_of(a, n1)) {
            const TailCounts direct = direct_tail_counts(a, n1, s, tol);
            const double at_least = static_cast<double>(direct.tied + direct.greater) / total;
            const double below = static_cast<double>(direct.less) / total;
            double width = 1.0;
            for (std::int64_t steps : {4, 64, 4096, 1 << 20}) {
                SCOPED_TRACE("n1 " + std::to_string(n1) + ", steps " + std::to_string(steps));
                LawGrid grid;
                uniform_grid(a.data(), 1, n, n1, steps, &grid);
                const SumLaw law = law_of(grid, n1);
                const LawProbability upper = law_probability(law, s - tol, LawRelation::AT_LEAST);
                const LawProbability lower = law_probability(law, s - tol, LawRelation::BELOW);
                EXPECT_LE(upper.low, at_least);
                EXPECT_GE(upper.high, at_least);
                EXPECT_LE(lower.low, below);
                EXPECT_GE(lower.high, below);
                if (upper.exact) {
                    EXPECT_EQ(upper.low, at_least);
                }
                width = upper.high - upper.low;
            }
            EXPECT_LE(width, n1 == 1 ? 1.0 / 13 + 1e-12 : 0.05);
        }
    }
}

// The seven methods' scores of generated samples (n up to 20, every kind, groups of every
// size from 1): the law on the lattice of GM's integers and of any other lattice the scores
// have gives the enumeration's counts exactly; on real scores a grid of 2^16 steps brackets
// the enumeration's probabilities, and a count the bracket calls exact is the enumeration's.
TEST(SumLaw, EqualsTheEnumerationOnEveryMethod) {
    int lattices = 0;
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        for (int n : {9, 14, 20}) {
            for (int n1 : {1, n / 3, n / 2, n - 2}) {
                const IntervalSample sample =
                    generate_sample(static_cast<SampleKind>(kind), n, n1, 1000 + n + n1);
                AnalysisOptions options;
                options.classic_limits = true;
                options.engine = Engine::CLASSIC;
                AnalysisResult result;
                ASSERT_EQ(analyse(classic_sample(sample), options, &result), AnalysisStatus::OK);
                for (const MethodRecord& record : result.methods) {
                    SCOPED_TRACE(std::string(sample_kind_name(static_cast<SampleKind>(kind))) +
                                 " n " + std::to_string(n) + " n1 " + std::to_string(n1) + " " +
                                 record.state.code);
                    PermutationProblem problem;
                    problem.n = n;
                    problem.n1 = result.n1;
                    problem.methods = 2;
                    for (double x : record.state.scores) {
                        problem.scores.push_back(x);
                        problem.scores.push_back(x);
                    }
                    const double s = record.state.statistic;
                    problem.statistic = {s, 2.0 * record.mean - s};
                    set_tolerances(&problem);
                    const std::vector<TailCounts> enumerated = exact_counts(problem, 2, nullptr);
                    const double* a = record.state.scores.data();
                    LawGrid grid;
                    const bool lattice = lattice_grid(a, 1, n, result.n1, &grid);
                    if (!lattice) uniform_grid(a, 1, n, result.n1, 1 << 16, &grid);
                    lattices += lattice ? 1 : 0;
                    const SumLaw law = law_of(grid, result.n1, 3);
                    for (int c = 0; c < 2; ++c) {
                        const double t = problem.statistic[c];
                        const double tol = problem.tolerance[c];
                        TailCounts counts;
                        if (law_tail_counts(law, t, tol, &counts)) {
                            expect_counts(counts, enumerated[c]);
                            continue;
                        }
                        ASSERT_FALSE(lattice);
                        const double b = static_cast<double>(law.total);
                        const LawProbability less =
                            law_probability(law, t - tol, LawRelation::BELOW);
                        const LawProbability more =
                            law_probability(law, t + tol, LawRelation::ABOVE);
                        EXPECT_LE(less.low, enumerated[c].less / b);
                        EXPECT_GE(less.high, enumerated[c].less / b);
                        EXPECT_LE(more.low, enumerated[c].greater / b);
                        EXPECT_GE(more.high, enumerated[c].greater / b);
                    }
                }
            }
        }
    }
    // GM always, and the rank scores of untied samples.
    EXPECT_GE(lattices, SAMPLE_KIND_COUNT * 12);
}

// Beyond 64-bit counts (C(70, 35) > 2^64) the scaled double weights against a plain recursion
// in 128-bit integers over the subjects in input order, within the stated rounding bound; the
// same doubles on 1, 3 and 8 threads; and the two groups' laws mirror each other.
TEST(SumLaw, DoubleWeightsAgreeWithIntegerCountsAndThreads) {
    const int n = 70;
    std::vector<double> a;
    for (int j = 0; j < n; ++j) a.push_back(static_cast<double>((j * 37) % 23 - 9));
    for (int n1 : {35, 41}) {
        LawGrid grid;
        ASSERT_TRUE(lattice_grid(a.data(), 1, n, n1, &grid));
        // N[k][s]: k-subsets of the subjects so far with grid sum s.
        std::int64_t top = 0;
        for (std::int64_t q : grid.q) top += q;
        std::vector<std::vector<Uint128>> counts(n1 + 1, std::vector<Uint128>(top + 1, 0));
        counts[0][0] = 1;
        for (int j = 0; j < n; ++j) {
            for (int k = std::min(j + 1, n1); k >= 1; --k) {
                for (std::int64_t s = top; s >= grid.q[j]; --s)
                    counts[k][s] += counts[k - 1][s - grid.q[j]];
            }
        }
        Uint128 total = 0;
        for (Uint128 c : counts[n1]) total += c;
        const SumLaw one = law_of(grid, n1, 1);
        EXPECT_TRUE(one.count.empty());
        for (std::size_t i = 0; i < one.weight.size(); ++i) {
            const double want =
                static_cast<double>(counts[n1][one.first + i]) / static_cast<double>(total);
            EXPECT_NEAR(one.weight[i], want, want * one.relative_error);
        }
        for (int threads : {3, 8}) {
            const SumLaw many = law_of(grid, n1, threads);
            ASSERT_EQ(many.weight.size(), one.weight.size());
            for (std::size_t i = 0; i < one.weight.size(); ++i)
                EXPECT_EQ(many.weight[i], one.weight[i]);
        }
    }
}

// Two strata convolved against every pair of subsets, one from each stratum.
TEST(SumLaw, ConvolvedStrataCountEveryPairOfSubsets) {
    const std::vector<double> first = {2, -1, 0, 3, 1, -2, 0};
    const std::vector<double> second = {1, 1, -3, 4, 0, 2};
    LawGrid g1;
    LawGrid g2;
    step_grid(first.data(), 1, 7, 3, 1.0, &g1);
    step_grid(second.data(), 1, 6, 2, 1.0, &g2);
    const SumLaw law = convolve_laws({law_of(g1, 3), law_of(g2, 2)});
    EXPECT_EQ(law.total, 35u * 15u);
    for (double s = -6.0; s <= 12.0; s += 1.0) {
        std::uint64_t at_least = 0;
        for (const std::vector<int>& x : direct_subsets(7, 3)) {
            for (const std::vector<int>& y : direct_subsets(6, 2)) {
                double sum = 0.0;
                for (int j : x) sum += first[j];
                for (int j : y) sum += second[j];
                at_least += sum >= s - 0.5 ? 1 : 0;
            }
        }
        const LawProbability p = law_probability(law, s - 0.5, LawRelation::AT_LEAST);
        ASSERT_TRUE(p.counted);
        EXPECT_EQ(p.count, at_least) << "S " << s;
    }
}

// Strata on a common lattice: their own origins (shifts), more than half of a stratum in the
// first group, steps whose common step is much finer than any stratum's (thirds and sevenths;
// 1/30, 1/54 and 1/66, where Euclid's algorithm on the raw differences loses the step), every sum
// of the stratified law (strata chained through the recursion or convolved) against every
// combination of the strata's subsets counted directly; one stratum's law equal bit for bit to
// its plain law.
TEST(SumLaw, StrataOfACommonLatticeCountEveryCombination) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> scores;
        std::vector<int> n1;
        bool lattice;
        double step;
    };
    auto over = [](std::vector<double> k, double d) {
        for (double& x : k) x /= d;
        return k;
    };
    const std::vector<Case> cases = {
        {"own origins", {{0.5, 1.5, 3.5, 2.5, 0.5}, {0.25, 2.25, 1.25, -0.75}}, {2, 1}, true, 1.0},
        {"more than half of each stratum first (the other group's law, mirrored)",
         {{0.5, 1.5, 3.5, 2.5, 0.5, 4.5}, {0.25, 2.25, 1.25, -0.75, 3.25}, {1, 0, 2, 2, 5, 3, 1}},
         {4, 3, 5},
         true,
         1.0},
        {"thirds and sevenths",
         {over({0, 1, 2, 3, 5, 2}, 3), over({0, 1, 3, 4, 4}, 7)},
         {3, 2},
         true,
         1.0 / 21.0},
        {"thirtieths, fifty-fourths, sixty-sixths",
         {over({18, 22, 13, 7, -2, -6, -12, -22, -18}, 30),
          over({31, 40, 19, 1, -5, -18, -37, -31}, 54),
          over({41, 51, 30, 19, 9, -9, -19, -30, -51, -41}, 66)},
         {4, 3, 5},
         true,
         1.0 / 2970.0},
        {"no common step", {{0, 1, 2, 5}, {0, std::sqrt(2.0), 1}}, {2, 1}, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LawStratum> strata;
        for (std::size_t h = 0; h < c.scores.size(); ++h) {
            strata.push_back(
                LawStratum{c.scores[h].data(), 1, static_cast<int>(c.scores[h].size()), c.n1[h]});
        }
        std::vector<LawGrid> grids;
        ASSERT_EQ(c.lattice, lattice_grids(strata, &grids));
        if (!c.lattice) continue;
        EXPECT_NEAR(c.step, grids[0].step, 1e-12 * c.step);
        SumLaw law;
        ASSERT_EQ(LawStatus::OK, stratified_law(grids, strata, 1, CountControl(), &law));
        // Every combination's sum, stratum after stratum.
        std::vector<double> sums = {0.0};
        for (std::size_t h = 0; h < c.scores.size(); ++h) {
            std::vector<double> next;
            for (const std::vector<int>& subset :
                 direct_subsets(static_cast<int>(c.scores[h].size()), c.n1[h])) {
                double own = 0.0;
                for (int j : subset) own += c.scores[h][j];
                for (double s : sums) next.push_back(s + own);
            }
            sums = std::move(next);
        }
        EXPECT_EQ(law.total, sums.size());
        std::sort(sums.begin(), sums.end());
        const double half = 0.5 * c.step;
        // The first of each distinct sum (about 300 of them, evenly spread): the combinations
        // from it on are those at least half a step below it.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < sums.size(); ++i) {
            if (i == 0 || sums[i] > sums[i - 1] + half) starts.push_back(i);
        }
        const std::size_t every = std::max<std::size_t>(1, starts.size() / 300);
        for (std::size_t k = 0; k < starts.size(); k += every) {
            const std::size_t i = starts[k];
            const LawProbability p = law_probability(law, sums[i] - half, LawRelation::AT_LEAST);
            ASSERT_TRUE(p.counted);
            ASSERT_EQ(sums.size() - i, p.count) << "sum " << sums[i];
        }
    }

    // One stratum: the plain law, bit for bit.
    const std::vector<double> a = over({7, 1, 4, 4, 9, 0, 2, 6, 3, 5, 8}, 3);
    LawGrid grid;
    ASSERT_TRUE(lattice_grid(a.data(), 1, 11, 4, &grid));
    const SumLaw plain = law_of(grid, 4);
    std::vector<LawGrid> grids;
    const std::vector<LawStratum> one = {LawStratum{a.data(), 1, 11, 4}};
    ASSERT_TRUE(lattice_grids(one, &grids));
    SumLaw law;
    ASSERT_EQ(LawStatus::OK, stratified_law(grids, one, 1, CountControl(), &law));
    EXPECT_EQ(plain.origin, law.origin);
    EXPECT_EQ(plain.step, law.step);
    EXPECT_EQ(plain.first, law.first);
    EXPECT_EQ(plain.residual_low, law.residual_low);
    EXPECT_EQ(plain.residual_high, law.residual_high);
    EXPECT_EQ(plain.weight, law.weight);
    EXPECT_EQ(plain.count, law.count);
}

// The recursion's sweeps of two stages over rows shared among threads (a part's lowest row read
// as it was before a sweep and after its first stage; one stage a sweep where the threads are
// many against the rows): odd and even n, exact counts against the straightforward recursion in
// 128-bit integers, and the same cells on every number of threads for the scaled doubles.
TEST(SumLaw, SweepsOnAnyThreadsGiveTheStraightforwardRecursion) {
    struct Case {
        int n;
        int n1;
        int modulus;
    };
    for (const Case& c : {Case{67, 30, 1009}, Case{66, 33, 997}, Case{401, 151, 101}}) {
        SCOPED_TRACE(c.n);
        std::vector<double> a;
        for (int j = 0; j < c.n; ++j) a.push_back(static_cast<double>((j * 7919) % c.modulus));
        LawGrid grid;
        ASSERT_TRUE(lattice_grid(a.data(), 1, c.n, c.n1, &grid));
        const SumLaw one = law_of(grid, c.n1, 1);
        if (!one.count.empty()) {
            std::int64_t top = 0;
            for (std::int64_t q : grid.q) top += q;
            std::vector<std::vector<Uint128>> counts(c.n1 + 1, std::vector<Uint128>(top + 1, 0));
            counts[0][0] = 1;
            for (int j = 0; j < c.n; ++j) {
                for (int k = std::min(j + 1, c.n1); k >= 1; --k) {
                    for (std::int64_t s = top; s >= grid.q[j]; --s)
                        counts[k][s] += counts[k - 1][s - grid.q[j]];
                }
            }
            for (std::size_t i = 0; i < one.count.size(); ++i) {
                ASSERT_EQ(static_cast<std::uint64_t>(counts[c.n1][one.first + i]), one.count[i]);
            }
        }
        for (int threads : {2, 3, 5, 15}) {
            const SumLaw many = law_of(grid, c.n1, threads);
            EXPECT_EQ(one.count, many.count) << threads;
            EXPECT_EQ(one.weight, many.weight) << threads;
        }
    }
}

// Stages shared among threads (n = 400, up to 10^6 cells a stage) give the counts of one
// thread; the counter grows by law_work's cells; a stop request ends the recursion.
TEST(SumLaw, CountsItsWorkAndStopsWhenAsked) {
    std::vector<double> a;
    for (int j = 0; j < 400; ++j) a.push_back(static_cast<double>((j * 53) % 101));
    LawGrid grid;
    ASSERT_TRUE(lattice_grid(a.data(), 1, 400, 150, &grid));
    const LawWork work = law_work(grid.q, 150);
    const SumLaw one = law_of(grid, 150, 1);
    for (int threads : {1, 4, 7}) {
        std::atomic<std::uint64_t> done{0};
        CountControl control;
        control.done = &done;
        SumLaw law;
        ASSERT_EQ(sum_law(grid, 150, threads, control, &law), LawStatus::OK);
        EXPECT_EQ(law.weight, one.weight);
        EXPECT_EQ(static_cast<double>(done.load()), work.cells);
        std::atomic<bool> stop{true};
        bool stopped = false;
        control.stop = &stop;
        control.stopped = &stopped;
        EXPECT_EQ(sum_law(grid, 150, threads, control, &law), LawStatus::STOPPED);
        EXPECT_TRUE(stopped);
    }
}

}  // namespace

}  // namespace icsaddle

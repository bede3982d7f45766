// Monte Carlo draws: their 99% interval holds the exact value, and a seed fixes every count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "icperm/icperm.h"
#include "reference/permutation_reference.h"

namespace icsaddle {

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();

// Three methods on 14 subjects: integer "GM "-like scores with ties, tenths with repeats, and
// scores that are no binary fractions. The statistic is the sum over `first`.
PermutationProblem small_problem(const std::vector<int>& first) {
    const std::vector<std::vector<double>> columns = {
        {5, -3, 0, 2, -1, -1, 4, -6, 3, 0, -2, 1, -4, 2},
        {0.3, 0.1, -0.2, 0.1, -0.5, 0.3, 0.1, -0.2, 0.4, -0.2, 0.1, -0.5, 0.3, -0.1},
        {1.0 / 3, -0.71, 0.052, 2.385, -1.1, 0.41, -0.29, 0.66, -0.9, 1.7, -2.2, 0.13, -0.47, 0.8},
    };
    PermutationProblem problem;
    problem.n = 14;
    problem.n1 = static_cast<int>(first.size());
    problem.methods = 3;
    problem.scores.resize(14 * 3);
    std::vector<double> group(14, 0.0);
    for (int j : first) group[j] = 1.0;
    for (int m = 0; m < 3; ++m) {
        double s = 0.0;
        for (int j = 0; j < 14; ++j) {
            problem.scores[j * 3 + m] = columns[m][j];
            s += columns[m][j] * group[j];
        }
        problem.statistic.push_back(s);
    }
    set_tolerances(&problem);
    return problem;
}

std::vector<double> column_of(const PermutationProblem& problem, int m) {
    std::vector<double> a(static_cast<std::size_t>(problem.n));
    for (int j = 0; j < problem.n; ++j) a[j] = problem.scores[j * problem.methods + m];
    return a;
}

// n1 = 5 draws the first group, n1 = 10 the smaller second group (S' = total - its sum).
TEST(MonteCarlo, IntervalHoldsTheExactValue) {
    const std::vector<std::vector<int>> firsts = {{0, 3, 6, 8, 13},
                                                  {0, 1, 2, 3, 5, 6, 8, 9, 11, 13}};
    const std::uint64_t draws = 40000;
    for (const std::vector<int>& first : firsts) {
        const PermutationProblem problem = small_problem(first);
        MonteCarlo run;
        monte_carlo_start(problem, DEFAULT_SEED, &run);
        monte_carlo_advance(problem, draws, &run);
        std::uint64_t total = 0;
        ASSERT_TRUE(choose_exact(problem.n, problem.n1, &total));
        for (int m = 0; m < problem.methods; ++m) {
            SCOPED_TRACE("n1 = " + std::to_string(problem.n1) + ", method " + std::to_string(m));
            const TailCounts exact = direct_tail_counts(column_of(problem, m), problem.n1,
                                                        problem.statistic[m], problem.tolerance[m]);
            MethodPermutation exact_method;
            exact_method.tail = tail_of(problem.statistic[m]);
            set_p_values(exact, total, &exact_method);
            MethodPermutation method;
            method.tail = exact_method.tail;
            method.kind = PValueKind::MONTE_CARLO;
            set_p_values(run.counts[m], draws, &method);
            EXPECT_EQ(method.draws, draws);
            EXPECT_LE(method.ci_low, exact_method.p_value);
            EXPECT_GE(method.ci_high, exact_method.p_value);
            EXPECT_EQ(run.counts[m].less + run.counts[m].tied + run.counts[m].greater, draws);
        }
    }
}

// icperm's Monte Carlo values count the observed assignment as one more draw: no draw beyond or
// tied gives p = 1 / (B + 1), mid-p = 0.5 / (B + 1) and the 99% Wilson interval of 1 out of
// B + 1, never 0; some give (b + 1) / (B + 1) and (b' + (t + 1) / 2) / (B + 1). Exact counts
// stay b / B.
TEST(MonteCarlo, PValueIsNeverZero) {
    struct Case {
        TailCounts counts;  // of B = less + tied + greater draws, upper tail
        double p;
        double mid_p;
    };
    const Case cases[] = {
        {{1000, 0, 0}, 1.0 / 1001.0, 0.5 / 1001.0},
        {{990, 4, 6}, 11.0 / 1001.0, (6.0 + 2.5) / 1001.0},
        {{0, 0, 1000}, 1.0, (1000.0 + 0.5) / 1001.0},
    };
    for (const Case& c : cases) {
        MethodPermutation method;
        method.tail = Tail::UPPER;
        method.kind = PValueKind::MONTE_CARLO;
        set_p_values(c.counts, 1000, &method);
        EXPECT_DOUBLE_EQ(method.p_value, c.p);
        EXPECT_DOUBLE_EQ(method.mid_p, c.mid_p);
        double low = 0.0, high = 0.0;
        wilson_interval(c.counts.greater + c.counts.tied + 1, 1001, &low, &high);
        EXPECT_EQ(method.ci_low, low);
        EXPECT_EQ(method.ci_high, high);
        EXPECT_GT(method.ci_low, 0.0);
        MethodPermutation exact;
        exact.tail = Tail::UPPER;
        exact.kind = PValueKind::EXACT;
        set_p_values(c.counts, 1000, &exact);
        EXPECT_DOUBLE_EQ(exact.p_value,
                         static_cast<double>(c.counts.greater + c.counts.tied) / 1000.0);
    }
}

// The same seed gives the same counts whatever the chunks the draws are made in; the runner
// draws in chunks between progress reports.
TEST(MonteCarlo, SeedFixesTheCounts) {
    const PermutationProblem problem = small_problem({1, 4, 7, 9, 12, 13});
    MonteCarlo whole;
    monte_carlo_start(problem, 977, &whole);
    monte_carlo_advance(problem, 10000, &whole);
    MonteCarlo pieces;
    monte_carlo_start(problem, 977, &pieces);
    for (std::uint64_t chunk : {1u, 4096u, 3u, 5900u}) monte_carlo_advance(problem, chunk, &pieces);
    ASSERT_EQ(pieces.drawn, 10000u);
    for (int m = 0; m < problem.methods; ++m) {
        EXPECT_EQ(whole.counts[m].less, pieces.counts[m].less);
        EXPECT_EQ(whole.counts[m].tied, pieces.counts[m].tied);
        EXPECT_EQ(whole.counts[m].greater, pieces.counts[m].greater);
    }
}

// Every value below the bound comes up about equally often (chi-square over 7 cells of 70000
// draws: 99.9% quantile of chi-square with 6 degrees of freedom is 22.46).
TEST(MonteCarlo, UniformBelowIsUniform) {
    Xoshiro256 rng;
    xoshiro_seed(DEFAULT_SEED, &rng);
    std::vector<double> cells(7, 0.0);
    for (int d = 0; d < 70000; ++d) cells[uniform_below(7, &rng)] += 1.0;
    double chi2 = 0.0;
    for (double c : cells) chi2 += (c - 10000.0) * (c - 10000.0) / 10000.0;
    EXPECT_LT(chi2, 22.46);
    for (int d = 0; d < 100; ++d) EXPECT_EQ(uniform_below(1, &rng), 0u);
}

// Wilson score interval, by hand with z = 2.5758293035489004:
// x = 50, b = 100: p = 0.5, z^2 = 6.634896601021214, center = (0.5 + 0.0331744830051)/1.0663489660
// = 0.5 exactly in exact arithmetic; half = z sqrt(0.0025 + 0.000165872415)/1.066348966 =
// 2.5758293 * 0.0516321 / 1.0663490 = 0.1247204.
TEST(MonteCarlo, WilsonInterval) {
    constexpr double HAND_ROUNDING = 1e-7;  // the hand value is rounded to seven decimals
    double low = 0.0;
    double high = 0.0;
    wilson_interval(50, 100, &low, &high);
    EXPECT_NEAR(low, 0.5 - 0.1247204, HAND_ROUNDING);
    EXPECT_NEAR(high, 0.5 + 0.1247204, HAND_ROUNDING);
    EXPECT_NEAR(0.5 * (low + high), 0.5, 4 * EPS);
    // No success: [0, z^2 / (b + z^2)]; every trial a success: [b / (b + z^2), 1].
    const double z2 = CONFIDENCE_Z_99 * CONFIDENCE_Z_99;
    wilson_interval(0, 1000, &low, &high);
    EXPECT_EQ(low, 0.0);
    EXPECT_NEAR(high, z2 / (1000 + z2), 8 * EPS);
    wilson_interval(1000, 1000, &low, &high);
    EXPECT_NEAR(low, 1000 / (1000 + z2), 8 * EPS);
    EXPECT_EQ(high, 1.0);
}

}  // namespace

}  // namespace icsaddle

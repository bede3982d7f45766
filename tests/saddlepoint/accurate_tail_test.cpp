// The tails without cancellation: Skovgaard's formula in double precision against the same
// formula evaluated plainly in binary128 (tests/reference/high_precision_tail.h), from the
// centre to far below the smallest double; the symmetry of a balanced sample, whose permutation
// law is symmetric about its mean whatever the scores (the complement of an assignment is one
// too); the normal tail against binary128; and the failures that must come back as failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "reference/high_precision_tail.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

namespace {

// The accuracy asked of a tail: relative, while the value is at least SMALLEST_DIRECT_TAIL;
// below it, of the base-10 logarithm relative to its size (a double logarithm of -3000 carries
// about 3000 * ln 10 * DBL_EPSILON / ln 10 of rounding).
constexpr double TAIL_RELATIVE = 1e-12;
constexpr double SMALLEST_DIRECT_TAIL = 1e-300;
constexpr double LOG_RELATIVE = 1e-14;

enum class ScoreKind { WILCOXON, SAVAGE, LATTICE, TWO_VALUES };

const char* kind_name(ScoreKind kind) {
    switch (kind) {
        case ScoreKind::WILCOXON:
            return "Wilcoxon";
        case ScoreKind::SAVAGE:
            return "Savage";
        case ScoreKind::LATTICE:
            return "lattice";
        case ScoreKind::TWO_VALUES:
            return "two values";
    }
    return "";
}

// Score sets of the shapes the methods give: centred ranks, the skewed log-rank (Savage)
// scores, integers with many ties (as "GM "), and a current-status-like set of two values.
std::vector<double> scores_of(ScoreKind kind, int n) {
    std::vector<double> a(static_cast<std::size_t>(n));
    double harmonic = 0.0;
    for (int i = 0; i < n; ++i) {
        harmonic += 1.0 / (n - i);
        switch (kind) {
            case ScoreKind::WILCOXON:
                a[i] = (i + 1.0 - 0.5 * (n + 1)) / n;
                break;
            case ScoreKind::SAVAGE:
                // 1 - sum_{k = 1}^{i + 1} 1/(n + 1 - k) for the rank i + 1: one minus the
                // expected exponential order statistics, which sum to 0.
                a[i] = 1.0 - harmonic;
                break;
            case ScoreKind::LATTICE:
                a[i] = (i * 7919 % 13) - 6.0;
                break;
            case ScoreKind::TWO_VALUES:
                a[i] = i % 3 == 0 ? 0.6180339887 : -0.3819660113;
                break;
        }
    }
    return a;
}

double sum_of(const std::vector<double>& a) {
    long double s = 0.0L;
    for (double v : a) s += v;
    return static_cast<double>(s);
}

// The support's ends: the sums of the n1 smallest and the n1 largest scores.
void support_of(std::vector<double> a, int n1, double* low, double* high) {
    std::sort(a.begin(), a.end());
    long double lo = 0.0L, hi = 0.0L;
    for (int i = 0; i < n1; ++i) {
        lo += a[i];
        hi += a[a.size() - 1 - i];
    }
    *low = static_cast<double>(lo);
    *high = static_cast<double>(hi);
}

::testing::AssertionResult close_tail(const TailProbability& got, long double expected_p,
                                      long double expected_log10, double rounding = 0.0) {
    if (expected_p >= SMALLEST_DIRECT_TAIL) {
        const double relative = std::fabs(static_cast<double>(got.p / expected_p - 1.0L));
        if (relative <= std::max(TAIL_RELATIVE, rounding / static_cast<double>(expected_p))) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "p " << got.p << " against " << static_cast<double>(expected_p)
               << ": relative error " << relative;
    }
    const double difference = std::fabs(static_cast<double>(got.log10_p - expected_log10));
    if (difference <= LOG_RELATIVE * std::fabs(static_cast<double>(expected_log10))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "log10 p " << got.log10_p << " against " << static_cast<double>(expected_log10)
           << ": " << difference;
}

// The accuracy the formula itself allows at w: rounding w and u (each to a few units in the last
// place) moves phi(w) (1/|u| - 1/|w|) by about 4 DBL_EPSILON phi(w) / |w|, which near the null
// mean (w -> 0) exceeds TAIL_RELATIVE of the value; in the tails it is far below it.
double formula_rounding(long double w) {
    const double abs_w = std::fabs(static_cast<double>(w));
    return 4.0 * DBL_EPSILON * std::exp(-0.5 * abs_w * abs_w) / std::sqrt(2.0 * M_PI) / abs_w;
}

// Over score shapes, sizes from 12 to 10^5, group shares, and statistics from near the mean to
// the end of the support, both sides: the tail beyond x to TAIL_RELATIVE of the binary128
// value (or its logarithm to LOG_RELATIVE below 1e-300; near the mean to the formula's own
// rounding), and the two tails adding to 1.
TEST(AccurateTail, AgreesWithHighPrecisionFromTheCentreToTheFarTails) {
    struct Case {
        ScoreKind kind;
        int n;
        int n1;
    };
    const Case cases[] = {
        {ScoreKind::WILCOXON, 12, 5},     {ScoreKind::SAVAGE, 18, 9},
        {ScoreKind::LATTICE, 30, 11},     {ScoreKind::TWO_VALUES, 40, 20},
        {ScoreKind::WILCOXON, 400, 100},  {ScoreKind::SAVAGE, 1000, 700},
        {ScoreKind::LATTICE, 3000, 1500}, {ScoreKind::WILCOXON, 100000, 50000},
        {ScoreKind::SAVAGE, 40000, 8000}, {ScoreKind::TWO_VALUES, 20000, 9000},
    };
    // Fractions of the way from the mean to the support's end; fewer for the largest samples,
    // whose binary128 reference takes a fraction of a second a point.
    const std::vector<double> all_reach = {1e-4, 0.003, 0.02, 0.1, 0.25, 0.45, 0.7, 0.9};
    const std::vector<double> few_reach = {0.05, 0.9};
    int far_below_doubles = 0;
    int compared = 0;
    for (const Case& c : cases) {
        const std::vector<double> a = scores_of(c.kind, c.n);
        const ScoreSet set = score_set_of(c.n, c.n1, a.data());
        const double mean = static_cast<double>(c.n1) / c.n * sum_of(a);
        double low = 0.0, high = 0.0;
        support_of(a, c.n1, &low, &high);
        for (double fraction : c.n >= 10000 ? few_reach : all_reach) {
            for (int side : {+1, -1}) {
                const double x = mean + fraction * (side > 0 ? high - mean : low - mean);
                SCOPED_TRACE(std::string(kind_name(c.kind)) + " n " + std::to_string(c.n) + " n1 " +
                             std::to_string(c.n1) + " reach " + std::to_string(side * fraction));
                const HighPrecisionTail expected = high_precision_tail(a, c.n1, x);
                ASSERT_TRUE(expected.solved);
                const SkovgaardTails got = skovgaard_tails(set, x, 0.0, 0.0);
                if (got.status == TailStatus::CENTRAL) continue;
                ASSERT_EQ(got.status, TailStatus::FORMULA);
                if (!(expected.p > 0.0L && expected.p <= 1.0L)) continue;
                ASSERT_EQ(expected.upper, side > 0);
                const TailProbability& beyond = side > 0 ? got.upper : got.lower;
                const TailProbability& rest = side > 0 ? got.lower : got.upper;
                EXPECT_TRUE(
                    close_tail(beyond, expected.p, expected.log10_p, formula_rounding(expected.w)));
                EXPECT_EQ(1.0, beyond.p + rest.p);
                far_below_doubles += expected.p < 1e-308L;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_GE(far_below_doubles, 5);
}

// n1 = n / 2: the complement of an assignment is an assignment, so S' - E and E - S' have one
// law, and so do the formula's tails at x and at its mirror image 2E - x (the root (s, t) maps
// to (-s - t sum b / n ..., -t) in the Bernoulli model). Two-sided = 2 x one-sided to the
// accuracy of each, also where the tail is far below the smallest double.
TEST(AccurateTail, BalancedSampleIsSymmetric) {
    const int n = 100000;
    for (ScoreKind kind : {ScoreKind::WILCOXON, ScoreKind::SAVAGE}) {
        const std::vector<double> a = scores_of(kind, n);
        const ScoreSet set = score_set_of(n, n / 2, a.data());
        const double mean = 0.5 * sum_of(a);
        const double sd = std::sqrt(set.moments.kappa2);
        for (double z : {1.5, 5.0, 9.9, 20.0, 37.0, 60.0, 120.0}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + " z " + std::to_string(z));
            const SkovgaardTails at = skovgaard_tails(set, mean + z * sd, 0, 0);
            const SkovgaardTails mirror = skovgaard_tails(set, mean - z * sd, 0, 0);
            ASSERT_EQ(at.status, TailStatus::FORMULA);
            ASSERT_EQ(mirror.status, TailStatus::FORMULA);
            if (at.upper.p >= SMALLEST_DIRECT_TAIL) {
                EXPECT_NEAR(at.upper.p / mirror.lower.p, 1.0, TAIL_RELATIVE);
            }
            EXPECT_NEAR(at.upper.log10_p, mirror.lower.log10_p,
                        std::max(4e-13, LOG_RELATIVE * std::fabs(at.upper.log10_p)));
        }
    }
}

// The formula in double against the classic TAIL_PROCEDURE, whose CGF is rounded to float:
// the same value to that rounding (a few times 1e-7 of it) where the classic complement form
// still has digits, and the classic one-sided value lost where Q(w) < 1e-16.
TEST(AccurateTail, AgreesWithTheClassicFormToItsFloatRounding) {
    const std::vector<double> a = scores_of(ScoreKind::WILCOXON, 60);
    const int n1 = 25;
    const ScoreSet set = score_set_of(60, n1, a.data());
    const double mean = static_cast<double>(n1) / 60 * sum_of(a);
    for (double offset : {0.4, 1.1, 2.3, -0.8, -2.9}) {
        MethodState state;
        state.scores = a;
        state.statistic = mean + offset;
        double variance = 0.0;
        for (double v : a) variance += v * v;
        state.variance = n1 * (60.0 - n1) / (60.0 * 59.0) * variance;
        state.scaled_statistic = state.statistic / std::sqrt(state.variance);
        const RunConstants constants = run_constants(60, n1);
        ASSERT_EQ(TAIL_PROCEDURE(constants, &state), TailOutcome::SADDLEPOINT);
        const SkovgaardTails got = skovgaard_tails(set, state.statistic, 0, 0);
        const double same_tail = state.statistic > 0.0 ? got.upper.p : got.lower.p;
        EXPECT_NEAR(same_tail / state.skovgaard_p, 1.0, 1e-6) << offset;
    }
}

TEST(AccurateTail, NormalTailAgainstBinary128) {
    for (double x :
         {-40.0, -8.0, -1.0, 0.0, 0.5, 3.0, 4.999, 5.0, 9.0, 20.0, 37.0, 38.5, 60.0, 300.0}) {
        const TailProbability q = normal_upper_tail(x);
        const long double expected = high_precision_log10_upper_normal(x);
        if (expected > -300.0L) {
            EXPECT_NEAR(q.p / std::pow(10.0L, expected), 1.0, TAIL_RELATIVE) << x;
        }
        EXPECT_NEAR(q.log10_p, static_cast<double>(expected),
                    std::max(1e-15, LOG_RELATIVE * std::fabs(static_cast<double>(expected))))
            << x;
    }
    EXPECT_TRUE(std::isnan(normal_upper_tail(std::nan("")).p));
}

// The approximation's failures come back as failures, never as a value outside [0, 1]: a
// statistic just inside the end of a support (u far below w), at or beyond the end (no root),
// and a sample whose scores are all equal (no spread).
TEST(AccurateTail, FailuresAreReported) {
    const std::vector<double> a = {2.0, -0.5, -0.5, -0.5, -0.5};
    const ScoreSet set = score_set_of(5, 1, a.data());
    for (double x : {2.0, 2.5, 1.9999999}) {
        const SkovgaardTails tails = skovgaard_tails(set, x, 0.0, 0.0);
        if (tails.status == TailStatus::FAILED) {
            EXPECT_TRUE(std::isnan(tails.upper.p));
            EXPECT_TRUE(std::isnan(tails.lower.p));
        } else {
            EXPECT_GE(tails.upper.p, 0.0) << x;
            EXPECT_LE(tails.upper.p, 1.0) << x;
        }
    }
    EXPECT_EQ(skovgaard_tails(set, 2.5, 0.0, 0.0).status, TailStatus::FAILED);
    const std::vector<double> equal(6, 0.25);
    const ScoreSet flat = score_set_of(6, 3, equal.data());
    EXPECT_EQ(skovgaard_tails(flat, 0.75, 0.0, 0.0).status, TailStatus::FAILED);
    TailProbability tail;
    EXPECT_FALSE(lugannani_rice_tail(2.0, 2.0, -1.0, &tail));   // w and u of opposite signs
    EXPECT_FALSE(lugannani_rice_tail(0.02, 0.2, 1e-9, &tail));  // the value would pass 1
    EXPECT_TRUE(std::isnan(tail.p));
}

}  // namespace

}  // namespace icsaddle

namespace icsaddle {

namespace {

// The lattice of the differences of the scores, by hand: the span is the greatest common
// divisor of the differences from the smallest value, found to the tolerance, and none for
// incommensurable values or a single value.
TEST(LatticeSpan, GreatestCommonDivisorOfTheDifferences) {
    struct Case {
        std::vector<double> scores;
        double span;
    };
    const Case cases[] = {
        {{0, 2, 4, 6, 2, 0}, 2.0},
        {{0.5, 1.25, 2.0, 2.0, 0.5}, 0.75},
        {{3, 3, 3, 7, 7}, 4.0},
        {{-5, -2, 1, 7, 10}, 3.0},
        {{0.1, 0.4, 0.7 + 1e-12, 1.0 - 1e-12}, 0.3},  // rounding within the tolerance
        {{0, 1, std::sqrt(2.0), 3}, 0.0},             // no common divisor
        {{2.5, 2.5, 2.5, 2.5}, 0.0},                  // one value
    };
    for (const Case& c : cases) {
        const ScoreSet set = score_set_of(static_cast<int>(c.scores.size()), 2, c.scores.data());
        EXPECT_NEAR(lattice_span(set, 1e-9), c.span, 1e-9) << c.scores[1];
    }
}

// Scores of two values make the statistic hypergeometric: m of the n subjects score 1, and S'
// is the number of them among the n1 of the first group. Its mid-p tails, from binomial
// coefficients, against the lattice form (the continuity-corrected tails at the half points)
// and the continuous one: the lattice form is within a few per cent where the continuous one
// errs by up to a half.
TEST(LatticeTails, MidPOfTheHypergeometricLaw) {
    struct Case {
        int n, m, n1;
    };
    const Case cases[] = {{30, 12, 10}, {16, 5, 6}, {40, 3, 20}, {20, 10, 10}};
    auto choose = [](int n, int k) {
        if (k < 0 || k > n) return 0.0;
        return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0));
    };
    double worst_continuous = 0.0;
    for (const Case& c : cases) {
        std::vector<double> a(static_cast<std::size_t>(c.n), 0.0);
        for (int i = 0; i < c.m; ++i) a[i] = 1.0;
        const ScoreSet set = score_set_of(c.n, c.n1, a.data());
        const double span = lattice_span(set, 1e-9);
        ASSERT_EQ(span, 1.0);
        const double total = choose(c.n, c.n1);
        const int low = std::max(0, c.n1 - (c.n - c.m));
        const int high = std::min(c.m, c.n1);
        for (int x = low + 1; x < high; ++x) {
            SCOPED_TRACE("n " + std::to_string(c.n) + " m " + std::to_string(c.m) + " x " +
                         std::to_string(x));
            double above = 0.0;
            for (int k = x + 1; k <= high; ++k)
                above += choose(c.m, k) * choose(c.n - c.m, c.n1 - k);
            const double at = choose(c.m, x) * choose(c.n - c.m, c.n1 - x);
            const double upper = (above + 0.5 * at) / total;
            const SkovgaardTails lattice = skovgaard_lattice_tails(set, x, x, span, 1e-9);
            ASSERT_EQ(lattice.status, TailStatus::FORMULA);
            EXPECT_NEAR(lattice.upper.p / upper, 1.0, 0.035);
            EXPECT_NEAR(lattice.lower.p / (1.0 - upper), 1.0, 0.035);
            EXPECT_NEAR(lattice.upper.p + lattice.lower.p, 1.0, 4e-16);
            EXPECT_NEAR(lattice.upper.log10_p, std::log10(lattice.upper.p), 1e-14);
            EXPECT_NEAR(lattice.lower.log10_p, std::log10(lattice.lower.p), 1e-14);
            const SkovgaardTails continuous = skovgaard_tails(set, x, 0.0, 0.0);
            const double error = std::fabs(continuous.upper.p / upper - 1.0);
            worst_continuous = std::max(worst_continuous, error);
            EXPECT_LE(std::fabs(lattice.upper.p / upper - 1.0), std::max(0.005, error));
        }
    }
    EXPECT_GT(worst_continuous, 0.4);
}

}  // namespace

}  // namespace icsaddle

namespace icsaddle {
namespace {

// Skovgaard's tails of a large score set on several threads: the values' terms are formed on
// the threads and summed in order on the calling one, so every result is the one thread's to the
// bit: distinct Savage scores (no counts), and scores with ties (counts), at a statistic in the
// far tail (several Newton steps, halved ones among them) and one nearer the mean.
TEST(AccurateTail, SameBitsOnAnyNumberOfThreads) {
    const int n = 150000;
    std::vector<double> with_ties = scores_of(ScoreKind::SAVAGE, n);
    for (int i = 0; i < n; i += 3) with_ties[i] = with_ties[i / 2];
    for (const std::vector<double>& scores : {scores_of(ScoreKind::SAVAGE, n), with_ties}) {
        const int n1 = n / 3;
        double low = 0.0;
        double high = 0.0;
        support_of(scores, n1, &low, &high);
        const ScoreSet one = score_set_of(n, n1, scores.data());
        const double mean = one.moments.null_mean;
        const double sd = std::sqrt(one.moments.kappa2);
        for (double x : {mean + 30.0 * sd, mean - 2.5 * sd}) {
            SCOPED_TRACE(x);
            ASSERT_LT(low, x);
            ASSERT_LT(x, high);
            const SkovgaardTails expected = skovgaard_tails(one, x, 0.0, 0.0);
            ASSERT_EQ(expected.status, TailStatus::FORMULA);
            for (int threads : {2, 3, 8}) {
                ScoreSet set = one;
                set.threads = threads;
                const SkovgaardTails got = skovgaard_tails(set, x, 0.0, 0.0);
                EXPECT_EQ(got.status, expected.status) << threads;
                EXPECT_EQ(got.iterations, expected.iterations) << threads;
                for (const auto& [a, b] : {std::pair{got.s, expected.s},
                                           {got.t, expected.t},
                                           {got.w, expected.w},
                                           {got.u, expected.u},
                                           {got.upper.p, expected.upper.p},
                                           {got.upper.log10_p, expected.upper.log10_p},
                                           {got.lower.p, expected.lower.p}}) {
                    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << threads << ": " << a << " " << b;
                }
            }
        }
    }
}

}  // namespace
}  // namespace icsaddle

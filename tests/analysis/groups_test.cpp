// Tests of k groups as a whole: the chi-square tail against tabled quantiles and the normal tail,
// Holm's adjustment by hand, the k-sample statistic as the quadratic form of the first k - 1
// centred sums, the k-sample and trend permutation p-values against every assignment, the trend
// saddlepoint against the exact mid-p, an end of the trend's support, the pairwise tests as the
// plain tests of the pairs' rows, and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/designs.h"
#include "analysis/tails.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Groups, ChiSquareTailAgainstTabledQuantiles) {
    // The 0.95 quantiles of the chi-square distribution with 1 to 6 degrees of freedom
    // (Abramowitz and Stegun 1964, table 26.8, to 15 digits), and one tail far out where the
    // closed forms meet the normal tail (df 1: 2 Q(sqrt x)) and exp(-x / 2) (df 2).
    const double quantile[] = {3.841458820694124, 5.991464547107979, 7.814727903251178,
                               9.487729036781154, 11.07049769351635, 12.59158724374398};
    for (int df = 1; df <= 6; ++df) {
        double log10_p = 0.0;
        EXPECT_NEAR(0.05, chi_square_upper(quantile[df - 1], df, &log10_p), 1e-13) << df;
        EXPECT_NEAR(std::log10(0.05), log10_p, 1e-12) << df;
    }
    double log10_p = 0.0;
    chi_square_upper(2000.0, 2, &log10_p);
    EXPECT_NEAR(-1000.0 / std::log(10.0), log10_p, 1e-11);
    const double p1 = chi_square_upper(1e4, 1, &log10_p);
    EXPECT_EQ(0.0, p1);
    EXPECT_NEAR(std::log10(2.0) + log10_upper_normal(100.0), log10_p, 1e-11);
    EXPECT_EQ(1.0, chi_square_upper(0.0, 3, &log10_p));
}

TEST(Groups, HolmAdjustmentByHand) {
    // Sorted 0.005, 0.01, 0.03, 0.04 times 4, 3, 2, 1: 0.02, 0.03, 0.06, 0.04 -> running
    // maximum 0.02, 0.03, 0.06, 0.06; a NaN stays out of the count.
    const std::vector<double> adjusted = holm_adjusted({0.01, 0.04, 0.03, 0.005});
    const std::vector<double> expected = {0.03, 0.06, 0.06, 0.02};
    for (std::size_t j = 0; j < expected.size(); ++j) {
        EXPECT_NEAR(expected[j], adjusted[j], 1e-15) << j;
    }
    const std::vector<double> with_nan = holm_adjusted({0.2, std::nan(""), 0.6});
    EXPECT_NEAR(0.4, with_nan[0], 1e-15);
    EXPECT_TRUE(std::isnan(with_nan[1]));
    EXPECT_NEAR(0.6, with_nan[2], 1e-15);
}

// Three groups of 3, 4 and 3 subjects in visit months, every kind of interval, unsorted.
struct ThreeGroups {
    Sample sample;
    std::vector<int> group;
};

ThreeGroups three_groups() {
    ThreeGroups t;
    t.sample.left = {0, 2, 3, 1, 4, 6, 0, 5, 7, 2};
    t.sample.right = {3, 5, 3, 4, INF, 9, 6, 8, INF, 7};
    t.group = {0, 1, 0, 1, 2, 2, 0, 1, 2, 1};
    return t;
}

// Every assignment of the groups' sizes to the subjects, as group vectors.
void assignments(std::vector<int>* left, std::vector<int>* current, std::size_t n,
                 std::vector<std::vector<int>>* out) {
    if (current->size() == n) {
        out->push_back(*current);
        return;
    }
    for (std::size_t g = 0; g < left->size(); ++g) {
        if ((*left)[g] == 0) continue;
        --(*left)[g];
        current->push_back(static_cast<int>(g));
        assignments(left, current, n, out);
        current->pop_back();
        ++(*left)[g];
    }
}

// The k-sample statistic as U_(1..k-1)' V11^-1 U_(1..k-1), V11 the covariance of the first
// k - 1 centred sums (s^2 (diag(n_g) - n_g n_h / n)), by elimination: a form of U' V^- U that
// does not use sum_g U_g^2 / n_g.
double quadratic_form(const std::vector<double>& a, const std::vector<int>& group, int k) {
    const std::size_t n = a.size();
    double mean = 0;
    for (double x : a) mean += x;
    mean /= n;
    double s2 = 0;
    for (double x : a) s2 += (x - mean) * (x - mean);
    s2 /= (n - 1.0);
    std::vector<double> size(k, 0), U(k, 0);
    for (std::size_t i = 0; i < n; ++i) {
        size[group[i]] += 1;
        U[group[i]] += a[i] - mean;
    }
    const int m = k - 1;
    std::vector<double> V(m * m), x(U.begin(), U.begin() + m);
    for (int g = 0; g < m; ++g) {
        for (int h = 0; h < m; ++h)
            V[g * m + h] = s2 * ((g == h ? size[g] : 0) - size[g] * size[h] / n);
    }
    // Gaussian elimination on V y = x; the form is x' y.
    std::vector<double> y = x;
    for (int c = 0; c < m; ++c) {
        for (int r = c + 1; r < m; ++r) {
            const double f = V[r * m + c] / V[c * m + c];
            for (int j = c; j < m; ++j) V[r * m + j] -= f * V[c * m + j];
            y[r] -= f * y[c];
        }
    }
    for (int r = m - 1; r >= 0; --r) {
        for (int j = r + 1; j < m; ++j) y[r] -= V[r * m + j] * y[j];
        y[r] /= V[r * m + r];
    }
    double form = 0;
    for (int g = 0; g < m; ++g) form += x[g] * y[g];
    return form;
}

double trend_of(const std::vector<double>& a, const std::vector<int>& group,
                const std::vector<double>& c) {
    double mean = 0;
    for (double x : a) mean += x;
    mean /= a.size();
    double T = 0;
    for (std::size_t i = 0; i < a.size(); ++i) T += c[group[i]] * (a[i] - mean);
    return T;
}

TEST(Groups, KSampleAndTrendAgainstEveryAssignment) {
    const ThreeGroups t = three_groups();
    AnalysisOptions options;
    options.design.group = t.group;
    options.design.trend_scores = {1.0, 2.5, 4.0};
    options.permutation = PermutationMode::EXACT;
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(t.sample, options, &result)) << result.message;
    EXPECT_EQ(3, result.groups);
    EXPECT_EQ((std::vector<int>{3, 4, 3}), result.group_sizes);
    std::vector<int> left = {3, 4, 3};
    std::vector<int> current;
    std::vector<std::vector<int>> all;
    assignments(&left, &current, 10, &all);
    ASSERT_EQ(4200u, all.size());  // 10! / (3! 4! 3!)
    for (const MethodRecord& record : result.methods) {
        SCOPED_TRACE(record.state.code);
        const std::vector<double>& a = record.state.scores;
        const double X = quadratic_form(a, t.group, 3);
        EXPECT_NEAR(X, record.k_sample.statistic, 1e-10 * (1 + X));
        EXPECT_EQ(2, record.k_sample.df);
        const double T = trend_of(a, t.group, options.design.trend_scores);
        EXPECT_NEAR(T, record.trend.statistic, 1e-12 * (1 + std::fabs(T)));
        double at_least = 0, beyond = 0, tied = 0, farther = 0, sum = 0, squares = 0;
        for (const std::vector<int>& g : all) {
            const double x = quadratic_form(a, g, 3);
            at_least += x >= X - 1e-7 * (1 + X);
            const double u = trend_of(a, g, options.design.trend_scores);
            sum += u;
            squares += u * u;
            const double tol = 1e-7 * (1 + std::fabs(T));
            if (std::fabs(u - T) <= tol) {
                tied += 1;
            } else if (T > 0 ? u > T : u < T) {
                beyond += 1;
            }
            farther += std::fabs(u) >= std::fabs(T) - tol;
        }
        EXPECT_NEAR(at_least / 4200, record.k_sample.permutation_p, 1e-12);
        EXPECT_NEAR(0.0, sum / 4200, 1e-12);
        EXPECT_NEAR(squares / 4200, record.trend.variance, 1e-10 * record.trend.variance);
        EXPECT_NEAR((beyond + tied) / 4200, record.trend.permutation_p_one_sided, 1e-12);
        EXPECT_NEAR(farther / 4200, record.trend.permutation_p_two_sided, 1e-12);
        const double mid = (beyond + 0.5 * tied) / 4200;
        EXPECT_NEAR(mid, record.trend.permutation_mid_p_one_sided, 1e-12);
        if (record.trend.on_bound) {
            // The tie-aware count of the assignments at the end, against the enumeration.
            EXPECT_NEAR(mid, record.trend.mid_p_one_sided, 1e-12);
        } else {
            // The saddlepoint against the exact mid-p on this lattice of 4200 assignments.
            EXPECT_NEAR(mid, record.trend.skovgaard_one_sided, 0.25 * mid + 0.002);
            EXPECT_GE(record.trend.skovgaard_two_sided, record.trend.skovgaard_one_sided);
        }
    }
}

TEST(Groups, PairsAreThePlainTestsOfTheirRowsWithHolm) {
    const ThreeGroups t = three_groups();
    AnalysisOptions options;
    options.design.group = t.group;
    options.methods = {METHOD_LR, METHOD_GM};
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(t.sample, options, &result));
    ASSERT_EQ(3u, result.pairs.size());
    const int expected_pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (std::size_t j = 0; j < 3; ++j) {
        const PairResult& pair = result.pairs[j];
        EXPECT_EQ(expected_pairs[j][0], pair.first);
        EXPECT_EQ(expected_pairs[j][1], pair.second);
        Sample rows;
        for (std::size_t i = 0; i < t.group.size(); ++i) {
            if (t.group[i] != pair.first && t.group[i] != pair.second) continue;
            rows.left.push_back(t.sample.left[i]);
            rows.right.push_back(t.sample.right[i]);
            rows.first.push_back(t.group[i] == pair.first ? 1 : 0);
        }
        AnalysisOptions plain;
        plain.methods = options.methods;
        AnalysisResult alone;
        ASSERT_EQ(AnalysisStatus::OK, analyse(rows, plain, &alone));
        for (std::size_t m = 0; m < 2; ++m) {
            EXPECT_EQ(alone.methods[m].state.statistic, pair.methods[m].state.statistic);
            EXPECT_EQ(pair_p_value(alone.methods[m]), pair.p_value[m]);
        }
    }
    for (std::size_t m = 0; m < 2; ++m) {
        std::vector<double> p;
        for (const PairResult& pair : result.pairs) p.push_back(pair.p_value[m]);
        const std::vector<double> adjusted = holm_adjusted(p);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(adjusted[j], result.pairs[j].p_adjusted[m]);
    }
    // Against a control: the pairs that hold it.
    options.design.control = 1;
    AnalysisResult control;
    ASSERT_EQ(AnalysisStatus::OK, analyse(t.sample, options, &control));
    ASSERT_EQ(2u, control.pairs.size());
    EXPECT_EQ(0, control.pairs[0].first);
    EXPECT_EQ(1, control.pairs[0].second);
    EXPECT_EQ(1, control.pairs[1].first);
    EXPECT_EQ(2, control.pairs[1].second);
}

// A pair whose statistic lies within the tie tolerance of an end of its support (the SGL sum of
// groups 1 and 2 here, -0.36666666666666670 against the bound -0.36666666666666675) takes the
// end's two-sided mid-p, as the plain test of its rows does: 2 of the C(4, 2) = 6 assignments
// reach each end, so 1/6 + 1/6 = 1/3. It was NaN (the Skovgaard column of a bound).
TEST(Groups, APairWithinTheTieToleranceOfAnEnd) {
    Sample sample;
    sample.left = {0, 0, 0, 0.5, 2.5, 3, 2, 0, 0, 0};
    sample.right = {2.5, 5, 0.5, 1, 4, INF, 3.5, 3.5, 2, 0.5};
    AnalysisOptions options;
    options.design.group = {2, 3, 2, 1, 3, 0, 1, 0, 0, 3};
    options.methods = {METHOD_SGL};
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &result)) << result.message;
    ASSERT_EQ(6u, result.pairs.size());
    const PairResult& pair = result.pairs[3];
    ASSERT_EQ(1, pair.first);
    ASSERT_EQ(2, pair.second);
    EXPECT_NEAR(1.0 / 3.0, pair.p_value[0], 1e-15);
    for (const PairResult& p : result.pairs) EXPECT_FALSE(std::isnan(p.p_value[0]));
}

TEST(Groups, TrendOnAnEndOfItsSupport) {
    // The groups' intervals follow each other without overlap, group 0 latest: every score of
    // a later group is below every score of an earlier one, so with scores 1, 2, 3 the trend is
    // on its lower end (the lowest scores with the highest trend score). No ties at the ends:
    // one assignment of 6! / (2! 2! 2!) = 90 reaches it, mid-p 1/180.
    Sample sample;
    sample.left = {9, 10, 5, 6, 1, 2};
    sample.right = {10, 11, 6, 7, 2, 3};
    AnalysisOptions options;
    options.design.group = {0, 0, 1, 1, 2, 2};
    options.design.trend_scores = {1, 2, 3};
    options.methods = {METHOD_GM, METHOD_SGL};
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &result)) << result.message;
    for (const MethodRecord& record : result.methods) {
        SCOPED_TRACE(record.state.code);
        EXPECT_TRUE(record.trend.on_bound);
        EXPECT_GT(record.trend.statistic, 0.0);
        EXPECT_NEAR(1.0 / 180.0, record.trend.mid_p_one_sided, 1e-14);
    }
}

// A trend on an end of its support: the two-sided mid-p is the end's share plus the tail beyond
// the mirror image -T, against every assignment. It was twice the one-sided value: 1 for tied
// scores (where every assignment is as far out, 1/2), and in the second row 3/14 x 2 = 0.429
// where 1/2 is exact (the mirror lies inside the support).
TEST(Groups, TrendTwoSidedOnAnEndAgainstEveryAssignment) {
    struct Case {
        const char* what;
        std::vector<double> left, right;
        std::vector<int> group;
    };
    const std::vector<Case> cases = {
        {"disjoint, the mirror on the other end",
         {9, 10, 5, 6, 1, 2},
         {10, 11, 6, 7, 2, 3},
         {0, 0, 1, 1, 2, 2}},
        {"the mirror inside the support",
         {4.5, 0, 0, 0, 0, 0.5, 0.5},
         {INF, 1.5, 2, 3.5, 4.5, 2.5, 2},
         {2, 0, 0, 1, 2, 1, 2}},
        {"unequal groups", {1, 2, 3, 4, 5, 6}, {2, 3, 4, 5, 6, 7}, {0, 1, 2, 2, 2, 2}},
        {"every score tied", {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {0, 1, 1, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample sample;
        sample.left = c.left;
        sample.right = c.right;
        AnalysisOptions options;
        options.design.group = c.group;
        options.design.trend_scores = {1, 2, 3};
        options.methods = {METHOD_GM, METHOD_SGL};
        AnalysisResult result;
        ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &result)) << result.message;
        std::vector<int> left(3, 0);
        for (int g : c.group) ++left[g];
        std::vector<int> current;
        std::vector<std::vector<int>> all;
        assignments(&left, &current, c.group.size(), &all);
        for (const MethodRecord& record : result.methods) {
            SCOPED_TRACE(record.state.code);
            ASSERT_TRUE(record.trend.on_bound);
            const std::vector<double>& a = record.state.scores;
            const double T = trend_of(a, c.group, options.design.trend_scores);
            double farther = 0, as_far = 0, largest = 0;
            for (const std::vector<int>& g : all) {
                largest = std::max(largest, std::fabs(trend_of(a, g, options.design.trend_scores)));
            }
            for (const std::vector<int>& g : all) {
                const double u = std::fabs(trend_of(a, g, options.design.trend_scores));
                if (std::fabs(u - std::fabs(T)) <= 1e-9 * (1 + largest)) {
                    as_far += 1;
                } else if (u > std::fabs(T)) {
                    farther += 1;
                }
            }
            const double exact = (farther + 0.5 * as_far) / static_cast<double>(all.size());
            EXPECT_NEAR(exact, record.trend.mid_p_two_sided, 1e-12);
        }
    }
}

TEST(Groups, Faults) {
    const ThreeGroups t = three_groups();
    struct Case {
        const char* what;
        Design design;
        const char* message_part;
    };
    Design gap;
    gap.group = t.group;
    for (int& g : gap.group) g = g == 2 ? 3 : g;
    Design scores = Design{};
    scores.group = t.group;
    scores.trend_scores = {1, 2};
    Design same = scores;
    same.trend_scores = {2, 2, 2};
    Design control = Design{};
    control.group = t.group;
    control.control = 3;
    Design strata = Design{};
    strata.group = t.group;
    strata.stratum.assign(t.group.size(), 0);
    const std::vector<Case> cases = {
        {"an empty group", gap, "group 3 has no subjects"},
        {"too few trend scores", scores, "2 trend scores are given for 3 groups"},
        {"equal trend scores", same, "the trend scores are all the same"},
        {"a control beyond the groups", control, "the control group 3 is not one of the groups"},
        {"strata with groups", strata, "strata and a test of groups as a whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisOptions options;
        options.design = c.design;
        AnalysisResult result;
        EXPECT_EQ(AnalysisStatus::INVALID_SAMPLE, analyse(t.sample, options, &result));
        EXPECT_NE(std::string::npos, result.message.find(c.message_part)) << result.message;
    }
}

// Three groups of ten: 30! / (10!)^3, about 5.6e12 assignments, beyond the exact limit of 10^7
// and beyond an hour of enumeration. The limit, which no long run lifts, is the reason given,
// with or without long runs.
TEST(Groups, AnEnumerationBeyondTheExactLimitIsRefusedByThatLimit) {
    Sample sample;
    Design design;
    for (int i = 0; i < 30; ++i) {
        sample.left.push_back(i % 7);
        sample.right.push_back(i % 7 + 1 + i % 3);
        design.group.push_back(i % 3);
    }
    for (bool long_run : {false, true}) {
        SCOPED_TRACE(long_run ? "long runs allowed" : "long runs refused");
        AnalysisOptions options;
        options.design = design;
        options.permutation = PermutationMode::EXACT;
        options.long_run = long_run;
        AnalysisResult result;
        EXPECT_EQ(AnalysisStatus::INVALID_SAMPLE, analyse(sample, options, &result));
        EXPECT_NE(std::string::npos, result.message.find("exceeds the exact limit of 10000000"))
            << result.message;
    }
}

}  // namespace
}  // namespace icsaddle

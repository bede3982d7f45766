// The analysis library: checks, the fit on the original scale, two-sided and logarithmic
// p-values, and permutation p-values against a brute-force enumeration of every assignment.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/tails.h"
#include "reference/sample_generators.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

Sample sample_of(const std::vector<double>& left, const std::vector<double>& right,
                 const std::vector<unsigned char>& first) {
    Sample s;
    s.left = left;
    s.right = right;
    s.first = first;
    return s;
}

// Twelve subjects in visit months with every kind of interval, six per group.
Sample twelve_subjects() {
    return sample_of({0, 2, 3, 1, 4, 6, 0, 5, 7, 2, 8, 9},
                     {3, 5, 3, 4, INF, 9, 6, 8, INF, 7, INF, 12},
                     {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0});
}

TEST(Analysis, FaultsNameTheSubjectAndTheRule) {
    struct Case {
        const char* what;
        Sample sample;
        const char* message_part;
    };
    const std::vector<Case> cases = {
        {"sizes differ", sample_of({1, 2}, {2}, {1, 0}), "differ in number"},
        {"one subject", sample_of({1}, {2}, {1}), "at least 2"},
        {"left above right", sample_of({1, 5}, {2, 4}, {1, 0}), "subject 2: left end 5"},
        {"negative left", sample_of({-1, 1}, {2, 2}, {1, 0}), "subject 1: left end -1"},
        {"NaN right", sample_of({1, 1}, {std::nan(""), 2}, {1, 0}), "subject 1: right end nan"},
        {"zero right", sample_of({0, 1}, {0, 2}, {1, 0}), "subject 1: right end 0"},
        {"group flag 2", sample_of({1, 1}, {2, 2}, {1, 2}), "subject 2: group flag 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisResult result;
        EXPECT_EQ(AnalysisStatus::INVALID_SAMPLE, analyse(c.sample, AnalysisOptions(), &result));
        EXPECT_NE(std::string::npos, result.message.find(c.message_part)) << result.message;
    }
    AnalysisOptions classic;
    classic.classic_limits = true;
    Sample large;
    for (int i = 0; i < MAX_SCORES + 1; ++i) {
        large.left.push_back(1 + i);
        large.right.push_back(2 + i);
        large.first.push_back(i % 2);
    }
    AnalysisResult result;
    EXPECT_EQ(AnalysisStatus::INVALID_SAMPLE, analyse(large, classic, &result));
    EXPECT_EQ(AnalysisStatus::OK, analyse(large, AnalysisOptions(), &result)) << result.message;
    EXPECT_EQ(MAX_SCORES + 1, result.n);
}

// An open lower end may be written 0 or minus infinity: the same sample, the same doubles.
TEST(Analysis, MinusInfinityBelowIsZeroBelow) {
    Sample zero = twelve_subjects();
    Sample minus_infinity = zero;
    for (double& left : minus_infinity.left) {
        if (left == 0.0) left = -INF;
    }
    AnalysisResult a;
    AnalysisResult b;
    ASSERT_EQ(AnalysisStatus::OK, analyse(zero, AnalysisOptions(), &a)) << a.message;
    ASSERT_EQ(AnalysisStatus::OK, analyse(minus_infinity, AnalysisOptions(), &b)) << b.message;
    EXPECT_EQ(a.fit.support_left, b.fit.support_left);
    EXPECT_EQ(a.fit.mass, b.fit.mass);
    ASSERT_EQ(a.methods.size(), b.methods.size());
    for (std::size_t m = 0; m < a.methods.size(); ++m) {
        EXPECT_EQ(a.methods[m].state.statistic, b.methods[m].state.statistic)
            << a.methods[m].state.code;
        EXPECT_EQ(a.methods[m].skovgaard_one_sided, b.methods[m].skovgaard_one_sided);
    }
}

// By hand: [1, 2], [3, 4] and the exact time 5 are disjoint, so each is a support interval of
// its own with mass 1/3, and the log-likelihood is 3 ln(1/3). On the original scale the exact
// time's interval is [5, 5] and an open right end is +inf.
TEST(Analysis, FitOnTheOriginalScale) {
    const Sample sample = sample_of({1, 3, 5, 6}, {2, 4, 5, INF}, {1, 0, 1, 0});
    FitRecord fit;
    std::string message;
    ASSERT_EQ(AnalysisStatus::OK, fit_npmle(sample, -1, Engine::CLASSIC, &fit, &message));
    ASSERT_EQ(4u, fit.mass.size());
    const std::vector<double> left = {1, 3, 5, 6};
    const std::vector<double> right = {2, 4, 5, INF};
    EXPECT_EQ(left, fit.support_left);
    EXPECT_EQ(right, fit.support_right);
    for (double mass : fit.mass) EXPECT_NEAR(0.25, mass, 1e-6);
    EXPECT_NEAR(4.0 * std::log(0.25), fit.log_likelihood, 1e-5);
    EXPECT_TRUE(fit.converged);

    // The first group alone: [1, 2] and the exact time 5.
    ASSERT_EQ(AnalysisStatus::OK, fit_npmle(sample, 1, Engine::CLASSIC, &fit, &message));
    EXPECT_EQ((std::vector<double>{1, 5}), fit.support_left);
    EXPECT_EQ((std::vector<double>{2, 5}), fit.support_right);

    // A sample of one subject (a group of one of a k-group design, passed alone): its interval
    // is the one support interval, mass 1, log-likelihood 0, by either engine.
    for (Engine engine : {Engine::CLASSIC, Engine::FAST}) {
        const Sample one = sample_of({3}, {4}, {1});
        ASSERT_EQ(AnalysisStatus::OK, fit_npmle(one, -1, engine, &fit, &message)) << message;
        EXPECT_EQ((std::vector<double>{3}), fit.support_left);
        EXPECT_EQ((std::vector<double>{4}), fit.support_right);
        ASSERT_EQ(1u, fit.mass.size());
        EXPECT_EQ(1.0, fit.mass[0]);
        EXPECT_EQ(0.0, fit.log_likelihood);
    }
}

// Generated samples of every kind on the original scale (an open lower end 0, an open upper
// end +inf): both engines give the same support intervals, each endpoint one of the subjects'
// own endpoints (an exactly observed time for the left end of its interval), and log-likelihoods
// at the floored masses that agree (the classic engine's a sum over the subjects, the
// large-sample engine's over its distinct runs).
TEST(Analysis, BothEnginesFitOnTheOriginalScaleAlike) {
    for (SampleKind kind : {SampleKind::VISIT_MONTHS, SampleKind::INSPECTION_TIMES,
                            SampleKind::CURRENT_STATUS, SampleKind::EXACT_TIMES}) {
        SCOPED_TRACE(sample_kind_name(kind));
        const IntervalSample generated = generate_sample(kind, 600, 300, 41);
        Sample sample;
        std::vector<double> lefts, rights;
        for (int i = 0; i < generated.n; ++i) {
            sample.left.push_back(generated.left[i]);
            sample.right.push_back(generated.right[i] == OPEN_RIGHT ? INF : generated.right[i]);
            sample.first.push_back(generated.group[i] == FIRST_GROUP ? 1 : 0);
            lefts.push_back(sample.left[i]);
            rights.push_back(sample.right[i]);
        }
        FitRecord classic, fast;
        std::string message;
        ASSERT_EQ(AnalysisStatus::OK, fit_npmle(sample, -1, Engine::CLASSIC, &classic, &message));
        ASSERT_EQ(AnalysisStatus::OK, fit_npmle(sample, -1, Engine::FAST, &fast, &message));
        EXPECT_EQ(classic.support_left, fast.support_left);
        EXPECT_EQ(classic.support_right, fast.support_right);
        for (double v : fast.support_left) {
            const bool some_left = std::find(lefts.begin(), lefts.end(), v) != lefts.end();
            const bool some_exact = std::find(rights.begin(), rights.end(), v) != rights.end();
            EXPECT_TRUE(some_left || some_exact) << v;
        }
        for (double v : fast.support_right) {
            EXPECT_NE(std::find(rights.begin(), rights.end(), v), rights.end()) << v;
        }
        EXPECT_NEAR(classic.log_likelihood, fast.log_likelihood,
                    1e-9 * std::fabs(classic.log_likelihood));
    }
}

// In this mode 1000 is an ordinary time: a subject seen at 1000 is not right-censored.
TEST(Analysis, ThousandIsAnOrdinaryTime) {
    Sample closed = twelve_subjects();
    closed.left.push_back(1200.0);
    closed.right.push_back(INF);
    closed.first.push_back(0);
    Sample open = closed;
    closed.right[4] = 1000.0;
    open.right[4] = INF;
    AnalysisResult a;
    AnalysisResult b;
    ASSERT_EQ(AnalysisStatus::OK, analyse(closed, AnalysisOptions(), &a));
    ASSERT_EQ(AnalysisStatus::OK, analyse(open, AnalysisOptions(), &b));
    // Seen by 1000, subject 5 cannot have its event in [1200, inf), which then holds the mass
    // of the two subjects right-censored at 7 and 8 and of the last one alone.
    EXPECT_EQ(1200.0, a.fit.support_left.back());
    EXPECT_EQ(INF, a.fit.support_right.back());
    EXPECT_LT(a.fit.mass.back(), b.fit.mass.back());
    EXPECT_NE(a.methods[3].state.statistic, b.methods[3].state.statistic);
}

// Brute force over every assignment of n1 subjects: counts of |S' - E| >= |S - E| (two-sided)
// and of the one-sided tail, each with ties (within tol) counted apart.
struct Brute {
    double one_sided = 0.0;
    double two_sided = 0.0;
    double two_sided_mid = 0.0;
};

Brute brute_force(const std::vector<double>& a, int n1, double S, double mean) {
    const int n = static_cast<int>(a.size());
    double scale = 0.0;
    for (double x : a) scale += std::fabs(x);
    const double tol = 1e-7 * scale;
    double total = 0, one = 0, beyond = 0, tied = 0;
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        if (__builtin_popcount(mask) != n1) continue;
        double s = 0.0;
        for (int j = 0; j < n; ++j) {
            if (mask & (1u << j)) s += a[j];
        }
        total += 1;
        if (S > 0 ? s >= S - tol : s <= S + tol) one += 1;
        const double d = std::fabs(s - mean);
        const double d0 = std::fabs(S - mean);
        if (d > d0 + tol) {
            beyond += 1;
        } else if (d >= d0 - tol) {
            tied += 1;
        }
    }
    return {one / total, std::min(1.0, (beyond + tied) / total),
            std::min(1.0, (beyond + 0.5 * tied) / total)};
}

// Exact permutation values equal the brute force; the two-sided Skovgaard value lies near the
// exact two-sided mid-p (the approximation's usual error on 12 subjects); the normal two-sided
// value is 2 Q(|z|).
TEST(Analysis, TwoSidedValuesAgainstEveryAssignment) {
    for (std::uint64_t seed : {3u, 11u, 29u, 101u}) {
        const IntervalSample generated = generate_sample(SampleKind::VISIT_MONTHS, 12, 6, seed);
        Sample sample;
        for (int i = 0; i < generated.n; ++i) {
            sample.left.push_back(generated.left[i]);
            sample.right.push_back(generated.right[i] == OPEN_RIGHT ? INF : generated.right[i]);
            sample.first.push_back(generated.group[i] == FIRST_GROUP ? 1 : 0);
        }
        AnalysisOptions options;
        options.permutation = PermutationMode::EXACT;
        AnalysisResult result;
        ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &result)) << result.message;
        for (const MethodRecord& m : result.methods) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + m.state.code);
            const Brute exact = brute_force(m.state.scores, result.n1, m.state.statistic, m.mean);
            EXPECT_NEAR(exact.one_sided, m.permutation_p_one_sided, 1e-12);
            EXPECT_NEAR(exact.two_sided, m.permutation_p_two_sided, 1e-12);
            EXPECT_NEAR(exact.two_sided_mid, m.permutation_mid_p_two_sided, 1e-12);
            if (m.ending != BlockEnding::SADDLEPOINT) continue;
            EXPECT_NEAR(std::erfc(std::fabs(m.state.scaled_statistic) / std::sqrt(2.0)),
                        m.normal_two_sided, 1e-15);
            EXPECT_NEAR(exact.two_sided_mid, m.skovgaard_two_sided,
                        0.25 * exact.two_sided_mid + 0.01);
            EXPECT_GE(m.skovgaard_two_sided, m.skovgaard_one_sided);
            EXPECT_NEAR(std::log10(m.skovgaard_two_sided), m.log10_skovgaard_two_sided, 1e-9);
            EXPECT_NEAR(std::log10(m.normal_two_sided), m.log10_normal_two_sided, 1e-9);
        }
    }
}

// The two-sided Skovgaard value is the sum of two tails each solved afresh from the origin,
// beyond S away from the mean and beyond the mirror image on the other side (the method's own
// solve at S starts from TAIL_PROCEDURE's root, so the last bits may differ); the one-sided
// value is the tail in the statistic's direction.
TEST(Analysis, TwoSidedSkovgaardIsTheSumOfFreshTails) {
    struct Case {
        SampleKind kind;
        int n;
        std::uint64_t seed;
    };
    const std::vector<Case> cases = {{SampleKind::VISIT_MONTHS, 12, 3},
                                     {SampleKind::VISIT_MONTHS, 60, 11},
                                     {SampleKind::INSPECTION_TIMES, 200, 29},
                                     {SampleKind::CURRENT_STATUS, 150, 101}};
    int compared = 0;
    for (const Case& c : cases) {
        const IntervalSample generated = generate_sample(c.kind, c.n, c.n / 2, c.seed);
        Sample sample;
        for (int i = 0; i < generated.n; ++i) {
            sample.left.push_back(generated.left[i]);
            sample.right.push_back(generated.right[i] == OPEN_RIGHT ? INF : generated.right[i]);
            sample.first.push_back(generated.group[i] == FIRST_GROUP ? 1 : 0);
        }
        AnalysisResult result;
        ASSERT_EQ(AnalysisStatus::OK, analyse(sample, AnalysisOptions(), &result))
            << result.message;
        for (const MethodRecord& m : result.methods) {
            SCOPED_TRACE("n " + std::to_string(c.n) + " seed " + std::to_string(c.seed) + " " +
                         m.state.code);
            if (m.p_source != PSource::SKOVGAARD) continue;
            const ScoreSet set = score_set_of(result.n, result.n1, m.state.scores.data());
            const double S = m.state.statistic;
            const SkovgaardTails at = skovgaard_tails(set, S, 0, 0);
            const bool away_upper = S >= m.mean;
            const double mirror = 2.0 * m.mean - S;
            const bool inside = mirror > m.state.lower_bound && mirror < m.state.upper_bound;
            ASSERT_TRUE(inside);
            const SkovgaardTails image = skovgaard_tails(set, mirror, 0, 0);
            const double near = away_upper ? at.upper.p : at.lower.p;
            const double far = away_upper ? image.lower.p : image.upper.p;
            EXPECT_NEAR(std::min(1.0, near + far), m.skovgaard_two_sided,
                        1e-13 * m.skovgaard_two_sided);
            EXPECT_NEAR(S > 0.0 ? at.upper.p : at.lower.p, m.skovgaard_one_sided,
                        1e-13 * m.skovgaard_one_sided);
            EXPECT_EQ(m.p_less + m.p_greater, 1.0);
            EXPECT_EQ(m.p_value, m.skovgaard_two_sided);
            ++compared;
        }
    }
    EXPECT_GT(compared, 10);
}

// log10 Q(x) from the asymptotic series Q(x) = phi(x) / x (1 - 1/x^2 + 3/x^4 - 15/x^6 + ...),
// whose truncation error at x >= 30 is below 1e-10 relative; and from erfc where Q(x) is a
// double.
TEST(Analysis, LogarithmOfTheNormalTail) {
    for (double x : {30.0, 40.0, 100.0, 1000.0}) {
        const double x2 = x * x;
        const double series = 1.0 - 1.0 / x2 + 3.0 / (x2 * x2) - 15.0 / (x2 * x2 * x2);
        const double expected =
            (-0.5 * x2 - std::log(x) - 0.5 * std::log(2.0 * M_PI) + std::log(series)) /
            std::log(10.0);
        EXPECT_NEAR(expected, log10_upper_normal(x), 1e-9 * std::fabs(expected)) << x;
    }
    for (double x : {-3.0, 0.0, 1.5, 4.9, 5.1, 8.0, 20.0}) {
        EXPECT_NEAR(std::log10(0.5 * std::erfc(x / std::sqrt(2.0))), log10_upper_normal(x), 1e-12)
            << x;
    }
}

// Beyond the exact limit the methods whose scores lie on a lattice keep their exact values (the
// law), the others get a bracket that holds the enumerated value; AUTO, exact where quick, gives
// the same values here. Runs estimated beyond an hour are refused before they start.
TEST(Analysis, BeyondTheExactLimitTheLawIsExactAndRealScoresGetABracket) {
    AnalysisOptions enumerated;
    enumerated.permutation = PermutationMode::EXACT;
    AnalysisResult e;
    ASSERT_EQ(AnalysisStatus::OK, analyse(twelve_subjects(), enumerated, &e));
    AnalysisOptions options = enumerated;
    options.exact_limit = 100;  // C(12, 6) = 924
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(twelve_subjects(), options, &result));
    AnalysisOptions automatic = enumerated;
    automatic.permutation = PermutationMode::AUTO;
    AnalysisResult a;
    ASSERT_EQ(AnalysisStatus::OK, analyse(twelve_subjects(), automatic, &a));
    for (std::size_t m = 0; m < result.methods.size(); ++m) {
        const MethodRecord& want = e.methods[m];
        const MethodRecord& got = result.methods[m];
        SCOPED_TRACE(got.state.code);
        EXPECT_TRUE(want.permutation_exact);
        EXPECT_EQ(a.methods[m].permutation_p_one_sided, want.permutation_p_one_sided);
        EXPECT_EQ(a.methods[m].permutation_p_two_sided, want.permutation_p_two_sided);
        if (got.permutation_exact) {
            EXPECT_EQ(got.permutation_p_one_sided, want.permutation_p_one_sided);
            EXPECT_EQ(got.permutation_p_two_sided, want.permutation_p_two_sided);
            EXPECT_EQ(got.permutation_mid_p_two_sided, want.permutation_mid_p_two_sided);
            continue;
        }
        EXPECT_EQ(got.permutation_engine, PermutationEngine::BRACKET);
        EXPECT_LE(got.permutation_ci_low, want.permutation_p_one_sided);
        EXPECT_GE(got.permutation_ci_high, want.permutation_p_one_sided);
        EXPECT_LE(got.permutation_two_sided_low, want.permutation_p_two_sided);
        EXPECT_GE(got.permutation_two_sided_high, want.permutation_p_two_sided);
    }
    EXPECT_EQ(result.methods[2].permutation_engine, PermutationEngine::LAW);  // GM's integers
    AnalysisOptions endless;
    endless.permutation = PermutationMode::MONTE_CARLO;
    endless.samples = 1000000000000000000ULL;
    EXPECT_EQ(AnalysisStatus::PERMUTATION_REFUSED, analyse(twelve_subjects(), endless, &result));
    EXPECT_NE(std::string::npos, result.message.find("more than the limit of 1 hour"))
        << result.message;
}

TEST(Analysis, MonteCarloIsReproducibleAndNearTheExactValue) {
    AnalysisOptions mc;
    mc.permutation = PermutationMode::MONTE_CARLO;
    mc.samples = 200000;
    mc.seed = 7;
    AnalysisResult a;
    AnalysisResult b;
    ASSERT_EQ(AnalysisStatus::OK, analyse(twelve_subjects(), mc, &a));
    ASSERT_EQ(AnalysisStatus::OK, analyse(twelve_subjects(), mc, &b));
    AnalysisOptions exact;
    exact.permutation = PermutationMode::EXACT;
    AnalysisResult e;
    ASSERT_EQ(AnalysisStatus::OK, analyse(twelve_subjects(), exact, &e));
    for (std::size_t m = 0; m < a.methods.size(); ++m) {
        EXPECT_EQ(a.methods[m].permutation_p_one_sided, b.methods[m].permutation_p_one_sided);
        EXPECT_EQ(a.methods[m].permutation_p_two_sided, b.methods[m].permutation_p_two_sided);
        if (a.methods[m].on_bound) continue;
        EXPECT_LE(a.methods[m].permutation_ci_low, e.methods[m].permutation_p_one_sided);
        EXPECT_GE(a.methods[m].permutation_ci_high, e.methods[m].permutation_p_one_sided);
        EXPECT_NEAR(e.methods[m].permutation_p_two_sided, a.methods[m].permutation_p_two_sided,
                    0.01);
    }
}

// A current-status sample whose every score lies on a bound: the tie-aware mid-p counts the
// C(t, r) assignments that reach it; with every score equal it is 1/2.
TEST(Analysis, BoundCountsTheTiedAssignments) {
    // Five first-group subjects all left-censored at 1 and the rest right-censored at 2: each
    // method's first group holds the five most extreme scores, tied, so only C(5, 5) = 1 of the
    // C(10, 5) = 252 assignments reaches the bound.
    Sample s = sample_of({0, 0, 0, 0, 0, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, INF, INF, INF, INF, INF},
                         {1, 1, 1, 1, 1, 0, 0, 0, 0, 0});
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(s, AnalysisOptions(), &result)) << result.message;
    for (const MethodRecord& m : result.methods) {
        ASSERT_TRUE(m.on_bound) << m.state.code;
        EXPECT_EQ(1.0, m.bound_assignments) << m.state.code;
        EXPECT_EQ(252.0, m.total_assignments);
        EXPECT_NEAR(0.5 / 252.0, m.mid_p_one_sided, 1e-15);
    }
    // All subjects alike: every score is equal and every assignment reaches the bound.
    Sample alike = sample_of({0, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 1, 0});
    ASSERT_EQ(AnalysisStatus::OK, analyse(alike, AnalysisOptions(), &result)) << result.message;
    for (const MethodRecord& m : result.methods) {
        ASSERT_TRUE(m.on_bound) << m.state.code;
        EXPECT_EQ(0.5, m.mid_p_one_sided) << m.state.code;
    }
}

}  // namespace
}  // namespace icsaddle

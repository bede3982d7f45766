// Tests of the saddlepoint inference: the CGF family, the Newton solver, the tail probabilities
// and the mid-p value. Expected values come from hand-worked examples (given to two
// decimals), from a long-double evaluation of the same mathematics in the other algebraic form
// p q e / (p e + q)^2, from exact enumeration of permutation distributions, and from exact
// integer factorials.
#include "saddlepoint/saddlepoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "saddlepoint/derivatives.h"

namespace icsaddle {

namespace {

// The worked examples state their values to two decimals.
constexpr double kTwoDecimals = 0.005;
// Rounding residue of a few double operations.
constexpr double kFewDoubleRoundings = 8 * DBL_EPSILON;
// Effect of the float rounding of the CGF family on w, u and the Skovgaard value of a worked
// example: A - B carries up to FLT_EPSILON / 2 * |K(s_hat, t_hat)| (K about 2.6 and 0.03), w
// moves by that over |w|, and the value by less (measured: at most 3e-8).
constexpr double kFloatCgfEffect = FLT_EPSILON;

// What the driver hands over: the run's constants (p = n1 / n) and the method's state with the
// statistic summed in subject order, the variance of the score frame ((n1 n2) a_i^2 /
// ((n - 1) n), scores not centred) and z = S / sd.
struct HandedOver {
    RunConstants constants;
    MethodState state;
};

HandedOver MakeState(const std::vector<double>& scores, int n1, double statistic) {
    const int n = static_cast<int>(scores.size());
    HandedOver handed{run_constants(n, n1), MethodState{}};
    MethodState& state = handed.state;
    state.scores = scores;
    state.statistic = statistic;
    double variance = 0.0;
    for (double a : scores) {
        variance += static_cast<double>(n1 * (n - n1)) * (a * a) / ((n - 1) * n);
    }
    state.variance = variance;
    state.scaled_statistic = statistic / std::sqrt(variance);
    state.s_null = 0.0;
    return handed;
}

HandedOver MakeGroupState(const std::vector<double>& scores, const std::vector<int>& first) {
    double statistic = 0.0;
    int n1 = 0;
    for (size_t i = 0; i < scores.size(); ++i) {
        if (std::find(first.begin(), first.end(), static_cast<int>(i)) == first.end()) continue;
        statistic += scores[i];
        ++n1;
    }
    return MakeState(scores, n1, statistic);
}

// The scores of the worked examples, subjects 1..6.
const std::vector<double> kExampleScores = {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5};

// ---- Long-double reference: the same quantities from the textbook form of the derivatives,
// ---- with the saddlepoint solved to full precision and no float rounding anywhere.

struct ReferenceDerivatives {
    long double K = 0, K_s = 0, K_t = 0, K_ss = 0, K_tt = 0, K_st = 0;
    long double abs_K = 0, abs_ss = 0, abs_tt = 0, abs_st = 0;  // sums of |term|
};

ReferenceDerivatives ReferenceAt(const std::vector<double>& scores, long double p, long double s,
                                 long double t) {
    const long double q = 1.0L - p;
    ReferenceDerivatives r;
    for (double score : scores) {
        const long double a = score;
        const long double e = std::exp(s + t * a);
        const long double m = p * e / (p * e + q);                      // mean of the indicator
        const long double v = p * q * e / ((p * e + q) * (p * e + q));  // its variance
        r.K += std::log(q + p * e);
        r.abs_K += std::fabs(std::log(q + p * e));
        r.K_s += m;
        r.K_t += a * m;
        r.K_ss += v;
        r.K_tt += a * a * v;
        r.K_st += a * v;
        r.abs_ss += v;
        r.abs_tt += a * a * v;
        r.abs_st += std::fabs(a) * v;
    }
    return r;
}

struct ReferenceTail {
    long double s_hat = 0, t_hat = 0, w = 0, u = 0, skovgaard = 0;
};

long double ReferencePhi(long double x) {
    return 0.5L * std::erfc(-x / std::sqrt(2.0L));
}

// Newton's method to convergence in long double, then the Skovgaard formula with the true pi.
ReferenceTail ReferenceSkovgaard(const std::vector<double>& scores, int n1, double S) {
    const long double p = static_cast<long double>(n1) / scores.size();
    long double s = 0, t = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
        const ReferenceDerivatives r = ReferenceAt(scores, p, s, t);
        const long double f1 = r.K_s - n1;
        const long double f2 = r.K_t - S;
        const long double det = r.K_ss * r.K_tt - r.K_st * r.K_st;
        s -= (r.K_tt * f1 - r.K_st * f2) / det;
        t -= (r.K_ss * f2 - r.K_st * f1) / det;
    }
    ReferenceTail ref;
    ref.s_hat = s;
    ref.t_hat = t;
    const ReferenceDerivatives at_root = ReferenceAt(scores, p, s, t);
    const ReferenceDerivatives at_null = ReferenceAt(scores, p, 0, 0);
    const long double radicand = 2 * (at_null.K - (at_root.K - n1 * s - S * t));
    ref.w = (t < 0 ? -1 : 1) * std::sqrt(radicand);
    const long double det = at_root.K_ss * at_root.K_tt - at_root.K_st * at_root.K_st;
    ref.u = t * std::sqrt(det / at_null.K_ss);
    const long double density =
        std::exp(-ref.w * ref.w / 2) / std::sqrt(2 * 3.14159265358979323846L);
    const long double correction = density * (1 / ref.w - 1 / ref.u);
    ref.skovgaard =
        S <= 0 ? ReferencePhi(ref.w) + correction : 1 - ReferencePhi(ref.w) - correction;
    return ref;
}

// The tail procedure with the CGF family kept in double: the same sums and formulas, with no
// rounding to float. Differs from TAIL_PROCEDURE only in that rounding.
double SkovgaardWithDoubleCgf(const RunConstants& constants, const MethodState& state) {
    const double p = constants.p;
    const double c = (1.0 - p) / p;
    auto cgf = [&](double s, double t) {
        double sum = 0.0;
        for (int i = 0; i < constants.n; ++i) {
            const double e = std::exp(state.scores[i] * t + s);
            sum = sum + std::log((1.0 - p) + e * p);
        }
        return sum;
    };
    auto second = [&](double s, double t, int power_of_a) {
        double sum = 0.0;
        for (int i = 0; i < constants.n; ++i) {
            const double a = state.scores[i];
            const double e = std::exp(a * t + s);
            const double d = (e + c) * (e + c);
            sum = sum + (power_of_a == 0 ? e / d : power_of_a == 2 ? a * a * e / d : e * a / d);
        }
        return ((1.0 - p) * sum) / p;
    };
    const double s_hat = state.s_hat;
    const double t_hat = state.t_hat;
    const double A = cgf(state.s_null, 0.0) - constants.n1 * state.s_null;
    const double B = (cgf(s_hat, t_hat) - constants.n1 * s_hat) - state.statistic * t_hat;
    const double w = (t_hat < 0.0 ? -1.0 : 1.0) * std::sqrt(2.0 * (A - B));
    const double k_st = second(s_hat, t_hat, 1);
    const double det = std::fabs(second(s_hat, t_hat, 2) * second(s_hat, t_hat, 0) - k_st * k_st);
    const double u = t_hat * std::sqrt(det / std::fabs(second(state.s_null, 0.0, 0)));
    const double density = std::pow(2.0 * SADDLEPOINT_PI, -0.5) * std::exp(-(w * w / 2.0));
    if (state.statistic <= 0.0) return density * (1.0 / w - 1.0 / u) + DNORDF(w);
    return (1.0 - DNORDF(w)) - density * (1.0 / w - 1.0 / u);
}

std::string EightDecimals(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.8f", x);
    return text;
}

// ---- CGF family ----

TEST(CgfFamily, AgreesWithTheTextbookFormInLongDouble) {
    // The worked example's scores and an asymmetric sample with p = 3/7, at the null point and
    // away from it. The float result is within half a float ulp of the double sum, whose own
    // error is far smaller; measured against the sum of |terms| so that CGFST's cancellation
    // does not matter.
    const std::vector<double> asymmetric = {2.385, -0.71, 1.04, 3.3, -1.9, 0.25, 0.6};
    struct Case {
        const std::vector<double>* scores;
        int n1;
        double s, t;
    };
    const Case cases[] = {
        {&kExampleScores, 3, 0.0, 0.0},   {&kExampleScores, 3, 0.0, -1.214},
        {&kExampleScores, 3, 0.31, 0.47}, {&asymmetric, 3, 0.0, 0.0},
        {&asymmetric, 3, -0.42, 0.83},    {&asymmetric, 3, 1.7, -2.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "n = " << c.scores->size() << ", (s, t) = (" << c.s << ", " << c.t << ")");
        const auto [constants, state] = MakeState(*c.scores, c.n1, 0.0);
        const ReferenceDerivatives r = ReferenceAt(*c.scores, constants.p, c.s, c.t);
        EXPECT_NEAR(CGF(constants, state, c.s, c.t), static_cast<double>(r.K),
                    FLT_EPSILON * static_cast<double>(r.abs_K) + kFewDoubleRoundings);
        EXPECT_NEAR(CGFSS(constants, state, c.s, c.t), static_cast<double>(r.K_ss),
                    FLT_EPSILON * static_cast<double>(r.abs_ss));
        EXPECT_NEAR(CGFTT(constants, state, c.s, c.t), static_cast<double>(r.K_tt),
                    FLT_EPSILON * static_cast<double>(r.abs_tt));
        EXPECT_NEAR(CGFST(constants, state, c.s, c.t), static_cast<double>(r.K_st),
                    FLT_EPSILON * static_cast<double>(r.abs_st));
        const long double det = r.K_ss * r.K_tt - r.K_st * r.K_st;
        EXPECT_NEAR(DT(constants, state, c.s, c.t), static_cast<double>(std::fabs(det)),
                    4 * FLT_EPSILON * static_cast<double>(r.abs_ss * r.abs_tt));
    }
}

TEST(CgfFamily, NullPointGivesZeroAndNPQ) {
    // At (0, 0) every term is log((1 - p) + p) = log 1 (up to one rounding of 1 - p + p), and
    // CGFSS is n p q = n1 n2 / n rounded to float. The scores do not enter either value.
    struct Case {
        int n, n1;
    };
    const Case cases[] = {{6, 3}, {7, 3}, {10, 3}, {13, 5}, {1000, 333}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n << ", n1 = " << c.n1);
        std::vector<double> scores(c.n);
        for (int i = 0; i < c.n; ++i) scores[i] = 0.37 * i - 1.9;
        const auto [constants, state] = MakeState(scores, c.n1, 0.0);
        EXPECT_LE(std::fabs(CGF(constants, state, 0.0, 0.0)), c.n * DBL_EPSILON);
        const float npq = static_cast<float>(static_cast<double>(c.n1 * (c.n - c.n1)) / c.n);
        EXPECT_EQ(CGFSS(constants, state, 0.0, 0.0), npq);
    }
}

TEST(CgfFamily, DeterminantOfEqualScoresIsARoundingResidue) {
    // All scores equal to a: K_ss K_tt = K_st^2 exactly, so DT holds only the float rounding of
    // A, B, C and P, a few float ulps of C^2.
    const std::vector<double> equal(7, 1.37);
    const auto [constants, state] = MakeState(equal, 3, 0.0);
    const double points[][2] = {{0.0, 0.0}, {0.4, -0.9}, {-1.3, 0.75}};
    for (const auto& point : points) {
        const double A = CGFSS(constants, state, point[0], point[1]);
        const double B = CGFTT(constants, state, point[0], point[1]);
        const double C = CGFST(constants, state, point[0], point[1]);
        const double dt = DT(constants, state, point[0], point[1]);
        EXPECT_LE(dt, 2 * FLT_EPSILON * C * C);
        // The whole value is rounding residue here, so it shows the roundings: P = B * A
        // rounded to float, C * C and the difference in double.
        EXPECT_EQ(dt, std::fabs(static_cast<double>(static_cast<float>(B * A)) - C * C));
    }
}

// ---- Solver ----

TEST(Saddlepoint, WorkedExampleLowerTailStopsInItsSixthIteration) {
    // Scores -2.5 .. 2.5, subjects 1, 2, 4 in the first group: S = -3.5, p = 1/2. The scores
    // are symmetric about 0, so s-hat is 0 up to rounding.
    const auto [constants, state] = MakeGroupState(kExampleScores, {0, 1, 3});
    ASSERT_EQ(state.statistic, -3.5);
    double root[2] = {7.0, 7.0};
    const int iterations = SADDLEPOINT(root, constants.n, constants.n1, state.statistic,
                                       constants.p, state.scores.data());
    EXPECT_EQ(iterations, 6);
    EXPECT_LE(std::fabs(root[0]), kFewDoubleRoundings);
    EXPECT_NEAR(root[1], -1.21, kTwoDecimals);
    const ReferenceTail ref = ReferenceSkovgaard(kExampleScores, 3, -3.5);
    EXPECT_NEAR(root[1], static_cast<double>(ref.t_hat), SADDLEPOINT_TOLERANCE);
}

TEST(Saddlepoint, StatisticAtItsNullMeanReturnsTheOriginAfterOneIteration) {
    // p = 1/2 and integer scores summing to 0: at (0, 0) K_s = 6 / 2 = 3 = n1 and
    // K_t = sum a_i / 2 = 0 exactly. S = 0 makes the first step 0. S = +-1e-10 makes its
    // t-part K_ss |F2| / det = 1.5 * 1e-10 / (1.5 * 2.5) = 4e-11 (K_st = 0), below the
    // tolerance, and the root is still exactly (0, 0): the point before the last step is kept.
    const std::vector<double> scores = {-2, 0, -1, 2, 1, 0};
    const double statistics[] = {0.0, 1e-10, -1e-10};
    for (double S : statistics) {
        SCOPED_TRACE(testing::Message() << "S = " << S);
        double root[2] = {7.0, 7.0};
        EXPECT_EQ(SADDLEPOINT(root, 6, 3, S, 0.5, scores.data()), 1);
        EXPECT_EQ(root[0], 0.0);
        EXPECT_EQ(root[1], 0.0);
    }
}

TEST(Saddlepoint, SingularHessianRunsOutOfIterations) {
    // Equal scores make the determinant 0: every step is NaN, the step test never holds, and
    // the root after the last iteration is NaN.
    const std::vector<double> equal(6, 1.5);
    double root[2] = {0.0, 0.0};
    EXPECT_EQ(SADDLEPOINT(root, 6, 3, 4.0, 0.5, equal.data()), SADDLEPOINT_MAX_ITERATIONS);
    EXPECT_TRUE(std::isnan(root[0]));
    EXPECT_TRUE(std::isnan(root[1]));
}

// ---- Tail procedure ----

TEST(TailProcedure, WorkedExamples) {
    // The two hand-worked examples on the scores -2.5 .. 2.5 with variance 5.25 (n1 n2 / (n (n-1))
    // times sum a_i^2 = 9 / 30 * 17.5): values to two decimals, and the long-double reference
    // to within the effect of the float CGF family.
    struct Case {
        const char* name;
        std::vector<int> first;
        double S, t_hat, w, u, skovgaard, normal;  // NaN: not given by the example
    };
    const Case cases[] = {
        {"lower tail", {0, 1, 3}, -3.5, -1.21, -1.83, -0.96, 0.07, 0.06},
        {"upper tail", {0, 3, 5}, 0.5, 0.11, NAN, NAN, 0.42, 0.41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [constants, state] = MakeGroupState(kExampleScores, c.first);
        ASSERT_EQ(state.statistic, c.S);
        ASSERT_EQ(state.variance, 5.25);
        EXPECT_EQ(TAIL_PROCEDURE(constants, &state), TailOutcome::SADDLEPOINT);
        const SkovgaardTerms terms = skovgaard_terms(constants, state);
        EXPECT_NEAR(state.t_hat, c.t_hat, kTwoDecimals);
        if (!std::isnan(c.w)) {
            EXPECT_NEAR(terms.w, c.w, kTwoDecimals);
        }
        if (!std::isnan(c.u)) {
            EXPECT_NEAR(terms.u, c.u, kTwoDecimals);
        }
        EXPECT_NEAR(state.skovgaard_p, c.skovgaard, kTwoDecimals);
        EXPECT_NEAR(state.normal_p, c.normal, kTwoDecimals);

        const ReferenceTail ref = ReferenceSkovgaard(kExampleScores, 3, c.S);
        EXPECT_NEAR(terms.w, static_cast<double>(ref.w), kFloatCgfEffect);
        EXPECT_NEAR(terms.u, static_cast<double>(ref.u), kFloatCgfEffect);
        EXPECT_NEAR(state.skovgaard_p, static_cast<double>(ref.skovgaard), kFloatCgfEffect);
        const double z = c.S / std::sqrt(5.25);
        const long double normal = c.S <= 0 ? ReferencePhi(z) : 1 - ReferencePhi(z);
        EXPECT_NEAR(state.normal_p, static_cast<double>(normal), kFewDoubleRoundings);
        EXPECT_TRUE(skovgaard_is_valid(state.skovgaard_p));
    }
}

TEST(TailProcedure, FloatCgfFamilyShowsInTheEighthDecimal) {
    // Keeping CGF, CGFSS, CGFTT and CGFST in double changes the printed Skovgaard value (eight
    // decimals) of both worked examples: the single-precision rounding is really in place.
    const std::vector<int> groups[] = {{0, 1, 3}, {0, 3, 5}};
    for (const std::vector<int>& first : groups) {
        auto [constants, state] = MakeGroupState(kExampleScores, first);
        SCOPED_TRACE(testing::Message() << "S = " << state.statistic);
        ASSERT_EQ(TAIL_PROCEDURE(constants, &state), TailOutcome::SADDLEPOINT);
        const double in_double = SkovgaardWithDoubleCgf(constants, state);
        EXPECT_NE(EightDecimals(state.skovgaard_p), EightDecimals(in_double));
        // The difference is a few units of the eighth decimal (0.07008866 against 0.07008865,
        // 0.41994157 against 0.41994154), and the double variant is the long-double value up
        // to the solver's tolerance: the float rounding is what moves the printed digits.
        EXPECT_NEAR(state.skovgaard_p, in_double, kFloatCgfEffect);
        const ReferenceTail ref = ReferenceSkovgaard(kExampleScores, 3, state.statistic);
        EXPECT_NEAR(in_double, static_cast<double>(ref.skovgaard), SADDLEPOINT_TOLERANCE);
    }
}

TEST(TailProcedure, StatisticAtOrNearItsNullMeanGivesTheTHatZeroOutcome) {
    // Row 1: S exactly at the null mean, t_hat = 0 after one iteration.
    // Row 2: scores of size 0.01 (as the NPMLE-based methods give), S = null mean + 1e-9. The
    // first Newton step (about 1e-9 / var(S) = 4e-6) exceeds the tolerance, so t_hat is not 0,
    // but 2(A - B) (about 4e-15) lies within its rounding-error bound (about 2e-14).
    // Row 3: the same scores 1e-4 from the null mean: a p-value just below one half.
    const std::vector<double> unit = {-2, 0, -1, 2, 1, 0};
    const std::vector<double> small = {0.02, -0.01, 0.0, 0.0, 0.01, -0.02};
    struct Case {
        const std::vector<double>* scores;
        double S;
        TailOutcome outcome;
        bool t_hat_zero;
    };
    const Case cases[] = {
        {&unit, 0.0, TailOutcome::T_HAT_ZERO, true},
        {&small, 1e-9, TailOutcome::T_HAT_ZERO, false},
        {&small, 1e-4, TailOutcome::SADDLEPOINT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "S = " << c.S);
        auto [constants, state] = MakeState(*c.scores, 3, c.S);
        state.skovgaard_p = 0.625;
        state.normal_p = 0.625;
        EXPECT_EQ(TAIL_PROCEDURE(constants, &state), c.outcome);
        EXPECT_EQ(state.t_hat == 0.0, c.t_hat_zero);
        if (c.outcome == TailOutcome::T_HAT_ZERO) {
            EXPECT_EQ(state.normal_p, 0.0);
            EXPECT_EQ(state.skovgaard_p, 0.625);
            if (!c.t_hat_zero) {
                const SkovgaardTerms terms = skovgaard_terms(constants, state);
                EXPECT_LE(terms.radicand, terms.bound);
            }
        } else {
            // Upper tail of a statistic a fraction of a standard deviation above its mean.
            EXPECT_TRUE(skovgaard_is_valid(state.skovgaard_p));
            EXPECT_NEAR(state.skovgaard_p, 0.5, 0.01);
        }
    }
}

TEST(TailProcedure, ZeroStatisticTakesTheLowerTailWhateverTheSignOfTHat) {
    // Scores with null mean p sum a_i = -3.5 < 0 = S, so t_hat > 0; the lower tail is still
    // used: the normal value is Phi(z), and the Skovgaard value approximates the lower tail.
    // The 20 sums of 3 of {-4, -3, -2, -1, 1, 2}: 17 below 0, one equal to 0, two above, so the
    // lower mid-p tail is 17.5 / 20 = 0.875 and the upper one 2.5 / 20 = 0.125.
    const std::vector<double> scores = {-4, -3, -2, -1, 1, 2};
    auto [constants, state] = MakeGroupState(scores, {1, 4, 5});
    ASSERT_EQ(state.statistic, 0.0);
    ASSERT_EQ(TAIL_PROCEDURE(constants, &state), TailOutcome::SADDLEPOINT);
    EXPECT_GT(state.t_hat, 0.0);
    EXPECT_EQ(state.normal_p, DNORDF(state.scaled_statistic));
    EXPECT_NEAR(state.skovgaard_p, 0.875, 0.1 * 0.875);
}

TEST(TailProcedure, NegatingEveryScoreSwapsTheTails) {
    // Negated scores and statistic mirror the solver exactly (t_hat changes sign, s_hat stays);
    // the upper-tail value of one is the lower-tail value of the other up to the rounding of
    // Phi(w) against 1 - Phi(-w).
    const std::vector<double> scores = {2.385, -0.71, 1.04, 3.3, -1.9, 0.25, 0.6};
    const std::vector<int> groups[] = {{0, 3, 6}, {1, 4, 6}, {0, 2, 4}};
    for (const std::vector<int>& first : groups) {
        std::vector<double> negated(scores.size());
        for (size_t i = 0; i < scores.size(); ++i) negated[i] = -scores[i];
        auto [constants, state] = MakeGroupState(scores, first);
        auto [mirror_constants, mirror] = MakeGroupState(negated, first);
        SCOPED_TRACE(testing::Message() << "S = " << state.statistic);
        ASSERT_EQ(TAIL_PROCEDURE(constants, &state), TailOutcome::SADDLEPOINT);
        ASSERT_EQ(TAIL_PROCEDURE(mirror_constants, &mirror), TailOutcome::SADDLEPOINT);
        EXPECT_EQ(mirror.s_hat, state.s_hat);
        EXPECT_EQ(mirror.t_hat, -state.t_hat);
        EXPECT_NEAR(mirror.skovgaard_p, state.skovgaard_p, kFewDoubleRoundings);
        EXPECT_NEAR(mirror.normal_p, state.normal_p, kFewDoubleRoundings);
        EXPECT_TRUE(skovgaard_is_valid(state.skovgaard_p));
    }
}

TEST(TailProcedure, NonFiniteRootGivesANaNSkovgaardValue) {
    // Equal scores: the solver's root is NaN, so is the radicand, which is not rounding noise.
    // The Skovgaard value comes out NaN and is reported as not valid.
    auto [constants, state] = MakeState(std::vector<double>(6, 1.5), 3, 4.0);
    EXPECT_EQ(TAIL_PROCEDURE(constants, &state), TailOutcome::SADDLEPOINT);
    EXPECT_TRUE(std::isnan(state.skovgaard_p));
    EXPECT_FALSE(skovgaard_is_valid(state.skovgaard_p));
}

TEST(TailProcedure, SkovgaardValidity) {
    struct Case {
        double value;
        bool valid;
    };
    const Case cases[] = {
        {0.0, true},  {1.0, true},       {0.07008866, true},
        {-0.0, true}, {-1e-300, false},  {1.0 + DBL_EPSILON, false},
        {NAN, false}, {INFINITY, false},
    };
    for (const Case& c : cases) EXPECT_EQ(skovgaard_is_valid(c.value), c.valid) << c.value;
}

// ---- Exact permutation distributions ----

// All C(n, n1) sums of n1 scores, each summed in subject order as the driver sums the statistic.
std::vector<double> EnumerateSums(const std::vector<double>& scores, int n1) {
    const int n = static_cast<int>(scores.size());
    std::vector<double> sums;
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        if (__builtin_popcount(mask) != n1) continue;
        double S = 0.0;
        for (int i = 0; i < n; ++i) {
            if (mask >> i & 1u) S += scores[i];
        }
        sums.push_back(S);
    }
    std::sort(sums.begin(), sums.end());
    return sums;
}

TEST(TailProcedure, AgreesWithExactPermutationDistributions) {
    // Samples of 8 to 14 subjects, with distinct scores (ranks centred, jittered by
    // 0.3 sin(1.7 i + 0.4)) and with tied integer scores (round(0.6 (i - (n - 1) / 2)), which
    // sum to 0). For every achievable statistic strictly inside the support, the Skovgaard value
    // is compared with the exact mid-p tail P(S' < S) + P(S' = S) / 2 (lower, S <= 0) or
    // P(S' > S) + P(S' = S) / 2 (upper), since a continuous approximation of a lattice
    // distribution falls between P(S' < S) and P(S' <= S).
    // Tolerance: 10% of the exact tail, in the central region 0.05 <= tail <= 0.5. The double
    // saddlepoint approximation's relative error there is measured at 1% to 8% on these samples
    // (it shrinks with n, and is largest for few distinct sums); a wrong tail (the complement,
    // above 0.5), a correction term of the wrong sign (it moves the value by tens of percent) or
    // a lost factor in w or u fail by far more.
    constexpr double kRelativeTolerance = 0.10;
    constexpr double kCentralLow = 0.05;
    constexpr double kCentralHigh = 0.5;
    struct Case {
        int n, n1;
        bool tied;
    };
    const Case cases[] = {
        {10, 5, false}, {12, 4, false}, {12, 6, false}, {14, 4, false},
        {14, 7, false}, {8, 3, true},   {8, 4, true},   {10, 3, true},
        {10, 5, true},  {12, 6, true},  {14, 3, true},  {14, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "n = " << c.n << ", n1 = " << c.n1 << (c.tied ? ", tied" : ", distinct"));
        std::vector<double> scores(c.n);
        for (int i = 0; i < c.n; ++i) {
            const double centred = i - (c.n - 1) / 2.0;
            scores[i] =
                c.tied ? std::round(0.6 * centred) : centred + 0.3 * std::sin(1.7 * i + 0.4);
        }
        const std::vector<double> sums = EnumerateSums(scores, c.n1);
        const double count = static_cast<double>(sums.size());
        double null_mean_sum = 0.0;
        for (double a : scores) null_mean_sum += a;
        std::vector<double> values = sums;
        values.erase(std::unique(values.begin(), values.end()), values.end());
        int compared = 0;
        for (size_t j = 1; j + 1 < values.size(); ++j) {
            const double S = values[j];
            auto [constants, state] = MakeState(scores, c.n1, S);
            const TailOutcome outcome = TAIL_PROCEDURE(constants, &state);
            if (outcome == TailOutcome::T_HAT_ZERO) {
                // Only a statistic exactly at the null mean of tied scores gets here.
                EXPECT_EQ(S, constants.p * null_mean_sum);
                continue;
            }
            const double below = std::lower_bound(sums.begin(), sums.end(), S) - sums.begin();
            const double at_most = std::upper_bound(sums.begin(), sums.end(), S) - sums.begin();
            const double tie = at_most - below;
            const double tail = (S <= 0.0 ? below + tie / 2 : count - at_most + tie / 2) / count;
            if (tail < kCentralLow || tail > kCentralHigh) continue;
            EXPECT_NEAR(state.skovgaard_p, tail, kRelativeTolerance * tail) << "S = " << S;
            ++compared;
        }
        EXPECT_GE(compared, 4);
    }
}

// ---- Mid-p value ----

// n! exactly as an integer (34! < 2^128), rounded once to float.
__extension__ typedef unsigned __int128 ExactInteger;
float ExactFactorialAsFloat(int n) {
    ExactInteger f = 1;
    for (int i = 2; i <= n; ++i) f *= static_cast<ExactInteger>(i);
    return static_cast<float>(f);
}

TEST(MidPValue, SinglePrecisionSequence) {
    // m = ((fac(n1) * 0.5f) * fac(n - n1)) / fac(n) in float, with correctly rounded
    // factorials from exact integers; and within a few float roundings of 0.5 / C(n, n1).
    struct Case {
        int n, n1;
        double exact;  // 0.5 / C(n, n1)
    };
    const Case cases[] = {
        {5, 2, 0.5 / 10}, {10, 5, 0.5 / 252}, {20, 7, 0.5 / 77520}, {34, 17, 0.5 / 2333606220.0},
        {34, 0, 0.5},     {34, 34, 0.5},      {2, 1, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n << ", n1 = " << c.n1);
        const MidPValue mid_p = mid_p_value(c.n, c.n1);
        ASSERT_EQ(mid_p.status, NumericStatus::OK);
        EXPECT_TRUE(mid_p.is_single);
        const float m1 = ExactFactorialAsFloat(c.n1) * 0.5f;
        const float m2 = m1 * ExactFactorialAsFloat(c.n - c.n1);
        EXPECT_EQ(mid_p.value_single, m2 / ExactFactorialAsFloat(c.n));
        EXPECT_NEAR(mid_p.value_single, c.exact, 4 * FLT_EPSILON * c.exact);
    }
    // 0.5 * 5! * 5! / 10! = 7200 / 3628800, all exact in float: one correctly rounded division.
    EXPECT_EQ(mid_p_value(10, 5).value_single, 7200.0f / 3628800.0f);
    // The float nearest 0.05, which lies slightly above 0.05.
    EXPECT_EQ(mid_p_value(5, 2).value_single, 0.05f);
    EXPECT_GT(static_cast<double>(mid_p_value(5, 2).value_single), 0.05);
}

TEST(MidPValue, DoublePathBeyondTheFactorialLimit) {
    // n >= 35: 0.5 / C(n, n1) in double, against lgamma in long double (relative 1e-12; the
    // running product has 2k roundings, at most about 1e-13 relative for k = 500).
    constexpr double kRelative = 1e-12;
    struct Case {
        int n, n1;
    };
    const Case cases[] = {{35, 17}, {35, 1}, {60, 45}, {1000, 500}, {1000, 3}, {40, 0}, {40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n << ", n1 = " << c.n1);
        const MidPValue mid_p = mid_p_value(c.n, c.n1);
        ASSERT_EQ(mid_p.status, NumericStatus::OK);
        EXPECT_FALSE(mid_p.is_single);
        const long double log_binomial =
            std::lgamma(c.n + 1.0L) - std::lgamma(c.n1 + 1.0L) - std::lgamma(c.n - c.n1 + 1.0L);
        const double expected = static_cast<double>(0.5L * std::exp(-log_binomial));
        EXPECT_NEAR(mid_p.value_double, expected, kRelative * expected);
        EXPECT_GT(mid_p.value_double, 0.0);
    }
    EXPECT_EQ(mid_p_value(40, 0).value_double, 0.5);
}

TEST(MidPValue, FailingFactorialNamesItsArgument) {
    // Only a negative argument can fail for n <= 34; fac is called on n1, n - n1, n in order,
    // so with n1 = -2 and n - n1 = -3 both failing, n1 is named.
    struct Case {
        int n, n1, argument;
    };
    const Case cases[] = {{5, -1, -1}, {5, 7, -2}, {-5, -2, -2}};
    for (const Case& c : cases) {
        const MidPValue mid_p = mid_p_value(c.n, c.n1);
        EXPECT_EQ(mid_p.status, NumericStatus::FACTORIAL_NEGATIVE);
        EXPECT_EQ(mid_p.failing_argument, c.argument);
    }
}

}  // namespace

}  // namespace icsaddle

namespace icsaddle {
namespace {

// The derivatives' five sums over many scores on several threads against the plain loop over
// the scores in order (the form of one thread), to the bit, and SADDLEPOINT's root and iteration
// count the same on any number of threads.
TEST(Saddlepoint, SameBitsOnAnyNumberOfThreads) {
    const int n = 140000;
    const int n1 = 50000;
    const double p = static_cast<double>(n1) / n;
    std::vector<double> scores(n);
    std::uint32_t state = 4242u;
    double statistic = 0.0;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        scores[i] = std::log(static_cast<double>((state >> 8) + 1) / 16777216.0) + 1.0;
        if (i < n1) statistic += scores[i] * 1.02;
    }
    for (const auto& [s, t] : {std::pair{0.0, 0.0}, {-0.3, 0.02}, {0.1, -0.004}}) {
        const double c = (1.0 - p) / p;
        double sums[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < n; ++i) {
            const double a = scores[i];
            const double e = std::exp(a * t + s);
            const double ec = e + c;
            sums[0] = sums[0] + e / ec;
            sums[1] = sums[1] + a * e / ec;
            sums[2] = sums[2] + e / (ec * ec);
            sums[3] = sums[3] + a * a * e / (ec * ec);
            sums[4] = sums[4] + e * a / (ec * ec);
        }
        for (int threads : {1, 2, 5, 8}) {
            const SaddlepointDerivatives k =
                saddlepoint_derivatives(s, t, n, p, scores.data(), threads);
            EXPECT_EQ(k.K_s, sums[0]) << threads;
            EXPECT_EQ(k.K_t, sums[1]) << threads;
            EXPECT_EQ(k.K_ss, ((1.0 - p) * sums[2]) / p) << threads;
            EXPECT_EQ(k.K_tt, ((1.0 - p) * sums[3]) / p) << threads;
            EXPECT_EQ(k.K_st, ((1.0 - p) * sums[4]) / p) << threads;
        }
    }
    double expected[2];
    const int iterations = SADDLEPOINT(expected, n, n1, statistic, p, scores.data());
    ASSERT_LT(iterations, SADDLEPOINT_MAX_ITERATIONS);
    ASSERT_NE(expected[1], 0.0);
    for (int threads : {2, 3, 8}) {
        double root[2];
        EXPECT_EQ(SADDLEPOINT(root, n, n1, statistic, p, scores.data(), threads), iterations);
        EXPECT_EQ(root[0], expected[0]) << threads;
        EXPECT_EQ(root[1], expected[1]) << threads;
    }
    // The whole procedure: the root, the float CGF's terms and the Skovgaard value.
    // (The state directly: MakeState's variance overflows an int at this n.)
    HandedOver one{run_constants(n, n1), MethodState{}};
    one.state.scores = scores;
    one.state.statistic = statistic;
    ASSERT_EQ(TAIL_PROCEDURE(one.constants, &one.state), TailOutcome::SADDLEPOINT);
    const SkovgaardTerms terms = skovgaard_terms(one.constants, one.state);
    for (int threads : {2, 8}) {
        HandedOver several{run_constants(n, n1), MethodState{}};
        several.state.scores = scores;
        several.state.statistic = statistic;
        EXPECT_EQ(TAIL_PROCEDURE(several.constants, &several.state, threads),
                  TailOutcome::SADDLEPOINT);
        EXPECT_EQ(several.state.skovgaard_p, one.state.skovgaard_p) << threads;
        const SkovgaardTerms got = skovgaard_terms(several.constants, several.state, threads);
        EXPECT_EQ(got.radicand, terms.radicand) << threads;
        EXPECT_EQ(got.bound, terms.bound) << threads;
        EXPECT_EQ(got.u, terms.u) << threads;
    }
}

}  // namespace
}  // namespace icsaddle

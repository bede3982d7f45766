// Tests of the Skovgaard value near the null mean: the central expansion against hand-worked
// cumulants and against the Skovgaard formula evaluated in long double, the switch between the
// formula and the expansion, and generated samples whose statistics fall in the zone against
// exact enumeration of their permutation distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/steps.h"
#include "reference/permutation_reference.h"
#include "reference/sample_generators.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {
namespace {

// The expansion's pi is that of the formula (ten digits): its phi(0) differs from the true one
// by about 1e-10 relative.
constexpr double kTenDigitPi = 1e-9;
// Measured coefficient of the expansion's neglected zeta^2 term on the score sets below (at most
// 0.03); a wrong first-order coefficient (off by 1/(2n), say) shows as an error growing like zeta
// and fails at zeta = 1e-2.
constexpr double kSecondOrder = 0.2;

// The run's constants and the method's state the driver hands over, before the statistic is
// placed (SetDeviation).
struct HandedOver {
    RunConstants constants;
    MethodState state;
};

HandedOver MakeState(const std::vector<double>& scores, int n1) {
    const int n = static_cast<int>(scores.size());
    HandedOver handed{run_constants(n, n1), MethodState{}};
    MethodState& state = handed.state;
    state.scores = scores;
    double variance = 0.0;
    for (double a : scores) {
        variance += static_cast<double>(n1 * (n - n1)) * (a * a) / ((n - 1) * n);
    }
    state.variance = variance;
    state.s_null = 0.0;
    return handed;
}

// The statistic zeta standard deviations of the conditional model (sqrt(p q sum (a - mean)^2))
// from the null mean p sum a_i.
void SetDeviation(double zeta, const RunConstants& constants, MethodState* state) {
    double sum = 0.0;
    for (int i = 0; i < constants.n; ++i) sum += state->scores[i];
    const double mean = sum / constants.n;
    double B2 = 0.0;
    for (int i = 0; i < constants.n; ++i)
        B2 += (state->scores[i] - mean) * (state->scores[i] - mean);
    const double sd = std::sqrt(constants.p * (1.0 - constants.p) * B2);
    state->statistic = constants.p * sum + zeta * sd;
    state->scaled_statistic = state->statistic / std::sqrt(state->variance);
}

// The Skovgaard formula on the terms of the state's root, as TAIL_PROCEDURE forms it.
double FormulaValue(const MethodState& state, const SkovgaardTerms& terms) {
    const double w = terms.w;
    const double u = terms.u;
    const double density = std::pow(2.0 * SADDLEPOINT_PI, -0.5) * std::exp(-(w * w / 2.0));
    if (state.statistic <= 0.0) return density * (1.0 / w - 1.0 / u) + DNORDF(w);
    return (1.0 - DNORDF(w)) - density * (1.0 / w - 1.0 / u);
}

// The Skovgaard formula in long double with the textbook derivatives p q e / (p e + q)^2, the
// root solved by Newton's method to convergence and the true pi: free of the float rounding and
// the solver's tolerance, so that it is good to about 1e-10 down to zeta = 1e-3.
long double ReferenceSkovgaard(const RunConstants& constants, const MethodState& state) {
    const long double p = constants.p;
    const long double q = 1.0L - p;
    const long double S = state.statistic;
    struct Sums {
        long double K = 0, K_s = 0, K_t = 0, K_ss = 0, K_tt = 0, K_st = 0;
    };
    auto at = [&](long double s, long double t) {
        Sums r;
        for (int i = 0; i < constants.n; ++i) {
            const long double a = state.scores[i];
            const long double e = std::exp(s + t * a);
            const long double m = p * e / (p * e + q);
            const long double v = p * q * e / ((p * e + q) * (p * e + q));
            r.K += std::log(q + p * e);
            r.K_s += m;
            r.K_t += a * m;
            r.K_ss += v;
            r.K_tt += a * a * v;
            r.K_st += a * v;
        }
        return r;
    };
    long double s = 0, t = 0;
    for (int iteration = 0; iteration < 60; ++iteration) {
        const Sums r = at(s, t);
        const long double f1 = r.K_s - constants.n1;
        const long double f2 = r.K_t - S;
        const long double det = r.K_ss * r.K_tt - r.K_st * r.K_st;
        s -= (r.K_tt * f1 - r.K_st * f2) / det;
        t -= (r.K_ss * f2 - r.K_st * f1) / det;
    }
    const Sums root = at(s, t);
    const Sums null = at(0, 0);
    const long double w =
        (t < 0 ? -1 : 1) * std::sqrt(2 * (null.K - (root.K - constants.n1 * s - S * t)));
    const long double u =
        t * std::sqrt((root.K_ss * root.K_tt - root.K_st * root.K_st) / null.K_ss);
    const long double density = std::exp(-w * w / 2) / std::sqrt(2 * 3.14159265358979323846L);
    const long double Phi = 0.5L * std::erfc(-w / std::sqrt(2.0L));
    const long double correction = density * (1 / w - 1 / u);
    return S <= 0 ? Phi + correction : 1 - Phi - correction;
}

// Score sets: skewed with p = 2/5; the asymmetric sample of the worked examples; a symmetric
// three-point lattice with p = 3/4 (as current-status samples give); strongly skewed with many
// equal scores.
const std::vector<double> kSkewed = {-1, 0, 0, 0, 4};
const std::vector<double> kAsymmetric = {2.385, -0.71, 1.04, 3.3, -1.9, 0.25, 0.6};
const std::vector<double> kLattice = {0, 0, 0, 0, 0.5, 0.5, -0.5, -0.5};
const std::vector<double> kManyEqual = {0, 0, 0, 0, 0, 0, 0, 0, 0.3, 1.1, 1, 2.2, 5.385, -0.4};

TEST(CentralExpansion, HandWorkedCumulants) {
    // Exact rational arithmetic on the scores, B_k = sum (a_i - mean)^k, q = 1 - p:
    //  (-1, 0, 0, 0, 4), n1 = 2: mean 3/5, B2 = 76/5, B3 = 864/25, B4 = 17572/125, p q = 6/25;
    //   lambda3 = (1/5)(864/25) / (sqrt(6/25) (76/5)^1.5) = 0.238085379450016,
    //   lambda4 = (1/25)(17572/125) / ((6/25)(76/5)^2) - 3 (1/25) / (5 * 6/25) = -10531/8664,
    //   slope = 1 + lambda4 / 8 - 5 lambda3^2 / 24 - 1/10 = 4847971/6584640.
    //  (0, 0, 0, 0, 1/2, 1/2, -1/2, -1/2), n1 = 6: mean 0, B2 = 1, B3 = 0, B4 = 1/4, p q = 3/16;
    //   lambda3 = 0, lambda4 = (-1/8)(1/4) / (3/16) - 3 (1/4) / (8 * 3/16) = -2/3,
    //   slope = 1 - 1/12 - 1/16 = 41/48.
    //  The asymmetric sample, n1 = 3: B2 = 104579/5600, B3 = 275932593/196000000,
    //   B4 = 28373360068013/274400000000 (the decimal scores as exact decimals).
    // The limit at the null mean is 1/2 -+ phi(0) lambda3 / 6 (upper tail for S > 0).
    struct Case {
        const char* name;
        const std::vector<double>* scores;
        int n1;
        double lambda3, lambda4, slope, upper_limit;
    };
    const Case cases[] = {
        {"skewed", &kSkewed, 2, 0.238085379450016, -10531.0 / 8664, 4847971.0 / 6584640,
         0.484169612631995},
        {"lattice", &kLattice, 6, 0.0, -2.0 / 3, 41.0 / 48, 0.5},
        {"asymmetric", &kAsymmetric, 3, 0.00503583649849024, -0.603991623096, 0.85306719242417,
         0.499665165317261},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [constants, state] = MakeState(*c.scores, c.n1);
        // At the null mean itself (zeta = 0, S > 0 here except for the lattice, whose mean is 0
        // and takes the lower tail) and a little above and below it.
        const double deviations[] = {0.0, 1e-6, -1e-6, 3e-4};
        for (double zeta : deviations) {
            SetDeviation(zeta, constants, &state);
            const CentralExpansion central = central_expansion(constants, state);
            EXPECT_NEAR(central.lambda3, c.lambda3, 1e-13);
            EXPECT_NEAR(central.lambda4, c.lambda4, 1e-13);
            EXPECT_NEAR(central.slope, c.slope, 1e-13);
            EXPECT_NEAR(central.zeta, zeta, 1e-12);
            const double shift = (c.upper_limit - 0.5) - c.slope * zeta / std::sqrt(2 * M_PI);
            const double expected = state.statistic > 0.0 ? 0.5 + shift : 0.5 - shift;
            EXPECT_NEAR(central.p, expected, kTenDigitPi);
        }
    }
}

TEST(CentralExpansion, AgreesWithTheFormulaInLongDoubleToSecondOrder) {
    // The expansion is the formula's Taylor polynomial of degree one in zeta: against the formula
    // in long double the difference is below kSecondOrder zeta^2 on both sides of the mean, and
    // it shrinks with zeta^2, not with zeta (the ratio of the differences at 1e-2 and 1e-3 is
    // near 100; a wrong slope would make it near 10).
    struct Case {
        const char* name;
        const std::vector<double>* scores;
        int n1;
    };
    const Case cases[] = {{"skewed", &kSkewed, 2},
                          {"asymmetric", &kAsymmetric, 3},
                          {"lattice", &kLattice, 6},
                          {"many equal", &kManyEqual, 4},
                          {"many equal, n1 = 11", &kManyEqual, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [constants, state] = MakeState(*c.scores, c.n1);
        const double deviations[] = {1e-3, -1e-3, 3e-3, -3e-3, 1e-2, -1e-2};
        for (double zeta : deviations) {
            SCOPED_TRACE(testing::Message() << "zeta = " << zeta);
            SetDeviation(zeta, constants, &state);
            const double reference = static_cast<double>(ReferenceSkovgaard(constants, state));
            EXPECT_NEAR(central_expansion(constants, state).p, reference,
                        kSecondOrder * zeta * zeta);
        }
    }
}

TEST(CentralExpansion, TailProcedureTendsToTheLimit) {
    // Towards the null mean the Skovgaard value of TAIL_PROCEDURE is the expansion's and moves
    // to the limit 1/2 - phi(0) lambda3 / 6 as slope * zeta * phi(0) does (hand-worked lambda3
    // and slope of the skewed set, 0.238085379450016 and 0.736254525684016). The formula itself
    // gives values outside [0, 1] there.
    const double upper_limit = 0.484169612631995;
    const double slope = 0.736254525684016;
    auto [constants, state] = MakeState(kSkewed, 2);
    const double deviations[] = {1e-4, 1e-5, 1e-6, 3e-7};
    double previous_distance = 1.0;
    for (double zeta : deviations) {
        SCOPED_TRACE(testing::Message() << "zeta = " << zeta);
        SetDeviation(zeta, constants, &state);
        ASSERT_EQ(TAIL_PROCEDURE(constants, &state), TailOutcome::SADDLEPOINT);
        EXPECT_EQ(state.skovgaard_p, central_expansion(constants, state).p);
        const double distance = upper_limit - state.skovgaard_p;
        EXPECT_NEAR(distance, slope * zeta / std::sqrt(2 * M_PI), kTenDigitPi);
        EXPECT_LT(distance, previous_distance);
        previous_distance = distance;
    }
    SetDeviation(3e-7, constants, &state);
    TAIL_PROCEDURE(constants, &state);
    EXPECT_FALSE(skovgaard_is_valid(FormulaValue(state, skovgaard_terms(constants, state))));
}

TEST(CentralExpansion, SwitchIsContinuousToItsErrorBound) {
    // Statistics from 1e-7 to 1e-2 standard deviations on both sides of the null mean, on a
    // grid of ten points a decade. At each: the value is the expansion's exactly where the
    // formula's error bound exceeds the fraction of it, the formula's exactly elsewhere; and
    // wherever the formula is kept it agrees with the expansion to that fraction (plus the
    // expansion's second-order term), so the value is continuous across the switch to the
    // switch's own bound. Every case switches.
    struct Case {
        const char* name;
        const std::vector<double>* scores;
        int n1;
    };
    const Case cases[] = {{"skewed", &kSkewed, 2},
                          {"asymmetric", &kAsymmetric, 3},
                          {"lattice", &kLattice, 6},
                          {"many equal", &kManyEqual, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [constants, state] = MakeState(*c.scores, c.n1);
        for (double sign : {1.0, -1.0}) {
            int kept = 0;
            int replaced = 0;
            for (int step = 0; step <= 50; ++step) {
                const double zeta = sign * std::pow(10.0, -7.0 + step / 10.0);
                SCOPED_TRACE(testing::Message() << "zeta = " << zeta);
                SetDeviation(zeta, constants, &state);
                if (TAIL_PROCEDURE(constants, &state) != TailOutcome::SADDLEPOINT) continue;
                const SkovgaardTerms terms = skovgaard_terms(constants, state);
                const CentralExpansion central = central_expansion(constants, state);
                const double error = skovgaard_cancellation_error(constants, state, terms);
                const double allowed = SKOVGAARD_CANCELLATION_FRACTION * central.p;
                if (error > allowed) {
                    EXPECT_EQ(state.skovgaard_p, central.p);
                    ++replaced;
                } else {
                    EXPECT_EQ(state.skovgaard_p, FormulaValue(state, terms));
                    EXPECT_NEAR(state.skovgaard_p, central.p, allowed + kSecondOrder * zeta * zeta);
                    ++kept;
                }
            }
            EXPECT_GT(kept, 0);
            EXPECT_GT(replaced, 0);
        }
    }
}

TEST(CentralExpansion, ErrorBoundHoldsForTheFormula) {
    // The bound is a bound: from 1e-3 to 1e-1 standard deviations, where the long-double formula
    // is exact to about 1e-10, the formula as computed (float CGF family, the solver's root) is
    // within it. Closer to the mean the expansion stands for the exact formula, to its
    // second-order term. The bound covers the solver's distance from the root: after a single
    // Newton step from the origin t_hat is off by about lambda3 zeta / 2 relative, which makes
    // 1/w - 1/u four times its true value (2 lambda3 / 3 against lambda3 / 6) near the mean.
    struct Case {
        const char* name;
        const std::vector<double>* scores;
        int n1;
    };
    const Case cases[] = {{"skewed", &kSkewed, 2},
                          {"asymmetric", &kAsymmetric, 3},
                          {"lattice", &kLattice, 6},
                          {"many equal", &kManyEqual, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [constants, state] = MakeState(*c.scores, c.n1);
        for (double sign : {1.0, -1.0}) {
            for (int step = 0; step <= 60; ++step) {
                const double zeta = sign * std::pow(10.0, -7.0 + step / 10.0);
                SCOPED_TRACE(testing::Message() << "zeta = " << zeta);
                SetDeviation(zeta, constants, &state);
                if (TAIL_PROCEDURE(constants, &state) != TailOutcome::SADDLEPOINT) continue;
                const SkovgaardTerms terms = skovgaard_terms(constants, state);
                const double formula = FormulaValue(state, terms);
                const double error = skovgaard_cancellation_error(constants, state, terms);
                if (std::fabs(zeta) >= 1e-3) {
                    EXPECT_NEAR(formula, static_cast<double>(ReferenceSkovgaard(constants, state)),
                                error);
                } else {
                    EXPECT_NEAR(formula, central_expansion(constants, state).p,
                                error + kSecondOrder * zeta * zeta);
                }
            }
        }
    }
}

// ---- Generated samples in the zone, against exact enumeration ----

// Scores of the fitted-distribution methods carry the fit's convergence noise, about 1e-6 of
// their scale in these samples (0.500001 against 0.499999 for scores equal in exact
// arithmetic); sums are taken as tied within this fraction of the sum of the n1 largest |a_i|.
constexpr double kFitNoiseTies = 1e-4;

double ExactMidP(const std::vector<double>& scores, int n1, double statistic) {
    std::vector<double> magnitudes;
    for (double a : scores) magnitudes.push_back(std::fabs(a));
    std::sort(magnitudes.rbegin(), magnitudes.rend());
    double scale = 0.0;
    for (int j = 0; j < n1; ++j) scale += magnitudes[j];
    const TailCounts counts = direct_tail_counts(scores, n1, statistic, kFitNoiseTies * scale);
    const double total = static_cast<double>(counts.less + counts.tied + counts.greater);
    const double beyond = static_cast<double>(statistic <= 0.0 ? counts.less : counts.greater);
    return (beyond + 0.5 * static_cast<double>(counts.tied)) / total;
}

TEST(CentralExpansion, ZoneSamplesAgreeWithExactEnumeration) {
    // Small generated samples of every kind; every method block whose Skovgaard value is the
    // expansion's is compared with the exact mid-p value of its permutation distribution. On
    // the same sample families, the formula's blocks within 0.3 standard deviations of the mean
    // but outside the zone are off the exact mid-p by 3.2% in the median, 14.5% at the 90th
    // percentile and up to 98%: the method's usual error on samples this small. The expansion
    // is held to 30% for every block and 5% in the median. Of the 49 blocks in the zone, 43 are
    // symmetric lattices whose exact mid-p is 1/2 (the expansion gives 0.4999...); the other six
    // are off by 0.5% to 26%. The formula gives values outside [0, 1], up to hundreds, for most
    // of these blocks. The first row is the current-status sample (n = 18, n1 = 14) whose "PPL",
    // "LR ", "FS " and "SZZ" statistics lie within 5e-6 standard deviations of their means.
    struct Case {
        SampleKind kind;
        int n, n1, first_seed, seeds;
    };
    const Case cases[] = {
        {SampleKind::CURRENT_STATUS, 18, 14, 1786, 1}, {SampleKind::VISIT_MONTHS, 6, 3, 0, 120},
        {SampleKind::INSPECTION_TIMES, 6, 3, 0, 120},  {SampleKind::CURRENT_STATUS, 14, 5, 0, 250},
        {SampleKind::INSPECTION_TIMES, 8, 4, 0, 400},  {SampleKind::CURRENT_STATUS, 10, 4, 0, 250},
        {SampleKind::INSPECTION_TIMES, 12, 5, 0, 400},
    };
    constexpr double kEveryBlock = 0.30;
    constexpr double kMedian = 0.05;
    std::vector<double> relative_errors;
    int issue_blocks = 0;
    for (const Case& c : cases) {
        for (int seed = c.first_seed; seed < c.first_seed + c.seeds; ++seed) {
            IntervalSample sample = generate_sample(c.kind, c.n, c.n1, seed);
            apply_driver_transform(&sample);
            AnalysisRun run;
            ASSERT_EQ(prepare_analysis(sample, &run), EmicmStatus::OK);
            for (int k = 1; k <= 7; ++k) {
                const MethodResult result = run_method(&run, k);
                if (result.ending != BlockEnding::SADDLEPOINT) continue;
                const RunConstants& constants = run.constants;
                const MethodState& state = run.state;
                const CentralExpansion central = central_expansion(constants, state);
                if (state.skovgaard_p != central.p) continue;
                SCOPED_TRACE(testing::Message() << sample_kind_name(c.kind) << " n = " << c.n
                                                << " seed " << seed << " " << result.state.code);
                const double exact = ExactMidP(result.state.scores, c.n1, result.state.statistic);
                const double relative = std::fabs(result.state.skovgaard_p - exact) / exact;
                EXPECT_LE(relative, kEveryBlock)
                    << result.state.skovgaard_p << " against " << exact;
                relative_errors.push_back(relative);
                if (c.seeds == 1) ++issue_blocks;
            }
        }
    }
    EXPECT_EQ(issue_blocks, 4);
    ASSERT_GE(relative_errors.size(), 40u);
    std::nth_element(relative_errors.begin(), relative_errors.begin() + relative_errors.size() / 2,
                     relative_errors.end());
    EXPECT_LE(relative_errors[relative_errors.size() / 2], kMedian);
}

}  // namespace
}  // namespace icsaddle

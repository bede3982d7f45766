// The "PPL", "LR ", "FS " and "SZZ" rules on survival values given by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "scores/sample_fixture.h"
#include "scores/scores.h"

namespace icsaddle {

namespace {

// A few roundings (logarithm, two products, a difference, a quotient) on well-separated inputs.
constexpr double SCORE_RELATIVE_TOLERANCE = 8 * DBL_EPSILON;

void expect_close(double expected, double actual, const char* what) {
    if (expected == 0.0) {
        EXPECT_EQ(0.0, actual) << what;
    } else {
        EXPECT_NEAR(expected, actual, SCORE_RELATIVE_TOLERANCE * std::fabs(expected)) << what;
    }
}

struct SurvivalCase {
    const char* what;
    double sL;
    double sR;
    double fR;
    int row;
    double lr;
    double szz;
};

// Expected "LR " and "SZZ" values: the formulas of the reached row evaluated in 40-digit
// arithmetic on the exact double inputs, e.g. row 5 at (0.8, 0.5) is
// (0.8 ln 0.8 - 0.5 ln 0.5) / 0.3 and (0.5^2 0.5 ln 0.5 - 0.8^2 0.2 ln 0.8) / (0.5 - 0.8).
const SurvivalCase SURVIVAL_CASES[] = {
    {"interval inside the fit, row 5", 0.8, 0.5, 0.5, 5, 0.5601958307620161990574808,
     0.1936034100059143887261255},
    {"sL = 1, row 3: ln 2 and ln 2 / 4", 1.0, 0.5, 0.5, 3, 0.6931471805599453094172321,
     0.1732867951399863273543080},
    {"row 3 divides by the stored fR, not 1 - sR", 1.0, 0.25, 0.5, 3, 0.6931471805599453094172321,
     0.1299650963549897455157310},
    {"right-censored, sR = 0, row 4: -ln 2 and -ln 2 / 4", 0.5, 0.0, 1.0, 4,
     -0.6931471805599453094172321, -0.1732867951399863273543080},
    {"sR below EPS_SURVIVAL counts as 0, row 4", 0.5, 5.0e-7, 1.0, 4, -0.6931471805599453094172321,
     -0.1732867951399863273543080},
    {"no fitted mass inside, row 2", 0.7, 0.7, 0.3, 2, 0.0, 0.0},
    {"all mass inside, sR below EPS_SURVIVAL, row 1", 1.0, 1.0e-7, 1.0, 1, 0.0, 0.0},
    {"all mass inside, sR = 0, row 1", 1.0, 0.0, 1.0, 1, 0.0, 0.0},
    {"sL = 1 and sR exactly EPS_SURVIVAL, row 5", 1.0, EPS_SURVIVAL, 1.0 - EPS_SURVIVAL, 5,
     1.381552434113252661911926e-5, 1.381551049072740942352572e-11},
    {"sR exactly EPS_SURVIVAL is not below it, row 5", 0.5, EPS_SURVIVAL, 1.0 - EPS_SURVIVAL, 5,
     -0.6931209357807621545765325, -0.1732871416866378322635894},
};

TEST(NpmleRules, LogRankAndMiddleWeightTable) {
    for (const SurvivalCase& c : SURVIVAL_CASES) {
        EXPECT_EQ(c.row, survival_score_row(c.sL, c.sR)) << c.what;
        expect_close(c.lr, lr_score(c.sL, c.sR, c.fR), c.what);
        expect_close(c.szz, szz_score(c.sL, c.sR, c.fR), c.what);
    }
}

TEST(NpmleRules, RowsFourAndFiveAreEvaluatedAsWritten) {
    // Row 4 divides phi(sL) by sL rather than taking ln(sL); row 5 of "LR " starts from sL,
    // that of "SZZ" from sR. Both forms are compared with the same operations spelled out.
    const double sL = 0.3;
    const double sR = 0.1;
    EXPECT_TRUE(same_bits((std::log(sL) * sL) / sL, lr_score(sL, 0.0, 1.0)));
    EXPECT_TRUE(same_bits((std::log(sL) * ((sL * sL) * (1.0 - sL))) / sL, szz_score(sL, 0.0, 1.0)));
    const double lr_quotient = (std::log(sL) * sL - std::log(sR) * sR) / (sL - sR);
    const double szz_quotient =
        (std::log(sR) * ((sR * sR) * (1.0 - sR)) - std::log(sL) * ((sL * sL) * (1.0 - sL))) /
        (sR - sL);
    EXPECT_TRUE(same_bits(lr_quotient, lr_score(sL, sR, 0.9)));
    EXPECT_TRUE(same_bits(szz_quotient, szz_score(sL, sR, 0.9)));
}

TEST(NpmleRules, PplScore) {
    struct Case {
        double sL, sR, expected, tolerance;
    };
    // (sL + sR) - 1 by hand; 1 + 1e-7 rounds, so that row gets one unit of 1 in the last place.
    const Case cases[] = {
        {0.8, 0.5, 0.3, 2 * DBL_EPSILON},
        {1.0, 0.5, 0.5, 0.0},
        {0.5, 0.0, -0.5, 0.0},
        {0.7, 0.7, 0.0, 0.0},
        {1.0, 0.0, 0.0, 0.0},
        {1.0, 1.0e-7, 1.0e-7, DBL_EPSILON},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.expected, ppl_score(c.sL, c.sR), c.tolerance) << c.sL << " " << c.sR;
    }
}

// On the worked fit (sL, sR) = (1, 1/2), (1/2, 0), (1, 0) reach rows 3, 4 and 1.
TEST(NpmleRules, MethodsReadTheFitColumnByColumn) {
    const IntervalSample sample = worked_sample();
    const NpmleFit fit = worked_fit();
    MethodState state;
    std::vector<int> rank_range(6, 0);
    struct Case {
        int k;
        double expected[3];
    };
    const double ln2 = 0.6931471805599453094;
    const Case cases[] = {
        {METHOD_PPL, {0.5, -0.5, 0.0}},
        {METHOD_LR, {ln2, -ln2, 0.0}},
        {METHOD_SZZ, {ln2 / 4, -ln2 / 4, 0.0}},
    };
    for (const Case& c : cases) {
        run_score_method(c.k, sample, fit, make_constants(sample), &rank_range, &state);
        for (int i = 0; i < 3; ++i) {
            expect_close(c.expected[i], state.scores[i], score_method_code(c.k));
        }
    }
}

TEST(NpmleRules, FsCopiesTheLogRankScoreBitForBit) {
    IntervalSample sample = worked_sample();
    NpmleFit fit = worked_fit();
    // A score that is not a number passes unchanged into the scores and the statistic.
    fit.logrank_score = {0.1 + 0.2, -0.30000000000000004, std::numeric_limits<double>::quiet_NaN()};
    sample.group = {1.0, 0.0, 1.0};
    MethodState state;
    std::vector<int> rank_range(6, 0);
    run_score_method(METHOD_FS, sample, fit, make_constants(sample), &rank_range, &state);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(fit.logrank_score[i], state.scores[i]));
    EXPECT_TRUE(std::isnan(state.statistic));
    EXPECT_TRUE(std::isnan(state.variance));
}

}  // namespace

}  // namespace icsaddle

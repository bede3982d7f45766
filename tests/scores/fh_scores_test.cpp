// The G(rho, gamma) scores: the two members that are older methods, bit for bit, and every
// other member against numerical integration of the weighted log-rank score it stands for.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "scores/sample_fixture.h"
#include "scores/scores.h"

namespace icsaddle {

namespace {

// ---- Reference: tanh-sinh quadrature in long double ----
//
// integral_a^b f(v) dv with v = (a + b) / 2 + (b - a) / 2 tanh(pi/2 sinh x). The integrand gets
// v and b - v (formed from the substitution, so that a singularity at b keeps its digits).
// Step 1/64 over |x| <= 4.5 reaches about 1e-18 for the integrands here, whose endpoint
// singularities are at most like v^-1/2 or log v.
template <typename F>
long double tanh_sinh(long double a, long double b, F f) {
    const long double half_pi = 1.5707963267948966192313216916397514L;
    const long double h = 1.0L / 64;
    const long double half = (b - a) / 2;
    long double sum = 0;
    for (int k = -288; k <= 288; ++k) {
        const long double x = k * h;
        const long double inner = half_pi * std::sinh(x);
        const long double c = std::cosh(inner);
        const long double weight = half_pi * std::cosh(x) / (c * c);
        // 1 - tanh(inner) and 1 + tanh(inner) without cancellation.
        const long double to_b = 2 / (1 + std::exp(2 * inner));
        const long double to_a = 2 / (1 + std::exp(-2 * inner));
        const long double v = a + half * to_a;
        const long double gap = half * to_b;
        // Nodes so close to an end that v or the gap rounds to it carry no weight worth
        // keeping where the integrand is singular there; elsewhere they count.
        const long double value = f(v, gap);
        if (std::isfinite(value)) sum += weight * value;
    }
    return sum * half * h;
}

// J(s) = integral_s^1 v^(rho-1) (1-v)^gamma dv.
long double reference_J(long double s, long double rho, long double gamma) {
    return tanh_sinh(s, 1.0L, [&](long double v, long double one_minus_v) {
        return std::pow(v, rho - 1) * std::pow(one_minus_v, gamma);
    });
}

// The weighted log-rank score of an exact event at survival u for the weight
// w(v) = v^rho (1 - v)^gamma: U(u) = w(u) - integral_u^1 w(v) / v dv.
long double reference_U(long double u, long double rho, long double gamma) {
    return std::pow(u, rho) * std::pow(1 - u, gamma) - reference_J(u, rho, gamma);
}

// A subject between survival values sL > sR: the mean of U over [sR, sL], by a double
// quadrature (nothing of phi = -s J is used).
long double reference_score(long double sL, long double sR, long double rho, long double gamma) {
    const long double integral =
        tanh_sinh(sR, sL, [&](long double u, long double) { return reference_U(u, rho, gamma); });
    return integral / (sL - sR);
}

// The quadrature and the library's series and fractions agree to this relative error (the
// double quadrature's own error is near 1e-17).
constexpr double J_TOLERANCE = 64 * DBL_EPSILON;
// The score is a difference quotient whose two terms are of the size of J: its error relative
// to that size.
constexpr double SCORE_TOLERANCE = 256 * DBL_EPSILON;

TEST(FhScores, TailIntegralAgreesWithQuadrature) {
    // Every branch: s on both sides of 1/2, rho = 0 (logarithmic), rho below and above 1, a
    // whole gamma and fractional ones, and the region where the upper fraction switches to the
    // complement (rho large against gamma).
    const double parameters[][2] = {{0.0, 1.0}, {0.0, 0.5},  {0.5, 1.0}, {1.0, 1.0}, {2.0, 0.5},
                                    {0.3, 2.7}, {4.5, 0.25}, {1.0, 0.0}, {2.5, 0.0}, {0.0, 7.0}};
    const double points[] = {1e-9, 0.003, 0.2, 0.4999, 0.5, 0.5001, 0.77, 0.95, 0.999999};
    for (const auto& pg : parameters) {
        for (double s : points) {
            SCOPED_TRACE(testing::Message() << "rho " << pg[0] << " gamma " << pg[1] << " s " << s);
            const long double expected = reference_J(s, pg[0], pg[1]);
            const double actual = fh_tail_integral(s, pg[0], pg[1]);
            EXPECT_NEAR(static_cast<double>(expected), actual,
                        J_TOLERANCE * std::fabs(static_cast<double>(expected)));
        }
        EXPECT_EQ(0.0, fh_tail_integral(1.0, pg[0], pg[1]));
    }
}

TEST(FhScores, ScoresAreTheMeanWeightedLogRankScoreOverTheInterval) {
    struct Case {
        double sL, sR, rho, gamma;
    };
    // Unequal survival values well inside (0, 1), a right-censored subject (sR = 0), a subject
    // whose interval starts at the origin (sL = 1), and a narrow interval.
    const Case cases[] = {
        {0.8, 0.5, 0.0, 1.0},   {0.8, 0.5, 1.0, 1.0},  {0.8, 0.5, 0.5, 2.0},
        {0.6, 0.0, 0.0, 1.0},   {0.6, 0.0, 2.0, 0.5},  {1.0, 0.35, 0.0, 1.0},
        {1.0, 0.35, 1.5, 0.5},  {0.3, 0.25, 0.0, 3.0}, {0.42, 0.41, 3.0, 1.5},
        {0.97, 0.02, 0.7, 0.0}, {0.9, 0.3, 2.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sL " << c.sL << " sR " << c.sR << " rho " << c.rho
                                        << " gamma " << c.gamma);
        const long double expected = reference_score(c.sL, c.sR, c.rho, c.gamma);
        const double actual = fh_score(c.sL, c.sR, 1.0 - c.sR, c.rho, c.gamma);
        const double size = std::fabs(static_cast<double>(reference_J(c.sL, c.rho, c.gamma))) + 1.0;
        EXPECT_NEAR(static_cast<double>(expected), actual, SCORE_TOLERANCE * size);
    }
}

TEST(FhScores, ZeroZeroIsLogRankAndOneZeroIsPplBitForBit) {
    // The rows of both tables: inside, sL = 1, sR = 0 or below EPS_SURVIVAL, sL = sR, and
    // survival values carrying a fit's last bits.
    const double pairs[][3] = {
        {0.8, 0.5, 0.5},
        {1.0, 0.5, 0.5},
        {1.0, 0.25, 0.5},
        {0.5, 0.0, 1.0},
        {0.5, 5.0e-7, 1.0},
        {0.7, 0.7, 0.3},
        {1.0, 1.0e-7, 1.0},
        {1.0, 0.0, 1.0},
        {1.0, EPS_SURVIVAL, 1.0 - EPS_SURVIVAL},
        {0.943160397564739, 0.848650989929829, 0.151349010070171},
        {0.229544448397257, 0.114772224195128, 0.885227775804872},
    };
    for (const auto& v : pairs) {
        SCOPED_TRACE(testing::Message() << "sL " << v[0] << " sR " << v[1]);
        EXPECT_TRUE(same_bits(lr_score(v[0], v[1], v[2]), fh_score(v[0], v[1], v[2], 0.0, 0.0)));
        EXPECT_TRUE(same_bits(ppl_score(v[0], v[1]), fh_score(v[0], v[1], v[2], 1.0, 0.0)));
    }
}

TEST(FhScores, MethodCodeAndFrame) {
    EXPECT_EQ("FH(0,1)", fh_method_code(0.0, 1.0));
    EXPECT_EQ("FH(0.5,2.25)", fh_method_code(0.5, 2.25));
    EXPECT_EQ("FH(0.1,1e-05)", fh_method_code(0.1, 1e-5));
}

}  // namespace

}  // namespace icsaddle

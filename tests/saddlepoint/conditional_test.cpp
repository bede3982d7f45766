// Tests of the conditional saddlepoint of a linear statistic given several counts. Expected
// values come from a straightforward long-double form (a dense Newton iteration over all the
// counts and t, the radicand as 2 [s.n + t x - K] and the determinants by elimination), from the
// classic double saddlepoint of result.txt, and from exact enumeration of the permutation law.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

namespace {

// ---- Reference: the multinomial form in long double with a dense Hessian ----

using Real = long double;

struct Reference {
    Real w = 0, u = 0, upper = 0, mean = 0;
};

// Block probabilities pi_hg = count_hg / N_h.
std::vector<Real> probabilities(const CountDesign& d, int h) {
    const Real N = d.start[h + 1] - d.start[h];
    std::vector<Real> pi(d.categories);
    for (int g = 0; g < d.categories; ++g) pi[g] = d.count[h * d.categories + g] / N;
    return pi;
}

// K, its gradient and its Hessian at theta = (s_hg for h, g >= 1; t).
void reference_derivatives(const CountDesign& d, const std::vector<double>& a,
                           const std::vector<Real>& theta, Real* K, std::vector<Real>* grad,
                           std::vector<Real>* hess) {
    const int H = static_cast<int>(d.start.size()) - 1;
    const int G = d.categories;
    const int m = G - 1;
    const int dim = H * m + 1;
    const Real t = theta[dim - 1];
    *K = 0;
    grad->assign(dim, 0);
    hess->assign(dim * dim, 0);
    for (int h = 0; h < H; ++h) {
        const std::vector<Real> pi = probabilities(d, h);
        for (int i = d.start[h]; i < d.start[h + 1]; ++i) {
            // d eta_g / d theta: e_(h, g) for s and value_g a_i for t.
            std::vector<Real> weight(G);
            Real total = 0;
            for (int g = 0; g < G; ++g) {
                const Real eta = (g == 0 ? 0 : theta[h * m + g - 1]) + t * d.value[g] * a[i];
                weight[g] = pi[g] * std::exp(eta);
                total += weight[g];
            }
            *K += std::log(total);
            for (int g = 0; g < G; ++g) weight[g] /= total;
            auto derivative = [&](int g, int j) -> Real {
                if (j == dim - 1) return d.value[g] * a[i];
                return (j / m == h && g >= 1 && j % m == g - 1) ? 1 : 0;
            };
            for (int j = 0; j < dim; ++j) {
                Real mean_j = 0;
                for (int g = 0; g < G; ++g) mean_j += weight[g] * derivative(g, j);
                (*grad)[j] += mean_j;
                for (int k = 0; k < dim; ++k) {
                    Real mean_k = 0;
                    Real mean_jk = 0;
                    for (int g = 0; g < G; ++g) {
                        mean_k += weight[g] * derivative(g, k);
                        mean_jk += weight[g] * derivative(g, j) * derivative(g, k);
                    }
                    (*hess)[j * dim + k] += mean_jk - mean_j * mean_k;
                }
            }
        }
    }
}

// Solves A x = b (dense, partial pivoting) and returns det A.
Real solve(int dim, std::vector<Real> A, std::vector<Real>* b) {
    Real det = 1;
    for (int c = 0; c < dim; ++c) {
        int pivot = c;
        for (int r = c + 1; r < dim; ++r) {
            if (std::fabs(A[r * dim + c]) > std::fabs(A[pivot * dim + c])) pivot = r;
        }
        if (pivot != c) {
            for (int k = 0; k < dim; ++k) std::swap(A[c * dim + k], A[pivot * dim + k]);
            std::swap((*b)[c], (*b)[pivot]);
            det = -det;
        }
        det *= A[c * dim + c];
        for (int r = c + 1; r < dim; ++r) {
            const Real f = A[r * dim + c] / A[c * dim + c];
            for (int k = c; k < dim; ++k) A[r * dim + k] -= f * A[c * dim + k];
            (*b)[r] -= f * (*b)[c];
        }
    }
    for (int r = dim - 1; r >= 0; --r) {
        Real v = (*b)[r];
        for (int k = r + 1; k < dim; ++k) v -= A[r * dim + k] * (*b)[k];
        (*b)[r] = v / A[r * dim + r];
    }
    return det;
}

Real upper_normal(Real x) {
    return 0.5L * std::erfc(x / std::sqrt(2.0L));
}

Reference reference_tail(const CountDesign& d, const std::vector<double>& a, double x) {
    const int H = static_cast<int>(d.start.size()) - 1;
    const int m = d.categories - 1;
    const int dim = H * m + 1;
    std::vector<Real> target(dim);
    for (int h = 0; h < H; ++h) {
        for (int g = 1; g <= m; ++g) target[h * m + g - 1] = d.count[h * d.categories + g];
    }
    target[dim - 1] = x;
    std::vector<Real> theta(dim, 0);
    Real K = 0;
    std::vector<Real> grad;
    std::vector<Real> hess;
    reference_derivatives(d, a, theta, &K, &grad, &hess);
    Reference ref;
    ref.mean = grad[dim - 1];
    // det K''_ss(0, 0): the Hessian without its t row and column.
    std::vector<Real> ss((dim - 1) * (dim - 1));
    for (int j = 0; j < dim - 1; ++j) {
        for (int k = 0; k < dim - 1; ++k) ss[j * (dim - 1) + k] = hess[j * dim + k];
    }
    std::vector<Real> unused(dim - 1, 0);
    const Real det_ss_null = solve(dim - 1, ss, &unused);
    for (int iteration = 0; iteration < 200; ++iteration) {
        reference_derivatives(d, a, theta, &K, &grad, &hess);
        std::vector<Real> step(dim);
        for (int j = 0; j < dim; ++j) step[j] = grad[j] - target[j];
        solve(dim, hess, &step);
        Real scale = 1;
        // Damped where a full step would leave the region where K is finite.
        for (int j = 0; j < dim; ++j) scale = std::min(scale, 2 / (std::fabs(step[j]) + 1e-300L));
        for (int j = 0; j < dim; ++j) theta[j] -= std::min<Real>(scale, 1) * step[j];
    }
    reference_derivatives(d, a, theta, &K, &grad, &hess);
    Real dot = 0;
    for (int j = 0; j < dim; ++j) dot += theta[j] * target[j];
    const Real radicand = 2 * (dot - K);
    const Real t = theta[dim - 1];
    std::vector<Real> unused_full(dim, 0);
    const Real det = solve(dim, hess, &unused_full);
    ref.w = (t < 0 ? -1 : 1) * std::sqrt(radicand);
    ref.u = t * std::sqrt(det / det_ss_null);
    const Real density = std::exp(-ref.w * ref.w / 2) / std::sqrt(2 * 3.14159265358979323846L);
    ref.upper = upper_normal(ref.w) - density * (1 / ref.w - 1 / ref.u);
    return ref;
}

// ---- Exact enumeration of the permutation law ----

// Every assignment of each block's subjects to categories with the design's counts, as the
// multiset of statistic values (weights all equal).
void enumerate(const CountDesign& d, const std::vector<double>& a, int h, int i,
               std::vector<std::int64_t>* left, double sum, std::vector<double>* values) {
    const int H = static_cast<int>(d.start.size()) - 1;
    if (h == H) {
        values->push_back(sum);
        return;
    }
    if (i == d.start[h + 1]) {
        enumerate(d, a, h + 1, d.start[h + 1], left, sum, values);
        return;
    }
    for (int g = 0; g < d.categories; ++g) {
        std::int64_t& room = (*left)[h * d.categories + g];
        if (room == 0) continue;
        --room;
        enumerate(d, a, h, i + 1, left, sum + d.value[g] * a[i], values);
        ++room;
    }
}

// The exact upper mid-p P(S' > x) + P(S' = x) / 2 (ties within 1e-9 of the scale).
double exact_upper_mid_p(const CountDesign& d, const std::vector<double>& a, double x) {
    std::vector<double> values;
    std::vector<std::int64_t> left = d.count;
    enumerate(d, a, 0, 0, &left, 0.0, &values);
    double scale = 0;
    for (double v : values) scale = std::max(scale, std::fabs(v));
    const double tol = 1e-9 * scale;
    double count = 0;
    for (double v : values) count += v > x + tol ? 1.0 : (v >= x - tol ? 0.5 : 0.0);
    return count / values.size();
}

// Two strata of 7 and 6 subjects (3 and 2 in the first group); the scores of each stratum are
// centred on 0 as a fit's are, unsorted, with a tie.
CountDesign two_strata() {
    CountDesign d;
    d.categories = 2;
    d.value = {0.0, 1.0};
    d.start = {0, 7, 13};
    d.count = {4, 3, 4, 2};
    return d;
}
const std::vector<double> kStrataScores = {0.61, -1.2, 0.385, 1.45, -0.9, 0.02, -0.365,
                                           -0.8, 1.1,  0.25,  0.25, -1.3, 0.5};

// Three ordered groups of 4, 3 and 4 subjects valued 1, 2, 3 (a trend), scores unsorted.
CountDesign three_groups() {
    CountDesign d;
    d.categories = 3;
    d.value = {1.0, 2.0, 3.0};
    d.start = {0, 11};
    d.count = {4, 3, 4};
    return d;
}
const std::vector<double> kTrendScores = {0.9, -0.4, 1.7,  -1.1, 0.3, -0.75,
                                          2.2, -1.6, 0.05, -0.6, -0.7};

TEST(ConditionalSaddlepoint, SeveralCountsAgreeWithTheDenseLongDoubleForm) {
    struct Case {
        CountDesign design;
        const std::vector<double>* scores;
        double z;  // x = mean + z sd
    };
    CountDesign three_strata;
    three_strata.categories = 2;
    three_strata.value = {0.0, 1.0};
    three_strata.start = {0, 4, 9, 13};
    three_strata.count = {2, 2, 3, 2, 1, 3};
    CountDesign stratified_trend = three_groups();
    stratified_trend.start = {0, 6, 11};
    stratified_trend.count = {2, 2, 2, 2, 1, 2};
    const Case cases[] = {
        {two_strata(), &kStrataScores, 1.3},  {two_strata(), &kStrataScores, -2.1},
        {two_strata(), &kStrataScores, 0.2},  {three_strata, &kStrataScores, 1.7},
        {three_groups(), &kTrendScores, 1.9}, {three_groups(), &kTrendScores, -0.6},
        {three_groups(), &kTrendScores, 2.4}, {stratified_trend, &kTrendScores, 1.2},
    };
    for (const Case& c : cases) {
        const DesignMoments moments = design_moments(c.design, c.scores->data());
        const double x = moments.mean + c.z * std::sqrt(moments.variance);
        SCOPED_TRACE(testing::Message() << "blocks " << c.design.start.size() - 1 << ", categories "
                                        << c.design.categories << ", z " << c.z);
        const Reference ref = reference_tail(c.design, *c.scores, x);
        const ConditionalTerms terms = conditional_terms(c.design, c.scores->data(), x);
        ASSERT_EQ(ConditionalStatus::OK, terms.status);
        EXPECT_NEAR(static_cast<double>(ref.mean), terms.mean, 1e-14);
        EXPECT_NEAR(static_cast<double>(ref.w), terms.w, 1e-12 * std::fabs(terms.w));
        EXPECT_NEAR(static_cast<double>(ref.u), terms.u, 1e-12 * std::fabs(terms.u));
        const ConditionalTail upper = conditional_tail(c.design, c.scores->data(), x, true);
        const ConditionalTail lower = conditional_tail(c.design, c.scores->data(), x, false);
        EXPECT_NEAR(static_cast<double>(ref.upper), upper.p, 1e-12);
        EXPECT_NEAR(static_cast<double>(1 - ref.upper), lower.p, 1e-12);
        EXPECT_NEAR(std::log10(upper.p), upper.log10_p, 1e-12);
    }
}

TEST(ConditionalSaddlepoint, OneCountIsTheClassicDoubleSaddlepoint) {
    const std::vector<double> scores = {-2.5, 0.5, -1.5, 1.5, -0.5, 2.5, 0.75};
    const CountDesign design = two_group_design(7, 3);
    EXPECT_TRUE(is_one_count(design));
    for (double x : {-3.5, -1.0, 0.5, 2.75, 4.0}) {
        const ConditionalTerms terms = conditional_terms(design, scores.data(), x);
        double root[2];
        SADDLEPOINT(root, 7, 3, x, 3.0 / 7.0, scores.data());
        MethodState state;
        state.scores = scores;
        state.statistic = x;
        state.s_hat = root[0];
        state.t_hat = root[1];
        const SkovgaardTerms classic = skovgaard_terms(run_constants(7, 3), state);
        EXPECT_EQ(root[0], terms.s_hat[0]);
        EXPECT_EQ(root[1], terms.t_hat);
        EXPECT_EQ(classic.w, terms.w);
        EXPECT_EQ(classic.u, terms.u);
    }
}

TEST(ConditionalSaddlepoint, GeneralFormOfOneBlockMatchesTheClassicTail) {
    // Values {0, 2} send one block of two groups through the form for any number of
    // categories; the statistic 2S has the law of S scaled, so its tail is the classic one up
    // to the float rounding of the classic CGF family (measured up to 5e-7 of the value).
    const std::vector<double> scores = {0.61, -1.2, 0.385, 1.45, -0.9, 0.02, -0.365, 0.3, -0.2};
    CountDesign doubled = two_group_design(9, 4);
    doubled.value = {0.0, 2.0};
    ASSERT_FALSE(is_one_count(doubled));
    for (double x : {-2.1, -0.7, 0.9, 1.8, 2.6}) {
        MethodState state;
        state.scores = scores;
        state.statistic = x;
        double v = 0;
        for (double a : scores) v += 4.0 * 5.0 * a * a / (8.0 * 9.0);
        state.variance = v;
        state.scaled_statistic = x / std::sqrt(v);
        const RunConstants constants = run_constants(9, 4);
        ASSERT_EQ(TailOutcome::SADDLEPOINT, TAIL_PROCEDURE(constants, &state));
        const ConditionalTail tail = conditional_tail(doubled, scores.data(), 2.0 * x, x > 0.0);
        EXPECT_NEAR(state.skovgaard_p, tail.p, 1e-6 * state.skovgaard_p) << "x " << x;
    }
}

TEST(ConditionalSaddlepoint, ShiftedCategoryValuesShiftTheStatisticOnly) {
    // Adding 5 to every value adds 5 sum a_i to every assignment's statistic (the iteration's
    // rounding differs: the values multiply t).
    const CountDesign design = three_groups();
    CountDesign shifted = design;
    for (double& v : shifted.value) v += 5.0;
    double total = 0;
    for (double a : kTrendScores) total += a;
    for (double z : {-1.5, 0.4, 2.2}) {
        const DesignMoments moments = design_moments(design, kTrendScores.data());
        const double x = moments.mean + z * std::sqrt(moments.variance);
        const ConditionalTail plain = conditional_tail(design, kTrendScores.data(), x, true);
        const ConditionalTail moved =
            conditional_tail(shifted, kTrendScores.data(), x + 5.0 * total, true);
        EXPECT_NEAR(plain.p, moved.p, 1e-9 * plain.p) << "z " << z;
    }
}

TEST(ConditionalSaddlepoint, MomentsAreThoseOfTheEnumeratedLaw) {
    for (const auto& [design, scores] : {std::make_pair(two_strata(), kStrataScores),
                                         std::make_pair(three_groups(), kTrendScores)}) {
        std::vector<double> values;
        std::vector<std::int64_t> left = design.count;
        enumerate(design, scores, 0, 0, &left, 0.0, &values);
        double mean = 0;
        for (double v : values) mean += v;
        mean /= values.size();
        double variance = 0;
        for (double v : values) variance += (v - mean) * (v - mean);
        variance /= values.size();
        const DesignMoments moments = design_moments(design, scores.data());
        EXPECT_NEAR(mean, moments.mean, 1e-12);
        EXPECT_NEAR(variance, moments.variance, 1e-12 * variance);
    }
}

TEST(ConditionalSaddlepoint, TailsAreCloseToTheExactMidP) {
    // The approximation against the exact law on these small designs: within a fifth of the
    // value for tails from 0.005 to 0.3 (the measured errors are a few per cent; a wrong factor
    // in u or a wrong count in the conditioning is off by far more).
    struct Case {
        CountDesign design;
        const std::vector<double>* scores;
    };
    const Case cases[] = {{two_strata(), &kStrataScores}, {three_groups(), &kTrendScores}};
    for (const Case& c : cases) {
        const DesignMoments moments = design_moments(c.design, c.scores->data());
        for (double z : {-2.3, -1.6, -0.8, 0.7, 1.4, 2.1}) {
            const double x = moments.mean + z * std::sqrt(moments.variance);
            const bool upper = z > 0;
            const double exact_upper = exact_upper_mid_p(c.design, *c.scores, x);
            const double exact = upper ? exact_upper : 1.0 - exact_upper;
            const ConditionalTail tail = conditional_tail(c.design, c.scores->data(), x, upper);
            SCOPED_TRACE(testing::Message() << "categories " << c.design.categories << " z " << z
                                            << " exact " << exact << " saddlepoint " << tail.p);
            EXPECT_NEAR(exact, tail.p, 0.2 * exact);
        }
    }
}

TEST(ConditionalSaddlepoint, InterpolationNearTheMeanJoinsTheFormula) {
    const CountDesign design = two_strata();
    const DesignMoments moments = design_moments(design, kStrataScores.data());
    const ConditionalTerms at_mean = conditional_terms(design, kStrataScores.data(), moments.mean);
    const double sigma = at_mean.sigma;
    const double edge = CONDITIONAL_CENTRAL_DEVIATION;
    for (double side : {-1.0, 1.0}) {
        const double inside = at_mean.mean + side * edge * (1 - 1e-6) * sigma;
        const double outside = at_mean.mean + side * edge * (1 + 1e-6) * sigma;
        const ConditionalTail in = conditional_tail(design, kStrataScores.data(), inside, true);
        const ConditionalTail out = conditional_tail(design, kStrataScores.data(), outside, true);
        EXPECT_TRUE(in.central);
        EXPECT_FALSE(out.central);
        EXPECT_NEAR(in.p, out.p, 1e-8);
    }
    const ConditionalTail middle =
        conditional_tail(design, kStrataScores.data(), at_mean.mean, true);
    const Reference near = reference_tail(design, kStrataScores, at_mean.mean + 0.01 * sigma);
    EXPECT_NEAR(static_cast<double>(near.upper), middle.p, 0.01);
    EXPECT_NEAR(1.0,
                conditional_tail(design, kStrataScores.data(), at_mean.mean, true).p +
                    conditional_tail(design, kStrataScores.data(), at_mean.mean, false).p,
                1e-15);
}

}  // namespace

}  // namespace icsaddle

namespace icsaddle {
namespace {

TEST(ConditionalSaddlepoint, NoRootBeyondTheSupport) {
    // Past the largest sum of the law the equations have no root: the tail is NaN, never a
    // number that looks like a p-value.
    const CountDesign design = three_groups();
    std::vector<double> values;
    std::vector<std::int64_t> left = design.count;
    enumerate(design, kTrendScores, 0, 0, &left, 0.0, &values);
    const double largest = *std::max_element(values.begin(), values.end());
    const ConditionalTail tail =
        conditional_tail(design, kTrendScores.data(), largest + 0.25, true);
    EXPECT_NE(ConditionalStatus::OK, tail.status);
    EXPECT_TRUE(std::isnan(tail.p));
}

}  // namespace
}  // namespace icsaddle

namespace icsaddle {
namespace {

TEST(ConditionalSaddlepoint, TiltedProbabilitiesFarBelowTheirPriors) {
    // Just inside the largest sum of the law t is large: every tilt exp(eta_g) of a subject may
    // be far below 1, where 1 + sum_g pi_g expm1(eta_g) cancels, and a group's tilted
    // probability may fall below 1e-16 of its prior, where r - 1 rounds to -1 (the divergence
    // term is then its limit 1, not 0 * log 0 = NaN). The radicand stays the dense form's.
    const CountDesign design = three_groups();
    std::vector<double> values;
    std::vector<std::int64_t> left = design.count;
    enumerate(design, kTrendScores, 0, 0, &left, 0.0, &values);
    std::sort(values.begin(), values.end());
    const double largest = values.back();
    const DesignMoments moments = design_moments(design, kTrendScores.data());
    const double x = largest - 0.02 * std::sqrt(moments.variance);
    const ConditionalTail tail = conditional_tail(design, kTrendScores.data(), x, true);
    ASSERT_EQ(ConditionalStatus::OK, tail.status);
    EXPECT_GT(tail.terms.t_hat, 5.0);
    const Reference ref = reference_tail(design, kTrendScores, x);
    EXPECT_NEAR(static_cast<double>(ref.w), tail.terms.w, 1e-9 * tail.terms.w);
    EXPECT_NEAR(static_cast<double>(ref.u), tail.terms.u, 1e-9 * tail.terms.u);
    EXPECT_NEAR(static_cast<double>(ref.upper), tail.p, 1e-8 * tail.p);
}

}  // namespace
}  // namespace icsaddle

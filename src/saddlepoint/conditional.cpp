// The conditional saddlepoint of a linear statistic given several counts: the design, its exact
// moments, the Newton iteration with the block-arrow Hessian, Skovgaard's w and u, and the tail.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "saddlepoint/derivatives.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// (1 + x) log1p(x) - x by its power series for |x| below this (where the closed form loses the
// digits of its x^2 / 2 to the cancellation of two terms of the size of x).
constexpr double DIVERGENCE_SERIES_LIMIT = 0.1;
constexpr int DIVERGENCE_SERIES_TERMS = 40;
// The tilts r_g - 1 from expm1 only while every |eta_g| is at most this: then 1 + delta, the
// tilted normaliser, is at least exp(-this) and keeps its digits; beyond it from the tilted
// probabilities, where r_g - 1 is no longer small.
constexpr double EXPM1_FORM_LIMIT = 0.5;
// A full Newton step is taken without looking at the objective once the Newton decrement
// F' H^-1 F (in units of w^2) is below this: the iteration is then in its quadratic phase, where
// the objective's change is rounding noise.
constexpr double FULL_STEP_DECREMENT = 0.25;

int block_count(const CountDesign& design) {
    return static_cast<int>(design.start.size()) - 1;
}

// The classic design: two categories valued 0 and 1.
bool is_binary(const CountDesign& design) {
    return design.categories == 2 && design.value.size() == 2 && design.value[0] == 0.0 &&
           design.value[1] == 1.0;
}

// N_h, the block's subjects: the sum of its counts (the merged form's runs of values hold fewer
// entries than subjects).
std::int64_t block_size(const CountDesign& design, int h) {
    std::int64_t N = 0;
    for (int g = 0; g < design.categories; ++g) N += design.count[h * design.categories + g];
    return N;
}

// pi_hg = count_hg / N_h for g >= 1; pi_h0 = 1 - sum_{g >= 1} pi_hg (for two categories the
// classic 1 - p).
void block_probabilities(const CountDesign& design, int h, std::vector<double>* pi) {
    const int G = design.categories;
    const double N = static_cast<double>(block_size(design, h));
    pi->assign(G, 0.0);
    double rest = 0.0;
    for (int g = 1; g < G; ++g) {
        (*pi)[g] = static_cast<double>(design.count[h * G + g]) / N;
        rest += (*pi)[g];
    }
    (*pi)[0] = 1.0 - rest;
}

// ---- The derivatives of K at (s, t), block by block ----

struct DesignDerivatives {
    int m = 1;                 // G - 1 conditioning counts per block
    std::vector<double> K_s;   // H m: dK/ds_hg
    std::vector<double> K_st;  // H m
    std::vector<double> K_ss;  // H m m: block h's m x m matrix, row-major
    double K_t = 0.0;
    double K_tt = 0.0;
};

// Block h of a binary design: the sums of the classic shape e / (e + c), c = (1 - p) / p, over
// the block's merged values, each term times its multiplicity.
void binary_block(const ConditionalProblem& m, int h, double s, double t, DesignDerivatives* k) {
    const CountDesign& design = m.design;
    const double p =
        static_cast<double>(design.count[h * 2 + 1]) / static_cast<double>(block_size(design, h));
    const double c = (1.0 - p) / p;
    double sum_s = 0.0;
    double sum_t = 0.0;
    double sum_ss = 0.0;
    double sum_tt = 0.0;
    double sum_st = 0.0;
    for (int j = design.start[h]; j < design.start[h + 1]; ++j) {
        const double a = m.values[j];
        const double w = m.weights[j];
        const double e = std::exp(a * t + s);
        const double ec = e + c;
        const double first = w * e / ec;
        const double second = w * e / (ec * ec);
        sum_s += first;
        sum_t += a * first;
        sum_ss += second;
        sum_tt += a * a * second;
        sum_st += a * second;
    }
    k->K_s[h] = sum_s;
    k->K_st[h] = ((1.0 - p) * sum_st) / p;
    k->K_ss[h] = ((1.0 - p) * sum_ss) / p;
    k->K_t += sum_t;
    k->K_tt += ((1.0 - p) * sum_tt) / p;
}

// The tilted probabilities w_g = pi_g exp(eta_g) / sum pi exp(eta) of one subject, from
// eta_g = s_g + t value_g a (s_0 = 0), scaled by the largest eta against overflow.
void tilted(const std::vector<double>& pi, const std::vector<double>& value, const double* s,
            double t, double a, std::vector<double>* eta, std::vector<double>* w) {
    const std::size_t G = pi.size();
    double largest = -std::numeric_limits<double>::infinity();
    for (std::size_t g = 0; g < G; ++g) {
        (*eta)[g] = (g == 0 ? 0.0 : s[g - 1]) + t * value[g] * a;
        largest = std::max(largest, (*eta)[g]);
    }
    double total = 0.0;
    for (std::size_t g = 0; g < G; ++g) {
        (*w)[g] = pi[g] * std::exp((*eta)[g] - largest);
        total += (*w)[g];
    }
    for (std::size_t g = 0; g < G; ++g) (*w)[g] /= total;
}

// Block h of a design of G categories: per subject the tilted probabilities w_g and their
// mean value mu, adding w_g to K_s, w_g delta - w_g w_g' to K_ss, a w_g (value_g - mu) to K_st,
// a mu to K_t and a^2 sum_g w_g (value_g - mu)^2 to K_tt.
void categorical_block(const ConditionalProblem& merged, int h, const double* s, double t,
                       DesignDerivatives* k) {
    const CountDesign& design = merged.design;
    const int G = design.categories;
    const int m = G - 1;
    std::vector<double> pi;
    block_probabilities(design, h, &pi);
    std::vector<double> eta(G);
    std::vector<double> w(G);
    double* K_s = &k->K_s[h * m];
    double* K_st = &k->K_st[h * m];
    double* K_ss = &k->K_ss[h * m * m];
    for (int j = design.start[h]; j < design.start[h + 1]; ++j) {
        const double a = merged.values[j];
        const double n = merged.weights[j];
        tilted(pi, design.value, s, t, a, &eta, &w);
        double mu = 0.0;
        for (int g = 0; g < G; ++g) mu += w[g] * design.value[g];
        double spread = 0.0;
        for (int g = 0; g < G; ++g) {
            const double d = design.value[g] - mu;
            spread += w[g] * d * d;
        }
        k->K_t += n * a * mu;
        k->K_tt += n * a * a * spread;
        for (int g = 1; g < G; ++g) {
            K_s[g - 1] += n * w[g];
            K_st[g - 1] += n * a * w[g] * (design.value[g] - mu);
            for (int f = 1; f < G; ++f) {
                K_ss[(g - 1) * m + (f - 1)] += n * ((g == f ? w[g] : 0.0) - w[g] * w[f]);
            }
        }
    }
}

DesignDerivatives design_derivatives(const ConditionalProblem& merged, const std::vector<double>& s,
                                     double t) {
    const CountDesign& design = merged.design;
    const int H = block_count(design);
    DesignDerivatives k;
    k.m = design.categories - 1;
    k.K_s.assign(static_cast<std::size_t>(H) * k.m, 0.0);
    k.K_st.assign(static_cast<std::size_t>(H) * k.m, 0.0);
    k.K_ss.assign(static_cast<std::size_t>(H) * k.m * k.m, 0.0);
    const bool binary = is_binary(design);
    for (int h = 0; h < H; ++h) {
        if (binary) {
            binary_block(merged, h, s[h], t, &k);
        } else {
            categorical_block(merged, h, &s[static_cast<std::size_t>(h) * k.m], t, &k);
        }
    }
    return k;
}

// log((1 - p) + p exp(eta)) without overflow.
double binary_log_term(double p, double eta) {
    if (eta > 0.0) return eta + std::log(p + (1.0 - p) * std::exp(-eta));
    return std::log1p(p * std::expm1(eta));
}

// The objective K(s, t) - sum count_hg s_hg - x t, whose gradient is the saddlepoint equations'
// residual: the Newton iteration asks each step to lower it.
double objective(const ConditionalProblem& merged, const std::vector<double>& s, double t,
                 double x) {
    const CountDesign& design = merged.design;
    const int H = block_count(design);
    const int G = design.categories;
    const int m = G - 1;
    double K = 0.0;
    const bool binary = is_binary(design);
    std::vector<double> pi;
    std::vector<double> eta(G);
    for (int h = 0; h < H; ++h) {
        block_probabilities(design, h, &pi);
        const double* sh = &s[static_cast<std::size_t>(h) * m];
        for (int i = design.start[h]; i < design.start[h + 1]; ++i) {
            const double a = merged.values[i];
            const double n = merged.weights[i];
            if (binary) {
                K += n * binary_log_term(pi[1], sh[0] + t * a);
                continue;
            }
            double largest = -std::numeric_limits<double>::infinity();
            for (int g = 0; g < G; ++g) {
                eta[g] = (g == 0 ? 0.0 : sh[g - 1]) + t * design.value[g] * a;
                largest = std::max(largest, eta[g]);
            }
            double total = 0.0;
            for (int g = 0; g < G; ++g) total += pi[g] * std::exp(eta[g] - largest);
            K += n * (largest + std::log(total));
        }
        for (int g = 1; g < G; ++g) {
            K -= static_cast<double>(design.count[h * G + g]) * sh[g - 1];
        }
    }
    return K - x * t;
}

// ---- The linear algebra of the block-arrow Hessian ----

// Cholesky factor L (lower, row-major) of the m x m matrix A in place; false when A is not
// positive definite.
bool cholesky(int m, double* A) {
    for (int j = 0; j < m; ++j) {
        double d = A[j * m + j];
        for (int k = 0; k < j; ++k) d -= A[j * m + k] * A[j * m + k];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double root = std::sqrt(d);
        A[j * m + j] = root;
        for (int i = j + 1; i < m; ++i) {
            double v = A[i * m + j];
            for (int k = 0; k < j; ++k) v -= A[i * m + k] * A[j * m + k];
            A[i * m + j] = v / root;
        }
        for (int i = 0; i < j; ++i) A[i * m + j] = 0.0;
    }
    return true;
}

// Solves L L' y = b in place.
void cholesky_solve(int m, const double* L, double* b) {
    for (int i = 0; i < m; ++i) {
        double v = b[i];
        for (int k = 0; k < i; ++k) v -= L[i * m + k] * b[k];
        b[i] = v / L[i * m + i];
    }
    for (int i = m - 1; i >= 0; --i) {
        double v = b[i];
        for (int k = i + 1; k < m; ++k) v -= L[k * m + i] * b[k];
        b[i] = v / L[i * m + i];
    }
}

// The Newton step (ds, dt) = H^-1 F with F = (K_s - count, K_t - x), the Schur complement
// K_tt - sum_h K_th K_hh^-1 K_ht, log det H = sum_h log det K_hh + log Schur, and the
// decrement F' H^-1 F. ok false when a block or the Schur complement is not positive.
struct ArrowStep {
    bool ok = false;
    std::vector<double> ds;
    double dt = 0.0;
    double schur = 0.0;
    double log_det = 0.0;
    double log_det_ss = 0.0;  // sum_h log det K_hh
    double decrement = 0.0;
};

ArrowStep arrow_step(const CountDesign& design, const DesignDerivatives& k, double x) {
    const int H = block_count(design);
    const int G = design.categories;
    const int m = k.m;
    ArrowStep step;
    step.ds.assign(static_cast<std::size_t>(H) * m, 0.0);
    std::vector<double> L(static_cast<std::size_t>(m) * m);
    std::vector<double> X(m);
    std::vector<double> Y(static_cast<std::size_t>(H) * m);
    double schur = k.K_tt;
    double Ft = k.K_t - x;
    for (int h = 0; h < H; ++h) {
        std::copy(&k.K_ss[static_cast<std::size_t>(h) * m * m],
                  &k.K_ss[static_cast<std::size_t>(h + 1) * m * m], L.begin());
        if (!cholesky(m, L.data())) return step;
        for (int j = 0; j < m; ++j) step.log_det_ss += 2.0 * std::log(L[j * m + j]);
        double* y = &Y[static_cast<std::size_t>(h) * m];
        double* d = &step.ds[static_cast<std::size_t>(h) * m];
        for (int j = 0; j < m; ++j) {
            y[j] = k.K_st[h * m + j];
            d[j] = k.K_s[h * m + j] - static_cast<double>(design.count[h * G + j + 1]);
        }
        cholesky_solve(m, L.data(), y);
        cholesky_solve(m, L.data(), d);
        for (int j = 0; j < m; ++j) {
            schur -= k.K_st[h * m + j] * y[j];
            Ft -= k.K_st[h * m + j] * d[j];
        }
    }
    if (!(schur > 0.0) || !std::isfinite(schur)) return step;
    step.ok = true;
    step.schur = schur;
    step.dt = Ft / schur;
    step.log_det = step.log_det_ss + std::log(schur);
    // F' H^-1 F = F_s' K_ss^-1 F_s + (Schur-eliminated t residual)^2 / Schur.
    double decrement = Ft * Ft / schur;
    for (int h = 0; h < H; ++h) {
        for (int j = 0; j < m; ++j) {
            const double F = k.K_s[h * m + j] - static_cast<double>(design.count[h * G + j + 1]);
            decrement += F * step.ds[h * m + j];
        }
    }
    step.decrement = decrement;
    for (std::size_t j = 0; j < step.ds.size(); ++j) step.ds[j] -= Y[j] * step.dt;
    return step;
}

// ---- The radicand as a sum of divergences ----

// (1 + x) log1p(x) - x = sum_{k >= 2} (-1)^k x^k / (k (k - 1)), >= 0.
double divergence_term(double x) {
    // A tilted probability so far below its prior that r - 1 rounds to -1: the limit of
    // (1 + x) log(1 + x) is 0, and the term is 1.
    if (x <= -1.0) return 1.0;
    if (std::fabs(x) >= DIVERGENCE_SERIES_LIMIT) return (1.0 + x) * std::log1p(x) - x;
    double sum = 0.0;
    double power = x;
    for (int k = 2; k <= DIVERGENCE_SERIES_TERMS; ++k) {
        power *= -x;
        const double term = power / (static_cast<double>(k) * (k - 1));
        sum += term;
        if (std::fabs(term) <= DBL_EPSILON * 0.25 * std::fabs(sum)) break;
    }
    // power carries (-1)^(k-1) x^k; the series has (-1)^k x^k.
    return -sum;
}

// sum_i sum_g pi_g h(r_g - 1), r_g = w_g / pi_g the tilt of subject i's category g: the
// subjects' Kullback-Leibler divergences of the tilted probabilities from pi. At the root it
// equals s . count + t x - K(s, t), i.e. w^2 / 2; each term is >= 0 and taken without
// cancellation (r - 1 from expm1 of the tilts).
double divergence_sum(const ConditionalProblem& merged, const std::vector<double>& s, double t) {
    const CountDesign& design = merged.design;
    const int H = block_count(design);
    const int G = design.categories;
    const int m = G - 1;
    std::vector<double> pi;
    std::vector<double> em1(G);
    double sum = 0.0;
    for (int h = 0; h < H; ++h) {
        block_probabilities(design, h, &pi);
        const double* sh = &s[static_cast<std::size_t>(h) * m];
        for (int i = design.start[h]; i < design.start[h + 1]; ++i) {
            const double a = merged.values[i];
            const double n = merged.weights[i];
            // delta = sum_g pi_g (exp(eta_g) - 1), so that sum_g pi_g exp(eta_g) = 1 + delta;
            // r_g - 1 = (expm1(eta_g) - delta) / (1 + delta).
            double delta = 0.0;
            double largest = 0.0;
            for (int g = 0; g < G; ++g) {
                const double eta = (g == 0 ? 0.0 : sh[g - 1]) + t * design.value[g] * a;
                largest = std::max(largest, std::fabs(eta));
                em1[g] = std::expm1(eta);
                delta += pi[g] * em1[g];
            }
            if (largest > EXPM1_FORM_LIMIT || !std::isfinite(delta)) {
                // Far from the null, where 1 + delta may cancel: the divergence from the tilted
                // probabilities themselves, scaled by the largest eta.
                std::vector<double> eta(G);
                std::vector<double> w(G);
                tilted(pi, design.value, sh, t, a, &eta, &w);
                for (int g = 0; g < G; ++g) {
                    if (pi[g] > 0.0) sum += n * pi[g] * divergence_term(w[g] / pi[g] - 1.0);
                }
                continue;
            }
            for (int g = 0; g < G; ++g) {
                sum += n * pi[g] * divergence_term((em1[g] - delta) / (1.0 + delta));
            }
        }
    }
    return sum;
}

// Skovgaard's w and u at x for a design of several counts.
ConditionalTerms several_count_terms(const ConditionalProblem& problem, double x) {
    const CountDesign& design = problem.design;
    const int H = block_count(design);
    const int m = design.categories - 1;
    ConditionalTerms terms;
    std::vector<double> s(static_cast<std::size_t>(H) * m, 0.0);
    double t = 0.0;
    const DesignDerivatives null_k = design_derivatives(problem, s, 0.0);
    const ArrowStep null_step = arrow_step(design, null_k, x);
    terms.mean = null_k.K_t;
    if (!null_step.ok) {
        terms.status = ConditionalStatus::SINGULAR;
        terms.w = terms.u = terms.zeta = NOT_A_NUMBER;
        return terms;
    }
    terms.sigma = std::sqrt(null_step.schur);
    terms.zeta = (x - terms.mean) / terms.sigma;

    ArrowStep step = null_step;
    bool converged = false;
    for (int iteration = 1; iteration <= SADDLEPOINT_MAX_ITERATIONS; ++iteration) {
        if (iteration > 1) {
            step = arrow_step(design, design_derivatives(problem, s, t), x);
            if (!step.ok) break;
        }
        terms.iterations = iteration;
        double scale = 1.0;
        std::vector<double> s_new(s.size());
        double t_new = t;
        const bool guarded = step.decrement > FULL_STEP_DECREMENT;
        const double here = guarded ? objective(problem, s, t, x) : 0.0;
        for (int halving = 0; halving <= CONDITIONAL_MAX_HALVINGS; ++halving) {
            for (std::size_t j = 0; j < s.size(); ++j) s_new[j] = s[j] - scale * step.ds[j];
            t_new = t - scale * step.dt;
            if (!guarded) break;
            const double there = objective(problem, s_new, t_new, x);
            if (there <= here) break;
            scale *= 0.5;
        }
        double largest_ds = 0.0;
        for (std::size_t j = 0; j < s.size(); ++j) {
            largest_ds = std::max(largest_ds, std::fabs(s_new[j] - s[j]));
        }
        const bool small = largest_ds < CONDITIONAL_TOLERANCE &&
                           std::fabs(t_new - t) * terms.sigma < CONDITIONAL_TOLERANCE;
        s.swap(s_new);
        t = t_new;
        if (small && scale == 1.0) {
            converged = true;
            break;
        }
    }
    if (!converged) {
        terms.status = step.ok ? ConditionalStatus::NOT_CONVERGED : ConditionalStatus::SINGULAR;
        terms.w = terms.u = NOT_A_NUMBER;
        return terms;
    }
    const ArrowStep at_root = arrow_step(design, design_derivatives(problem, s, t), x);
    if (!at_root.ok) {
        terms.status = ConditionalStatus::SINGULAR;
        terms.w = terms.u = NOT_A_NUMBER;
        return terms;
    }
    terms.s_hat = s;
    terms.t_hat = t;
    terms.radicand = 2.0 * divergence_sum(problem, s, t);
    const double sign = t < 0.0 ? -1.0 : 1.0;
    terms.w = sign * std::sqrt(terms.radicand);
    terms.u = t * std::exp(0.5 * (at_root.log_det - null_step.log_det_ss));
    return terms;
}

// The tail away from the mean on the statistic's side, by the Lugannani-Rice form of every
// tail of the program (lugannani_rice_tail, taken relative to Q(|w|): nothing cancels), and its
// log10; NaN where it gives no probability.
void far_tail(const ConditionalTerms& terms, double* p, double* log10_p) {
    TailProbability tail;
    lugannani_rice_tail(0.5 * terms.radicand, terms.w, terms.u, &tail);
    *p = tail.p;
    *log10_p = tail.log10_p;
}

// The upper tail P(S >= x) from the terms at x (no interpolation).
void upper_from_terms(const ConditionalTerms& terms, double* p, double* log10_p) {
    double away = 0.0;
    double log10_away = 0.0;
    far_tail(terms, &away, &log10_away);
    if (terms.t_hat > 0.0) {
        *p = away;
        *log10_p = log10_away;
    } else {
        *p = 1.0 - away;
        *log10_p = std::log1p(-away) / LN_10;
    }
}

}  // namespace

CountDesign two_group_design(int n, int n1) {
    CountDesign design;
    design.categories = 2;
    design.value = {0.0, 1.0};
    design.start = {0, n};
    design.count = {n - n1, n1};
    return design;
}

int design_counts(const CountDesign& design) {
    return block_count(design) * (design.categories - 1);
}

bool is_one_count(const CountDesign& design) {
    return block_count(design) == 1 && is_binary(design);
}

bool check_design(const CountDesign& design, int n, std::string* message) {
    const int G = design.categories;
    const int H = block_count(design);
    if (G < 2 || static_cast<int>(design.value.size()) != G) {
        *message = "a design needs at least two categories, each with a value";
        return false;
    }
    if (H < 1 || design.start.front() != 0 || design.start.back() != n ||
        design.count.size() != static_cast<std::size_t>(H) * G) {
        *message = "the blocks of the design do not cover the subjects";
        return false;
    }
    bool distinct = false;
    for (int g = 0; g < G; ++g) {
        if (!std::isfinite(design.value[g])) {
            *message = "a category value is not finite";
            return false;
        }
        if (design.value[g] != design.value[0]) distinct = true;
    }
    if (!distinct) {
        *message = "every category has the same value";
        return false;
    }
    for (int h = 0; h < H; ++h) {
        std::int64_t total = 0;
        for (int g = 0; g < G; ++g) {
            if (design.count[h * G + g] < 1) {
                *message = "block " + std::to_string(h + 1) + " has no subject in category " +
                           std::to_string(g + 1);
                return false;
            }
            total += design.count[h * G + g];
        }
        if (total != block_size(design, h)) {
            *message =
                "the counts of block " + std::to_string(h + 1) + " do not add up to its size";
            return false;
        }
    }
    return true;
}

DesignMoments design_moments(const CountDesign& design, const double* scores) {
    const int H = block_count(design);
    const int G = design.categories;
    DesignMoments moments;
    std::vector<double> pi;
    for (int h = 0; h < H; ++h) {
        const std::int64_t N = block_size(design, h);
        block_probabilities(design, h, &pi);
        double total = 0.0;
        for (int i = design.start[h]; i < design.start[h + 1]; ++i) total += scores[i];
        const double mean_score = total / static_cast<double>(N);
        double squares = 0.0;
        for (int i = design.start[h]; i < design.start[h + 1]; ++i) {
            const double b = scores[i] - mean_score;
            squares += b * b;
        }
        double first = 0.0;
        double second = 0.0;
        for (int g = 0; g < G; ++g) {
            first += pi[g] * design.value[g];
            second += pi[g] * design.value[g] * design.value[g];
        }
        moments.mean += first * total;
        if (N > 1) {
            const double spread = second - first * first;
            moments.variance +=
                static_cast<double>(N) / static_cast<double>(N - 1) * spread * squares;
        }
    }
    return moments;
}

ConditionalProblem conditional_problem(const CountDesign& design, const double* scores) {
    ConditionalProblem problem;
    problem.design = design;
    const int H = block_count(design);
    if (is_one_count(design)) {
        problem.scores.assign(scores, scores + design.start[H]);
        return problem;
    }
    problem.design.start.assign(1, 0);
    std::vector<double> block;
    for (int h = 0; h < H; ++h) {
        block.assign(scores + design.start[h], scores + design.start[h + 1]);
        std::sort(block.begin(), block.end());
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (i > 0 && block[i] == block[i - 1]) {
                problem.weights.back() += 1.0;
                continue;
            }
            problem.values.push_back(block[i]);
            problem.weights.push_back(1.0);
        }
        problem.design.start.push_back(static_cast<int>(problem.values.size()));
    }
    return problem;
}

ConditionalTerms conditional_terms(const ConditionalProblem& problem, double x) {
    const CountDesign& design = problem.design;
    if (!is_one_count(design)) return several_count_terms(problem, x);
    // The classic double saddlepoint, through the routines of result.txt.
    const double* scores = problem.scores.data();
    const int n = design.start[1];
    const int n1 = static_cast<int>(design.count[1]);
    const RunConstants constants = run_constants(n, n1);
    MethodState state;
    state.scores = problem.scores;
    state.statistic = x;
    double root[2] = {0.0, 0.0};
    ConditionalTerms terms;
    terms.iterations = SADDLEPOINT(root, n, n1, x, constants.p, scores);
    state.s_hat = root[0];
    state.t_hat = root[1];
    terms.s_hat = {root[0]};
    terms.t_hat = root[1];
    const SkovgaardTerms classic = skovgaard_terms(constants, state);
    terms.radicand = classic.radicand;
    terms.w = classic.w;
    terms.u = classic.u;
    const SaddlepointDerivatives null_k = saddlepoint_derivatives(0.0, 0.0, n, constants.p, scores);
    terms.mean = null_k.K_t;
    terms.sigma = std::sqrt(null_k.K_tt - null_k.K_st * null_k.K_st / null_k.K_ss);
    terms.zeta = (x - terms.mean) / terms.sigma;
    if (terms.iterations == SADDLEPOINT_MAX_ITERATIONS) {
        terms.status = ConditionalStatus::NOT_CONVERGED;
    }
    return terms;
}

ConditionalTerms conditional_terms(const CountDesign& design, const double* scores, double x) {
    return conditional_terms(conditional_problem(design, scores), x);
}

ConditionalTail conditional_tail(const ConditionalProblem& problem, double x, bool upper) {
    ConditionalTail tail;
    tail.terms = conditional_terms(problem, x);
    const ConditionalTerms& terms = tail.terms;
    if (terms.status != ConditionalStatus::OK) {
        tail.status = terms.status;
        tail.p = tail.log10_p = NOT_A_NUMBER;
        return tail;
    }
    double p_upper = 0.0;
    double log10_upper = 0.0;
    if (std::fabs(terms.zeta) < CONDITIONAL_CENTRAL_DEVIATION) {
        // Linear between the values at the mean -/+ the deviation, where the formula holds.
        const double offset = CONDITIONAL_CENTRAL_DEVIATION * terms.sigma;
        const ConditionalTerms below = conditional_terms(problem, terms.mean - offset);
        const ConditionalTerms above = conditional_terms(problem, terms.mean + offset);
        if (below.status != ConditionalStatus::OK || above.status != ConditionalStatus::OK) {
            tail.status = below.status != ConditionalStatus::OK ? below.status : above.status;
            tail.p = tail.log10_p = NOT_A_NUMBER;
            return tail;
        }
        double p_below = 0.0;
        double p_above = 0.0;
        double ignored = 0.0;
        upper_from_terms(below, &p_below, &ignored);
        upper_from_terms(above, &p_above, &ignored);
        const double fraction =
            (terms.zeta + CONDITIONAL_CENTRAL_DEVIATION) / (2.0 * CONDITIONAL_CENTRAL_DEVIATION);
        p_upper = p_below + (p_above - p_below) * fraction;
        log10_upper = std::log10(p_upper);
        tail.central = true;
    } else {
        upper_from_terms(terms, &p_upper, &log10_upper);
    }
    if (upper) {
        tail.p = p_upper;
        tail.log10_p = log10_upper;
    } else if (!tail.central && terms.t_hat < 0.0) {
        // Below the mean the lower tail is the far one: its own form, without 1 - ...
        far_tail(terms, &tail.p, &tail.log10_p);
    } else {
        tail.p = 1.0 - p_upper;
        tail.log10_p = std::log1p(-p_upper) / LN_10;
    }
    return tail;
}

ConditionalTail conditional_tail(const CountDesign& design, const double* scores, double x,
                                 bool upper) {
    return conditional_tail(conditional_problem(design, scores), x, upper);
}

}  // namespace icsaddle

// Tails without cancellation: the normal tail, the Lugannani-Rice form of a saddlepoint tail
// relative to the normal tail, and Skovgaard's double-saddlepoint tails of the two-sample
// statistic in double precision throughout.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "saddlepoint/derivatives.h"
#include "saddlepoint/saddlepoint.h"

namespace icsaddle {

namespace {

constexpr double SQRT_HALF = 0.707106781186547524;
// h(eta) is summed from its Taylor series for |eta| up to this, where its terms fall fast.
constexpr double H_SERIES_MAX_ETA = 1.0;
constexpr int H_SERIES_MAX_TERMS = 40;
constexpr double NEWTON_ARMIJO = 1e-4;
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Neumaier's compensated sum: the running sum and the rounding errors of its additions.
struct CompensatedSum {
    double sum = 0.0;
    double error = 0.0;
    void add(double x) {
        const double next = sum + x;
        if (std::fabs(sum) >= std::fabs(x)) {
            error += (sum - next) + x;
        } else {
            error += (x - next) + sum;
        }
        sum = next;
    }
    double value() const { return sum + error; }
};

// x - k * c with the product k * c taken exactly, so that its rounding does not move x.
double minus_product(double x, double k, double c) {
    double error = 0.0;
    const double product = exact_product(k, c, &error);
    return (x - product) - error;
}

// Q(x) / phi(x) for x >= MILLS_SWITCH by its continued fraction 1 / (x + 1 / (x + 2 / (x + ...))).
double mills_fraction(double x) {
    double t = x;
    for (int k = MILLS_TERMS; k >= 1; --k) t = x + k / t;
    return 1.0 / t;
}

// log Q(x) and M(x) = Q(x) / phi(x) for x >= 0, with x^2 / 2 given.
struct NormalTail {
    double log_q = 0.0;
    double q = 0.0;
    double mills = 0.0;
};

NormalTail normal_tail_of(double x, double half_x_squared) {
    NormalTail tail;
    if (x < MILLS_SWITCH) {
        tail.q = 0.5 * std::erfc(x * SQRT_HALF);
        tail.log_q = std::log(tail.q);
        tail.mills = tail.q / std::exp(-half_x_squared - LOG_SQRT_2PI);
        return tail;
    }
    tail.mills = mills_fraction(x);
    tail.log_q = -half_x_squared - LOG_SQRT_2PI + std::log(tail.mills);
    tail.q = std::exp(tail.log_q);
    return tail;
}

// The logistic probability pi = p e^eta / (q + p e^eta), its complement, pi (1 - pi), and
// its excess over p, pi - p = p q (e^eta - 1) / (q + p e^eta), each with no overflow for any
// eta and the excess without cancellation (the solver's residuals are sums of excesses, which
// near the null mean are far smaller than the probabilities).
struct Logistic {
    double pi = 0.0;
    double complement = 0.0;
    double slope = 0.0;
    double excess = 0.0;
};

Logistic logistic(double eta, double p, double q) {
    Logistic l;
    if (eta >= 0.0) {
        const double e = std::exp(-eta);
        const double d = p + q * e;
        l.pi = p / d;
        l.complement = q * e / d;
        l.excess = -(p * q) * std::expm1(-eta) / d;
    } else {
        const double e = std::exp(eta);
        const double d = q + p * e;
        l.pi = p * e / d;
        l.complement = q / d;
        l.excess = (p * q) * std::expm1(eta) / d;
    }
    l.slope = l.pi * l.complement;
    return l;
}

// h(eta) = log(q + p e^eta) - p eta = log(q e^{-p eta} + p e^{q eta}) >= 0. For |eta| <= 1 as
// log1p(d), d = q expm1(-p eta) + p expm1(q eta) = p q sum_{k >= 2} (q^{k-1} - (-p)^{k-1})
// eta^k / k!, whose linear terms cancel analytically; beyond, q eta + log1p(q expm1(-eta))
// (eta > 0) or -p eta + log1p(p expm1(eta)) (eta < 0), where the two parts differ in size.
double h_of(double eta, double p, double q) {
    if (std::fabs(eta) <= H_SERIES_MAX_ETA) {
        double q_power = q;               // q^{k-1}
        double p_power = -p;              // (-p)^{k-1}
        double factor = 0.5 * eta * eta;  // eta^k / k!
        double d = 0.0;
        for (int k = 2; k < H_SERIES_MAX_TERMS; ++k) {
            const double term = (q_power - p_power) * factor;
            d += term;
            if (std::fabs(factor) <= DBL_EPSILON * 1e-2 * std::fabs(d)) break;
            q_power *= q;
            p_power *= -p;
            factor *= eta / (k + 1);
        }
        return std::log1p(p * q * d);
    }
    if (eta > 0.0) return q * eta + std::log1p(q * std::expm1(-eta));
    return -p * eta + std::log1p(p * std::expm1(eta));
}

// log(q + p e^eta) - p eta by the plain form, for the line search only.
double h_direct(double eta, double p, double q) {
    if (eta > 0.0) return q * eta + std::log(p + q * std::exp(-eta));
    return -p * eta + std::log(q + p * std::exp(eta));
}

// One pass over the subjects at (s, t): g = sum h - t y - (correction) as the line search
// reads it, the residuals F and the Hessian H of the centred form.
struct SolverPass {
    double g = 0.0;
    double F1 = 0.0;
    double F2 = 0.0;
    double H11 = 0.0;
    double H12 = 0.0;
    double H22 = 0.0;
};

// -(w^2 / 2) at (s, t) given sum_i h(eta_i): g(s, t) = K(s, t) - n1 s - t y with K written as
// sum h + p sum eta, so that only the small terms s (n p - n1) and t p sum b are left over.
double g_of(const ScoreMoments& m, double sum_h, double s, double t, double y) {
    const double np_minus_n1 = -minus_product(static_cast<double>(m.n1), m.n, m.p);
    return sum_h - t * y + s * np_minus_n1 + t * m.p * m.centred_sum;
}

// The multiplicity of the set's value i.
double count_of(const ScoreSet& set, std::size_t i) {
    return set.count.empty() ? 1.0 : set.count[i];
}

SolverPass solver_pass(const ScoreSet& set, double s, double t, double y) {
    const ScoreMoments& m = set.moments;
    const double p = m.p;
    const double q = 1.0 - p;
    CompensatedSum sum_h;
    CompensatedSum sum_excess;
    CompensatedSum sum_b_excess;
    double h11 = 0.0;
    double h12 = 0.0;
    double h22 = 0.0;
    // Terms: weight h(eta), weight (pi - p), weight pi (1 - pi).
    const auto form = [&](std::size_t i, double* terms) {
        const double b = set.value[i] - m.mean_score;
        const double weight = count_of(set, i);
        const double eta = s + t * b;
        const Logistic l = logistic(eta, p, q);
        terms[0] = weight * h_direct(eta, p, q);
        terms[1] = weight * l.excess;
        terms[2] = weight * l.slope;
    };
    const auto fold = [&](std::size_t i, const double* terms) {
        const double b = set.value[i] - m.mean_score;
        const double excess = terms[1];
        const double slope = terms[2];
        sum_h.add(terms[0]);
        sum_excess.add(excess);
        sum_b_excess.add(b * excess);
        h11 += slope;
        h12 += b * slope;
        h22 += b * b * slope;
    };
    pass_over_values<3>(set.value.size(), set.threads, form, fold);
    // F1 = sum pi - n1 = (n p - n1) + sum (pi - p), F2 = sum b pi - y = p sum b + sum b (pi - p)
    // - y: the probabilities' common part p taken out exactly.
    SolverPass pass;
    pass.g = g_of(m, sum_h.value(), s, t, y);
    pass.F1 = sum_excess.value() - minus_product(static_cast<double>(m.n1), m.n, p);
    pass.F2 = (sum_b_excess.value() + p * m.centred_sum) - y;
    pass.H11 = h11;
    pass.H12 = h12;
    pass.H22 = h22;
    return pass;
}

bool finite_pass(const SolverPass& pass) {
    return std::isfinite(pass.g) && std::isfinite(pass.F1) && std::isfinite(pass.F2) &&
           std::isfinite(pass.H11) && std::isfinite(pass.H12) && std::isfinite(pass.H22);
}

// Newton's method with halved steps; false when it does not converge. u has t as a factor, so
// the root is taken to full precision in t: once a step is within NEWTON_FINAL_STEP of the point
// (relative to |t| in t, to |s| + |t| rms(b) in s), the quadratic convergence makes one more
// step exact to rounding, and that step ends the solve.
bool solve_root(const ScoreSet& set, double y, double* s, double* t, int* iterations) {
    const ScoreMoments& m = set.moments;
    const double b_scale = std::sqrt(m.B2 / m.n);
    SolverPass pass = solver_pass(set, *s, *t, y);
    double last_decrement = std::numeric_limits<double>::infinity();
    for (int iteration = 1; iteration <= NEWTON_MAX_ITERATIONS; ++iteration) {
        *iterations = iteration;
        if (!finite_pass(pass)) return false;
        const double det = pass.H11 * pass.H22 - pass.H12 * pass.H12;
        if (!(det > 0.0)) return false;
        const double ds = (pass.H22 * pass.F1 - pass.H12 * pass.F2) / det;
        const double dt = (pass.H11 * pass.F2 - pass.H12 * pass.F1) / det;
        const double decrement = ds * pass.F1 + dt * pass.F2;
        if (!std::isfinite(decrement)) return false;
        const bool final_step =
            std::fabs(dt) <= NEWTON_FINAL_STEP * std::fabs(*t) &&
            std::fabs(ds) <= NEWTON_FINAL_STEP * (std::fabs(*s) + std::fabs(*t) * b_scale);
        const double scale = std::max(1.0, std::fabs(pass.g));
        const bool at_floor = 0.5 * std::fabs(decrement) <= NEWTON_FLOOR_DECREMENT * scale &&
                              std::fabs(decrement) >= last_decrement;
        if (final_step || at_floor) {
            *s -= ds;
            *t -= dt;
            return true;
        }
        last_decrement = std::fabs(decrement);
        double alpha = 1.0;
        for (int halving = 0;; ++halving) {
            const double s_next = *s - alpha * ds;
            const double t_next = *t - alpha * dt;
            const SolverPass next = solver_pass(set, s_next, t_next, y);
            const bool full = decrement <= NEWTON_FULL_STEP_DECREMENT;
            if (finite_pass(next) &&
                (full || next.g <= pass.g - NEWTON_ARMIJO * alpha * decrement)) {
                *s = s_next;
                *t = t_next;
                pass = next;
                break;
            }
            if (halving >= NEWTON_MAX_HALVINGS) return false;
            alpha *= 0.5;
        }
    }
    return false;
}

// The central expansion's two tails at y = x - null_mean.
SkovgaardTails central_tails(const ScoreMoments& m, double zeta) {
    SkovgaardTails tails;
    tails.status = TailStatus::CENTRAL;
    const double density = std::exp(-LOG_SQRT_2PI);
    const double shift = density * (m.lambda3 / 6.0 + m.slope * zeta);
    const double upper = 0.5 - shift;
    const double lower = 0.5 + shift;
    if (!(upper >= 0.0 && upper <= 1.0 && lower >= 0.0 && lower <= 1.0)) {
        tails.status = TailStatus::FAILED;
        tails.upper = tails.lower = TailProbability{NOT_A_NUMBER, NOT_A_NUMBER};
        return tails;
    }
    tails.upper = TailProbability{upper, std::log10(upper)};
    tails.lower = TailProbability{lower, std::log10(lower)};
    return tails;
}

SkovgaardTails failed_tails() {
    SkovgaardTails tails;
    tails.status = TailStatus::FAILED;
    tails.upper = tails.lower = TailProbability{NOT_A_NUMBER, NOT_A_NUMBER};
    return tails;
}

}  // namespace

TailProbability tail_sum(const TailProbability& a, const TailProbability& b) {
    const double larger = std::max(a.log10_p, b.log10_p);
    const double smaller = std::min(a.log10_p, b.log10_p);
    const double log_sum = std::isfinite(smaller)
                               ? larger + std::log10(1.0 + std::pow(10.0, smaller - larger))
                               : larger;
    return TailProbability{std::min(1.0, a.p + b.p), std::min(0.0, log_sum)};
}

TailProbability normal_upper_tail(double x) {
    TailProbability tail;
    if (std::isnan(x)) return TailProbability{NOT_A_NUMBER, NOT_A_NUMBER};
    tail.p = 0.5 * std::erfc(x * SQRT_HALF);
    if (x < MILLS_SWITCH) {
        tail.log10_p = std::log10(tail.p);
        return tail;
    }
    const NormalTail normal = normal_tail_of(x, 0.5 * x * x);
    tail.log10_p = normal.log_q / LN_10;
    return tail;
}

bool lugannani_rice_tail(double half_w_squared, double w, double u, TailProbability* tail) {
    *tail = TailProbability{NOT_A_NUMBER, NOT_A_NUMBER};
    if (!std::isfinite(half_w_squared) || !std::isfinite(w) || !std::isfinite(u) || w == 0.0 ||
        u == 0.0 || (w > 0.0) != (u > 0.0) || half_w_squared < 0.0) {
        return false;
    }
    const double abs_w = std::fabs(w);
    const double abs_u = std::fabs(u);
    const NormalTail normal = normal_tail_of(abs_w, half_w_squared);
    const double correction = (1.0 / abs_u - 1.0 / abs_w) / normal.mills;
    if (!(correction > -1.0)) return false;
    const double log_p = normal.log_q + std::log1p(correction);
    const double p = normal.q * (1.0 + correction);
    if (!(p <= 1.0) || !(log_p <= 0.0)) return false;
    tail->p = p;
    tail->log10_p = log_p / LN_10;
    return true;
}

ScoreSet score_set(int n, int n1, std::vector<double> sorted) {
    ScoreSet set;
    // The distinct values in place, with their counts once a value repeats.
    std::size_t distinct = 0;
    std::vector<double> count;
    for (int i = 0; i < n; ++i) {
        if (distinct > 0 && sorted[i] == sorted[distinct - 1]) {
            if (count.empty()) count.assign(distinct, 1.0);
            count[distinct - 1] += 1.0;
            continue;
        }
        sorted[distinct++] = sorted[i];
        if (!count.empty()) count.push_back(1.0);
    }
    sorted.resize(distinct);
    sorted.shrink_to_fit();
    set.value = std::move(sorted);
    set.count = std::move(count);

    ScoreMoments& m = set.moments;
    m.n = n;
    m.n1 = n1;
    m.p = static_cast<double>(n1) / static_cast<double>(n);
    CompensatedSum total;
    for (std::size_t i = 0; i < set.value.size(); ++i) {
        total.add(count_of(set, i) * set.value[i]);
    }
    m.mean_score = total.value() / n;
    CompensatedSum b_sum;
    CompensatedSum b2;
    CompensatedSum b3;
    CompensatedSum b4;
    for (std::size_t i = 0; i < set.value.size(); ++i) {
        const double weight = count_of(set, i);
        const double b = set.value[i] - m.mean_score;
        const double bb = b * b;
        b_sum.add(weight * b);
        b2.add(weight * bb);
        b3.add(weight * (bb * b));
        b4.add(weight * (bb * bb));
    }
    m.centred_sum = b_sum.value();
    m.B2 = b2.value();
    m.B3 = b3.value();
    m.B4 = b4.value();
    m.null_mean = n1 * m.mean_score;
    const double p = m.p;
    const double q = 1.0 - p;
    const double pq = p * q;
    m.kappa2 = pq * m.B2;
    m.lambda3 = (q - p) * m.B3 / (std::sqrt(pq) * m.B2 * std::sqrt(m.B2));
    m.lambda4 = (1.0 - 6.0 * pq) * m.B4 / (pq * m.B2 * m.B2) - 3.0 * (q - p) * (q - p) / (n * pq);
    m.slope = 1.0 + m.lambda4 / 8.0 - 5.0 * m.lambda3 * m.lambda3 / 24.0 - 0.5 / n;
    return set;
}

ScoreSet score_set_of(int n, int n1, const double* scores) {
    std::vector<double> sorted(scores, scores + n);
    std::sort(sorted.begin(), sorted.end());
    return score_set(n, n1, std::move(sorted));
}

SkovgaardTails skovgaard_tails(const ScoreSet& set, double x, double start_s, double start_t) {
    const ScoreMoments& m = set.moments;
    const double y = minus_product(x, m.n1, m.mean_score);
    const double zeta = y / std::sqrt(m.kappa2);
    if (!std::isfinite(zeta)) return failed_tails();
    if (std::fabs(zeta) <= ACCURATE_CENTRAL_MAX_DEVIATION) return central_tails(m, zeta);

    double s = std::isfinite(start_s) ? start_s : 0.0;
    double t = std::isfinite(start_t) ? start_t : 0.0;
    SkovgaardTails tails;
    if (!solve_root(set, y, &s, &t, &tails.iterations) || !(t != 0.0)) {
        return failed_tails();
    }
    // The root's terms: sum h by its accurate form, and det H about the weighted mean.
    const double p = m.p;
    const double q = 1.0 - p;
    CompensatedSum sum_h;
    CompensatedSum slope_sum;
    CompensatedSum slope_b_sum;
    pass_over_values<2>(
        set.value.size(), set.threads,
        [&](std::size_t i, double* terms) {
            const double weight = count_of(set, i);
            const double eta = s + t * (set.value[i] - m.mean_score);
            terms[0] = weight * h_of(eta, p, q);
            terms[1] = weight * logistic(eta, p, q).slope;
        },
        [&](std::size_t i, const double* terms) {
            const double b = set.value[i] - m.mean_score;
            sum_h.add(terms[0]);
            slope_sum.add(terms[1]);
            slope_b_sum.add(terms[1] * b);
        });
    const double weighted_mean = slope_b_sum.value() / slope_sum.value();
    CompensatedSum spread;
    pass_over_values<1>(
        set.value.size(), set.threads,
        [&](std::size_t i, double* terms) {
            const double b = set.value[i] - m.mean_score;
            terms[0] = count_of(set, i) * logistic(s + t * b, p, q).slope;
        },
        [&](std::size_t i, const double* terms) {
            const double d = (set.value[i] - m.mean_score) - weighted_mean;
            spread.add(terms[0] * d * d);
        });
    const double half_w_squared = -g_of(m, sum_h.value(), s, t, y);
    const double det = slope_sum.value() * spread.value();
    tails.s = s;
    tails.t = t;
    tails.half_w_squared = half_w_squared;
    tails.w = (t < 0.0 ? -1.0 : 1.0) * std::sqrt(2.0 * half_w_squared);
    tails.u = t * std::sqrt(det / (m.n * p * q));
    TailProbability beyond;
    if (!lugannani_rice_tail(half_w_squared, tails.w, tails.u, &beyond)) {
        SkovgaardTails failed = failed_tails();
        failed.s = s;
        failed.t = t;
        failed.w = tails.w;
        failed.u = tails.u;
        failed.iterations = tails.iterations;
        return failed;
    }
    const TailProbability rest{1.0 - beyond.p, std::log1p(-beyond.p) / LN_10};
    tails.status = TailStatus::FORMULA;
    tails.upper = t > 0.0 ? beyond : rest;
    tails.lower = t > 0.0 ? rest : beyond;
    return tails;
}

namespace {

// gcd(a, b) of two positive numbers by Euclid's algorithm, a remainder within `tolerance` of 0 or
// of the divisor counted as 0.
double tolerant_gcd(double a, double b, double tolerance) {
    while (b > tolerance) {
        double r = std::fmod(a, b);
        if (r <= tolerance || r >= b - tolerance) return b;
        a = b;
        b = r;
    }
    return a;
}

// P(S' > c) and P(S' < c) for a point c halfway between lattice points: the Lugannani-Rice tail
// at c with the second continuity correction of u, beyond c away from the mean, and its
// complement; false when it fails.
struct HalfPointTails {
    TailProbability above;
    TailProbability below;
};

bool lattice_tails_at(const ScoreSet& set, double c, double span, HalfPointTails* out) {
    const SkovgaardTails at = skovgaard_tails(set, c, 0.0, 0.0);
    if (at.status == TailStatus::FAILED) return false;
    if (at.status == TailStatus::CENTRAL) {
        out->above = at.upper;
        out->below = at.lower;
        return true;
    }
    const double half = 0.5 * span * at.t;
    const double u = at.u * (std::sinh(half) / half);
    TailProbability beyond;
    if (!lugannani_rice_tail(at.half_w_squared, at.w, u, &beyond)) return false;
    const TailProbability rest{1.0 - beyond.p, std::log1p(-beyond.p) / LN_10};
    out->above = at.t > 0.0 ? beyond : rest;
    out->below = at.t > 0.0 ? rest : beyond;
    return true;
}

// (a + b) / 2, its logarithm from the parts' logarithms where a part underflows (the sum is then
// far below 1, so tail_sum's cap does not touch it).
TailProbability mean_of(const TailProbability& a, const TailProbability& b) {
    const double mean = 0.5 * (a.p + b.p);
    if (mean >= std::numeric_limits<double>::min()) return TailProbability{mean, std::log10(mean)};
    return TailProbability{mean, tail_sum(a, b).log10_p - std::log10(2.0)};
}

}  // namespace

double lattice_span(const ScoreSet& set, double tolerance) {
    const std::vector<double>& v = set.value;
    if (v.size() < 2 || !(tolerance >= 0.0)) return 0.0;
    double span = 0.0;
    double last = v.front();
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] - last <= tolerance) continue;
        last = v[i];
        const double difference = v[i] - v.front();
        span = span == 0.0 ? difference
                           : tolerant_gcd(std::max(span, difference), std::min(span, difference),
                                          tolerance);
    }
    if (!(span > 0.0) || span < LATTICE_MIN_SPAN_SD * std::sqrt(set.moments.kappa2)) return 0.0;
    for (double x : v) {
        const double steps = (x - v.front()) / span;
        if (std::fabs(steps - std::round(steps)) * span > tolerance * (1.0 + std::fabs(steps))) {
            return 0.0;
        }
    }
    return span;
}

SkovgaardTails skovgaard_lattice_tails(const ScoreSet& set, double x, double anchor, double span,
                                       double tolerance) {
    SkovgaardTails tails;
    const double steps = (x - anchor) / span;
    const double nearest = std::round(steps);
    HalfPointTails first;
    if (std::fabs(steps - nearest) * span <= tolerance) {
        const double point = anchor + nearest * span;
        HalfPointTails second;
        if (!lattice_tails_at(set, point - 0.5 * span, span, &first) ||
            !lattice_tails_at(set, point + 0.5 * span, span, &second)) {
            return failed_tails();
        }
        tails.upper = mean_of(first.above, second.above);
        tails.lower = mean_of(first.below, second.below);
    } else {
        if (!lattice_tails_at(set, anchor + (std::floor(steps) + 0.5) * span, span, &first)) {
            return failed_tails();
        }
        tails.upper = first.above;
        tails.lower = first.below;
    }
    if (!(tails.upper.p >= 0.0 && tails.upper.p <= 1.0 && tails.lower.p >= 0.0 &&
          tails.lower.p <= 1.0)) {
        return failed_tails();
    }
    tails.status = TailStatus::FORMULA;
    return tails;
}

}  // namespace icsaddle

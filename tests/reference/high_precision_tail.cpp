/*
 * Minimises the convex function K(s, t) - n1 s - x t and turns its depth and curvature at the
 * minimum into a tail probability. The same templates for K, its derivatives and the Newton step
 * serve two number types: long double drives the damped search, then __float128 refines the root
 * once and evaluates the final formula. A search that does not settle returns before that second
 * stage, so callers must look at solved before the other fields.
 */
#include "reference/high_precision_tail.h"

#include <quadmath.h>

#include <cmath>

namespace icsaddle {

namespace {

using Quad = __float128;

// Kahan's compensated sum: the sums of K and of its first derivatives hold the large terms
// that the formula subtracts from one another.
template <typename Real>
struct Sum {
    Real sum = 0, carry = 0;
    void add(Real x) {
        const Real y = x - carry;
        const Real next = sum + y;
        // carry is how much more than y the sum really took. With a 64-bit significand, adding 1
        // twice to 2^64 first leaves the sum alone and sets carry to -1, then y becomes 2 and the
        // sum reaches 2^64 + 2. Rearranging the terms algebraically would make carry zero.
        carry = (next - sum) - y;
        sum = next;
    }
};

template <typename Real>
struct Point {
    Real K = 0, Ks = 0, Kt = 0, Kss = 0, Kst = 0, Ktt = 0;
};

long double exp_of(long double x) {
    return std::exp(x);
}
long double log_of(long double x) {
    return std::log(x);
}
Quad exp_of(Quad x) {
    return expq(x);
}
Quad log_of(Quad x) {
    return logq(x);
}

template <typename Real>
Point<Real> at(const std::vector<double>& a, Real p, Real s, Real t) {
    const Real q = 1 - p;
    Point<Real> k;
    Sum<Real> K, Ks, Kt;
    for (double ai : a) {
        const Real e = exp_of(s + t * ai);
        const Real d = q + p * e;
        const Real pi = p * e / d;
        // q / d equals 1 - pi, so slope is pi (1 - pi) without a subtraction. At s = t = 0, e and
        // d are 1 and pi is p, so Ks starts at n p = n1.
        const Real slope = pi * q / d;
        K.add(log_of(d));
        Ks.add(pi);
        Kt.add(ai * pi);
        k.Kss += slope;
        k.Kst += ai * slope;
        k.Ktt += ai * ai * slope;
    }
    k.K = K.sum;
    k.Ks = Ks.sum;
    k.Kt = Kt.sum;
    return k;
}

// The Newton step (ds, dt) = H^-1 F at a point.
template <typename Real>
void newton_step(const Point<Real>& k, int n1, Real x, Real* ds, Real* dt) {
    const Real F1 = k.Ks - n1, F2 = k.Kt - x;
    const Real det = k.Kss * k.Ktt - k.Kst * k.Kst;
    *ds = (k.Ktt * F1 - k.Kst * F2) / det;
    *dt = (k.Kss * F2 - k.Kst * F1) / det;
}

}  // namespace

HighPrecisionTail high_precision_tail(const std::vector<double>& a, int n1, double x) {
    HighPrecisionTail result;
    const int n = static_cast<int>(a.size());
    const long double p = static_cast<long double>(n1) / n;
    const long double X = x;
    long double s = 0.0L, t = 0.0L;
    Point<long double> k = at(a, p, s, t);
    long double g = k.K - n1 * s - X * t;
    bool solved = false;
    for (int iteration = 0; iteration < 500 && !solved; ++iteration) {
        long double ds = 0.0L, dt = 0.0L;
        newton_step(k, n1, X, &ds, &dt);
        const long double decrement = ds * (k.Ks - n1) + dt * (k.Kt - X);
        if (std::fabs(dt) <= 1e-14L * std::fabs(t) &&
            std::fabs(ds) <= 1e-14L * (std::fabs(s) + std::fabs(t))) {
            solved = true;
            break;
        }
        long double alpha = 1.0L;
        for (int h = 0; h < 80; ++h, alpha *= 0.5L) {
            const Point<long double> next = at(a, p, s - alpha * ds, t - alpha * dt);
            const long double g_next = next.K - n1 * (s - alpha * ds) - X * (t - alpha * dt);
            // A step must lower g by a small share of what the slope promises. Once decrement is
            // below 1e-8 that fall can vanish in rounding, so the full step is taken unchecked;
            // otherwise the search could stall just short of the root.
            if (g_next <= g - 1e-4L * alpha * decrement || decrement < 1e-8L) {
                s -= alpha * ds;
                t -= alpha * dt;
                k = next;
                g = g_next;
                break;
            }
        }
    }
    if (!solved) return result;
    // One step in binary128 from the long-double root, then every term there.
    const Quad pq = static_cast<Quad>(n1) / n;
    Quad S = s, T = t;
    const Quad XQ = x;
    Quad ds = 0, dt = 0;
    newton_step(at<Quad>(a, pq, S, T), n1, XQ, &ds, &dt);
    S -= ds;
    T -= dt;
    const Point<Quad> root = at<Quad>(a, pq, S, T);
    const Quad half_w2 = -(root.K - n1 * S - XQ * T);
    const Quad w = (T < 0 ? -1 : 1) * sqrtq(2 * half_w2);
    const Quad u = T * sqrtq((root.Kss * root.Ktt - root.Kst * root.Kst) / (n * pq * (1 - pq)));
    const Quad aw = fabsq(w), au = fabsq(u);
    const Quad half = 0.5;
    const Quad two = 2;
    const Quad tail = half * erfcq(aw / sqrtq(two));
    const Quad pi = 4 * atanq(static_cast<Quad>(1));
    const Quad phi = expq(-half_w2) / sqrtq(2 * pi);
    // For example, |w| = 2 and |u| = 2.2 give 0.02275 + 0.05399 (0.4545 - 0.5), about 0.0203.
    const Quad P = tail + phi * (1 / au - 1 / aw);
    result.solved = true;
    result.upper = T > 0;
    result.w = static_cast<long double>(w);
    result.u = static_cast<long double>(u);
    result.p = static_cast<long double>(P);
    result.log10_p = static_cast<long double>(log10q(P));
    return result;
}

long double high_precision_log10_upper_normal(double x) {
    const Quad half = 0.5;
    const Quad two = 2;
    return static_cast<long double>(log10q(half * erfcq(static_cast<Quad>(x) / sqrtq(two))));
}

}  // namespace icsaddle

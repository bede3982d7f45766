// The large-sample engine (emicm_fast) against straightforward forms: its support set against
// BUILD_SUPPORT's, each kernel of an iteration (den, EM update, gradient and curvature,
// log-likelihood, step gain, convex minorant) against per-subject sums over the dense incidence,
// the whole fit against the classic engine's on generated samples of all four kinds, and the
// optimality conditions of a fit of 10^5 subjects checked by direct sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "npmle/fast_internal.h"
#include "npmle/npmle.h"
#include "reference/dense_npmle.h"
#include "reference/sample_generators.h"
#include "saddlepoint/saddlepoint.h"
#include "scores/scores.h"

namespace icsaddle {
namespace {

struct KindCase {
    SampleKind kind;
    int n;
    std::uint64_t seed;
};

// Small samples of every kind, for the kernels.
const KindCase KERNEL_CASES[] = {
    {SampleKind::VISIT_MONTHS, 80, 3},      {SampleKind::INSPECTION_TIMES, 60, 5},
    {SampleKind::INSPECTION_TIMES, 200, 6}, {SampleKind::CURRENT_STATUS, 90, 7},
    {SampleKind::EXACT_TIMES, 70, 8},
};

std::string label(const KindCase& c) {
    return std::string(sample_kind_name(c.kind)) + " n=" + std::to_string(c.n) +
           " seed=" + std::to_string(c.seed);
}

IntervalSample transformed(const KindCase& c) {
    IntervalSample s = generate_sample(c.kind, c.n, c.n / 2, c.seed);
    apply_driver_transform(&s);
    return s;
}

// Masses with a wide spread (some 100 times others) and some zeros (never the last, so that
// F(m-1) = 1 leaves no negative last increment), summing to 1.
std::vector<double> uneven_masses(int m, std::uint64_t seed) {
    std::vector<double> p(m);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 7;
    double total = 0.0;
    for (int j = 0; j < m; ++j) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
        p[j] = (j % 9 == 4 && j < m - 1) ? 0.0 : 0.01 + u * u;
        total += p[j];
    }
    for (double& x : p) x /= total;
    return p;
}

// F of masses p as the pairs the engine keeps: hi the rounded prefix sum, lo its remainder.
void cdf_pairs(const std::vector<double>& p, std::vector<double>* hi, std::vector<double>* lo) {
    const int m = static_cast<int>(p.size());
    hi->assign(m, 0.0);
    lo->assign(m, 0.0);
    long double total = 0.0L;
    for (int j = 0; j < m; ++j) {
        total += p[j];
        (*hi)[j] = static_cast<double>(total);
        (*lo)[j] = static_cast<double>(total - static_cast<long double>((*hi)[j]));
    }
    (*hi)[m - 1] = 1.0;
    (*lo)[m - 1] = 0.0;
}

// The incidence straight from the definition: L(i) <= q(j) and p(j) <= R(i).
bool holds(const IntervalSample& s, const FastSupport& f, int i, int j) {
    return s.left[i] <= f.support_left[j] && f.support_right[j] <= s.right[i];
}

// den(i) of each subject as the sum of F's increments over the support intervals it holds.
std::vector<long double> direct_den(const IntervalSample& s, const FastSupport& f,
                                    const std::vector<double>& hi, const std::vector<double>& lo) {
    std::vector<long double> den(s.n, 0.0L);
    for (int i = 0; i < s.n; ++i) {
        for (int j = 0; j < f.support_count; ++j) {
            if (!holds(s, f, i, j)) continue;
            const long double below =
                j > 0 ? static_cast<long double>(hi[j - 1]) + lo[j - 1] : 0.0L;
            den[i] += (static_cast<long double>(hi[j]) + lo[j]) - below;
        }
    }
    return den;
}

TEST(FastSupportSet, EqualsTheClassicSupportAndRuns) {
    for (const KindCase& c : KERNEL_CASES) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        SupportSet classic;
        BUILD_SUPPORT(c.n, s.left.data(), s.right.data(), &classic);
        FastSupport fast;
        fast_build_support(c.n, s.left.data(), s.right.data(), &fast);
        ASSERT_EQ(fast.support_count, classic.support_count);
        EXPECT_EQ(fast.support_left, classic.support_left);
        EXPECT_EQ(fast.support_right, classic.support_right);
        // The same distinct runs (the engine keeps them in the order of its walk).
        std::vector<std::pair<std::pair<int, int>, double>> runs;
        for (size_t r = 0; r < fast.run_first.size(); ++r) {
            runs.push_back(
                {{fast.run_first[r], fast.run_last[r]}, static_cast<double>(fast.run_count[r])});
        }
        std::sort(runs.begin(), runs.end());
        ASSERT_EQ(runs.size(), classic.distinct_first.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].first.first, classic.distinct_first[r]) << "run " << r;
            EXPECT_EQ(runs[r].first.second, classic.distinct_last[r]) << "run " << r;
        }
        // Each distinct run counts the subjects that hold it.
        std::vector<double> count(classic.distinct_first.size(), 0.0);
        for (int i = 0; i < c.n; ++i) {
            int first = 0;
            int last = -1;
            fast_subject_run(fast, s.left[i], s.right[i], &first, &last);
            const bool empty = classic.run_first[i] > classic.run_last[i];
            EXPECT_EQ(first > last, empty) << "subject " << i;
            if (empty) continue;
            EXPECT_EQ(first, classic.run_first[i]) << "subject " << i;
            EXPECT_EQ(last, classic.run_last[i]) << "subject " << i;
            count[classic.subject_run[i]] += 1.0;
        }
        for (size_t r = 0; r < runs.size(); ++r) EXPECT_EQ(runs[r].second, count[r]) << "run " << r;
    }
}

// One walk of the runs as the scatter relies on it: the chunks' bucket ranges tile 0..m, every
// run of a chunk has its bucket in the chunk's range (or, in a joining chunk, the one bucket of
// the range it continues), the runs of a chunk ascend by their other end, and no chunk holds
// more than its share fast_chunk_target(R) of the runs (a bucket of many runs is split).
void expect_walk(int m, int R, const std::vector<int>& bucket_of, const std::vector<int>& other,
                 const std::vector<int>& chunk, const std::vector<int>& bucket,
                 const std::vector<char>& joins) {
    const int chunks = static_cast<int>(joins.size());
    ASSERT_EQ(chunk.size(), static_cast<size_t>(chunks + 1));
    ASSERT_EQ(bucket.size(), static_cast<size_t>(chunks + 1));
    EXPECT_EQ(chunk.front(), 0);
    EXPECT_EQ(chunk.back(), static_cast<int>(bucket_of.size()));
    EXPECT_EQ(bucket.front(), 0);
    EXPECT_EQ(bucket.back(), m + 1);
    int range_begin = 0;
    int range_end = 0;
    for (int k = 0; k < chunks; ++k) {
        EXPECT_LE(chunk[k], chunk[k + 1]);
        EXPECT_LE(bucket[k], bucket[k + 1]);
        EXPECT_LE(chunk[k + 1] - chunk[k], fast_chunk_target(R)) << "chunk " << k;
        if (joins[k]) {
            ASSERT_GT(k, 0);
            EXPECT_EQ(bucket[k], bucket[k + 1]) << "chunk " << k;
        } else {
            range_begin = bucket[k];
            range_end = bucket[k + 1];
        }
        for (int r = chunk[k]; r < chunk[k + 1]; ++r) {
            EXPECT_GE(bucket_of[r], range_begin) << "chunk " << k << " run " << r;
            EXPECT_LT(bucket_of[r], range_end) << "chunk " << k << " run " << r;
            if (joins[k]) {
                EXPECT_EQ(bucket_of[r], bucket_of[chunk[k]]);
            }
            if (r > chunk[k]) {
                EXPECT_LE(other[r - 1], other[r]) << "chunk " << k << " run " << r;
            }
        }
    }
}

TEST(FastSupportSet, BothWalksTileTheBucketsAndShareTheRuns) {
    std::vector<KindCase> cases(std::begin(KERNEL_CASES), std::end(KERNEL_CASES));
    // Current status: half the runs start in the first interval, half end in the last.
    cases.push_back({SampleKind::CURRENT_STATUS, 20000, 9});
    cases.push_back({SampleKind::INSPECTION_TIMES, 20000, 10});
    for (const KindCase& c : cases) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        FastSupport f;
        fast_build_support(c.n, s.left.data(), s.right.data(), &f);
        const int m = f.support_count;
        const int R = static_cast<int>(f.run_first.size());
        expect_walk(m, R, f.run_first, f.run_last, f.first_chunk, f.first_bucket, f.first_joins);
        // The run at each place of the walk by last: every place taken by one run.
        ASSERT_EQ(f.end_place.size(), static_cast<size_t>(R));
        std::vector<int> end_index(f.end_last.size(), -1);
        for (int r = 0; r < R; ++r) {
            const int t = f.end_place[r];
            if (t < 0) continue;
            ASSERT_LT(t, static_cast<int>(end_index.size()));
            EXPECT_EQ(end_index[t], -1) << "place " << t;
            end_index[t] = r;
        }
        std::vector<int> past_end;
        std::vector<int> end_first;
        for (size_t t = 0; t < end_index.size(); ++t) {
            ASSERT_GE(end_index[t], 0) << "place " << t;
            EXPECT_EQ(f.end_last[t], f.run_last[end_index[t]]) << "place " << t;
            past_end.push_back(f.end_last[t] + 1);
            end_first.push_back(f.run_first[end_index[t]]);
        }
        expect_walk(m, R, past_end, end_first, f.end_chunk, f.end_bucket, f.end_joins);
        // The walk by last holds the runs that end before m - 1, with their counts.
        std::vector<std::vector<int>> expected, walked;
        for (int r = 0; r < R; ++r) {
            if (f.run_last[r] < m - 1) {
                expected.push_back(
                    {f.run_first[r], f.run_last[r], static_cast<int>(f.run_count[r])});
            }
        }
        for (int r : end_index) {
            walked.push_back({f.run_first[r], f.run_last[r], static_cast<int>(f.run_count[r])});
        }
        std::sort(expected.begin(), expected.end());
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked, expected);
    }
}

// A hand-made sample: (1, 3], (2, 5], (2, 5], (4, 6], an exact time 7 = 7, (0, 2]: endpoint
// values 0 1 2 3 4 5 6 7; the left endpoints are 0 1 2 4 7, the right ones 2 3 5 6 7, so the
// adjacent pairs from a left to a right endpoint are (1, 2], (2, 3], (4, 5] (5 and 6 are no
// left endpoints); the runs are 0..1, 1..2 (twice), 2..2, none, 0..0.
TEST(FastSupportSet, HandSample) {
    const double left[] = {1.0, 2.0, 2.0, 4.0, 7.0, 0.0};
    const double right[] = {3.0, 5.0, 5.0, 6.0, 7.0, 2.0};
    FastSupport f;
    fast_build_support(6, left, right, &f);
    EXPECT_EQ(f.support_left, (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(f.support_right, (std::vector<double>{2.0, 3.0, 5.0}));
    EXPECT_EQ(f.run_first, (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(f.run_last, (std::vector<int>{0, 1, 2, 2}));
    EXPECT_EQ(f.run_count, (std::vector<int>{1, 1, 2, 1}));
}

// den, the scattered sums, the EM update, g, h, l and the step gain of one iterate, each against
// its per-subject sum in long double.
TEST(FastKernels, AgreeWithPerSubjectSums) {
    std::vector<KindCase> cases(std::begin(KERNEL_CASES), std::end(KERNEL_CASES));
    // Enough subjects for the left-censored runs to fill more than one chunk, so that chunks
    // join their bucket.
    cases.push_back({SampleKind::CURRENT_STATUS, 6000, 12});
    for (const KindCase& c : cases) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        FastSupport f;
        fast_build_support(c.n, s.left.data(), s.right.data(), &f);
        if (c.n == 6000) {
            EXPECT_NE(std::count(f.first_joins.begin(), f.first_joins.end(), 1), 0);
        }
        const int m = f.support_count;
        ASSERT_GE(m, 2);
        FastWorkspace work;
        fast_prepare_workspace(f, 1, &work);
        const std::vector<double> p = uneven_masses(m, c.seed);
        std::vector<double> hi, lo;
        cdf_pairs(p, &hi, &lo);
        const std::vector<long double> den = direct_den(s, f, hi, lo);

        // A scatter that keeps no den (and forms no curvature sums) leaves the same sums of
        // count / den at the starts, past the ends and over the intervals.
        fast_scatter(f, hi.data(), lo.data(), false, &work);
        const std::vector<std::vector<double>> without_den = {work.starts_hi, work.starts_lo,
                                                              work.ends_hi,   work.ends_lo,
                                                              work.cover_hi,  work.cover_lo};
        fast_scatter(f, hi.data(), lo.data(), true, &work);
        const std::vector<std::vector<double>> with_den = {work.starts_hi, work.starts_lo,
                                                           work.ends_hi,   work.ends_lo,
                                                           work.cover_hi,  work.cover_lo};
        EXPECT_EQ(without_den, with_den);
        // den of every run: that of any subject holding it.
        for (size_t r = 0; r < f.run_first.size(); ++r) {
            int i = 0;
            for (; i < c.n; ++i) {
                int a, b;
                fast_subject_run(f, s.left[i], s.right[i], &a, &b);
                if (a == f.run_first[r] && b == f.run_last[r]) break;
            }
            const long double fast = static_cast<long double>(work.den_hi[r]) + work.den_lo[r];
            EXPECT_NEAR(static_cast<double>(fast - den[i]), 0.0, 1e-18) << "run " << r;
        }

        // EM update: p'(j) = p(j) / n * sum over the subjects holding j of 1 / den(i).
        std::vector<double> next_hi(m), next_lo(m), fhi(m), flo(m), p_lo(m, 0.0);
        fast_em_update(f, p.data(), p_lo.data(), next_hi.data(), next_lo.data(), fhi.data(),
                       flo.data(), &work);
        long double total = 0.0L;
        for (int j = 0; j < m - 1; ++j) {
            long double sum = 0.0L;
            for (int i = 0; i < c.n; ++i) {
                if (holds(s, f, i, j) && den[i] != 0.0L) sum += 1.0L / den[i];
            }
            const long double expected = p[j] * sum / c.n;
            total += expected;
            EXPECT_NEAR(next_hi[j], static_cast<double>(expected),
                        1e-15 * static_cast<double>(expected) + 1e-300)
                << "j " << j;
        }
        EXPECT_NEAR(next_hi[m - 1], static_cast<double>(1.0L - total), 1e-15);
        EXPECT_EQ(fhi[m - 1], 1.0);

        // Gradient and curvature with respect to F(j).
        fast_gradient_and_curvature(f, &work);
        for (int j = 0; j < m - 1; ++j) {
            long double g = 0.0L, h = 0.0L, size = 0.0L;
            for (int i = 0; i < c.n; ++i) {
                if (den[i] == 0.0L) continue;
                const int d = (holds(s, f, i, j) ? 1 : 0) - (holds(s, f, i, j + 1) ? 1 : 0);
                g += d / den[i];
                h += d * d / (den[i] * den[i]);
                size += std::fabs(static_cast<double>(d)) / den[i];
            }
            EXPECT_NEAR(work.gradient[j], static_cast<double>(g), 4e-16 * static_cast<double>(size))
                << "j " << j;
            EXPECT_NEAR(work.curvature[j], static_cast<double>(h), 1e-14 * static_cast<double>(h))
                << "j " << j;
        }

        // Log-likelihood, and the gain of a step towards other masses against the difference of
        // two direct log-likelihoods.
        long double l = 0.0L;
        for (int i = 0; i < c.n; ++i) {
            if (den[i] != 0.0L) l += std::log(den[i]);
        }
        const double fast_l = fast_log_likelihood(f, work);
        EXPECT_NEAR(fast_l, static_cast<double>(l), 1e-14 * std::fabs(static_cast<double>(l)));
        const std::vector<double> q = uneven_masses(m, c.seed + 100);
        std::vector<double> qhi, qlo;
        cdf_pairs(q, &qhi, &qlo);
        for (int r = 0; r < static_cast<int>(f.run_first.size()); ++r) {
            const int a = f.run_first[r];
            const int b = f.run_last[r];
            auto step = [&](int j) { return j < 0 ? 0.0 : qhi[j] - hi[j]; };
            work.den_step[r] = step(b) - step(a - 1);
        }
        fast_prepare_gains(f, &work);
        const std::vector<long double> den_f = direct_den(s, f, hi, std::vector<double>(m, 0.0));
        for (double lambda : {1.0, 0.37, 0.01}) {
            std::vector<double> thi(m), tlo(m, 0.0);
            for (int j = 0; j < m; ++j) thi[j] = hi[j] + lambda * (qhi[j] - hi[j]);
            thi[m - 1] = 1.0;
            const std::vector<long double> tden = direct_den(s, f, thi, tlo);
            long double lt = 0.0L, lf = 0.0L;
            for (int i = 0; i < c.n; ++i) {
                if (tden[i] != 0.0L) lt += std::log(tden[i]);
                // l(F) of the same rounded F the step was taken from.
                if (den_f[i] != 0.0L) lf += std::log(den_f[i]);
            }
            const double gain = fast_step_gain(f, work, lambda);
            EXPECT_NEAR(gain, static_cast<double>(lt - lf), 1e-10 * std::fabs(fast_l))
                << "lambda " << lambda;
        }
    }
}

// The step's gains prepared from the step itself (the ICM step's way: d_r formed in the pass
// that forms x_r = d_r / den_r, two runs at a time) against the plain loop over each chunk's
// runs in order: the same ratios, power sums (chunk by chunk, the chunks in order) and list of
// large ratios. Steps of mixed sizes, so that both kinds of run occur, with runs of den 0 among
// them.
TEST(FastKernels, GainsFromTheStepEqualThePlainSums) {
    for (const KindCase& c : {KindCase{SampleKind::INSPECTION_TIMES, 6000, 61},
                              KindCase{SampleKind::CURRENT_STATUS, 3000, 62},
                              KindCase{SampleKind::VISIT_MONTHS, 80, 3}}) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        FastSupport f;
        fast_build_support(c.n, s.left.data(), s.right.data(), &f);
        const int m = f.support_count;
        const int R = static_cast<int>(f.run_first.size());
        FastWorkspace work;
        fast_prepare_workspace(f, 3, &work);
        const std::vector<double> p = uneven_masses(m, c.seed);
        std::vector<double> hi, lo;
        cdf_pairs(p, &hi, &lo);
        fast_scatter(f, hi.data(), lo.data(), true, &work);
        // Some runs of zero mass, as where the masses of all their intervals vanish.
        for (int r = 5; r < R; r += 11) work.den_hi[r] = 0.0;
        std::vector<double> step(m, 0.0);
        for (int j = 0; j + 1 < m; ++j) step[j] = (j % 7 == 3 ? 1e-2 : 1e-7) * p[j];
        fast_prepare_gains(f, &work, step.data());
        std::vector<double> x(R);
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        std::vector<int> large;
        for (size_t k = 0; k + 1 < f.first_chunk.size(); ++k) {
            double part[4] = {0.0, 0.0, 0.0, 0.0};
            for (int r = f.first_chunk[k]; r < f.first_chunk[k + 1]; ++r) {
                const int a = f.run_first[r];
                const double d = step[f.run_last[r]] - (a > 0 ? step[a - 1] : 0.0);
                const double den = work.den_hi[r];
                x[r] = den == 0.0 ? 0.0 : d / den;
                if (den == 0.0) continue;
                if (std::fabs(x[r]) < 1.0 / 16384.0) {
                    const double y = x[r];
                    const double cnt = f.run_count[r];
                    part[0] += cnt * y;
                    part[1] += cnt * (y * y);
                    part[2] += cnt * ((y * y) * y);
                    part[3] += cnt * ((y * y) * (y * y));
                } else {
                    large.push_back(r);
                }
            }
            for (int q = 0; q < 4; ++q) sums[q] += part[q];
        }
        for (int r = 0; r < R; ++r) {
            ASSERT_TRUE(same_double(work.den_step[r], x[r])) << "run " << r;
        }
        for (int q = 0; q < 4; ++q) EXPECT_TRUE(same_double(work.power_sum[q], sums[q])) << q;
        EXPECT_EQ(work.large_runs, large);
        EXPECT_FALSE(large.empty());
    }
}

// The vertices of the convex minorant on diagrams worked by hand. Each row: points (W, V), the
// vertices expected.
struct MinorantCase {
    const char* what;
    std::vector<double> W;
    std::vector<double> V;
    std::vector<int> vertices;
};

TEST(FastConvexMinorant, HandDiagrams) {
    const MinorantCase cases[] = {
        // Slopes 2, 1, 3 from P(0): P(2) lies below the chord, P(1) above it.
        {"a point above the chord drops out", {0, 1, 2, 3}, {0, 2, 2, 5}, {0, 2, 3}},
        // All on the line V = 1.5 W: every point is a vertex (the earliest of equal slopes).
        {"collinear points all stay", {0, 1, 2, 4}, {0, 1.5, 3, 6}, {0, 1, 2, 3}},
        // P(1) has the abscissa of P(0) and is passed over; P(3) shares P(2)'s abscissa and
        // lies lower, so it replaces P(2).
        {"equal abscissae", {0, 0, 1, 1, 2}, {0, -5, 3, 1, 2}, {0, 3, 4}},
        // Convex already: slopes 1, 2, 4.
        {"convex diagram", {0, 1, 2, 3}, {0, 1, 3, 7}, {0, 1, 2, 3}},
        // No later point has a larger abscissa than P(1).
        {"flat end", {0, 1, 1, 1}, {0, 2, 3, 4}, {0, 1}},
    };
    for (const MinorantCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int m = static_cast<int>(c.W.size());
        std::vector<int> hull(m);
        const int count = fast_convex_minorant(m, c.W.data(), c.V.data(), hull.data());
        hull.resize(count);
        EXPECT_EQ(hull, c.vertices);
    }
}

// The minorant as one monotone chain over all points, in order: the straightforward form of the
// blocked chains.
std::vector<int> one_chain(int m, const std::vector<double>& W, const std::vector<double>& V) {
    std::vector<int> hull(m);
    int top = 0;
    hull[0] = 0;
    for (int l = 1; l < m; ++l) {
        if (W[l] == W[hull[top]]) {
            if (top == 0 || !(V[l] < V[hull[top]])) continue;
            --top;
        }
        while (top >= 1) {
            const int c = hull[top - 1];
            const double to_top = (V[hull[top]] - V[c]) / (W[hull[top]] - W[c]);
            const double to_l = (V[l] - V[c]) / (W[l] - W[c]);
            if (!(to_l < to_top)) break;
            --top;
        }
        hull[++top] = l;
    }
    hull.resize(top + 1);
    return hull;
}

// The blocked chains (from 1024 points, on a pool of 1 or 4 threads or none) give the vertices
// of the one chain, on diagrams with what the blocks' seams must carry over: a long start at the
// abscissa of P(0) (passed over across several blocks), runs of equal abscissae, collinear
// stretches across a seam, a convex diagram (every point a vertex), and noisy ones.
TEST(FastConvexMinorant, BlocksGiveTheVerticesOfOneChain) {
    std::uint64_t state = 12345;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int m : {1023, 1024, 1500, 5000, 40000}) {
        for (int shape = 0; shape < 4; ++shape) {
            SCOPED_TRACE("m " + std::to_string(m) + " shape " + std::to_string(shape));
            std::vector<double> W(m, 0.0), V(m, 0.0);
            double slope = -3.0;
            for (int l = 1; l < m; ++l) {
                double dw = uniform() < 0.1 ? 0.0 : uniform();
                double dv;
                if (shape == 0) {
                    dw = l < 3 * m / 4 && l % 700 < 40 ? 0.0 : dw;
                    dv = (uniform() - 0.5) * dw + (uniform() < 0.01 ? -2.0 : 0.0);
                } else if (shape == 1) {
                    // W stays 0 over the first blocks; then a line through several seams.
                    dw = l < 1200 ? 0.0 : 0.25;
                    dv = l < 1200 ? uniform() - 0.7 : (l < 3000 ? 0.5 : uniform());
                } else if (shape == 2) {
                    slope += dw > 0.0 ? 1e-3 : 0.0;
                    dv = slope * dw;
                } else {
                    dv = (uniform() - 0.52) * 5.0;
                }
                W[l] = W[l - 1] + dw;
                V[l] = V[l - 1] + dv;
            }
            const std::vector<int> expected = one_chain(m, W, V);
            for (int threads : {0, 1, 4}) {
                FastPool pool;
                if (threads > 0) fast_pool_start(&pool, threads);
                std::vector<int> hull(m);
                const int count = fast_convex_minorant(m, W.data(), V.data(), hull.data(),
                                                       threads > 0 ? &pool : nullptr);
                hull.resize(count);
                EXPECT_EQ(hull, expected) << "threads " << threads;
                if (threads > 0) fast_pool_stop(&pool);
            }
        }
    }
}

// The ICM step's proposal F* = F + step against the dense step's greatest convex minorant on
// the same F (the dense form takes its own g and h from the incidence matrix).
TEST(FastIcmStep, ProposalEqualsTheDenseMinorant) {
    for (const KindCase& c : KERNEL_CASES) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        FastSupport f;
        fast_build_support(c.n, s.left.data(), s.right.data(), &f);
        const int m = f.support_count;
        FastWorkspace work;
        fast_prepare_workspace(f, 1, &work);
        // An iterate after a few EM steps: every mass positive.
        std::vector<double> p(m, 1.0 / m), p_lo(m, 0.0), hi(m), lo(m);
        cdf_pairs(p, &hi, &lo);
        for (int it = 0; it < 5; ++it) {
            fast_scatter(f, hi.data(), lo.data(), true, &work);
            fast_em_update(f, p.data(), p_lo.data(), p.data(), p_lo.data(), hi.data(), lo.data(),
                           &work);
        }
        DenseSupportSet dense;
        dense_build_support(c.n, s.left.data(), s.right.data(), &dense);
        std::vector<double> dense_selected(m), proposal;
        dense_icm_step(dense, hi.data(), dense_selected.data(), &proposal);
        std::vector<double> shi(m), slo(m);
        fast_icm_step(f, hi.data(), lo.data(), shi.data(), slo.data(), &work);
        for (int j = 0; j < m - 1; ++j) {
            EXPECT_NEAR(hi[j] + work.step[j], proposal[j], 1e-9 * (1.0 + std::fabs(proposal[j])))
                << "j " << j;
        }
    }
}

// The masses the ICM step forms beside its selected point, block by block of the support
// intervals: the differences of the selected F in pairs, F_sel(0) first and 1 - F_sel(m - 2)
// last, on one thread and on three, with enough intervals for several blocks (and a sample whose
// single interval takes the whole mass).
TEST(FastIcmStep, MassesAreTheDifferencesOfTheSelectedPoint) {
    for (const KindCase& c : {KindCase{SampleKind::INSPECTION_TIMES, 6000, 51},
                              KindCase{SampleKind::EXACT_TIMES, 70, 8}}) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        FastSupport f;
        fast_build_support(c.n, s.left.data(), s.right.data(), &f);
        const int m = f.support_count;
        if (c.n == 6000) {
            EXPECT_GE(fast_block_count(m), 4);
        }
        for (int threads : {1, 3}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            FastWorkspace work;
            fast_prepare_workspace(f, threads, &work);
            std::vector<double> p = uneven_masses(m, c.seed), p_lo(m, 0.0), hi, lo;
            cdf_pairs(p, &hi, &lo);
            fast_gradient_check(f, hi.data(), lo.data(), true, &work);
            std::vector<double> shi(m), slo(m), mhi(m, -1.0), mlo(m, -1.0);
            fast_icm_step(f, hi.data(), lo.data(), shi.data(), slo.data(), &work, mhi.data(),
                          mlo.data());
            for (int j = 0; j < m; ++j) {
                const TwoDouble selected{shi[j], slo[j]};
                const TwoDouble want =
                    j == 0 ? selected : subtract(selected, TwoDouble{shi[j - 1], slo[j - 1]});
                ASSERT_TRUE(same_double(mhi[j], want.hi)) << "j " << j;
                ASSERT_TRUE(same_double(mlo[j], want.lo)) << "j " << j;
            }
        }
    }
    const double left[] = {1.0, 1.0};
    const double right[] = {2.0, 2.0};
    FastSupport f;
    fast_build_support(2, left, right, &f);
    ASSERT_EQ(f.support_count, 1);
    FastWorkspace work;
    fast_prepare_workspace(f, 1, &work);
    double hi = 1.0, lo = 0.0, shi = 0.0, slo = 0.0, mhi = 0.0, mlo = -1.0;
    fast_icm_step(f, &hi, &lo, &shi, &slo, &work, &mhi, &mlo);
    EXPECT_EQ(shi, 1.0);
    EXPECT_EQ(mhi, 1.0);
    EXPECT_EQ(mlo, 0.0);
}

// The whole fit against the classic engine: log-likelihood within 1e-9 relative, each NPMLE
// method's statistic within 1e-6 of its standard deviation, its p-values within 1e-4 relative
// (or 1e-12 absolute).
TEST(FastEngine, AgreesWithTheClassicEngine) {
    const KindCase cases[] = {
        {SampleKind::VISIT_MONTHS, 50, 1},      {SampleKind::VISIT_MONTHS, 400, 2},
        {SampleKind::VISIT_MONTHS, 1000, 3},    {SampleKind::INSPECTION_TIMES, 50, 4},
        {SampleKind::INSPECTION_TIMES, 400, 5}, {SampleKind::INSPECTION_TIMES, 1000, 6},
        {SampleKind::CURRENT_STATUS, 50, 7},    {SampleKind::CURRENT_STATUS, 400, 8},
        {SampleKind::CURRENT_STATUS, 1000, 9},  {SampleKind::EXACT_TIMES, 50, 10},
        {SampleKind::EXACT_TIMES, 400, 11},     {SampleKind::EXACT_TIMES, 1000, 12},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(label(c));
        IntervalSample s = transformed(c);
        NpmleFit classic = cleared_fit(c.n);
        NpmleFit fast = cleared_fit(c.n);
        EmicmReport classic_report, fast_report;
        std::vector<double> classic_mass;
        ASSERT_EQ(emicm_with_masses(c.n, s.left.data(), s.right.data(), &classic, &classic_report,
                                    &classic_mass),
                  EmicmStatus::OK);
        FastFitDetail detail;
        ASSERT_EQ(emicm_fast(c.n, s.left.data(), s.right.data(), 1, &fast, &fast_report, &detail),
                  EmicmStatus::OK);
        EXPECT_EQ(fast_report.converged, classic_report.converged);
        EXPECT_EQ(fast_report.support_count, classic_report.support_count);
        const double lc =
            direct_log_likelihood(s, detail.support_left, detail.support_right, classic_mass);
        const double lf =
            direct_log_likelihood(s, detail.support_left, detail.support_right, detail.mass);
        EXPECT_NEAR(lf, lc, 1e-9 * std::fabs(lc));
        EXPECT_NEAR(detail.log_likelihood, lf, 1e-12 * std::fabs(lf));

        for (int k = METHOD_PPL; k <= METHOD_SZZ; ++k) {
            SCOPED_TRACE(score_method_code(k));
            const RunConstants constants = run_constants(c.n, s.n1);
            MethodState a, b;
            std::vector<int> rank_range;
            run_score_method(k, s, classic, constants, &rank_range, &a);
            run_score_method(k, s, fast, constants, &rank_range, &b);
            const double sd = std::sqrt(a.variance);
            EXPECT_NEAR(b.statistic, a.statistic, 1e-6 * sd);
            EXPECT_NEAR(std::sqrt(b.variance), sd, 1e-6 * sd);
            TAIL_PROCEDURE(constants, &a);
            TAIL_PROCEDURE(constants, &b);
            EXPECT_NEAR(b.normal_p, a.normal_p, 1e-4 * a.normal_p + 1e-12);
            EXPECT_NEAR(b.skovgaard_p, a.skovgaard_p, 1e-4 * std::fabs(a.skovgaard_p) + 1e-12);
        }
    }
}

// Small samples worked by hand. The five subjects (0, 1.2], (1, 3], (0, 2.5], (2, 1000],
// (1.5, 1000] have the support intervals (1, 1.2] and (2, 2.5]; the NPMLE puts 1/3 and 2/3 on
// them (the first and fourth subjects each hold one interval alone), so F-hat is 0, 1/3 and 1 and
// the log-rank scores 2/3, 0, 0, -1/3, -1/3; plain EM meets the test at its 18th step. One
// subject (1, 2] has one support interval (mass 1, score 0, converged at once); two exact times
// at one value have none.
TEST(FastEngine, HandSamples) {
    {
        const double left[] = {0.0, 1.0, 0.0, 2.0, 1.5};
        const double right[] = {1.2, 3.0, 2.5, 1000.0, 1000.0};
        NpmleFit fit = cleared_fit(5);
        EmicmReport report;
        FastFitDetail detail;
        ASSERT_EQ(emicm_fast(5, left, right, 1, &fit, &report, &detail), EmicmStatus::OK);
        EXPECT_TRUE(report.first_phase_converged);
        EXPECT_EQ(report.em_phase_iterations, 18);
        EXPECT_EQ(report.support_count, 2);
        EXPECT_EQ(detail.support_left, (std::vector<double>{1.0, 2.0}));
        EXPECT_EQ(detail.support_right, (std::vector<double>{1.2, 2.5}));
        const double third = 1.0 / 3.0;
        const double cdf[] = {0, 0, 0, third, third, third, 1, 1, 1, 1};
        const double score[] = {2 * third, 0, 0, -third, -third};
        // The test stops the iteration about 1e-8 from the optimum.
        const double near = 3e-8;
        for (int i = 0; i < 10; ++i) EXPECT_NEAR(fit.cdf[i], cdf[i], near) << "cdf " << i;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(fit.survival[i], 1.0 - fit.cdf[i]);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(fit.logrank_score[i], score[i], near) << i;
        EXPECT_NEAR(detail.mass[0], third, near);
    }
    {
        const double left[] = {1.0};
        const double right[] = {2.0};
        NpmleFit fit = cleared_fit(1);
        EmicmReport report;
        ASSERT_EQ(emicm_fast(1, left, right, 1, &fit, &report, nullptr), EmicmStatus::OK);
        EXPECT_TRUE(report.first_phase_converged);
        EXPECT_EQ(report.em_phase_iterations, 1);
        EXPECT_EQ(fit.cdf[0], 0.0);
        EXPECT_EQ(fit.cdf[1], 1.0);
        EXPECT_EQ(fit.logrank_score[0], 0.0);
    }
    {
        // One endpoint value only: no pair of distinct values at all.
        const double both[] = {2.385, 2.385};
        NpmleFit fit = cleared_fit(2);
        EmicmReport report;
        EXPECT_EQ(emicm_fast(2, both, both, 1, &fit, &report, nullptr), EmicmStatus::NO_SUPPORT);
        EXPECT_EQ(report.support_count, 0);
    }
}

// Same doubles for any number of threads (the runs are summed in fixed chunks).
TEST(FastEngine, ThreadCountDoesNotChangeTheFit) {
    IntervalSample s = transformed({SampleKind::INSPECTION_TIMES, 40000, 21});
    std::vector<std::vector<double>> masses;
    for (int threads : {1, 3, 8}) {
        NpmleFit fit = cleared_fit(s.n);
        EmicmReport report;
        FastFitDetail detail;
        ASSERT_EQ(emicm_fast(s.n, s.left.data(), s.right.data(), threads, &fit, &report, &detail),
                  EmicmStatus::OK);
        masses.push_back(detail.mass);
    }
    EXPECT_EQ(masses[1], masses[0]);
    EXPECT_EQ(masses[2], masses[0]);
}

// The convergence test's S = sum_j F(j) g(j), which the covering sweep forms block by block (each
// block's last term after it): the same double as the separate pass over the stored covering,
// block by block in j order with the blocks in order, and near the direct sum over the subjects.
// Enough subjects for several blocks of support intervals.
TEST(FastKernels, OrthogonalityOfTheSweepEqualsTheSeparatePass) {
    for (const KindCase& c : {KindCase{SampleKind::INSPECTION_TIMES, 6000, 31},
                              KindCase{SampleKind::CURRENT_STATUS, 9000, 32}}) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        FastSupport f;
        fast_build_support(c.n, s.left.data(), s.right.data(), &f);
        const int m = f.support_count;
        const int blocks = fast_block_count(m);
        if (c.kind == SampleKind::INSPECTION_TIMES) {
            EXPECT_GE(blocks, 4);
        }
        FastWorkspace work;
        fast_prepare_workspace(f, 3, &work);
        const std::vector<double> p = uneven_masses(m, c.seed);
        std::vector<double> hi, lo;
        cdf_pairs(p, &hi, &lo);
        EXPECT_FALSE(fast_gradient_check(f, hi.data(), lo.data(), false, &work));
        const std::vector<double>& ch = work.cover_hi;
        const std::vector<double>& cl = work.cover_lo;
        double s_hi = 0.0;
        double s_lo = 0.0;
        for (int b = 0; b < blocks; ++b) {
            double part_hi = 0.0;
            double part_lo = 0.0;
            const int end = std::min(fast_block_begin(m, blocks, b + 1), m - 1);
            for (int j = fast_block_begin(m, blocks, b); j < end; ++j) {
                const TwoDouble d = two_sum(ch[j], -ch[j + 1]);
                const double g = d.hi + (d.lo + (cl[j] - cl[j + 1]));
                const TwoDouble term = two_product(g, hi[j]);
                const TwoDouble t = two_sum(part_hi, term.hi);
                part_hi = t.hi;
                part_lo += t.lo + term.lo;
            }
            const TwoDouble t = two_sum(s_hi, part_hi);
            s_hi = t.hi;
            s_lo += t.lo + part_lo;
        }
        EXPECT_EQ(work.orthogonality, s_hi + s_lo);
        const std::vector<long double> den = direct_den(s, f, hi, lo);
        long double direct = 0.0L;
        long double size = 0.0L;
        for (int i = 0; i < c.n; ++i) {
            if (den[i] == 0.0L) continue;
            for (int j = 0; j < m - 1; ++j) {
                const int d = (holds(s, f, i, j) ? 1 : 0) - (holds(s, f, i, j + 1) ? 1 : 0);
                direct += d * static_cast<long double>(hi[j]) / den[i];
                size += std::fabs(static_cast<double>(d)) / den[i];
            }
        }
        EXPECT_NEAR(work.orthogonality, static_cast<double>(direct),
                    1e-13 * static_cast<double>(size));
    }
}

// The running sums over the support intervals (covering(j) of a scatter, the EM update's new
// masses and F; g and h, which the sweep of a scatter that keeps den forms too) against their
// plain form block after block: each block's own sum of its terms in
// j order, the blocks' sums added in block order, then each block's running sum from the sum of
// those before it. The engine runs adjacent blocks side by side; the doubles must be the same,
// for an even and an odd number of blocks of unequal lengths, on one thread and on three.
TEST(FastKernels, RunningSumsEqualThePlainBlockedForm) {
    for (const KindCase& c : {KindCase{SampleKind::INSPECTION_TIMES, 6000, 41},
                              KindCase{SampleKind::INSPECTION_TIMES, 7000, 42},
                              KindCase{SampleKind::CURRENT_STATUS, 9000, 43}}) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        FastSupport f;
        fast_build_support(c.n, s.left.data(), s.right.data(), &f);
        const int m = f.support_count;
        ASSERT_GE(fast_block_count(m), 2);
        const std::vector<double> p = uneven_masses(m, c.seed);
        std::vector<double> hi, lo;
        cdf_pairs(p, &hi, &lo);
        auto expect_same = [](const std::vector<double>& fast, const std::vector<double>& want,
                              const char* what) {
            ASSERT_EQ(fast.size(), want.size()) << what;
            for (size_t j = 0; j < want.size(); ++j) {
                ASSERT_TRUE(same_double(fast[j], want[j]))
                    << what << " j " << j << ": " << fast[j] << " against " << want[j];
            }
        };
        // The plain blocked running sum of term(j), j = 0..count-1, into out(j, hi, lo); returns
        // the sum of all.
        auto plain = [](int count, const auto& term, const auto& out) {
            const int blocks = fast_block_count(count);
            std::vector<double> own_hi(blocks), own_lo(blocks);
            for (int b = 0; b < blocks; ++b) {
                double h = 0.0, l = 0.0;
                for (int j = fast_block_begin(count, blocks, b);
                     j < fast_block_begin(count, blocks, b + 1); ++j) {
                    const TwoDouble d = term(j);
                    const TwoDouble t = two_sum(h, d.hi);
                    h = t.hi;
                    l += t.lo + d.lo;
                }
                own_hi[b] = h;
                own_lo[b] = l;
            }
            double total_hi = 0.0, total_lo = 0.0;
            for (int b = 0; b < blocks; ++b) {
                double h = total_hi, l = total_lo;
                for (int j = fast_block_begin(count, blocks, b);
                     j < fast_block_begin(count, blocks, b + 1); ++j) {
                    const TwoDouble d = term(j);
                    const TwoDouble t = two_sum(h, d.hi);
                    h = t.hi;
                    l += t.lo + d.lo;
                    out(j, h, l);
                }
                const TwoDouble t = two_sum(total_hi, own_hi[b]);
                total_hi = t.hi;
                total_lo += t.lo + own_lo[b];
            }
            return TwoDouble{total_hi, total_lo};
        };
        for (int threads : {1, 3}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            FastWorkspace work;
            fast_prepare_workspace(f, threads, &work);
            fast_scatter(f, hi.data(), lo.data(), false, &work);
            std::vector<double> cover_hi(m), cover_lo(m);
            plain(
                m,
                [&](int j) {
                    const TwoDouble d = two_sum(work.starts_hi[j], -work.ends_hi[j]);
                    return TwoDouble{d.hi, d.lo + (work.starts_lo[j] - work.ends_lo[j])};
                },
                [&](int j, double h, double l) {
                    cover_hi[j] = h;
                    cover_lo[j] = l;
                });
            expect_same(work.cover_hi, cover_hi, "cover_hi");
            expect_same(work.cover_lo, cover_lo, "cover_lo");
            // A scatter that keeps den forms g and h in its sweep: those of the separate pass
            // over the buckets.
            work.gradient.assign(m, -1.0);
            work.curvature.assign(m, -1.0);
            fast_scatter(f, hi.data(), lo.data(), true, &work);
            const std::vector<double> swept_g(work.gradient.begin(), work.gradient.end() - 1);
            const std::vector<double> swept_h(work.curvature.begin(), work.curvature.end() - 1);
            fast_gradient_and_curvature(f, &work);
            expect_same(swept_g, {work.gradient.begin(), work.gradient.end() - 1}, "gradient");
            expect_same(swept_h, {work.curvature.begin(), work.curvature.end() - 1}, "curvature");

            // The EM update from these sums: p'(j) = p(j) + p(j) (covering(j) - n) / n in
            // pairs, F the running sum of p', p'(m-1) = 1 - the sum of the others.
            std::vector<double> p_lo(m, 0.0), next_hi(m), next_lo(m), fhi(m), flo(m);
            fast_em_update(f, p.data(), p_lo.data(), next_hi.data(), next_lo.data(), fhi.data(),
                           flo.data(), &work);
            std::vector<double> mass_hi(m), mass_lo(m), plain_fhi(m), plain_flo(m);
            const double n = c.n;
            const TwoDouble total = plain(
                m - 1,
                [&](int j) {
                    const TwoDouble excess = two_sum(cover_hi[j], -n);
                    const double delta = (excess.hi + (excess.lo + cover_lo[j])) * (1.0 / n);
                    const TwoDouble mass = add(TwoDouble{p[j], 0.0}, p[j] * delta);
                    mass_hi[j] = mass.hi;
                    mass_lo[j] = mass.lo;
                    return mass;
                },
                [&](int j, double h, double l) {
                    const TwoDouble t = two_sum(h, l);
                    plain_fhi[j] = t.hi;
                    plain_flo[j] = t.lo;
                });
            const TwoDouble last = subtract(TwoDouble{1.0, 0.0}, two_sum(total.hi, total.lo));
            mass_hi[m - 1] = last.hi;
            mass_lo[m - 1] = last.lo;
            plain_fhi[m - 1] = 1.0;
            plain_flo[m - 1] = 0.0;
            expect_same(next_hi, mass_hi, "mass_hi");
            expect_same(next_lo, mass_lo, "mass_lo");
            expect_same(fhi, plain_fhi, "plain_fhi");
            expect_same(flo, plain_flo, "plain_flo");
        }
    }
}

// F-hat at each subject's two ends is the running sum of the floored masses of the support
// intervals with p(j) <= the end, capped at 1, counted here by a plain binary search over the
// right ends (the engine takes it from the two searches of the subject's run), for every kind of
// sample: exact times (an end on both q(j) and p(j)), open ends, ties.
TEST(FastEngine, FittedValuesAtTheEndsCountTheSupportIntervalsBelow) {
    for (const KindCase& c : KERNEL_CASES) {
        SCOPED_TRACE(label(c));
        const IntervalSample s = transformed(c);
        NpmleFit fit = cleared_fit(c.n);
        EmicmReport report;
        FastFitDetail detail;
        ASSERT_EQ(emicm_fast(c.n, s.left.data(), s.right.data(), 1, &fit, &report, &detail),
                  EmicmStatus::OK);
        const int m = static_cast<int>(detail.mass.size());
        std::vector<double> below(m + 1);
        double total = 0.0;
        for (int c_count = 0; c_count <= m; ++c_count) {
            below[c_count] = total > 1.0 ? 1.0 : total;
            if (c_count < m)
                total += detail.mass[c_count] < MASS_FLOOR ? 0.0 : detail.mass[c_count];
        }
        auto fhat = [&](double x) {
            return below[std::upper_bound(detail.support_right.begin(), detail.support_right.end(),
                                          x) -
                         detail.support_right.begin()];
        };
        for (int i = 0; i < c.n; ++i) {
            ASSERT_EQ(fit.cdf[i], fhat(s.left[i])) << "subject " << i;
            ASSERT_EQ(fit.cdf[i + c.n], fhat(s.right[i])) << "subject " << i;
            ASSERT_EQ(fit.survival[i], 1.0 - fit.cdf[i]);
        }
    }
}

// 10^5 subjects with continuous inspection times: the fit meets the convergence test, and the
// optimality conditions hold at the returned masses by direct sums: covering(j) = sum over the
// subjects holding j of 1 / den(i), t(l) = covering(l) - covering(m-1) < tolerance for every l
// (no mass to gain by moving it to the last interval) and |sum_j F(j) g(j)| < tolerance.
TEST(FastEngine, LargeSampleMeetsTheOptimalityConditions) {
    const int n = 100000;
    IntervalSample s = transformed({SampleKind::INSPECTION_TIMES, n, 17});
    NpmleFit fit = cleared_fit(n);
    EmicmReport report;
    FastFitDetail detail;
    ASSERT_EQ(emicm_fast(n, s.left.data(), s.right.data(), 0, &fit, &report, &detail),
              EmicmStatus::OK);
    EXPECT_TRUE(report.converged);
    EXPECT_LT(report.icm_phase_iterations, EMICM_PHASE_ITERATIONS);
    const std::vector<double>& p = detail.mass;
    const int m = static_cast<int>(p.size());
    std::vector<long double> prefix(m + 1, 0.0L);
    for (int j = 0; j < m; ++j) prefix[j + 1] = prefix[j] + p[j];
    // Each subject's run from the definition: the support intervals with L(i) <= q(j) and
    // p(j) <= R(i), found by binary search in the ascending ends.
    std::vector<long double> covering(m + 1, 0.0L);
    for (int i = 0; i < n; ++i) {
        const int a = static_cast<int>(
            std::lower_bound(detail.support_left.begin(), detail.support_left.end(), s.left[i]) -
            detail.support_left.begin());
        const int b = static_cast<int>(std::upper_bound(detail.support_right.begin(),
                                                        detail.support_right.end(), s.right[i]) -
                                       detail.support_right.begin()) -
                      1;
        if (a > b) continue;
        long double den = 0.0L;
        for (int j = a; j <= b; ++j) den += p[j];
        if (den == 0.0L) continue;
        covering[a] += 1.0L / den;
        covering[b + 1] -= 1.0L / den;
    }
    for (int j = 1; j <= m; ++j) covering[j] += covering[j - 1];
    long double orthogonality = 0.0L;
    long double largest = -1e300L;
    long double F = 0.0L;
    for (int l = 0; l < m - 1; ++l) {
        F += p[l];
        orthogonality += F * (covering[l] - covering[l + 1]);
        const long double t = covering[l] - covering[m - 1];
        if (t > largest) largest = t;
    }
    EXPECT_LT(static_cast<double>(largest), CONVERGENCE_TOLERANCE);
    EXPECT_LT(std::fabs(static_cast<double>(orthogonality)), CONVERGENCE_TOLERANCE);
}

}  // namespace
}  // namespace icsaddle

// The p-values of every column against a brute force over all assignments: a failed
// saddlepoint value replaced by the exact mid-p (or NaN beyond the exact limit), never a value
// outside [0, 1]; the two-sided value of a statistic on a bound with the tail beyond its mirror
// image, in the approximation's columns and the permutation columns alike; the alternative;
// and Monte Carlo values that are never 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/tails.h"
#include "driver/driver.h"
#include "permutation/permutation.h"
#include "reference/permutation_reference.h"
#include "reference/sample_generators.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double EXACT = 1e-12;

// A generated sample (the classic format) on the original scale, as the analysis takes it.
Sample sample_of(const IntervalSample& generated) {
    return classic_sample(generated);
}

// The mid-p values of one method over every n1-subset of its n scores (n <= 20): the sums
// within `tol` of a value count as equal to it. Two-sided: the subsets at least as far from the
// mean E as S, those exactly as far counted half.
struct Brute {
    double less = 0.0;     // P(S' < S) + P(S' = S) / 2
    double greater = 0.0;  // P(S' > S) + P(S' = S) / 2
    double two_sided = 0.0;
    double p_two_sided = 0.0;  // the same without the halving
};

Brute brute_force(const std::vector<double>& a, int n1, double statistic, double mean) {
    double scale = 0.0;
    std::vector<double> magnitude;
    for (double v : a) magnitude.push_back(std::fabs(v));
    std::sort(magnitude.rbegin(), magnitude.rend());
    for (int i = 0; i < n1; ++i) scale += magnitude[i];
    const SubsetCounts c = every_subset_counts(a, n1, statistic, mean, 1e-7 * scale);
    return {(c.below + 0.5 * c.tied) / c.total, (c.above + 0.5 * c.tied) / c.total,
            std::min(1.0, (c.farther + 0.5 * c.as_far) / c.total),
            std::min(1.0, (c.farther + c.as_far) / c.total)};
}

bool probability_or_nan(double p) {
    return std::isnan(p) || (p >= 0.0 && p <= 1.0);
}

// Small generated samples of every kind and group size: no field holds a value outside [0, 1];
// where the formula failed the exact mid-p stands in; a statistic on a bound (classic or within
// the tie tolerance) has the brute force's mid-p values, two-sided with the tail beyond its
// mirror image.
TEST(PValues, EveryColumnAgainstEveryAssignmentOnSmallSamples) {
    int exact_rows = 0;
    int bound_rows = 0;
    int near_bound_rows = 0;
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        for (int n = 5; n <= 13; n += 2) {
            for (int n1 = 1; n1 < n; ++n1) {
                for (std::uint64_t seed = 1; seed <= 4; ++seed) {
                    const Sample sample =
                        sample_of(generate_sample(static_cast<SampleKind>(kind), n, n1, seed));
                    AnalysisResult result;
                    ASSERT_EQ(analyse(sample, AnalysisOptions(), &result), AnalysisStatus::OK);
                    for (const MethodRecord& m : result.methods) {
                        SCOPED_TRACE(std::string(sample_kind_name(static_cast<SampleKind>(kind))) +
                                     " n " + std::to_string(n) + " n1 " + std::to_string(n1) +
                                     " seed " + std::to_string(seed) + " " + m.state.code);
                        for (double p : {m.skovgaard_one_sided, m.skovgaard_two_sided,
                                         m.normal_one_sided, m.normal_two_sided, m.mid_p_one_sided,
                                         m.mid_p_two_sided, m.p_less, m.p_greater, m.p_value}) {
                            EXPECT_TRUE(probability_or_nan(p)) << p;
                        }
                        ASSERT_NE(m.p_source, PSource::NONE) << m.p_note;
                        EXPECT_EQ(m.p_value,
                                  m.at_bound ? m.mid_p_two_sided : m.skovgaard_two_sided);
                        EXPECT_NEAR(m.p_less + m.p_greater, 1.0, 4e-16);
                        const Brute e = brute_force(m.state.scores, n1, m.state.statistic, m.mean);
                        if (m.p_source == PSource::EXACT) {
                            ++exact_rows;
                            EXPECT_NEAR(m.p_less, e.less, EXACT);
                            EXPECT_NEAR(m.p_greater, e.greater, EXACT);
                            EXPECT_NEAR(m.skovgaard_two_sided, e.two_sided, EXACT);
                        }
                        if (m.at_bound) {
                            ++bound_rows;
                            near_bound_rows += !m.on_bound;
                            EXPECT_EQ(m.p_source, PSource::MID_P_BOUND);
                            EXPECT_NEAR(m.p_less, e.less, EXACT);
                            EXPECT_NEAR(m.p_greater, e.greater, EXACT);
                            EXPECT_NEAR(m.mid_p_two_sided, e.two_sided, EXACT);
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(exact_rows, 0);
    EXPECT_GT(bound_rows, 100);
    EXPECT_GT(near_bound_rows, 0);
}

// A current-status sample whose LR, FS and SZZ formulas give values above 1 (the classic
// records say 1.02, 21.7, 1.02): the exact mid-p of the nine assignments instead; with an exact
// limit below C(9, 1) no value at all, and a note that says why.
TEST(PValues, FailedFormulaTakesTheExactLawWithinTheLimit) {
    const Sample sample = sample_of(generate_sample(SampleKind::CURRENT_STATUS, 9, 1, 3));
    AnalysisResult result;
    ASSERT_EQ(analyse(sample, AnalysisOptions(), &result), AnalysisStatus::OK);
    int failed = 0;
    for (const MethodRecord& m : result.methods) {
        if (skovgaard_is_valid(m.state.skovgaard_p) || m.ending != BlockEnding::SADDLEPOINT) {
            continue;
        }
        ++failed;
        SCOPED_TRACE(m.state.code);
        EXPECT_EQ(m.p_source, PSource::EXACT);
        const Brute e = brute_force(m.state.scores, 1, m.state.statistic, m.mean);
        EXPECT_NEAR(m.p_value, e.two_sided, EXACT);
        EXPECT_NEAR(m.skovgaard_one_sided, m.upper_tail ? e.greater : e.less, EXACT);
    }
    EXPECT_GE(failed, 3);

    AnalysisOptions tight;
    tight.exact_limit = 8;
    ASSERT_EQ(analyse(sample, tight, &result), AnalysisStatus::OK);
    for (const MethodRecord& m : result.methods) {
        if (skovgaard_is_valid(m.state.skovgaard_p) || m.ending != BlockEnding::SADDLEPOINT) {
            continue;
        }
        EXPECT_EQ(m.p_source, PSource::NONE);
        EXPECT_TRUE(std::isnan(m.p_value));
        EXPECT_TRUE(std::isnan(m.skovgaard_one_sided));
        EXPECT_NE(m.p_note.find("exact limit of 8"), std::string::npos) << m.p_note;
    }
}

// The sample of six whose PPL statistic, 0.749999998, lies within the fit's noise of its upper
// bound 0.75 (the formula there gives 150320): taken as on that bound, its mid-p values are the
// brute force's.
TEST(PValues, StatisticWithinTheToleranceOfABoundIsOnIt) {
    Sample s;
    s.left = {1.01, 1.01, 4.21552, 6.16291, 16.1055, 10.3645};
    s.right = {INF, INF, 4.29526, 10.5252, 16.8734, 10.7966};
    s.first = {1, 0, 1, 0, 0, 0};
    AnalysisResult result;
    ASSERT_EQ(analyse(s, AnalysisOptions(), &result), AnalysisStatus::OK);
    const MethodRecord& ppl = result.methods[3];
    ASSERT_EQ(ppl.state.code, "PPL");
    ASSERT_FALSE(skovgaard_is_valid(ppl.state.skovgaard_p));
    EXPECT_TRUE(ppl.at_bound);
    EXPECT_FALSE(ppl.at_lower_bound);
    EXPECT_EQ(ppl.p_source, PSource::MID_P_BOUND);
    const Brute e = brute_force(ppl.state.scores, 2, ppl.state.statistic, ppl.mean);
    EXPECT_NEAR(ppl.mid_p_one_sided, e.greater, EXACT);
    EXPECT_NEAR(ppl.mid_p_two_sided, e.two_sided, EXACT);
    // The PPL scores take three values, and 4 of the 15 assignments reach each end: one-sided
    // mid-p 2/15, two-sided 4/15 (each end half).
    EXPECT_NEAR(ppl.mid_p_one_sided, 2.0 / 15.0, EXACT);
    EXPECT_NEAR(ppl.p_value, 4.0 / 15.0, EXACT);
}

// "GM" scores (4, -1, -1, -1, -1) with the 4 in the first group of one: S = 4 is the upper end,
// its mirror image -4 lies beyond the lower end -1, so no assignment reaches it. Two-sided p 1/5
// and mid-p 1/10 in every column, the Monte Carlo ones exact.
TEST(PValues, MirrorImageBeyondTheOtherEnd) {
    Sample s;
    s.left = {0, 2, 3, 2.5, 4};
    s.right = {1, 10, 10, 9, 11};
    s.first = {1, 0, 0, 0, 0};
    for (PermutationMode mode : {PermutationMode::EXACT, PermutationMode::MONTE_CARLO}) {
        AnalysisOptions options;
        options.permutation = mode;
        options.samples = 1000;
        AnalysisResult result;
        ASSERT_EQ(analyse(s, options, &result), AnalysisStatus::OK);
        const MethodRecord& gm = result.methods[2];
        ASSERT_EQ(gm.state.scores, (std::vector<double>{4, -1, -1, -1, -1}));
        EXPECT_TRUE(gm.at_bound);
        EXPECT_NEAR(gm.mid_p_one_sided, 0.1, EXACT);
        EXPECT_NEAR(gm.mid_p_two_sided, 0.1, EXACT);
        EXPECT_NEAR(gm.permutation_p_two_sided, 0.2, EXACT);
        EXPECT_NEAR(gm.permutation_mid_p_two_sided, 0.1, EXACT);
        EXPECT_TRUE(gm.permutation_exact);
    }
}

__extension__ typedef unsigned __int128 Uint128;

// The number of n1-subsets of integer scores with each sum, in 128-bit integers by the plain
// recursion over the subjects in input order: counts[s - lowest] for sums s >= lowest.
struct SumCounts {
    long lowest = 0;
    std::vector<Uint128> counts;
    Uint128 total = 0;
    // The counted share of the sums in [from, to].
    double share(long from, long to) const {
        Uint128 c = 0;
        for (long s = std::max(from, lowest);
             s <= to && s - lowest < static_cast<long>(counts.size()); ++s) {
            c += counts[static_cast<std::size_t>(s - lowest)];
        }
        return static_cast<double>(c) / static_cast<double>(total);
    }
};

SumCounts sum_counts(const std::vector<double>& a, int n1) {
    long low = 0;
    long high = 0;
    for (double x : a) {
        low += std::min(0L, static_cast<long>(x));
        high += std::max(0L, static_cast<long>(x));
    }
    const std::size_t width = static_cast<std::size_t>(high - low + 1);
    std::vector<std::vector<Uint128>> n_k(n1 + 1, std::vector<Uint128>(width, 0));
    // Sums are kept offset by -low for every count k, so that adding a score never leaves 0.
    n_k[0][static_cast<std::size_t>(-low)] = 1;
    for (double x : a) {
        const long v = static_cast<long>(x);
        for (int k = n1; k >= 1; --k) {
            std::vector<Uint128>& row = n_k[k];
            const std::vector<Uint128>& below = n_k[k - 1];
            if (v >= 0) {
                for (long s = static_cast<long>(width) - 1; s >= v; --s) row[s] += below[s - v];
            } else {
                for (long s = 0; s - v < static_cast<long>(width); ++s) row[s] += below[s - v];
            }
        }
    }
    SumCounts out;
    out.lowest = low;
    out.counts = n_k[n1];
    for (Uint128 c : out.counts) out.total += c;
    return out;
}

// Integer ("GM ") scores take the exact law where it is cheap whatever C(n, n1) and the exact
// limit are: a statistic on its upper end whose mirror image lies inside gets the tail beyond
// that image from the law, equal to the subsets counted in 128-bit integers, with 64-bit counts
// (300 subjects, three in the first group: C(300, 3) = 4.5e6, above the million the enumeration
// would count) and beyond them (100 subjects, 40 in the first group: C(100, 40) = 1.4e28); the
// exact limit 0 allows no enumeration at all.
TEST(PValues, LatticeScoresTakeTheExactLawBeyondTheExactLimit) {
    Sample three;  // three left-censored first, 37 overlapping them, later and latest subjects
    for (int i = 0; i < 300; ++i) {
        const double left = i < 3     ? 0.0
                            : i < 40  ? 1.0
                            : i < 293 ? 3.0 + (i * 37) % 60 * 0.5
                                      : 100.0;
        const double right = i < 3 ? 2.0 : i < 40 ? 3.0 : i < 293 ? left + 1.0 + i % 3 : INF;
        three.left.push_back(left);
        three.right.push_back(right);
        three.first.push_back(i < 3 ? 1 : 0);
    }
    Sample forty;  // forty first, ten overlapping them, fifty after them one after another
    for (int i = 0; i < 100; ++i) {
        forty.left.push_back(i < 40 ? 0.0 : i < 50 ? 0.5 : 2.0 + i);
        forty.right.push_back(i < 40 ? 1.0 : i < 50 ? 1.5 : 2.5 + i);
        forty.first.push_back(i < 40 ? 1 : 0);
    }
    for (const Sample* sample : {&three, &forty}) {
        for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{10000000}}) {
            AnalysisOptions options;
            options.exact_limit = limit;
            options.methods = {METHOD_GM};
            AnalysisResult result;
            ASSERT_EQ(analyse(*sample, options, &result), AnalysisStatus::OK);
            const MethodRecord& gm = result.methods[0];
            SCOPED_TRACE("n " + std::to_string(result.n) + ", limit " + std::to_string(limit));
            ASSERT_TRUE(gm.at_bound);
            ASSERT_FALSE(gm.at_lower_bound);
            ASSERT_LT(gm.state.lower_bound, 2.0 * gm.mean - gm.state.statistic);
            EXPECT_EQ(gm.exact_law, ExactLaw::MIRROR);
            const SumCounts c = sum_counts(gm.state.scores, result.n1);
            const long S = std::lround(gm.state.statistic);
            const long M = std::lround(2.0 * gm.mean - gm.state.statistic);
            const double want =
                0.5 * c.share(S, S) + c.share(c.lowest, M - 1) + 0.5 * c.share(M, M);
            EXPECT_NEAR(gm.mid_p_two_sided, want, 1e-13 * want);
            EXPECT_NEAR(gm.mid_p_one_sided, 0.5 * c.share(S, S), 1e-13 * want);
        }
    }
}

// Where the approximation fails, the law's values from its probabilities when the counts pass
// 64 bits: a record of integer scores at n = 100 (C(100, 40) = 1.4e28) against the subsets
// counted in 128-bit integers, one- and two-sided, on either side of the mean.
TEST(PValues, StandInBeyondSixtyFourBitsFromTheLawsProbabilities) {
    std::vector<double> a;
    double total = 0.0;
    for (int j = 0; j < 100; ++j) {
        a.push_back(static_cast<double>((j * 37) % 41 - 20));
        total += a.back();
    }
    a.back() -= total;  // scores that add to 0, as the methods' do: the mean is 0
    const SumCounts c = sum_counts(a, 40);
    const double mean = 0.0;
    for (long S : {-150L, -31L, 64L, 212L}) {
        SCOPED_TRACE("S " + std::to_string(S));
        AnalysisResult result;
        result.n = 100;
        result.n1 = 40;
        MethodRecord record;
        record.state.scores = a;
        record.state.statistic = static_cast<double>(S);
        record.mean = mean;
        record.upper_tail = S > 0;
        record.exact_law = ExactLaw::STATISTIC_AND_MIRROR;
        record.p_source = PSource::EXACT;
        result.methods.push_back(record);
        resolve_exact_laws(AnalysisOptions(), &result);
        const MethodRecord& got = result.methods[0];
        const double tied = c.share(S, S);
        const double less = c.share(c.lowest, S - 1) + 0.5 * tied;
        const double greater = c.share(S + 1, 100000) + 0.5 * tied;
        const long M = -S;
        const double two =
            S > mean
                ? c.share(S + 1, 100000) + c.share(c.lowest, M - 1) + 0.5 * (tied + c.share(M, M))
                : c.share(c.lowest, S - 1) + c.share(M + 1, 100000) + 0.5 * (tied + c.share(M, M));
        EXPECT_NEAR(got.p_less, less, 1e-13 * less);
        EXPECT_NEAR(got.p_greater, greater, 1e-13 * greater);
        EXPECT_NEAR(got.skovgaard_two_sided, two, 1e-13 * two);
        EXPECT_EQ(got.p_value, got.skovgaard_two_sided);
        EXPECT_EQ(got.p_source, PSource::EXACT);
    }
}

// Monte Carlo at a bound whose mirror image lies inside: the exact end plus the drawn share of
// the other tail, against the brute force within the draws' noise, flagged as drawn.
TEST(PValues, MonteCarloAtABoundAddsTheDrawnOtherTail) {
    int checked = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const Sample sample = sample_of(generate_sample(SampleKind::VISIT_MONTHS, 8, 2, seed));
        AnalysisOptions options;
        options.permutation = PermutationMode::MONTE_CARLO;
        options.samples = 200000;
        AnalysisResult result;
        ASSERT_EQ(analyse(sample, options, &result), AnalysisStatus::OK);
        for (const MethodRecord& m : result.methods) {
            if (!m.at_bound || m.permutation_exact) continue;
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + m.state.code);
            const Brute e = brute_force(m.state.scores, 2, m.state.statistic, m.mean);
            EXPECT_NEAR(m.permutation_p_two_sided, e.p_two_sided, 0.01);
            EXPECT_NEAR(m.permutation_mid_p_two_sided, e.two_sided, 0.01);
            EXPECT_GT(m.permutation_p_two_sided, 2.0 * m.mid_p_one_sided);
            EXPECT_EQ(m.permutation_draws, 200000u);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// A statistic far in its tail: no draw of a hundred reaches it, and every Monte Carlo value
// is that of the observed assignment alone among 101: p 1/101, mid-p 0.5/101, the 99% Wilson
// interval of 1 out of 101.
TEST(PValues, MonteCarloIsNeverZero) {
    IntervalSample generated = generate_sample(SampleKind::INSPECTION_TIMES, 40, 20, 5);
    // The first group's subjects all before the second's: the statistic near its upper end.
    int first = 0;
    for (int i = 0; i < generated.n; ++i) {
        const bool early = first < 20 && i % 2 == 0;
        generated.group[i] = early ? FIRST_GROUP : SECOND_GROUP;
        generated.left[i] = early ? 1.0 + i : 100.0 + i;
        generated.right[i] = generated.left[i] + (i == 0 ? 200.0 : 0.5);
        first += early;
    }
    AnalysisOptions options;
    options.permutation = PermutationMode::MONTE_CARLO;
    options.samples = 100;
    AnalysisResult result;
    ASSERT_EQ(analyse(sample_of(generated), options, &result), AnalysisStatus::OK);
    double low = 0.0, high = 0.0;
    wilson_interval(1, 101, &low, &high);
    int checked = 0;
    for (const MethodRecord& m : result.methods) {
        if (m.at_bound || !(m.skovgaard_one_sided < 1e-6)) continue;
        SCOPED_TRACE(m.state.code);
        EXPECT_EQ(m.permutation_p_one_sided, 1.0 / 101.0);
        EXPECT_EQ(m.permutation_mid_p_one_sided, 0.5 / 101.0);
        EXPECT_GT(m.permutation_p_two_sided, 0.0);
        EXPECT_EQ(m.permutation_ci_low, low);
        EXPECT_EQ(m.permutation_ci_high, high);
        EXPECT_GT(low, 0.0);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// p_value answers the alternative asked for: the less and greater tails (adding to 1 for the
// continuous approximation and for the mid-p values alike) or the two-sided value.
TEST(PValues, AlternativeChoosesTheValue) {
    const Sample sample = sample_of(generate_sample(SampleKind::VISIT_MONTHS, 40, 15, 9));
    AnalysisResult two;
    ASSERT_EQ(analyse(sample, AnalysisOptions(), &two), AnalysisStatus::OK);
    for (Alternative alternative : {Alternative::LESS, Alternative::GREATER}) {
        AnalysisOptions options;
        options.alternative = alternative;
        AnalysisResult result;
        ASSERT_EQ(analyse(sample, options, &result), AnalysisStatus::OK);
        for (std::size_t m = 0; m < result.methods.size(); ++m) {
            const MethodRecord& r = result.methods[m];
            SCOPED_TRACE(r.state.code);
            EXPECT_EQ(r.p_value, alternative == Alternative::LESS ? r.p_less : r.p_greater);
            EXPECT_EQ(r.p_less, two.methods[m].p_less);
            EXPECT_EQ(two.methods[m].p_value, two.methods[m].at_bound
                                                  ? two.methods[m].mid_p_two_sided
                                                  : two.methods[m].skovgaard_two_sided);
            EXPECT_NEAR(r.p_less + r.p_greater, 1.0, 4e-16);
            // The one-sided value is the tail in the statistic's direction.
            if (!r.at_bound) {
                EXPECT_EQ(r.skovgaard_one_sided, r.upper_tail ? r.p_greater : r.p_less);
            }
        }
    }
    EXPECT_STREQ(alternative_name(Alternative::TWO_SIDED), "two-sided");
    EXPECT_STREQ(p_source_name(PSource::MID_P_BOUND), "mid_p_bound");
}

// The lattice form where asked for: on the small current-status samples whose scores make a
// coarse lattice (at most 50 points of the support), its two-sided mid-p lies
// nearer the brute force than the continuous form's (median relative errors); where it finds no
// lattice it is the continuous form, double for double; its values are probabilities and its two
// one-sided values add to 1.
TEST(PValues, LatticeFormOnCoarseLattices) {
    std::vector<double> continuous_error;
    std::vector<double> lattice_error;
    for (SampleKind kind : {SampleKind::CURRENT_STATUS}) {
        for (int n = 8; n <= 16; n += 2) {
            for (int n1 = 2; n1 <= n / 2; ++n1) {
                for (std::uint64_t seed = 1; seed <= 6; ++seed) {
                    const Sample sample = sample_of(generate_sample(kind, n, n1, seed));
                    AnalysisOptions lattice_options;
                    lattice_options.saddlepoint = Saddlepoint::LATTICE;
                    AnalysisResult c;
                    AnalysisResult l;
                    ASSERT_EQ(analyse(sample, AnalysisOptions(), &c), AnalysisStatus::OK);
                    ASSERT_EQ(analyse(sample, lattice_options, &l), AnalysisStatus::OK);
                    for (std::size_t m = 0; m < c.methods.size(); ++m) {
                        const MethodRecord& a = c.methods[m];
                        const MethodRecord& b = l.methods[m];
                        SCOPED_TRACE(a.state.code);
                        EXPECT_EQ(a.lattice_span, 0.0);
                        if (b.lattice_span == 0.0) {
                            EXPECT_EQ(a.p_value, b.p_value);
                            continue;
                        }
                        if (b.p_source != PSource::SKOVGAARD || a.p_source != PSource::SKOVGAARD) {
                            continue;
                        }
                        EXPECT_TRUE(probability_or_nan(b.skovgaard_two_sided));
                        EXPECT_NEAR(b.p_less + b.p_greater, 1.0, 4e-16);
                        const double points =
                            (b.state.upper_bound - b.state.lower_bound) / b.lattice_span;
                        if (points > 50.0) continue;
                        const Brute e = brute_force(a.state.scores, n1, a.state.statistic, a.mean);
                        continuous_error.push_back(
                            std::fabs(a.skovgaard_two_sided / e.two_sided - 1.0));
                        lattice_error.push_back(
                            std::fabs(b.skovgaard_two_sided / e.two_sided - 1.0));
                    }
                }
            }
        }
    }
    ASSERT_GT(lattice_error.size(), 50u);
    const auto quantile = [](std::vector<double> v, double q) {
        const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + k, v.end());
        return v[k];
    };
    for (double q : {0.5, 0.9}) {
        EXPECT_LT(quantile(lattice_error, q), quantile(continuous_error, q))
            << "quantile " << q << " of the relative errors";
    }
}

}  // namespace
}  // namespace icsaddle

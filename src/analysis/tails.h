// Internal: the two-sided and logarithmic p-values of a method, the probability of an end of the
// support, and the permutation p-values of a whole result.
#pragma once

#include <cstdint>

#include "analysis/analysis.h"
#include "permutation/permutation.h"

namespace icsaddle {

struct TailValues {
    double skovgaard_two_sided = 0.0;
    double normal_two_sided = 0.0;
    double log10_skovgaard_one_sided = 0.0;
    double log10_skovgaard_two_sided = 0.0;
    double log10_normal_one_sided = 0.0;
    double log10_normal_two_sided = 0.0;
};

// tail_values: for the method in `state` of the run with `constants` (after TAIL_PROCEDURE returned
// SADDLEPOINT, with its s_hat, t_hat, skovgaard_p and normal_p), the two-sided Skovgaard value (the
// tail beyond S away from the mean E plus the tail beyond the mirror image 2E - S on the other
// side, each by TAIL_PROCEDURE at that value, capped at 1; 0 for a mirror beyond the support), the
// two-sided normal value 2 Q(|z|) by the complementary error function, and log10 of every one of
// them, taken from the logarithm of the formula where the value itself underflows.
TailValues tail_values(const RunConstants& constants, const MethodState& state, double mean);

// bound_fraction: C(t, r) / C(n, n1), also where the binomial coefficients pass the range of a
// double (then from log-gamma).
double bound_fraction(int t, int r, int n, int n1);
// log10 of C(t, r) / C(n, n1), also where the fraction underflows.
double log10_bound_fraction(int t, int r, int n, int n1);

// log10 of Q(x) = 1 - Phi(x) for any x, accurate where Q(x) underflows.
double log10_upper_normal(double x);

// set_from_counts: the one- and two-sided permutation p and mid-p of a record from the counts
// of the sums against its statistic S and against its mirror image 2E - S, out of `total`
// assignments, sums within `tolerance` counting as ties.
void set_from_counts(const TailCounts& at_s, const TailCounts& at_mirror, std::uint64_t total,
                     double tolerance, MethodRecord* record);
// set_from_end: the permutation values of a statistic on an end of its support, exactly from
// the multiplicity of that end (the record's mid-p values).
void set_from_end(MethodRecord* record);

// permutation_values: the permutation p-values of every method in *result (options.permutation
// EXACT or MONTE_CARLO). EXACT with more than options.exact_limit assignments is refused:
// INVALID_SAMPLE with a message naming the limit.
AnalysisStatus permutation_values(const AnalysisOptions& options, AnalysisResult* result);

}  // namespace icsaddle

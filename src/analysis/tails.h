// Internal: the p-values of a method other than result.txt's (one- and two-sided, less and
// greater, their source and logarithms), the probability of an end of the support, the exact
// law that stands in where the approximation fails, and the permutation p-values of a result.
#pragma once

#include <cstdint>

#include "analysis/analysis.h"
#include "permutation/permutation.h"

namespace icsaddle {

// set_p_values: every p-value field of *record but the permutation ones, from the method's
// state (after TAIL_PROCEDURE or on a bound) and its scores sorted ascending (n of them, taken
// over for the accurate tails' score set: *sorted is left empty or unspecified):
// at_bound and the bound's mid-p values, or Skovgaard's tails at S and at 2E - S by
// skovgaard_tails (the solve at S started from TAIL_PROCEDURE's root), the normal values from
// z = scaled_statistic, p_value for options.alternative, p_source. Where the exact law is to
// stand in (record->exact_law not NONE) the values it replaces are NaN until
// resolve_exact_laws counts it. threads: those the accurate tails' sums may take (the same
// doubles on any number).
void set_p_values(const RunConstants& constants, const AnalysisOptions& options,
                  std::vector<double>* sorted, MethodRecord* record, int threads = 1);

// resolve_exact_laws: for every record whose exact_law is not NONE, counts the exact law at the
// values it needs (its statistic and mirror image; the law of lattice scores at any n, every
// assignment of the others, all methods in one run on options.threads threads) and sets the
// values it stands in for: from the counts while C(n, n1) fits 64 bits, else from the law's
// probabilities. set_p_values asks for it only where an exact engine counts it within
// STAND_IN_LAW_CELLS or options.exact_limit (else the values stay NaN with p_source NONE and
// p_note saying why).
void resolve_exact_laws(const AnalysisOptions& options, AnalysisResult* result);

// choose_p_value: record->p_value (and its logarithm and record->alternative) for `alternative`:
// p_less, p_greater, or the two-sided value (mid_p_two_sided at a bound, skovgaard_two_sided
// inside).
void choose_p_value(Alternative alternative, MethodRecord* record);

// set_from_counts: the one- and two-sided permutation p and mid-p of a record from the counts
// at S and at its mirror image 2E - S out of `total` assignments, or draws when `drawn` (the
// observed assignment then counts as one more: (b + 1) / (B + 1)); sums within `tolerance` tie.
void set_from_counts(const TailCounts& at_s, const TailCounts& at_mirror, std::uint64_t total,
                     bool drawn, double tolerance, MethodRecord* record);
// set_from_end: the permutation values of a statistic on an end of its support (at_bound) by
// Monte Carlo: the end exactly from its multiplicity (2 mid_p_one_sided); the two-sided values
// add the tail beyond 2E - S: exactly 0 beyond the other end, other_end_fraction (the other
// end's probability; negative when unknown, then by the draws) when 2E - S lies on it within
// `tolerance`, otherwise the share of the `draws` beyond it in at_mirror (flagged as drawn).
void set_from_end(const TailCounts& at_mirror, std::uint64_t draws, double tolerance,
                  double other_end_fraction, MethodRecord* record);

// set_from_probabilities: the one- and two-sided permutation p and mid-p of a record from the
// four probabilities of each of its two columns (S and 2E - S), with the rules of
// set_from_counts: each value the probability when exact, else the middle of its bracket, and
// the brackets of the two p-values in permutation_ci_low/high and permutation_two_sided_low/high.
void set_from_probabilities(const ColumnOutcome& at_s, const ColumnOutcome& at_mirror,
                            double tolerance, MethodRecord* record);
// set_from_exact_outcomes: the permutation values of a record counted by an exact engine or a
// bracket (not draws): from the counts when both columns kept the same count of assignments
// (permutation_exact, the intervals the points), else set_from_probabilities; the engine that
// counted them, no draws.
void set_from_exact_outcomes(const ColumnOutcome& at_s, const ColumnOutcome& at_mirror,
                             double tolerance, MethodRecord* record);

// bound_fraction: C(t, r) / C(n, n1), also where the binomial coefficients pass the range of a
// double (then from log-gamma).
double bound_fraction(int t, int r, int n, int n1);
// log10 of C(t, r) / C(n, n1), also where the fraction underflows.
double log10_bound_fraction(int t, int r, int n, int n1);

// log10 of Q(x) = 1 - Phi(x) for any x, accurate where Q(x) underflows.
double log10_upper_normal(double x);

// permutation_values: the permutation p-values of every method in *result (options.permutation
// EXACT, MONTE_CARLO or AUTO), each method's engine chosen by plan_permutation. A run estimated
// beyond MAX_RUN_SECONDS without options.long_run, or a law beyond LAW_MAX_BYTES, is refused
// before any counting: PERMUTATION_REFUSED with the estimate in the message; STOPPED when
// options.control asked to stop (the permutation fields then unspecified).
AnalysisStatus permutation_values(const AnalysisOptions& options, AnalysisResult* result);

}  // namespace icsaddle

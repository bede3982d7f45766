// Internal: the analyses of designs beyond two groups compared as a whole (analysis.h, Design).
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace icsaddle {

// fit_transformed_sample: the pooled NPMLE of a transformed sample (`sample` its original-scale
// form) by the options' engine and threads, its record on the original scale in *record;
// NO_SUPPORT with the message of analyse.
AnalysisStatus fit_transformed_sample(const Sample& sample, const IntervalSample& transformed,
                                      const AnalysisOptions& options, NpmleFit* fit,
                                      FitRecord* record, std::string* message);

// analyse_groups: the analysis of a checked sample with a non-empty options.design.group: the
// k-sample statistic, the trend and the pairwise tests (analyse's contract; Design).
AnalysisStatus analyse_groups(const Sample& sample, const AnalysisOptions& options,
                              AnalysisResult* result);

// chi_square_upper: P(X >= x) for X chi-square with df >= 1 degrees of freedom, by the closed
// forms of a whole df (even: exp(-x/2) sum_(j < df/2) (x/2)^j / j!; odd: 2 phi(sqrt x) (M(sqrt x)
// + sum_(j=1)^((df-1)/2) x^(j-1/2) / (2j-1)!!), M the Mills ratio), every term positive; *log10_p
// its base-10 logarithm, also where p underflows. x <= 0 gives 1.
double chi_square_upper(double x, int df, double* log10_p);

// analyse_stratified: the stratified two-group analysis of a checked sample with a non-empty
// options.design.stratum (analyse's contract).
AnalysisStatus analyse_stratified(const Sample& sample, const AnalysisOptions& options,
                                  AnalysisResult* result);

// stratified_permutation_values: the permutation p-values of every method of a stratified
// result of two or more used strata (parts: each stratum's own analysis, used: their numbers),
// assignments permuted within strata, each method's engine chosen from its work as the plain
// test's planner chooses (permutation/permutation.h): EXACT the law of the strata's common
// lattice (each stratum's law convolved) at any size, every combination of the strata's
// assignments up to options.exact_limit for scores without one, else a rigorous bracket from
// laws on a common grid; AUTO each only within about a second of work, else draws; MONTE_CARLO
// options.samples draws from options.seed. PERMUTATION_REFUSED beyond MAX_RUN_SECONDS without
// options.long_run (or a law beyond LAW_MAX_BYTES), STOPPED on the control's stop request.
AnalysisStatus stratified_permutation_values(const AnalysisOptions& options,
                                             const std::vector<AnalysisResult>& parts,
                                             const std::vector<int>& used, AnalysisResult* result);

// stratified_end_fraction: the probability of one end of method m's stratified support (every
// used stratum on that end of its own), the product of the strata's tie-aware fractions.
double stratified_end_fraction(const std::vector<AnalysisResult>& parts,
                               const std::vector<int>& used, std::size_t m, bool lower);

// stratified_exact: the exact outcomes of method m's stratified statistic (at `statistic`) and
// of its mirror image (`mirror`), with the stratified tie tolerance in *tolerance: by the law of
// the strata's common lattice when it takes at most `cells` cells, else by every combination of
// the strata's assignments when there are at most `assignments`; false when neither is within.
bool stratified_exact(const std::vector<AnalysisResult>& parts, const std::vector<int>& used,
                      std::size_t m, double statistic, double mirror, double cells,
                      std::uint64_t assignments, int threads, ColumnOutcome* at_s,
                      ColumnOutcome* at_mirror, double* tolerance);

}  // namespace icsaddle

// Internal: the analyses of designs beyond two groups compared as a whole (analysis.h, Design).
#pragma once

#include <vector>

#include "analysis/analysis.h"

namespace icsaddle {

// analyse_stratified: the stratified two-group analysis of a checked sample with a non-empty
// options.design.stratum (analyse's contract).
AnalysisStatus analyse_stratified(const Sample& sample, const AnalysisOptions& options,
                                  AnalysisResult* result);

// stratified_permutation_values: the permutation p-values of every method of a stratified
// result of two or more used strata (parts: each stratum's own analysis, used: their numbers),
// assignments permuted within strata: EXACT over every combination of the strata's assignments
// (refused, INVALID_SAMPLE, when their number passes options.exact_limit), MONTE_CARLO by
// options.samples draws from options.seed.
AnalysisStatus stratified_permutation_values(const AnalysisOptions& options,
                                             const std::vector<AnalysisResult>& parts,
                                             const std::vector<int>& used, AnalysisResult* result);

}  // namespace icsaddle

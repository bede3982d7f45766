// Straightforward forms of the score methods that read only the endpoints, written the way the
// rules are worded: pairwise scans for the "GM " counts and the rank ranges, a scan of all
// subjects for every cover count c(r), and the harmonic sum H(r) taken afresh for every rank
// (cubic in n). The fast forms in src/scores must give the same doubles.
#pragma once

#include <vector>

#include "scores/scores.h"

namespace icsaddle {

// direct_gm_raw_scores: raw "GM " score earlier_i - later_i of subjects 0..n-1 by n (n - 1)
// pairwise comparisons. scores has at least n entries; no other entry is touched.
void direct_gm_raw_scores(const IntervalSample& sample, std::vector<double>* scores);

// direct_rank_ranges: lo_i (column 0) and hi_i (column 1) of every subject by scans over all
// subjects; rank_range has at least 2n entries.
void direct_rank_ranges(const IntervalSample& sample, std::vector<int>* rank_range);

// direct_rank_range_raw_scores: raw "SGE" (k = 1) or "SGL" (k = 2) scores: for every subject
// and every rank of its range, the cover count by a scan of all n ranges and the rank score
// from scratch, the share added to scores[i]. Fills rank_range (grown to 2n if shorter).
void direct_rank_range_raw_scores(int k, const IntervalSample& sample, std::vector<int>* rank_range,
                                  std::vector<double>* scores);

// direct_run_score_method: the whole frame of run_score_method written out step by step, with
// the direct rules above for k = 1..3 and the library's NPMLE rules for k = 4..7.
void direct_run_score_method(int k, const IntervalSample& sample, const NpmleFit& fit,
                             const RunConstants& constants, std::vector<int>* rank_range,
                             MethodState* state);

}  // namespace icsaddle

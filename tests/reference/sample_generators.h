// Generators of reproducible interval-censored samples of four kinds, for tests and benchmarks,
// and the endpoint transform the run driver applies before the estimation.
//
// A generated sample is untransformed, in the input format of "data.txt": n subjects, n1 of them
// in the first group (group 1.0, spread over the sample at random), left endpoint 0 for "no
// lower bound", right endpoint 1000 (OPEN_RIGHT) for an open right end, every other endpoint a
// positive time below 1000, left <= right. The same (kind, n, n1, seed) gives the same sample on
// every run and machine: the generator is a fixed 64-bit mixer, not a standard-library engine.
//
// Event times follow a Weibull distribution (shape 1.3, scale 20 time units); the first group's
// hazard is 1.5 times the second's, so the groups differ a little.
#pragma once

#include <cstdint>
#include <string>

#include "scores/scores.h"

namespace icsaddle {

enum class SampleKind {
    VISIT_MONTHS,      // visits at whole months 1..60, every 1 to 6 months; many tied endpoints
    INSPECTION_TIMES,  // continuous inspection times; about 2n distinct endpoints
    CURRENT_STATUS,    // one inspection per subject: (0, c] or (c, open)
    EXACT_TIMES,       // about 40% exactly observed (left = right), the rest on a 0.1 grid
};

constexpr int SAMPLE_KIND_COUNT = 4;

// Short lower-case name of a kind ("visit_months", ...), for test and benchmark labels.
const char* sample_kind_name(SampleKind kind);

// generate_sample: a sample of the given kind with n >= 1 subjects, 0 <= n1 <= n of them in the
// first group, determined by seed.
IntervalSample generate_sample(SampleKind kind, int n, int n1, std::uint64_t seed);

// apply_driver_transform: the run driver's endpoint transform, in place. A left endpoint 0
// becomes minus infinity, a right endpoint 1000 stays 1000, every other endpoint becomes its
// natural logarithm. Then every exactly observed subject (left = right = t) gets the left
// endpoint (prev + t) / 2, prev being the largest of all 2n transformed endpoints below t
// (taken before any such change); t - 1 when there is none or it is minus infinity; the largest
// double below t when that value is not strictly between prev and t.
void apply_driver_transform(IntervalSample* sample);

// table_text: a generated sample as the text of a table-mode file: the header "left,right,group",
// then one row per subject in order; a left end 0 (no lower bound) is written empty, a right end
// OPEN_RIGHT as "Inf", other times with 17 significant digits (they read back as the same
// doubles); group "1" for the first group, "2" for the second.
std::string table_text(const IntervalSample& sample);

}  // namespace icsaddle

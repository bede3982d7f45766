// Reproducible samples for the benchmark: four kinds of interval-censored data, generated from a
// fixed seed by a generator whose every draw is specified here (no library distribution, whose
// algorithm may differ between standard libraries), so the same seed gives the same data.txt
// everywhere.
//
// Endpoints are on the time scale of data.txt (before the log transform): a left endpoint 0 means
// "no lower bound", a right endpoint OPEN_RIGHT an open right end. Exactly n1 = n / 2 subjects
// carry group indicator 1, at positions chosen by the seed; their event times are drawn with a
// hazard 1.5 times that of the second group, so the methods see a real difference.
#pragma once

#include <cstdint>
#include <string>

#include "scores/scores.h"

enum class BenchKind {
    VISIT_MONTHS,    // visits at whole months 1..60, each kept or missed: few distinct endpoints
    CONTINUOUS,      // continuous inspection times: about 2n distinct endpoints
    CURRENT_STATUS,  // one inspection per subject: (0, c] or (c, open)
    EXACT_TIMES,     // half the subjects observed exactly (left == right), the rest as CONTINUOUS
};

constexpr int BENCH_KIND_COUNT = 4;

// Short name of a kind, for the tables ("visits", "continuous", "current", "exact").
const char* BENCH_KIND_NAME(BenchKind kind);

// GENERATE_BENCH_SAMPLE: n subjects of the given kind from the given seed (n >= 2).
IntervalSample GENERATE_BENCH_SAMPLE(BenchKind kind, int n, std::uint64_t seed);

// The sample as the text of a data.txt file: n, n1, then one "left right group" line per
// subject, each endpoint with 17 significant digits so the reader gets back the same doubles.
std::string BENCH_DATA_TEXT(const IntervalSample& sample);

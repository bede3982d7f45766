// Internal: the steps of the time-ratio inversion, for the library itself and for tests that
// hold a step to a straightforward form: the candidate ratios, the sample with the first
// group's times divided by theta, the evaluation of every method at a set of ratios, and the
// search for the ends. Front ends call effect/effect.h instead.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effect/effect.h"

namespace icsaddle {

// The ratios below every candidate and above every one (the first group entirely after the
// second, and entirely before it) are taken this factor beyond the extreme candidates: far
// enough that no quotient's rounding brings a pair back to a tie.
constexpr double TIME_RATIO_EXTREME_FACTOR = 2.0;
// Each round halves the candidates (at most 2^64) inside every bracket, so a search ends within
// some 66 rounds, and one that starts again further out (each time strictly so) within as many
// more; a search still running after this many rounds has met a fault (every record then gets
// the note and no values).
constexpr int TIME_RATIO_MAX_ROUNDS = 1000;

// The endpoints whose ratios are the candidates: each group's distinct finite positive interval
// ends (left and right ends together, an exact time once), ascending.
struct RatioCandidates {
    std::vector<double> first;
    std::vector<double> second;
};

// ratio_candidates: the endpoints of `sample` (on the original scale, checked by analyse).
RatioCandidates ratio_candidates(const Sample& sample);

// The candidate ratios are the doubles a / b for a in first, b in second, counted with
// multiplicity (pairs with the same quotient count once each). count_at_most: the pairs with
// a / b <= theta; count_below: those with a / b < theta. O(|first| + |second|) divisions: a / b
// grows with a and falls with b (division is correctly rounded, so monotone), so the second
// group's end of the pairs at most theta moves only one way as a grows.
std::uint64_t count_at_most(const RatioCandidates& candidates, double theta);
std::uint64_t count_below(const RatioCandidates& candidates, double theta);

// is_candidate: whether theta is one of the candidate ratios.
bool is_candidate(const RatioCandidates& candidates, double theta);

// kth_ratio: the smallest candidate ratio v with count_at_most(v) >= k, for
// count_at_most(lo) < k <= count_below(hi) and 0 < lo < hi: the k-th smallest ratio, which lies
// strictly between lo and hi. By bisection over the doubles between lo and hi (their bit
// patterns order as the values do), at most 64 counts.
double kth_ratio(const RatioCandidates& candidates, std::uint64_t k, double lo, double hi);

// ratio_pair: the pair with a / b == ratio of the smallest a, in *a and *b; false (outputs
// untouched) when `ratio` is no candidate. O(|first| log |second|).
bool ratio_pair(const RatioCandidates& candidates, double ratio, double* a, double* b);

// divided_sample: *divided = sample with every first-group end that is a finite positive time
// divided by theta; open ends (0, -inf below, +inf above) and the second group as they are.
// False (and *divided unspecified) when a quotient is not a finite positive double.
bool divided_sample(const Sample& sample, double theta, Sample* divided);

// reported_two_sided: the two-sided p-value the analysis reports for a method, whatever
// alternative its p_value answers: for a statistic at an end of its support (at_bound) the
// two-sided mid-p value, otherwise the two-sided value of its p_source (Skovgaard's, its
// central expansion, or the exact mid-p; NaN where none could be had, which counts as below
// alpha).
double reported_two_sided(const MethodRecord& record);

// Every method at one ratio theta, in the order of the analysis's records.
struct RatioPoint {
    bool candidate = false;         // theta is one of the candidate ratios
    std::vector<double> z;          // (S - E) / sd; 0 where sd is 0
    std::vector<signed char> sign;  // sign of S - E: 0 where later_group is NONE
    std::vector<double> p;          // reported_two_sided
};

// ratio_point: the point of the records of analyse at some theta.
RatioPoint ratio_point(const std::vector<MethodRecord>& records, bool candidate);

// The refits so far, by theta.
using RatioPoints = std::map<double, RatioPoint>;

// evaluate_ratios: adds to *points the point at every theta of `thetas` (distinct, none of them
// in *points yet) from analyse on divided_sample(sample, theta), with the options of the
// analysis (methods, weights, engine, design) without permutation values or control, several
// at a time (at most `workers`, each analysis on its share of the threads). A refit not yet
// started when options.control asks to stop is not run: STOPPED. On a failed refit returns its
// status, its message in *message naming theta, and the points added so far stay; bad_alloc is
// thrown again on the calling thread once every refit has ended.
AnalysisStatus evaluate_ratios(const Sample& sample, const AnalysisOptions& options,
                               const RatioCandidates& candidates, const std::vector<double>& thetas,
                               int workers, RatioPoints* points, std::string* message);

// The four searches of a method. Each predicate is false on the steps at small theta and true
// at large theta when Z rises with theta, its sign oriented by d = +1 or -1 (the sign of Z
// where the first group is entirely before the second):
//   ZERO_FROM  d sign(S - E) >= 0: the first step at or above the null mean
//   ZERO_TO    d sign(S - E) > 0:  the first step above it
//   CI_LOW     p >= alpha or d sign(S - E) >= 0
//   CI_HIGH    p < alpha and d sign(S - E) > 0
// ZERO_FROM and CI_LOW end at the lower edge of their first true step, ZERO_TO and CI_HIGH at
// the upper edge of their last false step.
enum class RatioEdge { ZERO_FROM, ZERO_TO, CI_LOW, CI_HIGH };

bool edge_predicate(RatioEdge edge, const RatioPoint& point, std::size_t method, int direction,
                    double alpha);

// One search: the bracket lo < hi of evaluated ratios with the predicate false at lo and true
// at hi; when done, `at` is the edge it ends at.
struct RatioSearch {
    std::size_t method = 0;
    RatioEdge edge = RatioEdge::ZERO_FROM;
    int direction = 0;
    double lo = 0.0;
    double hi = 0.0;
    bool done = false;
    double at = 0.0;
};

// next_probe: for a search not done, the ratio to evaluate next, the middle of the candidates
// strictly between lo and hi (counted with multiplicity): the middle one of an odd number; of
// an even number the open step between the two middle ones (their geometric middle), or the
// one ratio they share. Each search is thus the mirror image of its partner (ZERO_FROM of
// ZERO_TO, CI_LOW of CI_HIGH), so that a study that is its own mirror image (two groups, each
// the other with its times multiplied by a constant) gives ends that are mirror images too;
// and searches with the same bracket probe the same ratio. With no candidate between lo and hi
// and both candidates, the geometric middle of the two. Where neither is possible the search is
// over: *search gets done and at, and the result is 0.
double next_probe(const RatioCandidates& candidates, RatioSearch* search);

// narrow_bracket: moves the bracket of a search not done to a change of its predicate from
// false to true among the points in [lo, hi]: for a lower-type search the first (hi = the
// smallest evaluated ratio above lo with the predicate true, lo = the largest below that one
// with it false), for an upper-type search the last (lo = the largest evaluated ratio below hi
// with the predicate false, hi = the smallest above that one with it true).
void narrow_bracket(const RatioPoints& points, double alpha, RatioSearch* search);

}  // namespace icsaddle

// Permutation distribution of the two-sample statistic given the scores: exact counts over every
// assignment of the groups and Monte Carlo estimates, for several score methods at once.
//
// Given the n scores a_0..a_{n-1} of a method and the observed statistic S (the sum of the first
// group's scores), the permutation distribution is that of S' = the sum of the scores of a subset
// of n1 subjects drawn uniformly from the C(n, n1) subsets. For each method this subsystem finds
//   less    = #{S' < S - tol},   tied = #{|S' - S| <= tol},   greater = #{S' > S + tol}
// either over every subset (exact enumeration in revolving-door order) or over random subsets
// (Monte Carlo), with the tie tolerance tol of tie_tolerance. A statistic on an end of its
// support gets its probability exactly from the multiplicity of the tied scores at that end
// (boundary_count), whatever n is. In sections of their own below: the law of the statistic by
// the shift recursion (exact for scores on a lattice, a rigorous bracket on a grid otherwise),
// and the planner that picks each column's engine and estimates the run's time and memory before
// it starts: beyond MAX_RUN_SECONDS it is refused unless long runs are allowed, a law beyond
// LAW_MAX_BYTES in any case.
//
// Conventions: subjects are indexed 0..n-1 in input order. The scores of several methods are
// kept subject-major, a[j * methods + m] for subject j and method m, so that one drawn subset
// updates all methods from one cache line. Counts are 64-bit. Nothing here prints or touches a
// file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "numeric/numeric.h"

namespace icsaddle {
// Two sums count as equal when they differ by at most this fraction of the scale of the sums,
// the sum of the n1 largest |a_i|. Equal sums formed in different orders differ in their last
// bits (about 1e-16 of the scale), and scores taken from the fitted distribution carry the fit's
// noise (about 1e-9 of their scale), so a tolerance near 1e-12 would split true ties; 1e-7 stays
// far below a real difference: integer "GM " scores (|a_i| <= n - 1 <= 999) give a tolerance
// below 0.1 while their sums differ by at least 1.
constexpr double TIE_RELATIVE_TOLERANCE = 1e-7;
// The incrementally updated sums of the enumeration are recomputed from scratch every this many
// steps, so their rounding drift stays near 1e-12 of the scale, far below the tie tolerance.
constexpr std::uint64_t ENUMERATION_RECOMPUTE_PERIOD = 4096;
// Two-sided 99% normal quantile, z with Phi(z) = 0.995, of the Wilson score interval.
constexpr double CONFIDENCE_Z_99 = 2.5758293035489004;

// ---------------------------------------------------------------------------------------------
// Binomial coefficients and the tie tolerance.

// choose_exact: C(n, k) as an exact 64-bit integer; returns false (and leaves *value untouched)
// when it exceeds 2^64 - 1. 0 <= k <= n.
bool choose_exact(int n, int k, std::uint64_t* value);
// choose_double: C(n, k) in double precision: exact while it fits 64 bits and the double holds
// it, otherwise the product of k ratios (relative error below 2k machine epsilons; finite for
// n <= 1000, since C(1000, 500) is about 2.7e299).
double choose_double(int n, int k);
// choose_ratio: C(t, r) / C(n, k), correctly rounded when both fit 64 bits exactly, otherwise a
// ratio of choose_double values.
double choose_ratio(int t, int r, int n, int k);

// tie_tolerance: TIE_RELATIVE_TOLERANCE times the sum of the n1 largest |a_i| of the n scores
// (a[j * stride], j = 0..n-1). 0 when n1 = 0 or every score is 0.
double tie_tolerance(const double* a, int stride, int n, int n1);

// ---------------------------------------------------------------------------------------------
// Counts and p-values.

struct TailCounts {
    std::uint64_t less = 0;
    std::uint64_t tied = 0;
    std::uint64_t greater = 0;
};

enum class Tail { LOWER, UPPER };
// The tail of icsaddle: lower when S <= 0, upper otherwise.
Tail tail_of(double statistic);

// Adds one sum s to the counts of a statistic S with tolerance tol.
inline void count_sum(double s, double statistic, double tol, TailCounts* counts) {
    if (s < statistic - tol) {
        ++counts->less;
    } else if (s > statistic + tol) {
        ++counts->greater;
    } else {
        ++counts->tied;
    }
}

// ---------------------------------------------------------------------------------------------
// The problem: the scores and statistics of several methods on one sample.

struct PermutationProblem {
    int n = 0;
    int n1 = 0;
    int methods = 0;                // columns of scores
    std::vector<double> scores;     // n * methods, subject-major: a[j * methods + m]
    std::vector<double> statistic;  // the statistics counted: observed S of each
    std::vector<double> tolerance;  // one per statistic: the tie tolerance of its column
    // column[k]: the column of scores whose sums statistic k is counted against. Empty: one
    // statistic per column, statistic k against column k. Statistics of one column share its
    // sums, so that counting a statistic and its mirror image costs one column of draws.
    std::vector<int> column;
};

// The number of statistics counted (the counts returned have one entry per statistic), and the
// column of statistic k.
inline int statistic_count(const PermutationProblem& problem) {
    return static_cast<int>(problem.statistic.size());
}
inline int score_column_of(const PermutationProblem& problem, int k) {
    return problem.column.empty() ? k : problem.column[static_cast<std::size_t>(k)];
}

// set_tolerances: fills problem->tolerance from the scores with tie_tolerance, one per
// statistic from its column.
void set_tolerances(PermutationProblem* problem);

// count_statistics: adds the sums of one subset (sums[c] for column c) to the counts of every
// statistic (counts[k], statistic_count of them).
void count_statistics(const PermutationProblem& problem, const double* sums, TailCounts* counts);

// ---------------------------------------------------------------------------------------------
// Revolving-door order of the t-subsets of {0..n-1}: successive subsets differ by one element
// out and one in. Covers every t-subset exactly once, starting from {0..t-1}.

struct RevolvingDoor {
    int n = 0;
    int t = 0;
    std::vector<int> c;  // t + 1 entries (1-based c[1..t] of the current subset, c[t+1] = n);
                         // c[0] unused
    bool finished = false;
};

// revolving_door_start: the first subset {0..t-1}. 0 <= t <= n.
void revolving_door_start(int n, int t, RevolvingDoor* door);
// revolving_door_next: moves to the next subset and returns true with the element that left in
// *out and the one that entered in *in; returns false (and sets finished) after the last one.
bool revolving_door_next(RevolvingDoor* door, int* out, int* in);

// ---------------------------------------------------------------------------------------------
// Exact enumeration of every assignment, for all methods at once, in steps so that the caller can
// show progress between them.

struct ExactEnumeration {
    RevolvingDoor door;
    std::vector<double> sums;   // methods: S' of the current subset, by column
    std::uint64_t visited = 0;  // subsets counted so far
    std::uint64_t since_recompute = 0;
    std::vector<TailCounts> counts;  // one per statistic
};

// exact_start: the first subset counted. Precondition: problem->tolerance set.
void exact_start(const PermutationProblem& problem, ExactEnumeration* run);
// exact_advance: visits up to `steps` further subsets; returns true once all C(n, n1) are
// counted. Each step updates every sum by a[in] - a[out]; every ENUMERATION_RECOMPUTE_PERIOD
// steps the sums are formed anew over the subset in ascending subject order.
bool exact_advance(const PermutationProblem& problem, std::uint64_t steps, ExactEnumeration* run);

// ---------------------------------------------------------------------------------------------
// Monte Carlo: xoshiro256** generator seeded through splitmix64, and a partial Fisher-Yates
// shuffle that draws the smaller group (min(n1, n - n1) subjects) once per draw for all methods.

struct Xoshiro256 {
    std::uint64_t s[4] = {0, 0, 0, 0};
};
// xoshiro_seed: the four state words are four successive outputs of splitmix64 started at seed.
void xoshiro_seed(std::uint64_t seed, Xoshiro256* rng);
std::uint64_t xoshiro_next(Xoshiro256* rng);
// uniform_below: an unbiased integer in 0..bound-1 (bound >= 1), by the multiply-and-reject
// method on 64-bit outputs.
std::uint64_t uniform_below(std::uint64_t bound, Xoshiro256* rng);

// The scores of one subject are padded to a multiple of this many methods for the draws, so
// that the sums of one subject's row add as fixed-length blocks.
constexpr int MONTE_CARLO_LANES = 8;

struct MonteCarlo {
    Xoshiro256 rng;
    std::vector<int> index;     // n: a permutation of 0..n-1, shuffled in place each draw
    int stride = 0;             // methods rounded up to a multiple of MONTE_CARLO_LANES
    std::vector<double> rows;   // n * stride: the scores, padded with zeros
    std::vector<double> total;  // methods: sum of all n scores of each column (for the complement)
    std::vector<double> sums;   // stride: work
    std::uint64_t drawn = 0;
    std::vector<TailCounts> counts;  // one per statistic
    // Another run whose stride, rows and total this one reads (read-only) instead of its own,
    // so that many runs of one problem on several threads keep one copy of the padded scores.
    const MonteCarlo* shared = nullptr;
};

// monte_carlo_start: seeds the generator, index = 0..n-1, counts 0.
void monte_carlo_start(const PermutationProblem& problem, std::uint64_t seed, MonteCarlo* run);
// monte_carlo_restart: a run of the same problem as `shape` (started by monte_carlo_start, and
// alive as long as *run is used) from a new seed, reading shape's rows and totals: the same draws
// as monte_carlo_start with that seed, without a copy of the scores.
void monte_carlo_restart(const PermutationProblem& problem, const MonteCarlo& shape,
                         std::uint64_t seed, MonteCarlo* run);
// monte_carlo_advance: makes `draws` more draws. A draw shuffles the first m = min(n1, n - n1)
// places of index (place i swaps with a uniform place in i..n-1), sums the scores of those m
// subjects in draw order, and takes S' as that sum (m = n1) or the total minus it (m < n1).
void monte_carlo_advance(const PermutationProblem& problem, std::uint64_t draws, MonteCarlo* run);

// wilson_interval: the Wilson score interval with z = CONFIDENCE_Z_99 for x successes in b >= 1
// trials; [0, .] when x = 0 and [., 1] when x = b.
void wilson_interval(std::uint64_t x, std::uint64_t b, double* low, double* high);

// ---------------------------------------------------------------------------------------------
// A statistic on an end of its support.

enum class SupportEnd { NONE, LOWER, UPPER, BOTH };

struct BoundaryCount {
    SupportEnd end = SupportEnd::NONE;
    int t = 0;                 // scores tied (within tol) with the boundary value
    int r = 0;                 // how many of them the end needs
    double assignments = 0.0;  // C(t, r): subsets whose sum is the end (C(n, n1) for BOTH)
    double fraction = 0.0;     // assignments / C(n, n1)
};

// boundary_count: whether S lies within tol of the sum of the n1 smallest or of the n1 largest
// of the n scores a[j * stride], and if so how many subsets reach that end. Sorted ascending,
// the lower end needs every score below the boundary value v = the n1-th smallest, and r of the
// t scores within tol of v; the count is C(t, r). Likewise at the upper end with v = the n1-th
// largest. Both ends (n1 = 0, n1 = n, all scores tied): every subset.
BoundaryCount boundary_count(const double* a, int stride, int n, int n1, double statistic,
                             double tol);

// ---------------------------------------------------------------------------------------------
// The same counts on several threads. The work is cut into blocks that do not depend on the
// number of threads, and counts are integers added in any order, so a given problem (and seed)
// gives the same counts on any number of threads.

// Monte Carlo draws per block: block b (0, 1, ...) draws with its own generator, seeded with
// monte_carlo_block_seed(seed, b), from its own index 0..n-1.
constexpr std::uint64_t MONTE_CARLO_BLOCK = 16384;
// The exact enumeration is cut into blocks of at most max(EXACT_BLOCK_SUBSETS, C(n, n1) /
// EXACT_BLOCKS_AIMED) subsets (a few hundred to a few thousand blocks), so that no block holds a
// large share of the work and every thread stays busy to the end.
constexpr std::uint64_t EXACT_BLOCK_SUBSETS = 1ULL << 20;
constexpr std::uint64_t EXACT_BLOCKS_AIMED = 256;
// Inside a block the threads look at the stop request and report their progress after every
// this many subsets (exact) or draws (Monte Carlo): well under a millisecond of work apart.
constexpr std::uint64_t EXACT_CHECK_PERIOD = ENUMERATION_RECOMPUTE_PERIOD;
constexpr std::uint64_t MONTE_CARLO_CHECK_PERIOD = 1024;

// monte_carlo_block_seed: seed itself for block 0 (so the first block draws as monte_carlo_start
// with seed does), then successive outputs of splitmix64 started at seed for the blocks after.
std::uint64_t monte_carlo_block_seed(std::uint64_t seed, std::uint64_t block);

// How a caller on another thread follows and stops the counting; every member may be null.
//   done:    grows by the subsets or draws counted, every check period of each thread, so that
//            it equals the whole number once the counting has ended without a stop;
//   stop:    once true, each thread ends within one check period (and takes no further block);
//   stopped: set to whether the counting was cut short by *stop; the counts are then partial.
//   unit:    *done grows by unit per subset, draw or cell of a law (run_permutation sets it to
//            the estimated picoseconds of one, so that engines of different speeds add up).
struct CountControl {
    std::atomic<std::uint64_t>* done = nullptr;
    const std::atomic<bool>* stop = nullptr;
    bool* stopped = nullptr;
    std::uint64_t unit = 1;
};

// monte_carlo_counts: `draws` draws in blocks of MONTE_CARLO_BLOCK (the last one shorter) on
// `threads` threads; the counts of each method. Threads that cannot be started are done
// without; std::bad_alloc in any thread is thrown again on the calling one.
std::vector<TailCounts> monte_carlo_counts(const PermutationProblem& problem, std::uint64_t seed,
                                           std::uint64_t draws, int threads,
                                           const CountControl& control);
// The same with only *done (which may be null) to follow it.
std::vector<TailCounts> monte_carlo_counts(const PermutationProblem& problem, std::uint64_t seed,
                                           std::uint64_t draws, int threads,
                                           std::atomic<std::uint64_t>* done);

// exact_counts: every one of the C(n, n1) subsets (which must fit 64 bits) on `threads` threads.
// A block is the subsets made of a fixed set of subjects F and any r-subset T of 0..k-1 (every
// subject of F above k - 1), enumerated in revolving-door order. The first block is all subsets
// (F empty, k = n, r = n1); one larger than the target gives up the subsets whose T has its
// largest subject at i = k - 1, k - 2, ... as the blocks F + {i}, k = i, r - 1 (each cut again
// when too large) until the rest, F with an r-subset of 0..i-1, is within the target. The
// blocks run largest first; they depend on n and n1 only. Each block's sums are formed anew every
// ENUMERATION_RECOMPUTE_PERIOD steps over its subsets in ascending subject order, as
// exact_advance does. Threads and faults as for monte_carlo_counts.
std::vector<TailCounts> exact_counts(const PermutationProblem& problem, int threads,
                                     const CountControl& control);
std::vector<TailCounts> exact_counts(const PermutationProblem& problem, int threads,
                                     std::atomic<std::uint64_t>* done);

// ---------------------------------------------------------------------------------------------
// The permutation law of the statistic by dynamic programming over (count, sum).
//
// Each score is written a_i = shift + step * q_i + r_i with integers q_i >= 0 (the grid) and a
// residual r_i. A subset T of n1 subjects then has S'(T) = n1 * shift + step * Q(T) + E(T), with
// Q(T) the sum of its q_i and E(T) the sum of its residuals, which lies between the sum of the n1
// smallest and the sum of the n1 largest r_i. The law of Q over the C(n, n1) subsets is found
// by the recursion of the shift algorithm (Streitberg and Roehmel 1986): over the subjects in
// ascending order of q, N_j(k, s) = N_{j-1}(k, s) + N_{j-1}(k - 1, s - q_j), the number of
// k-subsets of the first j subjects whose q sum to s, for the counts k that can still end at
// n1 (or at n - n1, whichever is smaller: the other group's law, mirrored).
//
// Scores on a lattice (integers, multiples of a common step: the "GM " scores, rank scores of
// untied data) get residuals at the rounding level of the scores themselves, and the law is
// exact: every comparison of a sum with a threshold is decided unless a lattice sum lies within
// those residuals of it, which the tolerance of the p-values keeps from happening. Real-valued
// scores get a grid of a chosen fineness and a rigorous bracket: every probability is given as
// [low, high], low counting the grid points whose every subset surely meets the condition and
// high those where some may, widened by the bound of the rounding error; refining the grid
// narrows it. Nothing is called exact whose bracket is not a point.
//
// The counts are exact 64-bit integers while C(n, n1) < 2^64; beyond, each count is a double
// scaled by a power of two per count k (so that C(n, k) stays inside the double range), and
// the weights carry a relative rounding error of at most (n + LAW_ROUNDING_TERMS) units of
// 2^-53: every term of the recursion is positive, so no cancellation enlarges it.

// The grid of a law: at most this many grid steps over the range of the scores for a lattice
// to be taken as one, and the residuals that still count as rounding of lattice scores, as a
// fraction of that range.
constexpr std::int64_t LAW_LATTICE_MAX_INDEX = 1LL << 22;
constexpr double LAW_LATTICE_RESIDUAL = 1e-9;
// Rounding terms besides the n steps of the recursion in the relative error of a weight sum
// (the normalisation and the compensated tail sums).
constexpr int LAW_ROUNDING_TERMS = 8;
// A stage of the recursion is shared among threads only when it updates at least this many
// cells; below, the threads' synchronisation would cost more than it saves.
constexpr double LAW_PARALLEL_STAGE_CELLS = 65536.0;
// The recursion takes two stages a sweep (each row through the cache once for both) on one
// thread, or on several when there are at least this many rows (counts) a thread: each thread
// then holds copies of two rows, not one, and they stay a small share of the rows held.
constexpr int LAW_SWEEP_ROWS_PER_THREAD = 16;

// The grid of one method's scores.
struct LawGrid {
    double shift = 0.0;           // the smallest score
    double step = 1.0;            // > 0
    std::vector<std::int64_t> q;  // n: the grid index of each score, >= 0
    // Bounds of E(T) over every n1-subset T: the sum of the n1 smallest and of the n1 largest
    // residuals, widened by the rounding of the sums origin + step * Q the tails form.
    double residual_low = 0.0;
    double residual_high = 0.0;
    bool lattice = false;  // the scores lie on the grid (to LAW_LATTICE_RESIDUAL)
};

// lattice_grid: the grid of a common step of the n scores a[j * stride] when there is one with
// at most LAW_LATTICE_MAX_INDEX steps over their range (found by Euclid's algorithm on their
// distinct differences, a remainder within LAW_LATTICE_RESIDUAL of the range counting as 0);
// all scores equal give step 1 and every q 0. Returns false (and leaves *grid unspecified)
// when there is none. 0 <= n1 <= n; finite scores.
bool lattice_grid(const double* a, int stride, int n, int n1, LawGrid* grid);
// step_grid: the grid of the given step (> 0) from the smallest score, each score rounded to the
// nearest grid point, with the residual bounds of the rounding; lattice = false. The strata of a
// stratified test take grids of one step, so that their laws convolve.
void step_grid(const double* a, int stride, int n, int n1, double step, LawGrid* grid);
// uniform_grid: step_grid with `steps` equal steps over the range of the scores (step 1 when
// every score is equal). steps >= 1.
void uniform_grid(const double* a, int stride, int n, int n1, std::int64_t steps, LawGrid* grid);

// The work of the recursion on a grid, known before it runs: `cells` additions in all
// (the sum over the stages of the lengths of the rows updated) and at most `peak_cells` cells
// held at once (8 bytes each).
struct LawWork {
    double cells = 0.0;
    double peak_cells = 0.0;
};
// law_work: the work of sum_law on q (n grid indices) for n1 of the n. O(n).
LawWork law_work(const std::vector<std::int64_t>& q, int n1);

// The law of S' = origin + step * (first + i) + E, E in [residual_low, residual_high], over
// the C(n, n1) subsets.
struct SumLaw {
    int n = 0;
    int n1 = 0;
    double origin = 0.0;  // n1 * shift
    double step = 1.0;
    std::int64_t first = 0;  // the smallest Q of any subset
    double residual_low = 0.0;
    double residual_high = 0.0;
    std::vector<double> weight;        // P(Q = first + i); they sum to 1 up to relative_error
    std::vector<std::uint64_t> count;  // the exact counts, when kept (else empty)
    std::uint64_t total = 0;           // their sum C(n, n1), when kept
    double relative_error = 0.0;       // bound of the relative error of any sum of weights
};

enum class LawStatus { OK, STOPPED };

// sum_law: the law of the sums of n1 of the grid's n scores by the recursion above, the
// stages shared among `threads` threads (at most one per LAW_PARALLEL_STAGE_CELLS cells of a
// stage); the same law for any number of threads. control: *done grows by the cells updated,
// *stop is looked at after every stage (STOPPED: *law unspecified; *stopped set). Throws
// std::bad_alloc when the rows (law_work's peak) cannot be had.
LawStatus sum_law(const LawGrid& grid, int n1, int threads, const CountControl& control,
                  SumLaw* law);

// sum_law_after: the law of base's statistic plus the sums of n1 of the grid's n scores (another
// stratum, independent of base's), on the same step: the recursion starts from base's law
// instead of a single sum, so each row is base's length - 1 cells longer. Counts are kept while
// base kept them and base.total * C(n, n1) fits 64 bits; otherwise the weights carry base's
// relative error besides the recursion's.
LawStatus sum_law_after(const SumLaw& base, const LawGrid& grid, int n1, int threads,
                        const CountControl& control, SumLaw* law);

// A probability of the law with its bracket: low <= P <= high. exact: low == high as counts of
// grid points (the grid decided every subset), and then, with the exact counts kept, count is
// the number of subsets.
struct LawProbability {
    double low = 0.0;
    double high = 0.0;
    bool exact = false;
    bool counted = false;
    std::uint64_t count = 0;
};

// The relation of S' to a threshold x.
enum class LawRelation { BELOW, AT_MOST, AT_LEAST, ABOVE };

// law_probability: P(S' < x), P(S' <= x), P(S' >= x) or P(S' > x). The weights beyond the
// threshold are added with compensation, and the bracket widened by relative_error.
LawProbability law_probability(const SumLaw& law, double x, LawRelation relation);

// law_tail_counts: less = #{S' < S - tol}, tied, greater = #{S' > S + tol}, as the enumeration
// counts them; true when the law decided them exactly and kept its counts.
bool law_tail_counts(const SumLaw& law, double statistic, double tol, TailCounts* counts);

// convolve_laws: the law of the sum of independent statistics with the given laws (the strata
// of a stratified test), all on one step (sum_law on grids of the same step): origins, firsts
// and residual bounds add, the weights convolve (the products of sums some assignment reaches
// only), exact counts multiply while the product of the totals stays below 2^64.
// Precondition: at least one law; equal steps.
SumLaw convolve_laws(const std::vector<SumLaw>& laws);

// The law of a stratified statistic: the sum over strata of the first group's score sums, the
// groups permuted within each stratum independently. Each stratum's law on a grid of one common
// step, each stratum's recursion started from the law of those before it (sum_law_after) or
// its law convolved with theirs (convolve_laws), whichever is less work.
struct LawStratum {
    const double* a = nullptr;  // the stratum's n scores a[j * stride]
    int stride = 1;
    int n = 0;
    int n1 = 0;  // of them in the first group, 0 < n1 < n
};

// lattice_grids: one grid per stratum (each from its own smallest score) on a common lattice
// step of all the strata's scores, when there is one with at most LAW_LATTICE_MAX_INDEX steps
// over the widest stratum's range, found as lattice_grid finds one stratum's (which it is for a
// single stratum); false (grids unspecified) when there is none.
bool lattice_grids(const std::vector<LawStratum>& strata, std::vector<LawGrid>* grids);
// step_grids: every stratum's step_grid of the given step (> 0).
void step_grids(const std::vector<LawStratum>& strata, double step, std::vector<LawGrid>* grids);
// law_length: the number of sums Q the law of n1 of the grid's scores spans.
double law_length(const LawGrid& grid, int n1);
// A product of the convolution is taken to cost this many cells of the recursion (it is a
// multiplication and a compensated addition, or two where the counts are kept).
constexpr double LAW_CONVOLUTION_CELLS = 4.0;
// stratified_law_work: the cells of every stratum's recursion (each row longer by the law of
// the strata before it, where it starts from that law) plus those of the convolutions
// (LAW_CONVOLUTION_CELLS a product of two sums some assignment reaches, counted as at most the
// sums spanned and the assignments), and the most cells held at once. O(sum of n log n).
LawWork stratified_law_work(const std::vector<LawGrid>& grids,
                            const std::vector<LawStratum>& strata);
// stratified_law: the strata in order, each by sum_law_after on the law of those before it or
// by sum_law and convolve_laws, as stratified_law_work chooses (the same law either way but for
// the rounding of doubles); exact counts while the product of the strata's C(n_h, n1_h) fits
// 64 bits; one stratum gives sum_law's law. control as for sum_law. Throws std::bad_alloc when
// memory runs out.
LawStatus stratified_law(const std::vector<LawGrid>& grids, const std::vector<LawStratum>& strata,
                         int threads, const CountControl& control, SumLaw* law);

// ---------------------------------------------------------------------------------------------
// The permutation p-values of several columns (a method's statistic, or its mirror image 2E - S,
// each with its scores and tolerance): which engine counts each, what it will take, and the run.
//
// A column is counted by one of:
//   LAW          the law on the lattice of its scores: exact, for any n;
//   ENUMERATION  every assignment, when its scores have no lattice and C(n, n1) <= exact_limit:
//                exact for real scores too;
//   BRACKET      the law on a grid: a rigorous bracket [low, high] of every probability, the
//                grid refined until its relative width is at most BRACKET_TARGET or the cells
//                given to it are spent;
//   MONTE_CARLO  random assignments;
//   END_COUNT    a statistic on an end of its support whose scores have no lattice: exact from
//                boundary_count, whatever n is.
// Columns with the same scores share one law.

enum class PermutationChoice {
    EXACT,        // an exact engine for every column (LAW, ENUMERATION, END_COUNT), else BRACKET
    MONTE_CARLO,  // draws for every column (END_COUNT on an end of the support)
    AUTO,         // an exact engine where its work is at most AUTO_LAW_CELLS cells or
                  // AUTO_ENUMERATION_SUBSETS assignments, a bracket where one within
                  // AUTO_LAW_CELLS is at most AUTO_BRACKET_WIDTH wide, else draws
};

enum class PermutationEngine { NONE, LAW, ENUMERATION, BRACKET, MONTE_CARLO, END_COUNT };

// "law", "enumeration", "bracket", "monte_carlo", "end_count" ("" for NONE): as the outputs
// name the engine.
const char* permutation_engine_name(PermutationEngine engine);

// A run estimated to take longer than this is refused unless the caller allows long runs.
constexpr double MAX_RUN_SECONDS = 3600.0;
// A law whose rows would take more memory than this is refused, long run or not.
constexpr double LAW_MAX_BYTES = 8.0 * 1024.0 * 1024.0 * 1024.0;
// Which engine counts a column, and how fine a bracket's grids are, follows from the work
// each engine would do (law_work's cells, C(n, n1) assignments) against the constants below,
// never from a clock or the number of threads: a command gives the same values on any machine,
// under any load and on any number of threads. Only the estimates of the run's time (the
// refusal beyond MAX_RUN_SECONDS, the progress) use the rates further down.
//
// AUTO takes the law where it updates at most AUTO_LAW_CELLS cells and the enumeration where
// C(n, n1) is at most AUTO_ENUMERATION_SUBSETS: each about a second on one thread at the
// rates below (less on several).
constexpr double AUTO_LAW_CELLS = 1.5e9;
constexpr double AUTO_ENUMERATION_SUBSETS = 6e7;
// A bracket is refined while (high - low) / high of the smaller tail is above BRACKET_TARGET.
// Its grids together update at most BRACKET_CELLS cells (EXACT; about 13 seconds on one thread)
// or AUTO_LAW_CELLS (AUTO); AUTO keeps a bracket when it is at most AUTO_BRACKET_WIDTH wide,
// far inside the 99% interval of 10^6 draws, and redoes the column by draws otherwise.
constexpr double BRACKET_TARGET = 1e-9;
constexpr double BRACKET_CELLS = 2e10;
constexpr double AUTO_BRACKET_WIDTH = 1e-3;
// A bracket's first grid has BRACKET_FIRST_STEPS steps over the range of the scores; each next
// one BRACKET_REFINEMENT times as many, or the finest of 2^i times as many (at most
// BRACKET_MAX_STEPS) whose law fits the cells left and BRACKET_MAX_BYTES of rows when that is
// fewer. The cells of a grid grow about in proportion to its steps, so the grids before the last
// take about a fifteenth of the cells of the last one.
constexpr std::int64_t BRACKET_FIRST_STEPS = 64;
constexpr std::int64_t BRACKET_REFINEMENT = 16;
constexpr std::int64_t BRACKET_MAX_STEPS = 1LL << 40;
constexpr double BRACKET_MAX_BYTES = 2.0 * 1024.0 * 1024.0 * 1024.0;
// The rates the estimates assume for one thread (measured on the development machine, rounded
// down): cells of the law's recursion, assignments of the enumeration (for up to 8 columns),
// and subjects drawn per block of MONTE_CARLO_LANES columns. Several threads are taken to give
// sqrt(threads) times as much: they share the memory bus.
constexpr double LAW_CELLS_PER_SECOND = 1.5e9;
constexpr double ENUMERATION_SUBSETS_PER_SECOND = 6e7;
constexpr double MONTE_CARLO_SUBJECT_BLOCKS_PER_SECOND = 3e8;
// A law of fewer cells than this runs on one thread: the stages' synchronisation would cost more.
constexpr double LAW_THREADED_CELLS = 5e7;
// law_thread_count: the threads a law of this work runs on: 1 below LAW_THREADED_CELLS, else
// `threads` (at least 1). The law is the same for any number of threads.
int law_thread_count(const LawWork& work, int threads);

struct PermutationRequest {
    PermutationChoice choice = PermutationChoice::EXACT;
    std::uint64_t samples = 1000000;
    std::uint64_t seed = 20240611;
    std::uint64_t exact_limit = 10000000;
    int threads = 1;
    bool long_run = false;  // no MAX_RUN_SECONDS limit
};

struct PermutationPlan {
    std::vector<PermutationEngine> engine;    // per column (BRACKET may turn MONTE_CARLO in AUTO)
    std::vector<int> source;                  // per column: the first column with the same scores
    std::vector<LawGrid> grid;                // per column: the lattice of a LAW source column
    std::vector<BoundaryCount> boundary;      // per column
    std::vector<std::int64_t> bracket_steps;  // per BRACKET source column: the first grid
    double seconds = 0.0;                     // the whole estimated time
    double bytes = 0.0;                       // the largest law's rows
    double law_seconds = 0.0, enumeration_seconds = 0.0, bracket_seconds = 0.0,
           monte_carlo_seconds = 0.0;
    // The whole work in the units run_permutation advances *done by: with `progress`
    // ENUMERATION the assignments (every counted column enumerated), MONTE_CARLO the draws
    // (every counted column drawn), LAW (any mixture, or laws) the estimated picoseconds on
    // one thread of all the engines; with LAW *done may end above or below it.
    std::uint64_t work = 0;
    PermutationEngine progress = PermutationEngine::LAW;
    PermutationEngine largest = PermutationEngine::NONE;  // the engine of the largest part
};

enum class PlanStatus { OK, TOO_LONG, TOO_LARGE };

// run_duration_text: a duration in the largest unit that keeps it at 1 or above, three
// significant digits ("8.35 years", "1 hour", "0.25 seconds"), as the messages give it.
std::string run_duration_text(double seconds);

// law_seconds, enumeration_seconds, monte_carlo_seconds: the estimates of the rates above.
double law_seconds(const LawWork& work, int threads);
double enumeration_seconds(double subsets, int columns, int threads);
double monte_carlo_seconds(std::uint64_t draws, int n, int n1, int columns, int threads);

// plan_permutation: the engine of every column of the problem (tolerances set; columns with a
// score or statistic that is not finite get NONE) and the estimates. TOO_LONG: the estimate
// exceeds MAX_RUN_SECONDS and the request does not allow long runs; TOO_LARGE: a law would need
// more than LAW_MAX_BYTES; *message then says what, how long or how large, and what to do.
PlanStatus plan_permutation(const PermutationProblem& problem, const PermutationRequest& request,
                            PermutationPlan* plan, std::string* message);

// What a column's engine found. counted: exact integer counts of `trials` assignments (LAW with
// its counts kept, ENUMERATION) or draws (MONTE_CARLO). Otherwise the four probabilities of S'
// against t = the column's statistic with its tolerance, each with its bracket: P(S' < t - tol),
// P(S' <= t + tol), P(S' >= t - tol), P(S' > t + tol) (END_COUNT: exact values).
struct ColumnOutcome {
    PermutationEngine engine = PermutationEngine::NONE;
    bool counted = false;
    TailCounts counts;
    std::uint64_t trials = 0;
    LawProbability below;
    LawProbability at_most;
    LawProbability at_least;
    LawProbability above;
    std::int64_t grid_steps = 0;  // BRACKET: the grid of the last law
};

// bracket_cells: the cells all grids of one bracket may update together: BRACKET_CELLS for
// EXACT, AUTO_LAW_CELLS for AUTO.
double bracket_cells(PermutationChoice choice);
// next_bracket_steps: the grid after one of `steps` steps: BRACKET_REFINEMENT times as many
// steps, or the finest of 2^i times as many whose law (work_of(steps)) fits `cells_left` cells
// and BRACKET_MAX_BYTES of rows when that is fewer; `steps` itself when not even twice as many
// fit.
std::int64_t next_bracket_steps(std::int64_t steps, double cells_left,
                                const std::function<LawWork(std::int64_t)>& work_of);
// end_outcome: the four exact probabilities of a statistic on an end of its support (the end's
// fraction of the assignments as boundary_count gives it), engine END_COUNT.
void end_outcome(const BoundaryCount& end, ColumnOutcome* outcome);
// law_outcome: the four probabilities of *outcome from a law against `statistic` with its
// tolerance, and its counts when the law decided them exactly and kept them.
void law_outcome(const SumLaw& law, double statistic, double tol, ColumnOutcome* outcome);
// bracket_width: the relative width (high - low) / high of the smaller tail of an outcome,
// taking the two probabilities of that side (with and without the ties).
double bracket_width(const ColumnOutcome& outcome);

// run_permutation: every column by its planned engine (several at once on request.threads
// threads); AUTO's brackets wider than AUTO_BRACKET_WIDTH are redone by draws. control as for
// the counts (*done grows by each engine's own units). Returns false when stopped. Throws
// std::bad_alloc when memory runs out.
bool run_permutation(const PermutationProblem& problem, const PermutationRequest& request,
                     PermutationPlan* plan, const CountControl& control,
                     std::vector<ColumnOutcome>* outcomes);

}  // namespace icsaddle

// icperm: exact and Monte Carlo permutation p-values of the two-sample statistic of every score
// method, beside the saddlepoint and normal approximations that icsaddle prints.
//
// Given the n scores a_0..a_{n-1} of a method and the observed statistic S (the sum of the first
// group's scores), the permutation distribution is that of S' = the sum of the scores of a subset
// of n1 subjects drawn uniformly from the C(n, n1) subsets. For each method this subsystem finds
//   less    = #{S' < S - tol},   tied = #{|S' - S| <= tol},   greater = #{S' > S + tol}
// either over every subset (exact enumeration in revolving-door order) or over random subsets
// (Monte Carlo), with the tie tolerance tol of tie_tolerance. The tail is the lower one when
// S <= 0 and the upper one otherwise; the p-value is P(S' <= S) or P(S' >= S) and the mid-p value
// counts the ties half. A statistic on an end of its support gets its probability exactly from
// the multiplicity of the tied scores at that end (boundary_count), whatever n is.
//
// The reader, checks, estimation and score methods are those of icsaddle (driver/driver.h);
// run_icperm calls them and adds only what is listed here.
//
// Conventions: subjects are indexed 0..n-1 in input order. The scores of several methods are
// kept subject-major, a[j * methods + m] for subject j and method m, so that one drawn subset
// updates all methods from one cache line. Counts are 64-bit. Nothing below the runner prints;
// run_icperm writes the output file, diagnostics to `err`, help and version to `out`.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace icsaddle {

constexpr const char* ICPERM_VERSION = "1.0.0";
constexpr const char* PERMUTATION_FILE_NAME = "permutation.txt";

// Exit statuses besides those of icsaddle (EXIT_STATUS_OK 0, EXIT_STATUS_DATA_FAULT 1,
// EXIT_STATUS_NUMERIC_FAULT 3): a bad command line, and an output file that cannot be written.
constexpr int EXIT_STATUS_USAGE = 2;
constexpr int EXIT_STATUS_OUTPUT_FILE = EXIT_STATUS_OUTPUT_FAULT;

// Defaults of the options.
constexpr std::uint64_t DEFAULT_SAMPLES = 1000000;
constexpr std::uint64_t DEFAULT_SEED = 20240611;
constexpr std::uint64_t DEFAULT_EXACT_LIMIT = 10000000;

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
// Options.

struct IcpermOptions {
    std::string data_path = DATA_FILE_NAME;
    std::string output_path = PERMUTATION_FILE_NAME;
    std::uint64_t samples = DEFAULT_SAMPLES;          // Monte Carlo draws, >= 1
    std::uint64_t seed = DEFAULT_SEED;                // any 64-bit value
    std::uint64_t exact_limit = DEFAULT_EXACT_LIMIT;  // enumerate when C(n, n1) <= this
    bool csv = false;
};

enum class OptionStatus { OK, HELP, VERSION, BAD };

// The usage text printed by --help (standard output) and after a bad option (standard error).
std::string icperm_usage();

// parse_icperm_options: reads argv[1..argc-1]. Each valued option is written "--name VALUE" or
// "--name=VALUE"; a repeated option takes its last value. --help and --version win over the
// rest as soon as they are met. On BAD, *message says what was wrong (unknown option, missing
// value, not a decimal integer in range, a stray argument) and *options is unspecified.
OptionStatus parse_icperm_options(int argc, const char* const* argv, IcpermOptions* options,
                                  std::string* message);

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
    int methods = 0;
    std::vector<double> scores;     // n * methods, subject-major: a[j * methods + m]
    std::vector<double> statistic;  // methods: observed S of each method
    std::vector<double> tolerance;  // methods: tie tolerance of each method
};

// set_tolerances: fills problem->tolerance from the scores with tie_tolerance.
void set_tolerances(PermutationProblem* problem);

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
    std::vector<double> sums;   // methods: S' of the current subset
    std::uint64_t visited = 0;  // subsets counted so far
    std::uint64_t since_recompute = 0;
    std::vector<TailCounts> counts;  // methods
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
    std::vector<double> total;  // methods: sum of all n scores (for the complement)
    std::vector<double> sums;   // stride: work
    std::uint64_t drawn = 0;
    std::vector<TailCounts> counts;  // methods
};

// monte_carlo_start: seeds the generator, index = 0..n-1, counts 0.
void monte_carlo_start(const PermutationProblem& problem, std::uint64_t seed, MonteCarlo* run);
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
// Per-method results and the output.

enum class PValueKind {
    EXACT,        // every assignment enumerated
    END_COUNT,    // on an end of the support: exact from boundary_count
    MONTE_CARLO,  // estimated from random assignments
    UNDEFINED,    // a score or the statistic is not a finite number: no p-value
};

struct MethodPermutation {
    std::string code;
    double statistic = 0.0;
    Tail tail = Tail::LOWER;
    BlockEnding ending = BlockEnding::SADDLEPOINT;  // what icsaddle wrote for this method
    double skovgaard_p = 0.0;                       // for SADDLEPOINT
    double normal_p = 0.0;                          // for SADDLEPOINT
    MidPValue record_mid_p;                         // for LOWER_BOUND / UPPER_BOUND
    double tolerance = 0.0;
    PValueKind kind = PValueKind::EXACT;
    TailCounts counts;        // EXACT, MONTE_CARLO: of the enumeration or of the draws
    std::uint64_t draws = 0;  // MONTE_CARLO
    double p_value = 0.0;     // P(S' <= S) or P(S' >= S)
    double mid_p = 0.0;       // ties counted half
    double ci_low = 0.0;      // MONTE_CARLO: 99% interval of p_value
    double ci_high = 0.0;
    BoundaryCount boundary;
};

struct PermutationReport {
    std::string data_path;
    int n = 0;
    int n1 = 0;
    double assignments = 0.0;  // C(n, n1)
    bool enumerated = false;   // exact enumeration was run
    std::uint64_t samples = 0;
    std::uint64_t seed = 0;
    std::uint64_t exact_limit = 0;
    std::vector<MethodPermutation> methods;
};

// set_p_values: p_value and mid_p of the method's tail from counts out of `total` (exact or
// Monte Carlo), and for MONTE_CARLO the Wilson interval of p_value.
void set_p_values(const TailCounts& counts, std::uint64_t total, MethodPermutation* method);
// set_end_p_values: p_value and mid_p from a BoundaryCount (kind END_COUNT).
void set_end_p_values(MethodPermutation* method);

// format_permutation_table: the aligned text table (header lines, one row per method, and a
// section for the statistics on an end of their support). Lines end in '\n'.
std::string format_permutation_table(const PermutationReport& report);
// format_permutation_csv: one header row and one row per method with every field, numbers with
// 17 significant digits, empty fields where a value does not apply.
std::string format_permutation_csv(const PermutationReport& report);

// compute_permutation: fills report->methods[m]'s permutation fields (tolerance, kind, counts,
// p-values, boundary) for the problem: exact enumeration of all methods when C(n, n1) <=
// exact_limit, else Monte Carlo with `samples` draws from `seed` for the methods not on an end of
// their support. When `progress` is non-null a progress line is written to it between steps.
void compute_permutation(const PermutationProblem& problem, const IcpermOptions& options,
                         std::ostream* progress, PermutationReport* report);

// run_icperm: the whole program: options, read_data_file, transform_sample, prepare_analysis,
// run_method for k = 1..7, the permutation p-values, the output file. Returns the exit status:
// EXIT_STATUS_OK; EXIT_STATUS_USAGE after a bad command line (message and usage on err);
// EXIT_STATUS_DATA_FAULT with read_data_file's message on err (output file untouched);
// EXIT_STATUS_OUTPUT_FILE when the output file cannot be created or written. Progress goes to
// err only when show_progress is set (the caller passes whether standard error is a terminal).
int run_icperm(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               bool show_progress);

}  // namespace icsaddle

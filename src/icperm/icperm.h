// icperm: exact and Monte Carlo permutation p-values of the two-sample statistic of every score
// method, beside the saddlepoint and normal approximations that icsaddle prints.
//
// The tail is the lower one when S <= 0 and the upper one otherwise; the p-value is P(S' <= S) or
// P(S' >= S) and the mid-p value counts the ties half. The reader is icsaddle's classic reader
// (driver/driver.h), the analysis the library's (analysis/analysis.h); the counts come from
// permutation/permutation.h. run_icperm writes the output file, diagnostics to `err`, help and
// version to `out`.
#pragma once

#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "permutation/permutation.h"

namespace icsaddle {
constexpr const char* ICPERM_NAME = "icperm";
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

// A run estimated before it starts to take longer than MAX_RUN_SECONDS
// (permutation/permutation.h) is refused unless --long-run is given: 10^17 assignments would
// otherwise show "0%" for years.

// ---------------------------------------------------------------------------------------------
// Options.

struct IcpermOptions {
    std::string data_path = DATA_FILE_NAME;
    std::string output_path = PERMUTATION_FILE_NAME;
    std::uint64_t samples = DEFAULT_SAMPLES;  // Monte Carlo draws, >= 1
    std::uint64_t seed = DEFAULT_SEED;        // any 64-bit value
    // Every method exact (the law of lattice scores, every assignment of real ones) when
    // C(n, n1) <= this; above it each method's engine as PermutationChoice::AUTO chooses; 0:
    // Monte Carlo draws for every method.
    std::uint64_t exact_limit = DEFAULT_EXACT_LIMIT;
    // "exact", "mc" or "auto" (--permutation) overrides the choice by exact_limit; "" keeps it.
    std::string permutation;
    bool csv = false;
    bool long_run = false;  // no MAX_RUN_SECONDS limit
    bool quiet = false;     // no progress line, even on a terminal
    // Threads that count, 0 for every core; set from the environment (ICPERM_THREADS), not
    // from the command line. The result is the same for any number.
    int threads = 0;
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
// Per-method results and the output.

enum class PValueKind {
    EXACT,        // the exact law, or every assignment enumerated
    END_COUNT,    // on an end of the support: exact from boundary_count
    BRACKET,      // bounds of the law on a grid: p_value the middle, [ci_low, ci_high] the bounds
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
    PermutationEngine engine = PermutationEngine::NONE;
    bool counted = false;     // counts hold integer counts of `total` assignments or draws
    TailCounts counts;        // of the law, the enumeration or the draws
    std::uint64_t draws = 0;  // MONTE_CARLO
    double p_value = 0.0;     // P(S' <= S) or P(S' >= S)
    double mid_p = 0.0;       // ties counted half
    double ci_low = 0.0;      // MONTE_CARLO: 99% interval of p_value; BRACKET: its bounds
    double ci_high = 0.0;
    BoundaryCount boundary;
};

struct PermutationReport {
    std::string data_path;
    int n = 0;
    int n1 = 0;
    double assignments = 0.0;  // C(n, n1)
    std::uint64_t samples = 0;
    std::uint64_t seed = 0;
    std::uint64_t exact_limit = 0;
    std::vector<MethodPermutation> methods;
    // The whole run's estimate before it started, and what a refused run would have taken.
    double estimated_seconds = 0.0;
    std::string refusal;
    PermutationEngine refused_engine = PermutationEngine::NONE;  // of its largest part
};

// set_p_values: p_value and mid_p of the method's tail from counts out of `total` (exact or
// Monte Carlo), and for MONTE_CARLO the Wilson interval of p_value. Monte Carlo counts the
// observed assignment as one more draw: p = (b + 1) / (B + 1) with b of the B draws at least
// as extreme, mid-p = (b' + (t + 1) / 2) / (B + 1) with b' beyond and t tied, the interval that
// of b + 1 out of B + 1; never 0.
void set_p_values(const TailCounts& counts, std::uint64_t total, MethodPermutation* method);
// set_end_p_values: p_value and mid_p from a BoundaryCount (kind END_COUNT).
void set_end_p_values(MethodPermutation* method);
// set_outcome_p_values: kind, counts, p_value, mid_p and the interval of the method's tail from
// what its engine found (run_permutation): integer counts by set_p_values, a statistic on an
// end by set_end_p_values, the law's probabilities (their bracket for BRACKET) otherwise.
void set_outcome_p_values(const ColumnOutcome& outcome, MethodPermutation* method);

// format_permutation_table: the aligned text table (header lines, one row per method, and a
// section for the statistics on an end of their support). Lines end in '\n'.
std::string format_permutation_table(const PermutationReport& report);
// format_permutation_csv: one header row and one row per method with every field, numbers with
// 17 significant digits, empty fields where a value does not apply.
std::string format_permutation_csv(const PermutationReport& report);

// How compute_permutation ended.
enum class PermutationOutcome {
    COMPLETE,     // every assignment or draw counted
    INTERRUPTED,  // *stop was set
    TOO_LONG,     // refused before the counting: too long or too large (report->refusal)
};

// compute_permutation: fills report->methods[m]'s permutation fields (tolerance, kind, counts,
// p-values, boundary) for the problem, each method by the engine plan_permutation chooses for
// the choice options.exact_limit and options.permutation make (IcpermOptions). Before anything
// is counted, a run estimated beyond MAX_RUN_SECONDS without options.long_run (or a law beyond
// LAW_MAX_BYTES) ends with TOO_LONG and the estimate in report->refusal. The counting runs on
// threads_to_use(options.threads) threads of its own (the result does not depend on their
// number) while the calling thread looks at it every tenth of a second: when `progress` is
// non-null it writes a progress line there, erased at the end however the run ends; it stops
// the run with INTERRUPTED when `stop` is non-null and *stop non-zero (a signal handler sets
// it). On either the counting threads have ended when it returns, and the methods' p-values
// are unspecified. Throws std::bad_alloc when memory runs out in any thread.
PermutationOutcome compute_permutation(const PermutationProblem& problem,
                                       const IcpermOptions& options, std::ostream* progress,
                                       const volatile std::sig_atomic_t* stop,
                                       PermutationReport* report);

// run_icperm: the whole program: options, read_data_file, check_output_target on the output
// (before anything is computed; the data file is protected), analyse, the permutation p-values,
// and the whole output written by write_file_atomically (nothing is written before). Returns the
// exit status: EXIT_STATUS_OK; EXIT_STATUS_USAGE after a bad command line (message and usage on
// err) or a run refused as TOO_LONG (message naming the limit and --long-run);
// EXIT_STATUS_DATA_FAULT with read_data_file's message on err; EXIT_STATUS_OUTPUT_FILE when the
// output file may not or cannot be written, or memory runs out; 128 + the signal after SIGINT or
// SIGTERM (message on err). On every fault the output file is left as it was. Progress goes to
// err only when show_progress is set (the caller passes whether standard error is a terminal).
// While it runs, SIGINT and SIGTERM only set a flag that the computation looks at (the
// dispositions before the call are restored at its end). The environment variable
// ICPERM_THREADS, when set, is the number of counting threads (1 to 1024; anything else is a
// bad command line). Precondition: SIGXFSZ ignored.
int run_icperm(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               bool show_progress);

}  // namespace icsaddle

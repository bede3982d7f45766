// The analysis library: the one interface every front end (icsaddle's classic and table modes,
// icperm, the benchmark, the R package) calls. Given a two-group interval-censored sample on its
// original time scale it fits the pooled NPMLE by EM-ICM, runs the chosen score methods, and
// returns for each the statistic, its permutation moments and its p-values.
//
// It reads nothing and writes nothing: no file, no console, no exit. Every fault comes back as a
// status with a message naming the subject and the rule; the front end decides how to show it.
// There is no fixed capacity: every vector is sized by n. The classic reader's limit
// 2 <= n <= MAX_SCORES applies only when the options ask for it.
//
// Conventions: subjects are indexed 0..n-1 in the order given. Times are on the original scale;
// the library takes their natural logarithms itself. A left end of 0 or minus infinity means "no
// lower bound", a right end of plus infinity "no upper bound" (right-censored); left == right is
// an exactly observed time. The classic format's right end 1000 is no open end here: its reader
// turns it into plus infinity before the call, so that the computation is the classic one.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "npmle/npmle.h"
#include "permutation/permutation.h"
#include "saddlepoint/saddlepoint.h"
#include "scores/scores.h"

namespace icsaddle {

// How a method block of result.txt ends: on an end of the statistic's permutation support, at
// its null mean (t_hat = 0), or with the saddlepoint and normal p-values.
enum class BlockEnding { LOWER_BOUND, UPPER_BOUND, T_HAT_ZERO, SADDLEPOINT };

// A two-group sample on the original time scale.
struct Sample {
    std::vector<double> left;          // n: > 0 and finite, or 0 / -inf (open below)
    std::vector<double> right;         // n: > 0 and finite, or +inf (open above)
    std::vector<unsigned char> first;  // n: 1 for a subject of the first group, else 0
};

// The smallest sample the analysis takes: the score methods divide by n - 1.
constexpr int MIN_ANALYSIS_SUBJECTS = 2;

// Which estimation engine runs. CLASSIC is the exact arithmetic of result.txt; FAST does the
// same iterations in O(n + m) each; AUTO takes CLASSIC up to AUTO_CLASSIC_LIMIT subjects.
enum class Engine { AUTO, CLASSIC, FAST };
// AUTO runs the classic engine for n up to this many subjects, so that its numbers then equal
// those of result.txt.
constexpr int AUTO_CLASSIC_LIMIT = 1000;

// The score methods of an analysis of at least this many subjects run several at a time on
// standard threads (at most AnalysisOptions::threads, and MAX_CONCURRENT_METHODS); below it,
// where a method takes about as long as starting a thread, one after another. The records are
// the same doubles either way.
constexpr int CONCURRENT_METHODS_MIN_SUBJECTS = 2000;
// At most this many methods run at once from MANY_SUBJECTS subjects on. Each holds up to some 40
// bytes per subject of its own while it runs: three fit in the storage a fit of continuous
// inspection times lets go, seven would take the peak past 300 bytes per subject at a million
// subjects. Below MANY_SUBJECTS, where seven take a few megabytes, all of them may (at 10^4
// subjects the phase then takes about as long as its longest method).
constexpr int MAX_CONCURRENT_METHODS = 3;
constexpr int MANY_SUBJECTS = 50000;

// Which group tends to have the later events, by the sign of S - E: every method's scores are
// oriented so that an early event scores high, so a first group whose sum lies above its null
// mean has the earlier events and the second group the later ones. NONE when S equals E up to
// the record's sum_tolerance.
enum class LaterGroup { NONE, FIRST, SECOND };

// Two sums of scores (a statistic, its null mean, a bound of the support) that differ by at most
// this fraction of the scale of the sums, max(|lower_bound|, |upper_bound|), are the same sum
// written in different rounding: sums of the same scores in other orders differ in their last
// bits, and scores taken from the fit carry its noise (about 1e-9 to 1e-7 of their scale; the
// fitted scores of a converged fit sum to 0 up to it). The tie tolerance of the permutation
// counts is the same fraction.
constexpr double SUM_NOISE_FRACTION = 1e-7;

// Permutation p-values beside the approximations: none; exact (the law on the lattice of a
// method's scores, every assignment when its scores have none and there are at most
// exact_limit, else a rigorous bracket); Monte Carlo draws; or AUTO: exact where its work is at
// most about a second on one thread, else draws (permutation/permutation.h says how each
// method's engine is chosen).
enum class PermutationMode { NONE, EXACT, MONTE_CARLO, AUTO };

// The parameters of one G(rho, gamma) method (METHOD_FH): the weight s^rho (1 - s)^gamma on the
// survival scale, rho and gamma in [0, FH_MAX_PARAMETER].
struct FhWeight {
    double rho = 0.0;
    double gamma = 0.0;
};

// The study's design beyond two groups compared as a whole. Empty: two groups (Sample::first)
// without strata.
struct Design {
    // The stratum of each subject, 0..H-1 (n entries), for a stratified two-group test: each
    // stratum is analysed as its own two-group problem (its own pooled NPMLE and scores), the
    // statistic is the sum over strata of the first group's score sums, and the permutation law
    // permutes within strata. Empty: no strata. A stratum that holds one group only contributes
    // nothing (StratumRecord::used false); with one stratum left the result is that stratum's
    // plain two-group analysis, the same doubles.
    std::vector<int> stratum;
    // The group of each subject, 0..k-1 (n entries, every group present, k >= 2), for a test of
    // k groups as a whole: the scores from the pooled NPMLE of all subjects, the k-sample
    // statistic per method (KSampleRecord), the trend when trend_scores are given
    // (TrendRecord), and the pairwise two-group tests (PairResult). Empty: the two groups of
    // Sample::first compared as a two-group test. Not with strata.
    std::vector<int> group;
    // The trend scores c_0..c_(k-1) of the ordered groups (finite, not all equal): the trend
    // statistic T = sum_g c_g U_g. Empty: no trend.
    std::vector<double> trend_scores;
    // Pairwise comparisons: each group against this one (0..k-1), or every pair when -1.
    int control = -1;
};

// The most groups a k-group design may have.
constexpr int MAX_DESIGN_GROUPS = 64;

// With strata, Engine::CLASSIC takes at most this many subjects in a stratum (the classic
// engine's capacity; AUTO and FAST take any).
constexpr int CLASSIC_STRATUM_LIMIT = MAX_SCORES;

// The alternative that a method's p_value answers, chosen before the data are seen: the
// statistic S (the first group's score sum) against its null mean E. TWO_SIDED: the tail beyond
// S plus the tail beyond its mirror image 2E - S; LESS: P(S' <= S); GREATER: P(S' >= S), S' the
// statistic of a random assignment. For a continuous approximation LESS + GREATER = 1.
enum class Alternative { TWO_SIDED, LESS, GREATER };

// Where a method's approximate p-values (skovgaard_*, mid_p_*, p_less, p_greater, p_value) come
// from.
enum class PSource {
    NONE,         // the approximation failed and the exact law is beyond the exact limit: NaN
    SKOVGAARD,    // Skovgaard's double-saddlepoint formula (in double precision, no cancellation)
    CENTRAL,      // its expansion about the null mean, within ACCURATE_CENTRAL_MAX_DEVIATION sd
    MID_P_BOUND,  // S on an end of its support (or within the tie tolerance of one): the end's
                  // tie-aware mid-p, with the tail beyond 2E - S for the two-sided value
    EXACT,        // the formula gave no probability: the exact mid-p of every assignment instead
};

// The form of the saddlepoint approximation of every front end but result.txt. CONTINUOUS:
// Skovgaard's formula, which treats the statistic as continuous (and so approximates the mid-p
// value). LATTICE: where the scores' differences lie on a lattice (lattice_span of the
// saddlepoint subsystem: integer "GM " scores, current-status scores of a few values), the
// mid-p value as the mean of the continuity-corrected tails (Daniels 1987, Skovgaard 1987) at the
// half points on either side of S; elsewhere the continuous form.
enum class Saddlepoint { CONTINUOUS, LATTICE };

// A bound-row's tail beyond the mirror image 2E - S is counted exactly, instead of taken from
// the saddlepoint, when C(n, n1) is at most CHEAP_EXACT_ASSIGNMENTS (and the exact limit), or
// when the scores lie on a lattice whose exact law updates at most CHEAP_LAW_CELLS cells
// (permutation/permutation.h, law_work): each a fraction of a second.
constexpr std::uint64_t CHEAP_EXACT_ASSIGNMENTS = 1000000;
constexpr double CHEAP_LAW_CELLS = 1e8;
// Where the saddlepoint approximation gives no probability, the exact law stands in when its
// scores lie on a lattice whose law updates at most STAND_IN_LAW_CELLS cells (about a second on
// one thread), at any n, or when C(n, n1) is at most the exact limit (every assignment).
constexpr double STAND_IN_LAW_CELLS = AUTO_LAW_CELLS;

// "two-sided", "less", "greater"; "skovgaard", "central", "mid_p_bound", "exact" ("" for NONE).
const char* alternative_name(Alternative alternative);
const char* p_source_name(PSource source);
// "continuous", "lattice".
const char* saddlepoint_name(Saddlepoint saddlepoint);

struct AnalysisOptions {
    // Method numbers 1..HIGHEST_METHOD to run, in the order to report them; empty: all seven
    // in run order.
    std::vector<int> methods;
    // One weight per METHOD_FH entry of methods, in the order of those entries.
    std::vector<FhWeight> weights;
    // The classic reader's rule 2 <= n <= MAX_SCORES; off: any n >= 2.
    bool classic_limits = false;
    Engine engine = Engine::AUTO;
    PermutationMode permutation = PermutationMode::NONE;
    std::uint64_t samples = 1000000;  // Monte Carlo draws
    std::uint64_t seed = 20240611;    // Monte Carlo seed; same result for any thread count
    // The most assignments enumerated for real-valued scores (the exact law of lattice scores
    // has no such limit), also where the saddlepoint approximation fails (PSource::EXACT; lattice
    // scores then take the law up to STAND_IN_LAW_CELLS).
    std::uint64_t exact_limit = 10000000;
    Alternative alternative = Alternative::TWO_SIDED;   // what each record's p_value answers
    Saddlepoint saddlepoint = Saddlepoint::CONTINUOUS;  // the form of the approximation
    // Runs estimated beyond MAX_RUN_SECONDS are refused (PERMUTATION_REFUSED) unless this is set.
    bool long_run = false;
    int threads = 0;  // the fit's and the methods' threads; 0: one per processor core
    Design design;
    // A front end's record of the run's progress and its stop request (common/run_control.h),
    // or null. The analysis goes through the stages FIT (the pooled NPMLE), METHODS, and with
    // permutation the stage of the engine with the largest share of the estimated time
    // (EXACT_LAW, EXACT_COUNTS or MONTE_CARLO), whose units are then the estimated picoseconds of
    // work of all the engines; the stop request is looked at after every
    // iteration of the fit and every few thousand assignments or draws on each counting thread
    // (well under a millisecond of work apart), and ends the analysis with STOPPED. The result's
    // doubles are the same with a record or without.
    RunControl* control = nullptr;
};

// The message of an analysis ended by its control's stop request.
constexpr const char* ANALYSIS_STOPPED_MESSAGE = "stopped on request";

enum class AnalysisStatus {
    OK,
    INVALID_SAMPLE,  // sizes differ, n < 2, a NaN, left > right, a negative time, ... (message)
    NO_SUPPORT,      // the sample gives the estimation no support interval
    NUMERIC_FAULT,   // a terminal error of the numerical routines (factorial range, empty sort)
    OUT_OF_MEMORY,
    PERMUTATION_REFUSED,  // the permutation counts would take too long or too much memory (message)
    STOPPED,              // AnalysisOptions::control asked the run to stop; the threads have ended
};

// The pooled NPMLE on the original scale.
struct FitRecord {
    std::vector<double> support_left;    // m: left ends of the support intervals, ascending
    std::vector<double> support_right;   // m: right ends (+inf for an interval open above)
    std::vector<double> mass;            // m: fitted masses after the floor (sum about 1)
    int em_phase_iterations = 0;         // plain EM steps of the first phase
    int icm_phase_iterations = 0;        // iterations of the second phase (0 when not needed)
    bool first_phase_converged = false;  // the convergence record of result.txt
    bool converged = false;              // either phase met its test
    bool stopped_at_cap = false;         // the second phase reached EMICM_PHASE_ITERATIONS unmet
    double log_likelihood = 0.0;         // sum of log P(L_i < X <= R_i) at the fitted masses
    Engine engine = Engine::CLASSIC;     // the engine that ran
};

// A method's time ratio theta and its confidence interval, found by inverting the test over
// the factor by which the first group's times are divided (theta > 1: the first group's event
// times are longer). analyse leaves it as it is here (not estimated); estimate_time_ratios
// (effect/effect.h) fills it. A value that the data do not determine (a statistic that does not
// change sign, an interval unbounded on a side) is NaN, and the note says why.
struct TimeRatio {
    bool estimated = false;  // the inversion ran for this method (false: not asked, or skipped)
    double estimate = std::numeric_limits<double>::quiet_NaN();
    double ci_low = std::numeric_limits<double>::quiet_NaN();
    double ci_high = std::numeric_limits<double>::quiet_NaN();
    double level = 0.0;  // the confidence level asked for (0 when none was asked for)
    std::string note;    // empty, or why a value is missing, or what the search met
};

// What of a method's values the exact law was counted for: nothing, the statistic and its
// mirror image (the approximation failed, PSource::EXACT), or the mirror image only (the tail
// beyond 2E - S of a statistic on a bound).
enum class ExactLaw { NONE, STATISTIC_AND_MIRROR, MIRROR };

// One method's outcome. Two kinds of values: those of result.txt (the classic records, in
// state.skovgaard_p and state.normal_p and in record_mid_p, single precision where result.txt
// has it), and those of every other front end, computed without cancellation in double
// precision (the fields below). One-sided values are in the tail column's direction: the upper
// tail for a positive statistic, the lower tail otherwise, as in result.txt.
struct MethodRecord {
    // The method's state as the method left it: k, code, the n scores in subject order, the
    // statistic (the sum of the first group's scores), its permutation variance, the scaled
    // statistic (statistic / sqrt(variance), as result.txt's form), the support bounds, and for
    // SADDLEPOINT and T_HAT_ZERO the saddlepoint root (s_hat, t_hat); for SADDLEPOINT also the
    // one-sided skovgaard_p and normal_p of result.txt as TAIL_PROCEDURE computed them. Fields
    // the method did not reach are 0.
    MethodState state;
    double mean = 0.0;  // null mean of the statistic, n1 / n * sum of scores
    // SUM_NOISE_FRACTION * max(|lower_bound|, |upper_bound|): sums of scores closer than this
    // are equal up to rounding and the fit's noise (0 when the sort failed).
    double sum_tolerance = 0.0;
    LaterGroup later_group = LaterGroup::NONE;      // from S - E and sum_tolerance
    BlockEnding ending = BlockEnding::SADDLEPOINT;  // how the result.txt block ends
    NumericStatus sort_status = NumericStatus::OK;  // DSVRGP; not OK: nothing after it was run
    bool upper_tail = false;                        // statistic > 0
    bool on_bound = false;                          // ending LOWER_BOUND or UPPER_BOUND
    // S on an end of its support as the permutation counts take it: on_bound, or within the tie
    // tolerance (TIE_RELATIVE_TOLERANCE of the scale) of an end, which only the fit's noise
    // keeps from it. The other front ends show such a statistic as on that end.
    bool at_bound = false;
    bool at_lower_bound = false;     // which end, when at_bound
    double bound_assignments = 0.0;  // at_bound: assignments reaching it, C(t, r)
    double total_assignments = 0.0;  // C(n, n1)
    MidPValue record_mid_p;          // on_bound: result.txt's 0.5 / C(n, n1)
    // at_bound: the end's tie-aware mid-p, C(t, r) / 2 / C(n, n1), and the two-sided mid-p: that
    // plus the tail beyond 2E - S (0 beyond the other end, half the other end's probability at
    // it, inside by an exact count where cheap (CHEAP_EXACT_ASSIGNMENTS, CHEAP_LAW_CELLS) or
    // the saddlepoint).
    double mid_p_one_sided = 0.0;
    double mid_p_two_sided = 0.0;
    // Not at_bound: Skovgaard's tail in the tail column's direction, and the tail beyond S away
    // from the mean E plus the tail beyond 2E - S on the other side (capped at 1; a mirror image
    // beyond the support adds 0, one on its end half that end's probability); where the formula
    // failed, the exact mid-p values instead (p_source EXACT) or NaN (NONE).
    double skovgaard_one_sided = 0.0;
    double skovgaard_two_sided = 0.0;
    double normal_one_sided = 0.0;  // Q(|z|) in the tail column's direction, z = scaled_statistic
    double normal_two_sided = 0.0;  // 2 Q(|z|), capped at 1
    // The two one-sided values of p_source: P(S' <= S) and P(S' >= S) as a continuous law
    // (their sum is 1; the mid-p values at a bound, the exact mid-p values for EXACT).
    double p_less = 0.0;
    double p_greater = 0.0;
    // The value for AnalysisOptions::alternative (p_less, p_greater, or the two-sided value of
    // p_source), the source of every value above but the normal ones, and, for NONE, why.
    double p_value = 0.0;
    Alternative alternative = Alternative::TWO_SIDED;  // the one p_value answers
    // Saddlepoint::LATTICE: the span of the lattice the approximation took, 0 when it took the
    // continuous form (no lattice, or CONTINUOUS asked).
    double lattice_span = 0.0;
    PSource p_source = PSource::NONE;
    std::string p_note;
    ExactLaw exact_law = ExactLaw::NONE;
    // log10 of each p-value above, for values too small for a double (NaN where the value is).
    double log10_skovgaard_one_sided = 0.0;
    double log10_skovgaard_two_sided = 0.0;
    double log10_normal_one_sided = 0.0;
    double log10_normal_two_sided = 0.0;
    double log10_mid_p_one_sided = 0.0;  // at_bound
    double log10_mid_p_two_sided = 0.0;  // at_bound
    double log10_p_less = 0.0;
    double log10_p_greater = 0.0;
    double log10_p_value = 0.0;
    // Permutation p-values (when asked for). One-sided in the tail column's direction; two-sided
    // counts the assignments at least as far from the mean as S on either side
    // (|S' - E| >= |S - E|); mid-p values count those as far half. Monte Carlo counts the
    // observed assignment as one more draw, so that no value is 0: p = (b + 1) / (B + 1) for b of
    // B draws at least as extreme, mid-p = (b' + (t + 1) / 2) / (B + 1) for b' beyond and t tied.
    bool has_permutation = false;
    bool permutation_exact = false;  // exact: the law, every assignment, or a bound's count
    PermutationEngine permutation_engine = PermutationEngine::NONE;  // what found them
    std::uint64_t permutation_draws = 0;  // Monte Carlo draws (0 when exact)
    double permutation_p_one_sided = 0.0;
    double permutation_p_two_sided = 0.0;
    double permutation_mid_p_one_sided = 0.0;
    double permutation_mid_p_two_sided = 0.0;
    // The interval of the one-sided p: Monte Carlo, its 99% Wilson interval from b + 1 of
    // B + 1; a bracket, its bounds; exact, the point [p, p]. The same of the two-sided p.
    double permutation_ci_low = 0.0;
    double permutation_ci_high = 0.0;
    double permutation_two_sided_low = 0.0;
    double permutation_two_sided_high = 0.0;

    // A test of k groups as a whole (Design::group): the k-sample statistic of the method's
    // scores, and its trend. The two-group fields above are then 0, but for the state's k, code,
    // weight and n scores.
    struct KSample {
        bool present = false;
        // U_g = sum_(i in g) a_i - n_g abar; V = s^2 (diag(n_g) - n_g n_h / n), the permutation
        // covariance of U with s^2 = sum_i (a_i - abar)^2 / (n - 1); statistic U' V^- U =
        // sum_g U_g^2 / (n_g s^2) with df = k - 1 (0 when every score is the same).
        double statistic = 0.0;
        int df = 0;
        double p_chisq = 0.0;  // P(chi-square with df degrees of freedom >= statistic)
        double log10_p_chisq = 0.0;
        bool has_permutation = false;  // the permutation p-value was asked for
        bool permutation_exact = false;
        std::uint64_t permutation_draws = 0;
        double permutation_p = 0.0;  // share of assignments with a statistic at least as large
    } k_sample;
    struct Trend {
        bool present = false;
        double statistic = 0.0;   // T = sum_g c_g U_g
        double mean = 0.0;        // its null mean, 0
        double variance = 0.0;    // s^2 (sum_g n_g c_g^2 - (sum_g n_g c_g)^2 / n)
        double z = 0.0;           // T / sqrt(variance)
        bool upper_tail = false;  // T > 0: the one-sided values are of the upper tail
        bool on_bound = false;    // T is the smallest or largest value there is: exact mid-p
        // Skovgaard's approximation from the conditional saddlepoint given the k group counts,
        // the normal approximation, on a bound the exact mid-p values; log10 of each.
        double skovgaard_one_sided = 0.0;
        double skovgaard_two_sided = 0.0;
        double normal_one_sided = 0.0;
        double normal_two_sided = 0.0;
        double log10_skovgaard_one_sided = 0.0;
        double log10_skovgaard_two_sided = 0.0;
        double log10_normal_one_sided = 0.0;
        double log10_normal_two_sided = 0.0;
        double mid_p_one_sided = 0.0;  // on a bound: tie-aware count / 2 / all assignments
        double mid_p_two_sided = 0.0;  // on a bound: the same for both ends, capped at 1
        bool has_permutation = false;
        double permutation_p_one_sided = 0.0;
        double permutation_p_two_sided = 0.0;  // |T'| >= |T|
        double permutation_mid_p_one_sided = 0.0;
        double permutation_mid_p_two_sided = 0.0;
    } trend;
    TimeRatio time_ratio;  // filled by estimate_time_ratios (effect/effect.h)
};

// One stratum of a stratified analysis.
struct StratumRecord {
    int n = 0;   // subjects
    int n1 = 0;  // of them in the first group
    // Holds both groups and so enters the test; a stratum of one group contributes nothing.
    bool used = false;
    FitRecord fit;  // its own pooled NPMLE (used strata only)
};

struct PairResult;

struct AnalysisResult {
    int n = 0;
    int n1 = 0;
    // A test of k groups as a whole: k and the size of each group; the pairwise tests.
    int groups = 0;
    std::vector<int> group_sizes;
    std::vector<double> trend_scores;  // the design's, when a trend was asked for
    int control = -1;                  // the design's control group, or -1
    std::vector<PairResult> pairs;
    FitRecord fit;  // with strata: the fit of the only used stratum, else empty (see strata)
    std::vector<MethodRecord> methods;  // in the order of AnalysisOptions::methods
    std::vector<StratumRecord> strata;  // with strata: one per stratum 0..H-1
    std::string message;                // the fault, when the status is not OK
    // PERMUTATION_REFUSED: true when the run was refused for its estimated time, which
    // AnalysisOptions::long_run lifts; false when for its memory, which nothing lifts.
    bool long_run_lifts = false;
};

// The two-group test of a pair of groups of a k-group design: the analysis of that pair's rows
// (the lower-numbered group first, its scores summed), the same as analysing those rows alone.
struct PairResult {
    int first = 0;
    int second = 0;
    int n = 0;
    int n1 = 0;
    FitRecord fit;
    std::vector<MethodRecord> methods;
    // Per method: the pair's two-sided p (pair_p_value) and its Holm adjustment over the pairs.
    std::vector<double> p_value;
    std::vector<double> p_adjusted;
};

// pair_p_value: the two-sided p of a two-group record: the mid-p on a bound, 1 at the null
// mean, the two-sided Skovgaard value otherwise.
double pair_p_value(const MethodRecord& record);

// holm_adjusted: Holm's step-down adjustment (Holm 1979) of m p-values: in ascending order
// p_(j) becomes max over i <= j of min(1, (m - i + 1) p_(i)); NaN stays NaN (and is left out
// of the count).
std::vector<double> holm_adjusted(const std::vector<double>& p);

// analyse: validates the sample (each fault named by its 1-based subject and rule), fits the
// pooled NPMLE with the chosen engine, and runs the chosen methods. With strata (see Design)
// each used stratum is fitted and scored on its own, and a method's record holds the stratified
// statistic: the scores of every subject in subject order (0 in unused strata), the statistic
// and support bounds summed over the used strata in stratum order, the mean and the variance
// their sums, scaled_statistic S / sqrt(variance), the one- and two-sided Skovgaard
// values from the conditional saddlepoint given every stratum's count (conditional_tail;
// ending SADDLEPOINT, s_hat 0 and t_hat its root), or at an end of the support the exact mid-p
// values from every stratum's tie-aware count at that end (bound_assignments and
// total_assignments their products); permutation p-values permute within strata. On a status other
// than OK *result holds what was computed before the fault and result->message says what went
// wrong; on NUMERIC_FAULT the last method record is the one whose sort or mid-p value failed.
AnalysisStatus analyse(const Sample& sample, const AnalysisOptions& options,
                       AnalysisResult* result);

// fit_npmle: the NPMLE alone of the subjects of `sample` whose first flag equals `which`
// (0 or 1), or of all of them when `which` is negative (one subject is enough); for the curves
// of each group. threads: the large-sample engine's threads, and control the progress record
// (stage FIT) and stop request, as in AnalysisOptions.
AnalysisStatus fit_npmle(const Sample& sample, int which, Engine engine, FitRecord* fit,
                         std::string* message, int threads = 0, RunControl* control = nullptr);

// The subjects of one group by the kind of their interval: exact (left == right),
// left-censored (open below, right end finite), interval-censored (both ends finite, left <
// right) and right-censored (open above; also an interval open at both ends, which says only
// that the event comes after time 0).
struct CensoringCounts {
    std::int64_t n = 0;
    std::int64_t exact = 0;
    std::int64_t left_censored = 0;
    std::int64_t interval_censored = 0;
    std::int64_t right_censored = 0;
};

// censoring_counts: the counts of the subjects of `sample` whose first flag equals `which` (0 or
// 1), or of all of them when `which` is negative. The sample is read as analyse() reads it (a
// left end of 0 or -inf is open below, a right end of +inf open above); it is not checked.
CensoringCounts censoring_counts(const Sample& sample, int which);

// A survival within this distance of one half counts as one half in the median: the fit sets
// masses below MASS_FLOOR to 0, so it does not know the survival more closely.
constexpr double MEDIAN_SURVIVAL_TOLERANCE = MASS_FLOOR;

// Where the survival of an NPMLE crosses one half. The estimate is flat between its support
// intervals and says of each only how much mass it holds, so the crossing is known to an
// interval: [low, high] = the support interval (left, right] in which the survival falls from
// above one half to below it (low == high for an exactly observed time, low 0 for an interval
// open below), or the flat stretch
// [right_j, left_k] from the end of the interval j after which the survival is one half to the
// start of the next interval k with mass. reached is false when the crossing lies in an interval
// open above: the survival then stays above one half at every time the estimate determines
// (low is that interval's left end, high +inf).
struct SurvivalMedian {
    bool reached = false;
    double low = 0.0;
    double high = 0.0;
};

// survival_median: the median of `fit` (FitRecord on the original scale), with the survival
// after each interval the sum of the masses after it, from the last one down, as the table
// mode's curve file writes it, and the survival before the first interval 1.
SurvivalMedian survival_median(const FitRecord& fit);

// engine_name: "auto", "classic" or "fast", as the front ends show and read an engine.
const char* engine_name(Engine engine);

}  // namespace icsaddle

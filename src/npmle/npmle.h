// Nonparametric maximum-likelihood estimate (NPMLE) of the pooled event-time distribution of an
// interval-censored sample, by EM-ICM: plain EM steps first, then, if they have not converged,
// iterations of an ICM step followed by an EM step.
//
// Input: the transformed endpoints L(i) = left[i], R(i) = right[i] of the n subjects (log scale;
// minus infinity stands for "no lower bound", 1000 for an open right end; both are ordinary
// numbers here and are compared exactly). The group indicators play no part.
// Output: the NpmleFit, whose storage belongs to the caller.
// Conventions: subjects are indexed 0..n-1 in input order (subject i+1 of the run); an n x 2
// table is stored column by column, element (i, c) at i + n * c, c = 0 for the left endpoint
// and c = 1 for the right one. All arithmetic is double precision except where a routine says
// otherwise; sums are taken in the orders stated, since the printed results depend on them.
// Nothing here prints or writes to a file: the caller writes the convergence record when the
// report says the first phase converged.
//
// The steps of the estimation (the support set, the EM and ICM steps, the convergence test and
// the finish) are declared in npmle/steps.h, for this subsystem and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "common/run_control.h"

namespace icsaddle {

// Most iterations of the first phase (plain EM).
constexpr int EM_PHASE_STEPS = 200;
// Most iterations of the second phase (ICM step + EM step).
constexpr int EMICM_PHASE_ITERATIONS = 10000;
// Bound of the convergence test: the single-precision literal 1.0e-7 widened to double.
constexpr double CONVERGENCE_TOLERANCE = static_cast<double>(1.0e-7f);
// Final masses below this bound become 0: the single-precision literal 1.0e-6 widened.
constexpr double MASS_FLOOR = static_cast<double>(1.0e-6f);
// A fit's progress is reported to a RunControl (stage FIT) as done out of this many: an
// estimate, since no one knows beforehand how many iterations a fit takes. Each iteration's
// convergence test gives S = sum_j F(j) g(j), which must fall below CONVERGENCE_TOLERANCE and
// falls about geometrically in an EM iteration; the estimate is the larger of the way log|S|
// has come from its first value towards log CONVERGENCE_TOLERANCE and the share of the iteration
// cap used, never going back, and below the whole until the fit ends.
constexpr std::uint64_t FIT_PROGRESS_SCALE = 1000;

// The fitted values handed to the score methods.
struct NpmleFit {
    std::vector<double> cdf;            // n x 2: F-hat at L(i) (column 0) and R(i) (column 1)
    std::vector<double> survival;       // n x 2: 1 - cdf
    std::vector<double> logrank_score;  // n: log-rank-type score of each subject
};

enum class EmicmStatus {
    OK,
    NO_SUPPORT,  // no adjacent pair of endpoints forms a support interval (m = 0)
    STOPPED,     // the RunControl's stop request ended the fit; the fit is not filled in
};

struct EmicmReport {
    bool first_phase_converged = false;  // the caller then writes the convergence record
    bool converged = false;              // either phase met the convergence test
    int em_phase_iterations = 0;         // EM steps taken in the first phase
    int icm_phase_iterations = 0;        // iterations of the second phase
    int support_count = 0;               // m
};

// EMICM: fills fit->cdf, fit->survival (2n each) and fit->logrank_score (n), which the caller
// has sized and cleared to 0. left and right are read only; n1 and group are not used.
// Stopping rule: each phase ends at the first iteration whose convergence test holds, with g
// the gradient of the log-likelihood at the new masses p', S = sum_j F(j) g(j) and t(l) =
// g(l) + ... + g(m-2): max_l t(l) < CONVERGENCE_TOLERANCE and |S| < CONVERGENCE_TOLERANCE. The
// first phase takes at most EM_PHASE_STEPS iterations, the second EMICM_PHASE_ITERATIONS; at
// that limit it stops silently (report->converged false) and the fit is that of the last p'.
// Precondition: n >= 1. On NO_SUPPORT the fit is left as it was (cleared).
EmicmStatus EMICM(int n, int n1, const double* left, const double* right, const double* group,
                  NpmleFit* fit, EmicmReport* report);

// emicm_with_masses: EMICM (which calls it) that also hands back the final masses p' before the
// floor in *final_mass (m values), and the support intervals [q(j), p(j)] on the log scale in
// *support_left and *support_right (m values each), for each output that is not null.
// control (may be null): the fit's progress as stage FIT (FIT_PROGRESS_SCALE), and its stop
// request, looked at after every iteration: STOPPED, with nothing filled in. The doubles of a
// fit are the same with a control or without.
EmicmStatus emicm_with_masses(int n, const double* left, const double* right, NpmleFit* fit,
                              EmicmReport* report, std::vector<double>* final_mass,
                              std::vector<double>* support_left = nullptr,
                              std::vector<double>* support_right = nullptr,
                              RunControl* control = nullptr);

// What emicm_fast hands back besides the NpmleFit: the support intervals, the final masses and
// the log-likelihood there.
struct FastFitDetail {
    std::vector<double> support_left;   // m: q(j), ascending
    std::vector<double> support_right;  // m: p(j)
    std::vector<double> mass;           // m: the final masses p' before the floor
    double log_likelihood = 0.0;        // sum of log den(i) over the subjects, den(i) of mass
    // The same sum at the floored masses (those below MASS_FLOOR set to 0), over the subjects
    // with den(i) > 0.
    double floored_log_likelihood = 0.0;
};

// emicm_fast: the large-sample engine. The iterations of EMICM (the first phase of at most
// EM_PHASE_STEPS EM steps, then at most EMICM_PHASE_ITERATIONS of an ICM step and an EM step,
// the same convergence test, the same MASS_FLOOR finish and fitted values) with each iteration
// in O(n + m) and memory O(n + m): each subject's den(i) is a difference of prefix sums of the
// masses, the EM update a sweep over the run starts and ends, the ICM gradient and curvature one
// pass over the run ends, and a trial point's log-likelihood enters through its gain over l(F),
// summed as log1p of the relative change of each den(i). The sums are taken in other orders
// than EMICM's (over distinct runs, several in pairs of doubles for accuracy), so the results
// agree with EMICM's to rounding, not to the bit, and an iteration count may differ where a
// test is decided by rounding. n >= 1; left, right: n values (log scale, as for EMICM), read
// only. threads: the threads of the passes over the runs (0: one per processor); the results
// are the same doubles for any number. Fills fit->cdf, fit->survival (2n) and
// fit->logrank_score (n), sized by the caller, and *report; *detail when not null. On
// NO_SUPPORT the fit and detail are left as they were. control (may be null): progress and stop
// request as for emicm_with_masses, looked at after every iteration.
EmicmStatus emicm_fast(int n, const double* left, const double* right, int threads, NpmleFit* fit,
                       EmicmReport* report, FastFitDetail* detail, RunControl* control = nullptr);

}  // namespace icsaddle

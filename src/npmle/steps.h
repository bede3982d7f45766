// The steps of the EM-ICM estimation behind EMICM (npmle.h): the support set of a sample, the
// working storage of one fit, and the steps that EMICM runs in turn. Internal to src/npmle/ and
// its tests and benchmark; front ends call EMICM or emicm_with_masses only.
//
// Speed. A subject's interval contains a contiguous run first..last of the ordered support
// intervals, so the incidence matrix alpha(i, j) = 1 exactly for first <= j <= last and 0
// elsewhere is never stored: every sum runs over the run only, in the stated order. A skipped
// term alpha(i, j) * x = +-0 (or 0 / den) never changes a finite sum that starts from +0, so the
// results are the same doubles as the sums over all j. Where an input value is not finite
// (0 * inf is NaN), or a den(i) is NaN or so small that den(i)^2 underflows to 0 (0 / 0 is NaN),
// the routines take the full sums over all j instead, with alpha formed on the fly. Subjects with
// the same run have the same den(i), so den(i), its logarithm and the values derived from it are
// computed once per distinct run. The sign of a zero den(i) is immaterial: a subject with
// den(i) = 0 is skipped wherever den(i) is used.
#pragma once

#include <vector>

#include "npmle/npmle.h"

namespace icsaddle {

// Consecutive starts summed side by side by run_sums where the processor has 256-bit vectors.
constexpr int RUN_SUM_LANES = 16;

// M of the convergence test when there is no tail sum (m = 1): the most negative finite double.
constexpr double NO_TAIL_SUM = -1.7976931348623157e308;
// The ICM grid search: acceptance constants kappa = a / ICM_GRID_DIVISOR for a = ICM_KAPPA_STEPS
// down to 1, step fractions lambda = b / ICM_GRID_DIVISOR for b = ICM_LAMBDA_STEPS down to 1.
constexpr int ICM_KAPPA_STEPS = 25;
constexpr int ICM_LAMBDA_STEPS = 99;
constexpr double ICM_GRID_DIVISOR = 100.0;

// The support intervals of a sample (built once per EMICM call). Support intervals are indexed
// j = 0..m-1 in ascending order of their left values q(j), the endpoint pairs k = 0..K-2.
struct SupportSet {
    int n = 0;
    std::vector<double> endpoints;   // K distinct values of left and right, ascending
    std::vector<double> pair_table;  // (K-1) x 3, column by column: row k holds the support
                                     // number j + 1 of the pair (s(k), s(k+1)) as a double (0 when
                                     // the pair is no support interval), s(k) and s(k+1)
    int support_count = 0;           // m
    std::vector<double> support_left;    // m: q(j)
    std::vector<double> support_right;   // m: p(j)
    std::vector<int> endpoint_of_left;   // n: k with s(k) = L(i)
    std::vector<int> endpoint_of_right;  // n: k with s(k) = R(i)
    // Incidence as runs: subject i contains support intervals run_first[i]..run_last[i]
    // (L(i) <= q(j) and p(j) <= R(i)); run_first[i] > run_last[i] when it contains none.
    std::vector<int> run_first;  // n
    std::vector<int> run_last;   // n
    // The distinct non-empty runs, ordered by first and then last; subject_run[i] is subject i's
    // (-1 for an empty run). run_offset[r] is where run r's elements start in per-element
    // buffers of size run_offset[R].
    std::vector<int> subject_run;  // n
    std::vector<int> distinct_first;
    std::vector<int> distinct_last;
    std::vector<int> run_offset;  // R + 1
    std::vector<int> member_run;  // the runs of the subjects with a non-empty run, in subject order
    // Whether member k is the first subject of its distinct run (in subject order).
    std::vector<unsigned char> member_first;
    // The sums over the runs that start at the same j are prefixes of one sum: one chain per
    // distinct start, of the length of its longest run, ordered by decreasing length so that
    // chains of similar length are summed side by side. Chain c's runs are the distinct runs
    // chain_run_begin[c] .. chain_run_begin[c] + chain_runs[c] - 1.
    std::vector<int> chain_first;
    std::vector<int> chain_length;
    std::vector<int> chain_run_begin;
    std::vector<int> chain_runs;
    // The same sums by lanes: RUN_SUM_LANES consecutive starts g, g + 1, ... are summed side by
    // side, lane k adding x(g + k + t) at step t, for as many steps as the longest run of the
    // group (the surplus steps of shorter lanes are never read). Only groups holding some
    // run's start are listed; group q holds the runs lane_run_begin[q] .. lane_run_begin[q+1]-1.
    // The lanes' sums are kept only after the steps where some run of the group ends: group q's
    // distinct end steps (last - first, ascending) are lane_stop[lane_stop_begin[q] ..
    // lane_stop_begin[q+1]-1], and run r's sum is kept at its group's stop run_stop[r].
    std::vector<int> lane_start;       // groups: g
    std::vector<int> lane_run_begin;   // groups + 1
    std::vector<int> lane_stop_begin;  // groups + 1
    std::vector<int> lane_stop;
    std::vector<int> run_stop;  // R
    // Where run r's sum lies among its group's kept sums: run_stop[r] * RUN_SUM_LANES plus its
    // lane, distinct_first[r] - g.
    std::vector<int> run_sum_at;  // R
    // Where alpha(i, j) - alpha(i, j + 1) is not 0: +1 when subject i's run ends at j, -1 when
    // it starts at j + 1. For j = 0..m-2 the entries edge_start[j]..edge_start[j+1]-1, in subject
    // order, give the subject's distinct run and that difference.
    std::vector<int> edge_start;  // m
    std::vector<int> edge_run;
    std::vector<double> edge_difference;
};

// Working storage of one EMICM call, sized once by prepare_workspace so that no iteration
// allocates. Its contents between calls are of no meaning to the caller.
struct EmicmWorkspace {
    std::vector<double> mass;                   // m: p
    std::vector<double> mass_next;              // m: p'
    std::vector<double> cdf;                    // m: F
    std::vector<double> selected;               // m: F_sel
    std::vector<double> gradient;               // m - 1: g
    std::vector<double> curvature;              // m - 1: h
    std::vector<double> abscissa;               // m: P(., 1)
    std::vector<double> ordinate;               // m: P(., 2)
    std::vector<double> proposal;               // m: F*
    std::vector<double> trial;                  // m: F_lambda
    std::vector<double> increment;              // m: x(k) whose run sums are den(i)
    std::vector<double> sum;                    // m: per support interval accumulators
    std::vector<double> sum2;                   // m
    std::vector<double> den_run;                // R: den of each distinct run
    std::vector<double> den_subject;            // n: den(i) where the full sums are taken
    std::vector<double> log_run;                // R
    std::vector<double> reciprocal_run;         // R: 1 / den of each distinct run
    std::vector<double> reciprocal_square_run;  // R: 1 / (den den)
    std::vector<double> score_run;              // R: log-rank score of each distinct run
    std::vector<double> chain_sum;              // RUN_SUM_LANES m: partial sums of chains or lanes
    std::vector<double> padded;                 // m + RUN_SUM_LANES: x, then zeros
    std::vector<double> element;                // per run element
    std::vector<double> element2;               // per run element
    std::vector<double> trial_slope;            // ICM_LAMBDA_STEPS + 1: D_lambda by b
    std::vector<double> trial_gain;             // ICM_LAMBDA_STEPS + 1: l(F_lambda) - l(F) by b
    std::vector<char> trial_known;              // ICM_LAMBDA_STEPS + 1: what is known of trial b
    std::vector<int> trial_live;                // ICM_LAMBDA_STEPS: the trials some kappa may take
    std::vector<double> endpoint_cdf;           // K: F-hat(s(k))
    // The inner loops use the 256-bit kernels: set by prepare_workspace when the processor has
    // them. Either form gives the same doubles; a test may clear it to run the other one.
    bool wide_vectors = false;
};

// BUILD_SUPPORT: the distinct endpoints, the pair table, the support intervals (a pair
// (s(k), s(k+1)) is one when s(k) is some subject's left and s(k+1) some subject's right
// endpoint) and each subject's run. n >= 1; left, right: n values, compared exactly. A subject
// with left = right, or left > right, contains no support interval. Writes *support whole.
void BUILD_SUPPORT(int n, const double* left, const double* right, SupportSet* support);

// prepare_workspace: sizes every working vector for the support set (m >= 1).
void prepare_workspace(const SupportSet& support, EmicmWorkspace* work);

// EM_STEP: den(i) = sum_k alpha(i, k) p(k) (k order, from 0); mu(i, j) = alpha(i, j) p(j) /
// den(i) (row 0 when den(i) = 0); p'(j) = sum_i mu(i, j) / n (each term divided by n, subject
// order, from 0) for j < m - 1; p'(m-1) = 1 - (p'(0) + ... + p'(m-2)); F(j) = p'(0) + ... + p'(j)
// for j < m - 1, F(m-1) = 1. p, p_next, cdf: m values; p_next and cdf are written.
void EM_STEP(const SupportSet& support, const double* p, double* p_next, double* cdf,
             EmicmWorkspace* work);

// What GRADIENT_CHECK found. den_of_masses: work->den_run holds den(i) of p' summed over the
// runs (no NaN among them), so an EM step from those very masses need not form it again.
struct GradientCheckResult {
    bool converged = false;
    bool den_of_masses = false;
    double orthogonality = 0.0;  // S of the test (0 when m = 1), for the fit's progress
};

// A fit's report to a front end's RunControl (npmle.h): after each convergence test watch_fit
// updates the progress estimate (FIT_PROGRESS_SCALE) from S and the iterations, and notes the
// stop request.
struct FitWatch {
    RunControl* control = nullptr;  // null: nothing reported, never stopped
    double first_log = 0.0;         // log |S| of the first test with a finite S != 0
    bool have_first = false;
    std::uint64_t shown = 0;  // the estimate reported last (it never goes back)
    int iterations = 0;       // of both phases
    bool stopped = false;     // the stop request was seen: the phase ends at once
};
void watch_fit(double orthogonality, FitWatch* watch);

// GRADIENT_CHECK: g(j) = sum_i (alpha(i, j) - alpha(i, j + 1)) / den(i), j = 0..m-2, subject
// order from 0, den(i) = sum_k alpha(i, k) p'(k) and subjects with den(i) = 0 skipped;
// S = sum_j F(j) g(j) in j order; t(l) = g(l) + ... + g(m-2), each a fresh sum in j order;
// M = max t(l) (NO_TAIL_SUM when m = 1). Converged when M < CONVERGENCE_TOLERANCE and
// |S| < CONVERGENCE_TOLERANCE, both strict; a NaN fails. Writes work->gradient and
// work->den_run.
GradientCheckResult GRADIENT_CHECK(const SupportSet& support, const double* p_next,
                                   const double* cdf, EmicmWorkspace* work);

// ICM_STEP: one iterative-convex-minorant step from F (m values, F(m-1) = 1) into selected
// (m values, selected[m-1] = 1). Gradient g and curvature h(j) = sum_i (alpha(i, j) -
// alpha(i, j+1))^2 / den(i)^2 with den(i) of the cumulative form alpha(i, 0) F(0) +
// sum_{k>=1} (F(k) - F(k-1)) alpha(i, k) (den(i) = 0 skipped); the cumulative sum diagram
// P(0) = (0, 0), P(l+1) = (W(l), V(l)); the proposal F* from the slopes of its greatest convex
// minorant (where no later point has a larger abscissa, F*(l) = F(l) for the rest); then the
// grid search: for a = 25..1, kappa = a/100, the full step when (1-kappa) D + l(F) < l(F*),
// D the single-precision directional derivative (each partial sum formed in double, then
// rounded to float); else for b = 99..1, lambda = b/100, F_lambda = lambda (F* - F) + F is
// taken when kappa D_lambda <= l(F_lambda) - l(F) <= (1-kappa) D_lambda. A trial under which
// some den(i) < 0 has no log-likelihood and fails, as a NaN does. Without a choice, F*.
// Returns true when work->den_run holds den(i) of selected summed over the runs (the increments
// of selected, which are the masses the EM step then takes, with no NaN among the sums).
bool ICM_STEP(const SupportSet& support, const double* cdf, double* selected, EmicmWorkspace* work);

// cumulative_sum_diagram: the points P(l+1) = (W(l), V(l)) of the ICM step's diagram, W(0) =
// V(0) = 0 and for l = 1..m-1 the running sums W(l) = W(l-1) + h(l-1) and V(l) = (V(l-1) +
// h(l-1) F(l-1)) + g(l-1), the same doubles as the sums formed afresh in j order. g, h, cdf,
// W, V: m values each.
void cumulative_sum_diagram(int m, const double* g, const double* h, const double* cdf, double* W,
                            double* V);

// gain_quantum: the smallest |x - l_cdf| over the doubles x != l_cdf (the gap to the nearer
// neighbour of l_cdf), 0 when l_cdf is not finite. A computed gain fl(x - l_cdf), x a double,
// is therefore 0 (x = l_cdf), at least this in magnitude, infinite or NaN.
double gain_quantum(double l_cdf);

// no_gain_can_pass: true when no gain that is 0, NaN, infinite or at least quantum in magnitude
// satisfies low <= gain <= high: the bounds are out of order (or NaN), or [low, high] lies
// strictly between 0 and quantum, or strictly between -quantum and 0. The ICM grid search then
// skips l(F_lambda), whose test would fail whatever its value.
bool no_gain_can_pass(double low, double high, double quantum);

// trial_fails_at_every_kappa: true when no_gain_can_pass holds for the bounds kappa * slope and
// (1 - kappa) * slope of every kappa = a / ICM_GRID_DIVISOR, a = 1..ICM_KAPPA_STEPS: the slope is
// NaN, or it is positive and the bounds of a = 1 lie strictly between 0 and quantum (a larger
// kappa gives a lower bound at least as large and an upper bound at most as large, the rounded
// products being monotone in the factor). The grid search then drops the trial at once.
bool trial_fails_at_every_kappa(double slope, double quantum);

// log_likelihood_of: l(F) = sum of log den(i) over the subjects with den(i) != 0, subject order,
// den(i) of the cumulative form of F (m values). NaN when some den(i) < 0 (no log-likelihood).
double log_likelihood_of(const SupportSet& support, const double* cdf, EmicmWorkspace* work);

// FINISH_FIT: floors the masses p' (m values; those < MASS_FLOOR become 0, no renormalising),
// forms F-hat at the distinct endpoints (capped at 1), and fills fit->cdf, fit->survival and
// fit->logrank_score (sized by the caller: 2n, 2n, n). A term with r(j) = 0 adds 0 to a score.
void FINISH_FIT(const SupportSet& support, const double* p_final, NpmleFit* fit,
                EmicmWorkspace* work);

// em_phase: the first phase, at most EM_PHASE_STEPS iterations of EM_STEP and GRADIENT_CHECK
// starting from the masses *p (m values; uniform for EMICM). Stops at the first iteration whose
// test holds. On return work->mass_next holds the latest p' and work->cdf its F; *p is working
// storage. Writes report->em_phase_iterations; returns whether the test held.
// watch (may be null): progress and stop request after every iteration (watch->stopped ends it).
bool em_phase(const SupportSet& support, std::vector<double>* p, EmicmWorkspace* work,
              EmicmReport* report, FitWatch* watch = nullptr);

// icm_phase: the second phase, at most EMICM_PHASE_ITERATIONS iterations of ICM_STEP on
// work->cdf, masses from the selected point, EM_STEP and GRADIENT_CHECK; stops at the first
// iteration whose test holds. On return work->mass_next holds the latest p' and work->cdf its F;
// *p (m values) is working storage. Writes report->icm_phase_iterations; returns whether the
// test held (false after the iteration limit, silently).
bool icm_phase(const SupportSet& support, std::vector<double>* p, EmicmWorkspace* work,
               EmicmReport* report, FitWatch* watch = nullptr);

}  // namespace icsaddle

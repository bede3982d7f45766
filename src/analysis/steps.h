// The steps of the analysis, for the library itself and for tests that hold a step to a
// straightforward form: the log transform, the support bounds of a statistic, and one score
// method run on a prepared estimation. Front ends call analysis/analysis.h instead.
#pragma once

#include <vector>

#include "analysis/analysis.h"

namespace icsaddle {

// transform_sample: in place, left OPEN_LEFT becomes minus infinity (below every other
// endpoint), right OPEN_RIGHT stays, every other endpoint becomes its natural logarithm. Then
// every exactly observed subject (left == right == t) gets the left endpoint (prev + t) / 2,
// prev the largest of all 2n transformed endpoints below t, taken before any such change; t - 1
// when there is none or it is minus infinity; the largest double below t when the midpoint is
// not strictly between prev and t. Its interval then holds t and no other endpoint.
void transform_sample(IntervalSample* sample);

// support_bounds: *lower = sorted[0] + ... + sorted[n1-1] summed from the smallest upward,
// *upper = sorted[n-1] + ... + sorted[n-n1] from the largest downward; `sorted` ascending, n.
void support_bounds(int n, int n1, const double* sorted, double* lower, double* upper);

// Where the statistic lies in its permutation support.
enum class SupportPosition { LOWER_BOUND, UPPER_BOUND, INSIDE };

// support_position, tests in this order: n1 == 0 or n1 == n (the support is one point):
// LOWER_BOUND; statistic == lower: LOWER_BOUND; statistic == upper: UPPER_BOUND; every
// first-group score <= every second-group score: LOWER_BOUND; every first-group score >= every
// second-group score: UPPER_BOUND; otherwise INSIDE. The score tests catch a statistic on a
// bound whose sum, taken in subject order, differs in its last bits from the sorted-order bound.
// Exact comparisons; a NaN score fails both score tests. scores, group: n, input order.
SupportPosition support_position(int n, int n1, const double* scores, const double* group,
                                 double statistic, double lower, double upper);

// The outcome of one score method: its state as the method left it (the fields after the scores
// 0 where the method did not reach them), how its block ends, and the mid-p value of a bound.
struct MethodResult {
    MethodState state;
    BlockEnding ending = BlockEnding::LOWER_BOUND;
    NumericStatus sort_status = NumericStatus::OK;  // DSVRGP; not OK: nothing after it was run
    MidPValue mid_p;                                // for LOWER_BOUND / UPPER_BOUND
};

// The working storage of one score method: the state it fills and its sorted scores, sized on
// first use. Methods that run at the same time need one each.
struct MethodWorkspace {
    MethodState state;
    std::vector<double> sorted;
    int threads = 1;  // the threads the method's counts may take (the same doubles on any number)
    // The sample's sorted endpoints, shared by the methods of the analysis (null: each method
    // that counts sorts its own).
    const SortedEndpoints* sorted_endpoints = nullptr;
};

// Everything a run keeps from the read sample to the last method.
struct AnalysisRun {
    IntervalSample sample;  // transformed
    NpmleFit fit;
    EmicmReport emicm;
    RunConstants constants;  // set once by prepare_analysis
    MethodState state;       // the running method's

    std::vector<int> rank_range;
    std::vector<double> sort_in;
    std::vector<double> sorted;
    std::vector<int> perm;
};

// prepare_analysis: takes a transformed sample (1 <= n <= MAX_SCORES), copies it into the run,
// sizes the per-subject arrays from n, sets the run's constants (run_constants(n, n1)), clears
// the NpmleFit to 0 and runs EMICM once, its report in run->emicm. Returns EMICM's status
// (NO_SUPPORT: the fit is left cleared). Writes nothing.
EmicmStatus prepare_analysis(const IntervalSample& transformed, AnalysisRun* run);

// run_method: runs score method k (1..7) on a prepared run: run_score_method, the copy of the
// scores to sort_in, DSVRGP into sorted, s_null = 0, support_bounds, then the ending by
// support_position: on a bound the mid-p value (mid_p_value), inside the support
// TAIL_PROCEDURE. run->state keeps this method's values. Writes nothing.
MethodResult run_method(AnalysisRun* run, int k);

// run_method_in: the steps of run_method for method k on read-only inputs, the same doubles,
// with the working storage *work (whatever it holds is overwritten). The scores are sorted by
// sort_values (DSVRGP's sorted values without its permutation, which nothing after it reads),
// the rank ranges of "SGE" and "SGL" are let go before the sort, and the state is moved into
// the result (work->state is left empty): the least storage a method holds at a time. Calls
// with distinct workspaces may run at the same time on the same inputs.
MethodResult run_method_in(const IntervalSample& sample, const NpmleFit& fit,
                           const RunConstants& constants, int k, MethodWorkspace* work);

// finish_method: the steps of run_method after the scores, on the method k, scores and statistic
// that run->state already holds (from run_score_method, or from another form of the same rules
// that a test compares with it). It first sets the state's fields after the scores (s_null,
// support bounds, root and p-values) to 0, so that none is left over from an earlier method.
// Writes nothing.
MethodResult finish_method(AnalysisRun* run);

// transform_endpoints: the log transform of a sample on the original scale into *transformed
// (n, n1 and the group indicators from the first flags): an open lower end becomes minus
// infinity, an open upper end OPEN_RIGHT, every other endpoint its natural logarithm; then the
// exactly observed subjects are placed as transform_sample places them. The same doubles as
// transform_sample on the classic encoding of the same sample. threads: as
// AnalysisOptions::threads, for the logarithms of a large sample.
void transform_endpoints(const Sample& sample, IntervalSample* transformed, int threads = 1);

// place_exact_times: the second step of transform_sample on log-scale endpoints, in place.
// O(n log n): the largest endpoint below each exact time comes from one sorted copy.
void place_exact_times(IntervalSample* sample);

}  // namespace icsaddle

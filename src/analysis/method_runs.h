// Internal: the score methods of one analysis, one after another or several at a time on
// standard threads. Each method reads the same transformed sample, fit and constants and writes
// only its own workspace and record, so the records are the same doubles in either way.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/steps.h"

namespace icsaddle {

// A method to run: its number and, for METHOD_FH, its weight.
struct MethodChoice {
    int k = 0;
    FhWeight weight;
};

// set_direction: the record's sum_tolerance (SUM_NOISE_FRACTION of the larger support bound)
// and later_group (by the sign of statistic - mean beyond it), from its state and mean.
void set_direction(MethodRecord* record);

// method_choices: the methods of the options in their order (all seven when none is named),
// each METHOD_FH entry with the next of options.weights.
std::vector<MethodChoice> method_choices(const AnalysisOptions& options);

// method_record: the record of method `choice` on the read-only inputs of an analysis (the
// transformed sample, the fit, the constants), with the working storage *work: run_method_in,
// then the null mean and the p-values of set_p_values (analysis/tails.h) for the options'
// alternative and exact limit; an exact law it asks for is left to resolve_exact_laws. Nothing
// after a failed sort.
MethodRecord method_record(const IntervalSample& sample, const NpmleFit& fit,
                           const RunConstants& constants, const MethodChoice& choice,
                           MethodWorkspace* work,
                           const AnalysisOptions& options = AnalysisOptions());

// method_failed: whether a record ends the analysis with NUMERIC_FAULT: its sort failed, or it
// lies on a bound whose mid-p value failed.
bool method_failed(const MethodRecord& record);

// concurrent_methods: how many of `count` methods of an analysis of n subjects run at once:
// 1 below CONCURRENT_METHODS_MIN_SUBJECTS subjects, otherwise threads_to_use(threads) capped by
// count and, from MANY_SUBJECTS subjects on, by MAX_CONCURRENT_METHODS.
int concurrent_methods(int threads, int n, std::size_t count);

// method_threads: the threads each of `workers` methods running at once may take for its counts
// ("GM ", "SGE", "SGL"): from MANY_SUBJECTS subjects on, its share of threads_to_use(threads)
// (so that the longest methods, which bound the phase, use the processors the others leave); 1
// below, where a method takes milliseconds.
int method_threads(int threads, int n, int workers);

// A method's record from its number k and a workspace the call may use as it likes.
using MethodJob = std::function<MethodRecord(int k, MethodWorkspace* work)>;

// run_methods: *records = the records of `methods` in their order, each by job(k, work), at
// most `workers` at a time (the calling thread one of them), each thread with a workspace of its
// own and taking the next method not yet taken. The records end with the first failed one in
// method order: one worker stops there, several run every method and drop the records after it,
// so that the records kept are the same. An exception of a job (bad_alloc) is thrown again on
// the calling thread once every thread has ended, the first in method order, with *records
// holding the records before it (unless a failed record came first: then that ends them, and
// nothing is thrown). Fewer threads run where the system refuses to start one.
void run_methods(const std::vector<int>& methods, int workers, const MethodJob& job,
                 std::vector<MethodRecord>* records);

}  // namespace icsaddle

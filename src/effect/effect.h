// Effect estimates: per score method, a time ratio theta and its confidence interval by
// inverting the two-sample test.
//
// The first group's interval ends are divided by theta (its times stretched by 1 / theta), the
// pooled NPMLE is refitted, and the method's standardised statistic Z(theta) = (S - E) / sd is
// computed, S the sum of the first group's scores, E its permutation mean, sd its standard
// deviation. The estimate is the theta at which Z changes sign, S passing E as the analysis
// decides it (the record's later_group: S within sum_tolerance of E shows no direction), a
// Hodges-Lehmann-type estimate; the interval at level 1 - alpha is {theta : p(theta) >= alpha},
// p the two-sided p-value the analysis reports for the method (the Skovgaard value, or the mid-p
// value of a statistic on an end of its support). Convention: theta > 1 means the first group's
// event times are longer than the second group's (dividing them by theta makes the groups
// alike); theta < 1 shorter.
//
// Z(theta) is a step function: the fit and every method's scores depend only on the order of
// the endpoints, which changes only where a first-group endpoint a divided by theta meets a
// second-group endpoint b, at the candidate ratios a / b. The steps alternate between single
// ratios and the open ranges between consecutive ratios. Each end is found by bisection over
// the sorted candidates (counted, never listed, so that 10^10 of them cost nothing), every refit
// is shared by all methods, and the refits of one round of bisection run side by side. The
// estimate is the geometric middle of the first step at or above the null mean and the last
// step at or below it; each interval end is the ratio between the last step with p < alpha and
// the first with p >= alpha (outward from the estimate).
//
// Reads the sample on its original scale, the options of the analysis (methods, weights,
// engine, design, threads, control) and the records of its result; writes only each record's
// time_ratio (analysis/analysis.h). Nothing here prints or touches a file.
#pragma once

#include <string>

#include "analysis/analysis.h"

namespace icsaddle {

// The confidence level of the interval unless the caller asks for another.
constexpr double TIME_RATIO_DEFAULT_LEVEL = 0.95;
// AUTO estimates the ratio for samples of at most this many subjects and leaves larger ones
// (where some hundreds of refits take minutes) to an explicit request.
constexpr int TIME_RATIO_AUTO_MAX_SUBJECTS = 10000;

enum class TimeRatioRequest {
    AUTO,    // estimate up to TIME_RATIO_AUTO_MAX_SUBJECTS subjects; above, a note says why not
    ALWAYS,  // estimate whatever n is
    NEVER,   // leave every record's time_ratio as analyse left it
};

struct TimeRatioOptions {
    double level = TIME_RATIO_DEFAULT_LEVEL;  // 0 < level < 1
    TimeRatioRequest request = TimeRatioRequest::AUTO;
};

// The refits of a round run side by side on at most max(1, TIME_RATIO_PARALLEL_SUBJECTS / n)
// threads, so that their storage stays that of about this many subjects' fits.
constexpr int TIME_RATIO_PARALLEL_SUBJECTS = 1000000;
// The notes name a non-monotone statistic only where the evaluated Z values of the wrong sign
// exceed this in absolute value, and a p-value of at least alpha outside the interval only where
// it passes alpha by this fraction: below that the difference is the fit's rounding.
constexpr double TIME_RATIO_MONOTONE_MARGIN = 1e-6;
// The notes list at most this many other places where the statistic changes sign or the
// p-value crosses alpha.
constexpr int TIME_RATIO_NOTE_PLACES = 3;

// estimate_time_ratios: the time ratio of every method record of *result, which must be the OK
// result of analyse(sample, options, result), into each record's time_ratio (estimated true,
// estimate, ci_low, ci_high, level, note). Per refit the first group's finite endpoints are
// divided by theta, open ends stay open, and analyse runs with the same options but no
// permutation p-values; its records give Z and p.
// A value that the data do not determine is NaN with a note: no estimate where Z does not
// change sign between the first group entirely after the second and entirely before it (a
// group without finite endpoints, or a statistic flat in theta); no ci_low (ci_high) where p is
// at least alpha even there, the interval then unbounded below (above); neither end where no
// evaluated ratio has p >= alpha. A note also names other sign changes or crossings of alpha that
// the evaluated ratios show (a statistic that is not monotone in theta), and a failed refit.
// With request AUTO and more than TIME_RATIO_AUTO_MAX_SUBJECTS subjects, or NEVER, or a
// design of k groups (options.design.group), nothing is refitted (AUTO above the limit leaves
// the note saying so; NEVER and k groups leave the records as they are). With strata every
// refit is stratified as the analysis was. The interval inverts the two-sided test whatever
// options.alternative. The values are the same for any number of threads.
// options.control, when set, goes through the stage TIME_RATIO (rounds done out of an
// estimate of their number); its stop request is looked at before every refit and ends the
// estimates with STOPPED (every record then has estimated false and a note).
// Returns OK; INVALID_SAMPLE when level is not strictly between 0 and 1 (*result untouched,
// *message says so); OUT_OF_MEMORY when a refit runs out of memory (every record then has
// estimated false and a note, *message "out of memory"); STOPPED as above (*message
// ANALYSIS_STOPPED_MESSAGE).
AnalysisStatus estimate_time_ratios(const Sample& sample, const AnalysisOptions& options,
                                    const TimeRatioOptions& ratio_options, AnalysisResult* result,
                                    std::string* message);

}  // namespace icsaddle

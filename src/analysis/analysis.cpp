// The analysis of one sample: checks, log transform, pooled NPMLE, the chosen score methods, and
// the one- and two-sided p-values of each.
#include "analysis/analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/designs.h"
#include "analysis/method_runs.h"
#include "analysis/steps.h"
#include "analysis/tails.h"
#include "numeric/numeric.h"
#include "permutation/permutation.h"

namespace icsaddle {

namespace {

constexpr double PLUS_INFINITY = std::numeric_limits<double>::infinity();

// Both spellings of "no lower limit" count: 0 (and -0.0, which compares equal to it) and -inf. The
// checks and the scale map share this test, so both spellings are treated alike.
bool is_open_below(double left) {
    return left == 0.0 || left == -PLUS_INFINITY;
}

// Subjects are numbered from 1 in messages, so index 0 reads "subject 1: ".
std::string subject_text(std::size_t i) {
    return "subject " + std::to_string(i + 1) + ": ";
}

// Seventeen significant digits identify a double exactly, so two ends that differ in their last
// bit still read differently in a message. The longest such text, with sign and three-digit
// exponent, has 24 characters and fits the buffer.
std::string value_text(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The checks of a sample on the original scale, in subject order; the first fault wins. A test
// needs two subjects; a fit alone (one group's curve) needs min_subjects = 1.
AnalysisStatus check_sample(const Sample& sample, const AnalysisOptions& options,
                            std::string* message, int min_subjects = MIN_ANALYSIS_SUBJECTS) {
    const std::size_t n = sample.left.size();
    // A k-group design reads its groups, not the first flags, which may then be left empty.
    const bool flags_needed = options.design.group.empty() || !sample.first.empty();
    if (sample.right.size() != n || (flags_needed && sample.first.size() != n)) {
        *message = "the left ends, right ends and group flags differ in number (" +
                   std::to_string(n) + ", " + std::to_string(sample.right.size()) + ", " +
                   std::to_string(sample.first.size()) + ")";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    if (n < static_cast<std::size_t>(min_subjects)) {
        *message = "n = " + std::to_string(n) + " subjects; at least " +
                   std::to_string(min_subjects) + " are required";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    if (options.classic_limits && n > static_cast<std::size_t>(MAX_SCORES)) {
        *message = "n = " + std::to_string(n) + " subjects; at most " + std::to_string(MAX_SCORES) +
                   " are allowed with the classic limits";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        *message = "n = " + std::to_string(n) + " subjects is more than the library can index";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double left = sample.left[i];
        const double right = sample.right[i];
        if (std::isnan(left) || (left < 0.0 && !is_open_below(left)) || left == PLUS_INFINITY) {
            *message = subject_text(i) + "left end " + value_text(left) +
                       " is not a positive finite time, 0 or -inf (open below)";
            return AnalysisStatus::INVALID_SAMPLE;
        }
        if (std::isnan(right) || right <= 0.0) {
            *message = subject_text(i) + "right end " + value_text(right) +
                       " is not a positive time or +inf (open above)";
            return AnalysisStatus::INVALID_SAMPLE;
        }
        if (!is_open_below(left) && left > right) {
            *message = subject_text(i) + "left end " + value_text(left) + " is above right end " +
                       value_text(right);
            return AnalysisStatus::INVALID_SAMPLE;
        }
        if (flags_needed && sample.first[i] > 1) {
            *message = subject_text(i) + "group flag " + std::to_string(sample.first[i]) +
                       " is neither 0 nor 1";
            return AnalysisStatus::INVALID_SAMPLE;
        }
    }
    if (!options.design.stratum.empty() && options.design.stratum.size() != n) {
        *message = "the strata are given for " + std::to_string(options.design.stratum.size()) +
                   " subjects, the sample has " + std::to_string(n);
        return AnalysisStatus::INVALID_SAMPLE;
    }
    // A stratified test compares two groups; a group design beside it would be dropped.
    if (!options.design.stratum.empty() && !options.design.group.empty()) {
        *message =
            "strata and a test of groups as a whole (three or more groups, or a trend) do not go "
            "together: a stratified test compares two groups";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    std::size_t weighted = 0;
    for (int k : options.methods) {
        if (k < 1 || k > HIGHEST_METHOD) {
            *message = "method number " + std::to_string(k) + " is not one of 1.." +
                       std::to_string(HIGHEST_METHOD);
            return AnalysisStatus::INVALID_SAMPLE;
        }
        if (k == METHOD_FH) ++weighted;
    }
    if (weighted != options.weights.size()) {
        *message = std::to_string(weighted) + " weighted methods (number " +
                   std::to_string(METHOD_FH) + ") are named but " +
                   std::to_string(options.weights.size()) + " weights are given";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    for (const FhWeight& weight : options.weights) {
        for (double parameter : {weight.rho, weight.gamma}) {
            if (!(parameter >= 0.0 && parameter <= FH_MAX_PARAMETER)) {
                *message = "the weight " + fh_method_code(weight.rho, weight.gamma) +
                           " needs rho and gamma from 0 to " + value_text(FH_MAX_PARAMETER);
                return AnalysisStatus::INVALID_SAMPLE;
            }
        }
    }
    return AnalysisStatus::OK;
}

// Which engine runs for n subjects: AUTO takes the classic one up to AUTO_CLASSIC_LIMIT
// subjects (its numbers are then those of result.txt) and the large-sample one above.
Engine engine_for(Engine asked, int n) {
    // An explicit choice stands whatever the sample size. The result is AUTO in no case, so the
    // engine stored in a fit record names the one that ran.
    if (asked != Engine::AUTO) return asked;
    return n <= AUTO_CLASSIC_LIMIT ? Engine::CLASSIC : Engine::FAST;
}

// The estimation by the chosen engine, with the support intervals and final masses. threads:
// the large-sample engine's threads (0: one per processor).
// *log_likelihood: the large-sample engine's log-likelihood at the floored masses, over its
// distinct runs; left alone by the classic engine.
EmicmStatus run_engine(Engine engine, int threads, const IntervalSample& sample, NpmleFit* fit,
                       EmicmReport* report, std::vector<double>* mass,
                       std::vector<double>* support_left, std::vector<double>* support_right,
                       double* log_likelihood, RunControl* control) {
    if (engine == Engine::FAST) {
        FastFitDetail detail;
        const EmicmStatus status = emicm_fast(sample.n, sample.left.data(), sample.right.data(),
                                              threads, fit, report, &detail, control);
        *mass = std::move(detail.mass);
        *support_left = std::move(detail.support_left);
        *support_right = std::move(detail.support_right);
        *log_likelihood = detail.floored_log_likelihood;
        return status;
    }
    return emicm_with_masses(sample.n, sample.left.data(), sample.right.data(), fit, report, mass,
                             support_left, support_right, control);
}

// The original-scale value of each support endpoint: a moved exact time's left end maps to
// the exact time itself, minus infinity to 0, OPEN_RIGHT to +inf. left[j], right[j]: the
// smallest original value of the subjects' endpoints whose transformed value is support_left[j]
// or support_right[j] (+inf when none is).
struct ScaleMap {
    std::vector<double> left;
    std::vector<double> right;
};

// Lowers *slot to `at` when it is smaller; the smallest of the values noted, whatever their
// order among the threads.
void note_smallest(std::atomic<double>* slot, double at) {
    double seen = slot->load(std::memory_order_relaxed);
    while (at < seen && !slot->compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
    }
}

// The methods among `choices` whose scores count by searching the sorted endpoints.
int counting_methods(const std::vector<MethodChoice>& choices) {
    int count = 0;
    for (const MethodChoice& choice : choices) {
        count += choice.k == METHOD_SGE || choice.k == METHOD_SGL || choice.k == METHOD_GM ? 1 : 0;
    }
    return count;
}

// Subjects per thread of the map's pass, at least: fewer are noted on the calling thread.
constexpr std::size_t SCALE_MAP_SUBJECTS_PER_THREAD = 65536;

// The map for the support intervals' endpoints: each subject's transformed endpoints are looked
// up among them by two binary searches (the support intervals are disjoint and ascending, so a
// left end v can equal only q(a), a the first j with q(j) >= v, or p(a - 1); a right end only
// p(b), b the last j with p(j) <= v, or q(b + 1)), the subjects in blocks on up to `threads`
// threads.
ScaleMap scale_map(const Sample& original, const IntervalSample& transformed,
                   const std::vector<double>& support_left,
                   const std::vector<double>& support_right, int threads) {
    const std::size_t m = support_left.size();
    std::vector<std::atomic<double>> best_left(m);
    std::vector<std::atomic<double>> best_right(m);
    for (std::size_t j = 0; j < m; ++j) {
        best_left[j].store(PLUS_INFINITY, std::memory_order_relaxed);
        best_right[j].store(PLUS_INFINITY, std::memory_order_relaxed);
    }
    const double* q = support_left.data();
    const double* p = support_right.data();
    const SortedSearch left_search = sorted_search(q, static_cast<int>(m));
    const SortedSearch right_search = sorted_search(p, static_cast<int>(m));
    // a: the first j with q(j) >= value; end: the number of j with p(j) <= value.
    auto note_left_end = [&](double value, std::size_t a, double at) {
        if (a < m && q[a] == value) note_smallest(&best_left[a], at);
        if (a > 0 && p[a - 1] == value) note_smallest(&best_right[a - 1], at);
    };
    auto note_right_end = [&](double value, std::size_t end, double at) {
        if (end > 0 && p[end - 1] == value) note_smallest(&best_right[end - 1], at);
        if (end < m && q[end] == value) note_smallest(&best_left[end], at);
    };
    const std::size_t n = original.left.size();
    auto note_subjects = [&](std::size_t begin, std::size_t end) {
        int below[SORTED_SEARCH_GROUP];
        int at_most[SORTED_SEARCH_GROUP];
        for (std::size_t i0 = begin; i0 < end; i0 += SORTED_SEARCH_GROUP) {
            const int count =
                static_cast<int>(std::min<std::size_t>(SORTED_SEARCH_GROUP, end - i0));
            count_below_each(left_search, transformed.left.data() + i0, count, below);
            count_at_most_each(right_search, transformed.right.data() + i0, count, at_most);
            for (int k = 0; k < count; ++k) {
                const std::size_t i = i0 + static_cast<std::size_t>(k);
                const double right =
                    std::isinf(original.right[i]) ? PLUS_INFINITY : original.right[i];
                const bool exact = !is_open_below(original.left[i]) && original.left[i] == right;
                const double left = is_open_below(original.left[i]) ? 0.0 : original.left[i];
                note_left_end(transformed.left[i], static_cast<std::size_t>(below[k]),
                              exact ? right : left);
                note_right_end(transformed.right[i], static_cast<std::size_t>(at_most[k]), right);
            }
        }
    };
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(threads_to_use(threads), n / SCALE_MAP_SUBJECTS_PER_THREAD));
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < parts; ++t) {
        try {
            helpers.emplace_back(note_subjects, n * t / parts, n * (t + 1) / parts);
        } catch (const std::system_error&) {
            // Not started: its subjects are noted on this thread.
            note_subjects(n * t / parts, n * (t + 1) / parts);
        }
    }
    note_subjects(0, n / parts);
    for (std::thread& helper : helpers) helper.join();
    ScaleMap map;
    map.left.resize(m);
    map.right.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
        map.left[j] = best_left[j].load(std::memory_order_relaxed);
        map.right[j] = best_right[j].load(std::memory_order_relaxed);
    }
    return map;
}

// The original value of a support endpoint `transformed` whose smallest noted original value is
// `noted`.
double original_value(double noted, double transformed) {
    if (noted != PLUS_INFINITY) return noted;
    return transformed == OPEN_RIGHT ? PLUS_INFINITY : std::exp(transformed);
}

// sum over subjects of log P(L_i < X <= R_i) at the floored masses: each subject's run of
// support intervals from binary searches, its probability a difference of prefix sums.
double log_likelihood_at(const IntervalSample& sample, const std::vector<double>& support_left,
                         const std::vector<double>& support_right,
                         const std::vector<double>& mass) {
    // With masses 0.2, 0.3, 0.5 the prefix sums are 0, 0.2, 0.5, 1, and the mass of intervals
    // first to end - 1 is prefix[end] - prefix[first]. This costs one subtraction per subject
    // however long the run is.
    const std::size_t m = mass.size();
    std::vector<double> prefix(m + 1, 0.0);
    for (std::size_t j = 0; j < m; ++j) prefix[j + 1] = prefix[j] + mass[j];
    double sum = 0.0;
    for (int i = 0; i < sample.n; ++i) {
        // Both searches need the support ends in ascending order and on the transformed scale.
        // Here comes the first interval whose left end is at or above the subject's; end below
        // counts the intervals whose right end is at or below the subject's. For support (1,2),
        // (3,4), (5,6) and a subject with ends 3 and 6, first = 1 and end = 3, so with masses 0.2,
        // 0.3, 0.5 the probability is 0.8.
        const std::size_t first = static_cast<std::size_t>(
            std::lower_bound(support_left.begin(), support_left.end(), sample.left[i]) -
            support_left.begin());
        const std::size_t end = static_cast<std::size_t>(
            std::upper_bound(support_right.begin(), support_right.end(), sample.right[i]) -
            support_right.begin());
        // An empty run is left out of the sum; without this test the unsigned indices could give a
        // negative difference.
        if (end <= first) continue;
        const double den = prefix[end] - prefix[first];
        // Flooring can leave a run with no mass at all. Such a subject adds nothing, since log(0)
        // would turn the whole sum into -inf.
        if (den > 0.0) sum += std::log(den);
    }
    return sum;
}

AnalysisStatus fit_transformed(const Sample& original, const IntervalSample& transformed,
                               Engine asked, int threads, RunControl* control, NpmleFit* fit,
                               FitRecord* record) {
    const std::size_t n = transformed.left.size();
    fit->cdf.assign(2 * n, 0.0);
    fit->survival.assign(2 * n, 0.0);
    fit->logrank_score.assign(n, 0.0);
    EmicmReport report;
    std::vector<double> mass;
    std::vector<double> support_left;
    std::vector<double> support_right;
    record->engine = engine_for(asked, transformed.n);
    double engine_log_likelihood = 0.0;
    const EmicmStatus fitted =
        run_engine(record->engine, threads, transformed, fit, &report, &mass, &support_left,
                   &support_right, &engine_log_likelihood, control);
    if (fitted == EmicmStatus::NO_SUPPORT) return AnalysisStatus::NO_SUPPORT;
    if (fitted == EmicmStatus::STOPPED) return AnalysisStatus::STOPPED;
    record->em_phase_iterations = report.em_phase_iterations;
    record->icm_phase_iterations = report.icm_phase_iterations;
    record->first_phase_converged = report.first_phase_converged;
    record->converged = report.converged;
    record->stopped_at_cap =
        !report.converged && report.icm_phase_iterations >= EMICM_PHASE_ITERATIONS;
    const ScaleMap map = scale_map(original, transformed, support_left, support_right, threads);
    const std::size_t m = mass.size();
    record->support_left.resize(m);
    record->support_right.resize(m);
    record->mass.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
        record->support_left[j] = original_value(map.left[j], support_left[j]);
        record->support_right[j] = original_value(map.right[j], support_right[j]);
        record->mass[j] = mass[j] < MASS_FLOOR ? 0.0 : mass[j];
    }
    // The classic engine's by a sum over the subjects in their order (the table mode's numbers
    // then equal the classic mode's); the large-sample engine's over its runs, on its threads.
    record->log_likelihood =
        record->engine == Engine::FAST
            ? engine_log_likelihood
            : log_likelihood_at(transformed, support_left, support_right, record->mass);
    return AnalysisStatus::OK;
}

}  // namespace

void set_direction(MethodRecord* record) {
    const MethodState& state = record->state;
    record->sum_tolerance =
        SUM_NOISE_FRACTION * std::max(std::fabs(state.lower_bound), std::fabs(state.upper_bound));
    const double from_mean = state.statistic - record->mean;
    record->later_group = LaterGroup::NONE;
    if (from_mean > record->sum_tolerance) {
        record->later_group = LaterGroup::SECOND;
    } else if (from_mean < -record->sum_tolerance) {
        record->later_group = LaterGroup::FIRST;
    }
}

std::vector<MethodChoice> method_choices(const AnalysisOptions& options) {
    std::vector<MethodChoice> choices;
    std::size_t weight = 0;
    for (int k : options.methods) {
        MethodChoice choice;
        choice.k = k;
        if (k == METHOD_FH) choice.weight = options.weights[weight++];
        choices.push_back(choice);
    }
    if (choices.empty()) {
        for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) choices.push_back(MethodChoice{k, {}});
    }
    return choices;
}

MethodRecord method_record(const IntervalSample& sample, const NpmleFit& fit,
                           const RunConstants& constants, const MethodChoice& choice,
                           MethodWorkspace* work, const AnalysisOptions& options) {
    work->state.rho = choice.weight.rho;
    work->state.gamma = choice.weight.gamma;
    MethodResult result = run_method_in(sample, fit, constants, choice.k, work);
    MethodRecord record;
    record.state = std::move(result.state);
    const MethodState& state = record.state;
    double total = 0.0;
    for (double a : state.scores) total += a;
    record.mean = constants.p * total;
    record.ending = result.ending;
    record.upper_tail = state.statistic > 0.0;
    set_direction(&record);
    record.sort_status = result.sort_status;
    record.record_mid_p = result.mid_p;
    if (result.sort_status != NumericStatus::OK) return record;
    record.on_bound =
        result.ending == BlockEnding::LOWER_BOUND || result.ending == BlockEnding::UPPER_BOUND;
    // The scores as the method sorted them (DSVRGP's values, ascending), n of them, for the tie
    // tolerance and the accurate tails, which take the workspace's vector over.
    work->sorted.resize(static_cast<std::size_t>(constants.n));
    set_p_values(constants, options, &work->sorted, &record, work->threads);
    return record;
}

AnalysisStatus fit_transformed_sample(const Sample& sample, const IntervalSample& transformed,
                                      const AnalysisOptions& options, NpmleFit* fit,
                                      FitRecord* record, std::string* message) {
    const AnalysisStatus fitted = fit_transformed(sample, transformed, options.engine,
                                                  options.threads, options.control, fit, record);
    if (fitted == AnalysisStatus::STOPPED) {
        *message = ANALYSIS_STOPPED_MESSAGE;
    } else if (fitted != AnalysisStatus::OK) {
        *message =
            "the sample has no support interval (no left endpoint is followed, among the sorted "
            "endpoints, directly by a right endpoint); the estimate cannot be computed";
    }
    return fitted;
}

namespace {

AnalysisStatus analyse_checked(const Sample& sample, const AnalysisOptions& options,
                               AnalysisResult* result) {
    IntervalSample transformed;
    transform_endpoints(sample, &transformed, options.threads);
    result->n = transformed.n;
    result->n1 = transformed.n1;

    // Moved, not copied: a large sample's endpoints are not held twice.
    const IntervalSample run_sample = std::move(transformed);
    const RunConstants constants = run_constants(run_sample.n, run_sample.n1);
    NpmleFit fit;
    const AnalysisStatus fitted =
        fit_transformed_sample(sample, run_sample, options, &fit, &result->fit, &result->message);
    if (fitted != AnalysisStatus::OK) return fitted;

    // The jobs are numbered by their place in the list of choices.
    const std::vector<MethodChoice> choices = method_choices(options);
    std::vector<int> places(choices.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = static_cast<int>(i);
    enter_stage(options.control, RunStage::METHODS, places.size());
    const int workers = concurrent_methods(options.threads, run_sample.n, places.size());
    const int threads = method_threads(options.threads, run_sample.n, workers);
    // Of a large sample, the methods that count by searching the sorted endpoints share one
    // sorted copy when two or more of them run.
    std::unique_ptr<SortedEndpoints> sorted;
    if (run_sample.n >= MANY_SUBJECTS && counting_methods(choices) >= 2) {
        sorted.reset(new SortedEndpoints);
        sort_endpoints(run_sample, threads_to_use(options.threads), sorted.get());
    }
    const MethodJob job = [&](int place, MethodWorkspace* work) {
        work->threads = threads;
        work->sorted_endpoints = sorted.get();
        MethodRecord record =
            method_record(run_sample, fit, constants, choices[place], work, options);
        if (options.control != nullptr) options.control->done.fetch_add(1);
        return record;
    };
    run_methods(places, workers, job, &result->methods);
    sorted.reset();
    if (!result->methods.empty() && method_failed(result->methods.back())) {
        const MethodRecord& record = result->methods.back();
        result->message =
            record.sort_status != NumericStatus::OK
                ? numeric_message(record.sort_status, run_sample.n)
                : numeric_message(record.record_mid_p.status, record.record_mid_p.failing_argument);
        return AnalysisStatus::NUMERIC_FAULT;
    }
    resolve_exact_laws(options, result);
    if (options.permutation != PermutationMode::NONE) {
        return permutation_values(options, result);
    }
    return AnalysisStatus::OK;
}

}  // namespace

AnalysisStatus analyse(const Sample& sample, const AnalysisOptions& options,
                       AnalysisResult* result) {
    *result = AnalysisResult();
    const AnalysisStatus checked = check_sample(sample, options, &result->message);
    if (checked != AnalysisStatus::OK) return checked;
    try {
        if (!options.design.stratum.empty()) return analyse_stratified(sample, options, result);
        if (!options.design.group.empty()) return analyse_groups(sample, options, result);
        return analyse_checked(sample, options, result);
    } catch (const std::bad_alloc&) {
        result->message = "out of memory";
        return AnalysisStatus::OUT_OF_MEMORY;
    }
}

AnalysisStatus fit_npmle(const Sample& sample, int which, Engine engine, FitRecord* fit,
                         std::string* message, int threads, RunControl* control) {
    *fit = FitRecord();
    AnalysisOptions options;
    // One subject has an NPMLE (its own interval): a group of one is a group like any other.
    const AnalysisStatus checked = check_sample(sample, options, message, 1);
    if (checked != AnalysisStatus::OK) return checked;
    try {
        Sample part;
        for (std::size_t i = 0; i < sample.left.size(); ++i) {
            if (which >= 0 && sample.first[i] != which) continue;
            part.left.push_back(sample.left[i]);
            part.right.push_back(sample.right[i]);
            part.first.push_back(sample.first[i]);
        }
        if (part.left.empty()) {
            *message = "the group has no subjects";
            return AnalysisStatus::INVALID_SAMPLE;
        }
        IntervalSample transformed;
        transform_endpoints(part, &transformed, threads);
        NpmleFit values;
        const AnalysisStatus status =
            fit_transformed(part, transformed, engine, threads, control, &values, fit);
        if (status == AnalysisStatus::NO_SUPPORT) {
            *message = "the subjects give the estimation no support interval";
        }
        if (status == AnalysisStatus::STOPPED) *message = ANALYSIS_STOPPED_MESSAGE;
        return status;
    } catch (const std::bad_alloc&) {
        *message = "out of memory";
        return AnalysisStatus::OUT_OF_MEMORY;
    }
}

CensoringCounts censoring_counts(const Sample& sample, int which) {
    CensoringCounts counts;
    for (std::size_t i = 0; i < sample.left.size(); ++i) {
        if (which >= 0 && sample.first[i] != which) continue;
        const double left = sample.left[i];
        const double right = sample.right[i];
        ++counts.n;
        if (right == PLUS_INFINITY) {
            ++counts.right_censored;
        } else if (is_open_below(left)) {
            ++counts.left_censored;
        } else if (left == right) {
            ++counts.exact;
        } else {
            ++counts.interval_censored;
        }
    }
    return counts;
}

SurvivalMedian survival_median(const FitRecord& fit) {
    const std::size_t m = fit.mass.size();
    std::vector<double> after(m, 0.0);
    double beyond = 0.0;
    for (std::size_t j = m; j-- > 0;) {
        after[j] = beyond;
        beyond += fit.mass[j];
    }
    SurvivalMedian median;
    double before = 1.0;
    for (std::size_t j = 0; j < m; ++j) {
        if (std::fabs(after[j] - 0.5) <= MEDIAN_SURVIVAL_TOLERANCE) {
            // One half from the end of j to the start of the next interval that holds mass.
            std::size_t k = j + 1;
            while (k < m && fit.mass[k] == 0.0) ++k;
            median.low = fit.support_right[j];
            median.high = k < m ? fit.support_left[k] : PLUS_INFINITY;
            median.reached = median.low != PLUS_INFINITY;
            return median;
        }
        if (before > 0.5 + MEDIAN_SURVIVAL_TOLERANCE && after[j] < 0.5) {
            median.low = std::max(0.0, fit.support_left[j]);  // open below: from time 0
            median.high = fit.support_right[j];
            median.reached = median.high != PLUS_INFINITY;
            return median;
        }
        before = after[j];
    }
    return median;
}

// The names are string literals, so the pointer stays valid and must not be freed.
const char* engine_name(Engine engine) {
    switch (engine) {
        case Engine::AUTO:
            return "auto";
        case Engine::CLASSIC:
            return "classic";
        case Engine::FAST:
            return "fast";
    }
    // Reached just for a value outside the three enumerators; the empty text keeps the result a
    // valid string.
    return "";
}

}  // namespace icsaddle

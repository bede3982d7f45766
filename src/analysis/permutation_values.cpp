// Permutation p-values of every method of a result, exact or by Monte Carlo, one- and two-sided.
#include <cmath>
#include <string>

#include "analysis/tails.h"
#include "permutation/permutation.h"

namespace icsaddle {

namespace {

// The problem of M columns and 2M statistics: statistic m counts the sums of column m against
// method m's statistic S, statistic M + m the same sums against its mirror image 2E - S (one
// column of draws per method, with one tolerance).
PermutationProblem mirrored_problem(const AnalysisResult& result) {
    const int methods = static_cast<int>(result.methods.size());
    PermutationProblem problem;
    problem.n = result.n;
    problem.n1 = result.n1;
    problem.methods = methods;
    const std::size_t n = static_cast<std::size_t>(result.n);
    problem.scores.assign(n * methods, 0.0);
    problem.statistic.assign(2 * methods, 0.0);
    problem.column.assign(2 * methods, 0);
    for (int m = 0; m < methods; ++m) {
        const MethodRecord& record = result.methods[m];
        for (std::size_t j = 0; j < n; ++j)
            problem.scores[j * methods + m] = record.state.scores[j];
        problem.statistic[m] = record.state.statistic;
        problem.statistic[methods + m] = 2.0 * record.mean - record.state.statistic;
        problem.column[m] = m;
        problem.column[methods + m] = m;
    }
    set_tolerances(&problem);
    return problem;
}

}  // namespace

// One- and two-sided p and mid-p of method m from the counts of its two columns.
void set_from_counts(const TailCounts& at_s, const TailCounts& at_mirror, std::uint64_t total,
                     double tolerance, MethodRecord* record) {
    const double b = static_cast<double>(total);
    const bool upper = record->state.statistic > 0.0;
    const std::uint64_t beyond = upper ? at_s.greater : at_s.less;
    record->permutation_p_one_sided = static_cast<double>(beyond + at_s.tied) / b;
    record->permutation_mid_p_one_sided =
        (static_cast<double>(beyond) + 0.5 * static_cast<double>(at_s.tied)) / b;
    if (std::fabs(record->state.statistic - record->mean) <= tolerance) {
        // At the mean every assignment is at least as far from it; the mirror's ties are S's.
        record->permutation_p_two_sided = 1.0;
        record->permutation_mid_p_two_sided = 1.0 - 0.5 * static_cast<double>(at_s.tied) / b;
        return;
    }
    // Away from the mean on S's side, and beyond the mirror image on the other side.
    const bool away_upper = record->state.statistic > record->mean;
    const std::uint64_t near = away_upper ? at_s.greater : at_s.less;
    const std::uint64_t far = away_upper ? at_mirror.less : at_mirror.greater;
    const double tied = static_cast<double>(at_s.tied) + static_cast<double>(at_mirror.tied);
    record->permutation_p_two_sided = std::min(1.0, (static_cast<double>(near + far) + tied) / b);
    record->permutation_mid_p_two_sided =
        std::min(1.0, (static_cast<double>(near + far) + 0.5 * tied) / b);
}

// A statistic on an end of its support: exact from the multiplicity of that end.
void set_from_end(MethodRecord* record) {
    const double fraction = 2.0 * record->mid_p_one_sided;
    const bool toward = (record->ending == BlockEnding::LOWER_BOUND) != record->upper_tail;
    record->permutation_exact = true;
    record->permutation_draws = 0;
    record->permutation_p_one_sided = toward ? fraction : 1.0;
    record->permutation_mid_p_one_sided = toward ? 0.5 * fraction : 1.0 - 0.5 * fraction;
    record->permutation_p_two_sided = std::min(1.0, 2.0 * fraction);
    record->permutation_mid_p_two_sided = record->mid_p_two_sided;
    record->permutation_ci_low = record->permutation_p_one_sided;
    record->permutation_ci_high = record->permutation_p_one_sided;
}

namespace {

bool finite_scores(const MethodRecord& record) {
    if (!std::isfinite(record.state.statistic)) return false;
    for (double a : record.state.scores) {
        if (!std::isfinite(a)) return false;
    }
    return true;
}

}  // namespace

AnalysisStatus permutation_values(const AnalysisOptions& options, AnalysisResult* result) {
    const int methods = static_cast<int>(result->methods.size());
    std::uint64_t total = 0;
    const bool fits = choose_exact(result->n, result->n1, &total);
    const bool exact = options.permutation == PermutationMode::EXACT;
    if (exact && (!fits || total > options.exact_limit)) {
        result->message = "exact enumeration of C(" + std::to_string(result->n) + ", " +
                          std::to_string(result->n1) + ") assignments exceeds the exact limit of " +
                          std::to_string(options.exact_limit) +
                          "; raise the limit or use Monte Carlo";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    const PermutationProblem problem = mirrored_problem(*result);
    const int threads = threads_to_use(options.threads);
    const std::uint64_t trials = exact ? total : options.samples;
    enter_stage(options.control, exact ? RunStage::EXACT_COUNTS : RunStage::MONTE_CARLO, trials);
    bool stopped = false;
    CountControl control;
    if (options.control != nullptr) {
        control.done = &options.control->done;
        control.stop = &options.control->stop;
    }
    control.stopped = &stopped;
    const std::vector<TailCounts> counts =
        exact ? exact_counts(problem, threads, control)
              : monte_carlo_counts(problem, options.seed, options.samples, threads, control);
    if (stopped) {
        result->message = ANALYSIS_STOPPED_MESSAGE;
        return AnalysisStatus::STOPPED;
    }
    for (int m = 0; m < methods; ++m) {
        MethodRecord& record = result->methods[m];
        record.has_permutation = true;
        if (!finite_scores(record)) {
            const double nan = std::nan("");
            record.permutation_p_one_sided = record.permutation_p_two_sided = nan;
            record.permutation_mid_p_one_sided = record.permutation_mid_p_two_sided = nan;
            record.permutation_ci_low = record.permutation_ci_high = nan;
            continue;
        }
        if (!exact && record.on_bound) {
            set_from_end(&record);
            continue;
        }
        set_from_counts(counts[m], counts[methods + m], trials, problem.tolerance[m], &record);
        record.permutation_exact = exact;
        record.permutation_draws = exact ? 0 : trials;
        if (exact) {
            record.permutation_ci_low = record.permutation_p_one_sided;
            record.permutation_ci_high = record.permutation_p_one_sided;
        } else {
            const bool upper = record.state.statistic > 0.0;
            const TailCounts& c = counts[m];
            wilson_interval((upper ? c.greater : c.less) + c.tied, trials,
                            &record.permutation_ci_low, &record.permutation_ci_high);
        }
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle

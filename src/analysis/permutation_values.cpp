// Permutation p-values of every method of a result, exact or by Monte Carlo, one- and two-sided.
#include <algorithm>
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

// One- and two-sided p and mid-p of method m from the counts of its two columns out of `total`
// assignments (exact) or draws (Monte Carlo). A Monte Carlo value counts the observed assignment
// as one more draw, as extreme as itself (and tied with itself): (b + 1) / (B + 1), never 0.
void set_from_counts(const TailCounts& at_s, const TailCounts& at_mirror, std::uint64_t total,
                     bool drawn, double tolerance, MethodRecord* record) {
    const double observed = drawn ? 1.0 : 0.0;
    const double b = static_cast<double>(total) + observed;
    const bool upper = record->state.statistic > 0.0;
    const double beyond = static_cast<double>(upper ? at_s.greater : at_s.less);
    const double tied_s = static_cast<double>(at_s.tied) + observed;
    record->permutation_p_one_sided = (beyond + tied_s) / b;
    record->permutation_mid_p_one_sided = (beyond + 0.5 * tied_s) / b;
    if (std::fabs(record->state.statistic - record->mean) <= tolerance) {
        // At the mean every assignment is at least as far from it; the mirror's ties are S's.
        record->permutation_p_two_sided = 1.0;
        record->permutation_mid_p_two_sided = 1.0 - 0.5 * tied_s / b;
        return;
    }
    // Away from the mean on S's side, and beyond the mirror image on the other side.
    const bool away_upper = record->state.statistic > record->mean;
    const double near = static_cast<double>(away_upper ? at_s.greater : at_s.less);
    const double far = static_cast<double>(away_upper ? at_mirror.less : at_mirror.greater);
    const double tied = tied_s + static_cast<double>(at_mirror.tied);
    record->permutation_p_two_sided = std::min(1.0, (near + far + tied) / b);
    record->permutation_mid_p_two_sided = std::min(1.0, (near + far + 0.5 * tied) / b);
}

// A statistic on an end of its support, by Monte Carlo: the end's probability exactly from the
// multiplicity of that end; the two-sided values add the tail beyond the mirror image 2E - S,
// exactly 0 beyond the other end and that end's exact probability at it, else the share of the
// draws beyond it (exact plus drawn: never 0, and flagged as drawn).
void set_from_end(const TailCounts& at_mirror, std::uint64_t draws, double tolerance,
                  double other_end_fraction, MethodRecord* record) {
    const double fraction = 2.0 * record->mid_p_one_sided;
    const bool toward = record->at_lower_bound != record->upper_tail;
    record->permutation_exact = true;
    record->permutation_draws = 0;
    record->permutation_p_one_sided = toward ? fraction : 1.0;
    record->permutation_mid_p_one_sided = toward ? 0.5 * fraction : 1.0 - 0.5 * fraction;
    record->permutation_ci_low = record->permutation_p_one_sided;
    record->permutation_ci_high = record->permutation_p_one_sided;
    if (record->bound_assignments >= record->total_assignments) {
        // Every assignment gives S: all are as far from the mean.
        record->permutation_p_two_sided = 1.0;
        record->permutation_mid_p_two_sided = 0.5;
        return;
    }
    const MethodState& state = record->state;
    const double mirror = 2.0 * record->mean - state.statistic;
    const double other_end = record->at_lower_bound ? state.upper_bound : state.lower_bound;
    double far_p = 0.0;
    double far_mid = 0.0;
    const bool at_other_end = std::fabs(mirror - other_end) <= tolerance;
    if (at_other_end && other_end_fraction >= 0.0) {
        far_p = other_end_fraction;
        far_mid = 0.5 * other_end_fraction;
    } else if (at_other_end || (record->at_lower_bound ? mirror < other_end : mirror > other_end)) {
        const double b = static_cast<double>(draws);
        const double beyond =
            static_cast<double>(record->at_lower_bound ? at_mirror.greater : at_mirror.less);
        const double tied = static_cast<double>(at_mirror.tied);
        far_p = (beyond + tied) / b;
        far_mid = (beyond + 0.5 * tied) / b;
        record->permutation_exact = false;
        record->permutation_draws = draws;
    }
    record->permutation_p_two_sided = std::min(1.0, fraction + far_p);
    record->permutation_mid_p_two_sided = std::min(1.0, 0.5 * fraction + far_mid);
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
        if (!exact && record.at_bound) {
            // The other end's probability, for a mirror image that lies on it.
            const MethodState& state = record.state;
            const double other_end = record.at_lower_bound ? state.upper_bound : state.lower_bound;
            const BoundaryCount other = boundary_count(state.scores.data(), 1, result->n,
                                                       result->n1, other_end, problem.tolerance[m]);
            const double other_fraction = other.end == SupportEnd::NONE ? -1.0 : other.fraction;
            set_from_end(counts[methods + m], trials, problem.tolerance[m], other_fraction,
                         &record);
            continue;
        }
        set_from_counts(counts[m], counts[methods + m], trials, !exact, problem.tolerance[m],
                        &record);
        record.permutation_exact = exact;
        record.permutation_draws = exact ? 0 : trials;
        if (exact) {
            record.permutation_ci_low = record.permutation_p_one_sided;
            record.permutation_ci_high = record.permutation_p_one_sided;
        } else {
            const bool upper = record.state.statistic > 0.0;
            const TailCounts& c = counts[m];
            // The interval of (b + 1) / (B + 1): the observed assignment counted as a draw.
            wilson_interval((upper ? c.greater : c.less) + c.tied + 1, trials + 1,
                            &record.permutation_ci_low, &record.permutation_ci_high);
        }
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle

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

// A probability with its bracket, and sums of them.
struct Bracket {
    double low = 0.0;
    double high = 0.0;
    bool exact = true;
};

Bracket bracket_of(const LawProbability& p) {
    return Bracket{p.low, p.high, p.exact};
}

Bracket operator+(const Bracket& x, const Bracket& y) {
    return Bracket{x.low + y.low, x.high + y.high, x.exact && y.exact};
}

Bracket half(const Bracket& x) {
    return Bracket{0.5 * x.low, 0.5 * x.high, x.exact};
}

Bracket capped(const Bracket& x) {
    return Bracket{std::min(1.0, x.low), std::min(1.0, x.high), x.exact};
}

// The value shown for a bracket: the probability when exact, else the middle of the bracket.
double value_of(const Bracket& x) {
    return x.exact ? x.low : 0.5 * (x.low + x.high);
}

}  // namespace

// One- and two-sided p and mid-p of a method from the probabilities of its two columns (S and
// 2E - S), with the same rules as set_from_counts: upper one-sided p = P(S' >= S - tol), its
// mid-p the mean of P(S' > S + tol) and that; two-sided, away from the mean on the upper side,
// P(S' >= S - tol) + P(S' <= M + tol) (M = 2E - S), the mid-p with the ties halved.
void set_from_probabilities(const ColumnOutcome& at_s, const ColumnOutcome& at_mirror,
                            double tolerance, MethodRecord* record) {
    const bool upper = record->state.statistic > 0.0;
    const Bracket p1 = bracket_of(upper ? at_s.at_least : at_s.at_most);
    const Bracket strict = bracket_of(upper ? at_s.above : at_s.below);
    const Bracket mid1 = half(p1 + strict);
    Bracket p2{1.0, 1.0, true};
    Bracket mid2;
    if (std::fabs(record->state.statistic - record->mean) <= tolerance) {
        // At the mean: 1 - P(tied) / 2, the ties P(S' <= S + tol) - P(S' < S - tol).
        const Bracket at_most = bracket_of(at_s.at_most);
        const Bracket below = bracket_of(at_s.below);
        const double tied_low = std::max(0.0, at_most.low - below.high);
        const double tied_high = std::max(0.0, at_most.high - below.low);
        mid2 = Bracket{1.0 - 0.5 * tied_high, 1.0 - 0.5 * tied_low, at_most.exact && below.exact};
    } else {
        const bool away_upper = record->state.statistic > record->mean;
        const Bracket near = bracket_of(away_upper ? at_s.at_least : at_s.at_most);
        const Bracket near_strict = bracket_of(away_upper ? at_s.above : at_s.below);
        const Bracket far = bracket_of(away_upper ? at_mirror.at_most : at_mirror.at_least);
        const Bracket far_strict = bracket_of(away_upper ? at_mirror.below : at_mirror.above);
        p2 = capped(near + far);
        mid2 = capped(half(near + near_strict) + half(far + far_strict));
    }
    record->permutation_exact = p1.exact && mid1.exact && p2.exact && mid2.exact;
    record->permutation_p_one_sided = value_of(p1);
    record->permutation_mid_p_one_sided = value_of(mid1);
    record->permutation_p_two_sided = value_of(p2);
    record->permutation_mid_p_two_sided = value_of(mid2);
    record->permutation_ci_low = p1.low;
    record->permutation_ci_high = p1.high;
    record->permutation_two_sided_low = p2.low;
    record->permutation_two_sided_high = p2.high;
}

void set_from_exact_outcomes(const ColumnOutcome& at_s, const ColumnOutcome& at_mirror,
                             double tolerance, MethodRecord* record) {
    record->permutation_engine = at_s.engine;
    record->permutation_draws = 0;
    if (at_s.counted && at_mirror.counted && at_s.trials == at_mirror.trials) {
        set_from_counts(at_s.counts, at_mirror.counts, at_s.trials, false, tolerance, record);
        record->permutation_exact = true;
        record->permutation_ci_low = record->permutation_ci_high = record->permutation_p_one_sided;
        record->permutation_two_sided_low = record->permutation_two_sided_high =
            record->permutation_p_two_sided;
        return;
    }
    set_from_probabilities(at_s, at_mirror, tolerance, record);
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
    const PermutationProblem problem = mirrored_problem(*result);
    PermutationRequest request;
    request.choice = options.permutation == PermutationMode::EXACT ? PermutationChoice::EXACT
                     : options.permutation == PermutationMode::AUTO
                         ? PermutationChoice::AUTO
                         : PermutationChoice::MONTE_CARLO;
    request.samples = options.samples;
    request.seed = options.seed;
    request.exact_limit = options.exact_limit;
    request.threads = threads_to_use(options.threads);
    request.long_run = options.long_run;
    PermutationPlan plan;
    const PlanStatus planned = plan_permutation(problem, request, &plan, &result->message);
    if (planned != PlanStatus::OK) {
        result->long_run_lifts = planned == PlanStatus::TOO_LONG;
        return AnalysisStatus::PERMUTATION_REFUSED;
    }
    // The stage of the counts: the enumeration's assignments or the draws when one of them
    // counts every method, else the law's estimated units of all the engines.
    const RunStage stage = plan.progress == PermutationEngine::MONTE_CARLO ? RunStage::MONTE_CARLO
                           : plan.progress == PermutationEngine::ENUMERATION
                               ? RunStage::EXACT_COUNTS
                               : RunStage::EXACT_LAW;
    enter_stage(options.control, stage, plan.work);
    CountControl control;
    if (options.control != nullptr) {
        control.done = &options.control->done;
        control.stop = &options.control->stop;
    }
    std::vector<ColumnOutcome> outcomes;
    if (!run_permutation(problem, request, &plan, control, &outcomes)) {
        result->message = ANALYSIS_STOPPED_MESSAGE;
        return AnalysisStatus::STOPPED;
    }
    // The law's units are estimates: a whole run ends at its total.
    if (options.control != nullptr) options.control->done.store(plan.work);
    for (int m = 0; m < methods; ++m) {
        MethodRecord& record = result->methods[m];
        record.has_permutation = true;
        if (!finite_scores(record)) {
            const double nan = std::nan("");
            record.permutation_p_one_sided = record.permutation_p_two_sided = nan;
            record.permutation_mid_p_one_sided = record.permutation_mid_p_two_sided = nan;
            record.permutation_ci_low = record.permutation_ci_high = nan;
            record.permutation_two_sided_low = record.permutation_two_sided_high = nan;
            continue;
        }
        const ColumnOutcome& at_s = outcomes[m];
        const ColumnOutcome& at_mirror = outcomes[methods + m];
        const bool drawn = at_s.engine == PermutationEngine::MONTE_CARLO;
        if (record.at_bound && at_s.engine != PermutationEngine::LAW &&
            at_mirror.engine != PermutationEngine::LAW &&
            (drawn || at_mirror.engine == PermutationEngine::MONTE_CARLO ||
             options.permutation == PermutationMode::MONTE_CARLO)) {
            // The other end's probability, for a mirror image that lies on it.
            const MethodState& state = record.state;
            const double other_end = record.at_lower_bound ? state.upper_bound : state.lower_bound;
            const BoundaryCount other = boundary_count(state.scores.data(), 1, result->n,
                                                       result->n1, other_end, problem.tolerance[m]);
            const double other_fraction = other.end == SupportEnd::NONE ? -1.0 : other.fraction;
            set_from_end(at_mirror.counts, options.samples, problem.tolerance[m], other_fraction,
                         &record);
            record.permutation_engine = PermutationEngine::END_COUNT;
            record.permutation_two_sided_low = record.permutation_two_sided_high =
                record.permutation_p_two_sided;
            continue;
        }
        if (!drawn) {
            set_from_exact_outcomes(at_s, at_mirror, problem.tolerance[m], &record);
            continue;
        }
        record.permutation_engine = at_s.engine;
        set_from_counts(at_s.counts, at_mirror.counts, at_s.trials, true, problem.tolerance[m],
                        &record);
        record.permutation_exact = false;
        record.permutation_draws = at_s.trials;
        const bool upper = record.state.statistic > 0.0;
        const TailCounts& c = at_s.counts;
        // The interval of (b + 1) / (B + 1): the observed assignment counted as a draw.
        wilson_interval((upper ? c.greater : c.less) + c.tied + 1, at_s.trials + 1,
                        &record.permutation_ci_low, &record.permutation_ci_high);
        const double b = static_cast<double>(at_s.trials + 1);
        const std::uint64_t two_sided = static_cast<std::uint64_t>(
            std::llround(std::min(1.0, record.permutation_p_two_sided) * b));
        wilson_interval(two_sided, at_s.trials + 1, &record.permutation_two_sided_low,
                        &record.permutation_two_sided_high);
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle

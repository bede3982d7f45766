// One score method on a prepared estimation: scores, sort, support bounds, and the mid-p value or
// the saddlepoint tail.
#include "analysis/steps.h"

#include <cmath>
#include <utility>

namespace icsaddle {

namespace {

// True when every first-group score is at most every second-group score; false when a score
// is NaN. `sign` -1 turns the test into "at least".
bool first_group_at_most(int n, const double* scores, const double* group, double sign) {
    bool seen_first = false;
    bool seen_second = false;
    double first_max = 0.0;
    double second_min = 0.0;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(scores[i])) return false;
        const double a = sign * scores[i];
        if (group[i] == FIRST_GROUP) {
            if (!seen_first || a > first_max) first_max = a;
            seen_first = true;
        } else {
            if (!seen_second || a < second_min) second_min = a;
            seen_second = true;
        }
    }
    return !seen_first || !seen_second || first_max <= second_min;
}

}  // namespace

void support_bounds(int n, int n1, const double* sorted, double* lower, double* upper) {
    double lower_sum = 0.0;
    double upper_sum = 0.0;
    for (int i = 0; i < n1; ++i) {
        lower_sum += sorted[i];
        upper_sum += sorted[n - 1 - i];
    }
    *lower = lower_sum;
    *upper = upper_sum;
}

SupportPosition support_position(int n, int n1, const double* scores, const double* group,
                                 double statistic, double lower, double upper) {
    // With n1 == n the statistic and both bounds add the same n scores in three orders.
    if (n1 == 0 || n1 == n) return SupportPosition::LOWER_BOUND;
    if (statistic == lower) return SupportPosition::LOWER_BOUND;
    if (statistic == upper) return SupportPosition::UPPER_BOUND;
    if (first_group_at_most(n, scores, group, 1.0)) return SupportPosition::LOWER_BOUND;
    if (first_group_at_most(n, scores, group, -1.0)) return SupportPosition::UPPER_BOUND;
    return SupportPosition::INSIDE;
}

EmicmStatus prepare_analysis(const IntervalSample& transformed, AnalysisRun* run) {
    const int n = transformed.n;
    const std::size_t size = static_cast<std::size_t>(n);
    run->sample = transformed;
    run->constants = run_constants(n, transformed.n1);
    run->state = MethodState{};
    run->fit.cdf.assign(2 * size, 0.0);
    run->fit.survival.assign(2 * size, 0.0);
    run->fit.logrank_score.assign(size, 0.0);
    run->rank_range.assign(2 * size, 0);
    run->sort_in.assign(size, 0.0);
    run->sorted.assign(size, 0.0);
    run->perm.assign(size, 0);
    run->emicm = EmicmReport{};
    const IntervalSample& sample = run->sample;
    return EMICM(n, sample.n1, sample.left.data(), sample.right.data(), sample.group.data(),
                 &run->fit, &run->emicm);
}

namespace {

// The steps after the scores on *state (its method, scores and statistic set): the fields after
// the scores cleared, the sort of the n scores into sorted (DSVRGP of sort_in with perm, or
// sort_values of the scores when perm is null), the support bounds, then the mid-p value of a
// bound or the tail procedure. The result's state is left to the caller.
MethodResult finish_state(const IntervalSample& sample, const RunConstants& constants,
                          const double* sort_in, double* sorted, int* perm, MethodState* state,
                          int threads = 1) {
    const int n = constants.n;
    const int n1 = constants.n1;
    state->s_null = 0.0;
    state->lower_bound = 0.0;
    state->upper_bound = 0.0;
    state->s_hat = 0.0;
    state->t_hat = 0.0;
    state->skovgaard_p = 0.0;
    state->normal_p = 0.0;

    MethodResult result;
    if (perm != nullptr) {
        for (int i = 0; i < n; ++i) perm[i] = i + 1;
        result.sort_status = DSVRGP(n, sort_in, sorted, perm);
    } else {
        result.sort_status = sort_values(n, state->scores.data(), sorted, threads);
    }
    if (result.sort_status != NumericStatus::OK) return result;

    support_bounds(n, n1, sorted, &state->lower_bound, &state->upper_bound);
    const SupportPosition position =
        support_position(n, n1, state->scores.data(), sample.group.data(), state->statistic,
                         state->lower_bound, state->upper_bound);
    if (position != SupportPosition::INSIDE) {
        result.ending = position == SupportPosition::LOWER_BOUND ? BlockEnding::LOWER_BOUND
                                                                 : BlockEnding::UPPER_BOUND;
        result.mid_p = mid_p_value(n, n1);
    } else {
        const TailOutcome outcome = TAIL_PROCEDURE(constants, state, threads);
        result.ending =
            outcome == TailOutcome::T_HAT_ZERO ? BlockEnding::T_HAT_ZERO : BlockEnding::SADDLEPOINT;
    }
    return result;
}

}  // namespace

MethodResult run_method(AnalysisRun* run, int k) {
    run->state.k = k;
    run_score_method(k, run->sample, run->fit, run->constants, &run->rank_range, &run->state);
    return finish_method(run);
}

MethodResult finish_method(AnalysisRun* run) {
    const int n = run->constants.n;
    for (int i = 0; i < n; ++i) run->sort_in[i] = run->state.scores[i];
    MethodResult result = finish_state(run->sample, run->constants, run->sort_in.data(),
                                       run->sorted.data(), run->perm.data(), &run->state);
    result.state = run->state;
    return result;
}

MethodResult run_method_in(const IntervalSample& sample, const NpmleFit& fit,
                           const RunConstants& constants, int k, MethodWorkspace* work) {
    const std::size_t size = static_cast<std::size_t>(constants.n);
    if (work->sorted.size() < size) work->sorted.resize(size);
    work->state.k = k;
    {
        std::vector<int> rank_range;
        run_score_method(k, sample, fit, constants, &rank_range, &work->state, work->threads,
                         work->sorted_endpoints);
    }
    MethodResult result = finish_state(sample, constants, nullptr, work->sorted.data(), nullptr,
                                       &work->state, work->threads);
    result.state = std::move(work->state);
    work->state = MethodState{};
    return result;
}

}  // namespace icsaddle

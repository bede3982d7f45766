// icperm's p-values of one method from its counts or from the multiplicity of an end of its
// support.
#include "icperm/icperm.h"

namespace icsaddle {

void set_p_values(const TailCounts& counts, std::uint64_t total, MethodPermutation* method) {
    const std::uint64_t beyond = method->tail == Tail::LOWER ? counts.less : counts.greater;
    // Monte Carlo counts the observed assignment as one more draw, as extreme as itself and
    // tied with itself, so that no p-value is 0: (b + 1) / (B + 1).
    const bool drawn = method->kind == PValueKind::MONTE_CARLO;
    const std::uint64_t observed = drawn ? 1 : 0;
    const double b = static_cast<double>(total + observed);
    const double tied = static_cast<double>(counts.tied + observed);
    method->counts = counts;
    method->p_value = (static_cast<double>(beyond) + tied) / b;
    method->mid_p = (static_cast<double>(beyond) + 0.5 * tied) / b;
    if (drawn) {
        method->draws = total;
        wilson_interval(beyond + counts.tied + 1, total + 1, &method->ci_low, &method->ci_high);
    }
}

void set_outcome_p_values(const ColumnOutcome& outcome, MethodPermutation* method) {
    method->engine = outcome.engine;
    method->counted = outcome.counted;
    switch (outcome.engine) {
        case PermutationEngine::NONE:
            method->kind = PValueKind::UNDEFINED;
            return;
        case PermutationEngine::END_COUNT:
            set_end_p_values(method);
            return;
        case PermutationEngine::MONTE_CARLO:
            method->kind = PValueKind::MONTE_CARLO;
            set_p_values(outcome.counts, outcome.trials, method);
            return;
        case PermutationEngine::LAW:
        case PermutationEngine::ENUMERATION:
            method->kind = PValueKind::EXACT;
            if (outcome.counted) {
                set_p_values(outcome.counts, outcome.trials, method);
                return;
            }
            break;
        case PermutationEngine::BRACKET:
            method->kind = PValueKind::BRACKET;
            break;
    }
    // From the law's probabilities: P(S' >= S - tol) or P(S' <= S + tol), the mid-p the mean of
    // that and the strict tail; a bracket shows its middle, its bounds as the interval.
    const bool lower = method->tail == Tail::LOWER;
    const LawProbability& p = lower ? outcome.at_most : outcome.at_least;
    const LawProbability& strict = lower ? outcome.below : outcome.above;
    // A law whose grid left a subset undecided gives bounds, not a value.
    if (!p.exact || !strict.exact) method->kind = PValueKind::BRACKET;
    const bool exact = method->kind == PValueKind::EXACT;
    method->p_value = exact ? p.low : 0.5 * (p.low + p.high);
    method->mid_p =
        exact ? 0.5 * (p.low + strict.low) : 0.25 * (p.low + p.high + strict.low + strict.high);
    method->ci_low = p.low;
    method->ci_high = p.high;
}

void set_end_p_values(MethodPermutation* method) {
    const BoundaryCount& end = method->boundary;
    method->kind = PValueKind::END_COUNT;
    method->counts = TailCounts();
    method->draws = 0;
    const bool toward = (end.end == SupportEnd::LOWER && method->tail == Tail::LOWER) ||
                        (end.end == SupportEnd::UPPER && method->tail == Tail::UPPER);
    if (end.end == SupportEnd::BOTH) {
        method->p_value = 1.0;
        method->mid_p = 0.5;
    } else if (toward) {
        method->p_value = end.fraction;
        method->mid_p = 0.5 * end.fraction;
    } else {
        // The tail spans the whole support, so only the tied end is halved: fraction 0.1 gives
        // mid-p 0.95.
        method->p_value = 1.0;
        method->mid_p = 1.0 - 0.5 * end.fraction;
    }
}

}  // namespace icsaddle

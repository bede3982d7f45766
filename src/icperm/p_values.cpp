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
        method->p_value = 1.0;
        method->mid_p = 1.0 - 0.5 * end.fraction;
    }
}

}  // namespace icsaddle

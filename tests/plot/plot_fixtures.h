// Small samples whose NPMLE is worked out by hand, with the curve each one gives: the plot
// tests draw these curves and check them in the rendered picture, and the fit test holds the
// program's own fit of the same subjects to them.
//
// In each sample every subject's interval contains exactly one support interval (the support
// intervals are the pairs of a left end followed directly by a right end in the sorted
// endpoints; an exact time t is the interval [t, t]). The likelihood is then prod_j p_j^c_j,
// c_j the number of subjects whose interval contains support interval j, and its maximum under
// sum_j p_j = 1 is p_j = c_j / n (Lagrange: c_j / p_j is the same for every j).
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace icsaddle {

namespace plot_test {

// One group's subjects (intervals (left, right] on the original scale; 0 open below, +inf
// open above) and the NPMLE curve worked out from them.
struct FixtureGroup {
    std::vector<double> left;
    std::vector<double> right;
    PlotCurve npmle;
};

constexpr double FIXTURE_INF = std::numeric_limits<double>::infinity();

// "treated", n = 5: (0, 2], (1, 3], (5, 7], (6, 9], (10, inf).
//   Sorted ends 0L 1L 2R 3R 5L 6L 7R 9R 10L infR: support (1, 2], (6, 7], (10, inf);
//   (0, 2] and (1, 3] hold (1, 2], (5, 7] and (6, 9] hold (6, 7]: masses 2/5, 2/5, 1/5.
//   Survival 1 up to 1, shaded 1 -> 0.6 over (1, 2], 0.6 up to 6, shaded 0.6 -> 0.2 over
//   (6, 7], 0.2 up to 10, shaded 0.2 -> 0 from 10 on (open above).
inline FixtureGroup treated() {
    return {{0, 1, 5, 6, 10},
            {2, 3, 7, 9, FIXTURE_INF},
            {"treated", 5, false, {1, 6, 10}, {2, 7, FIXTURE_INF}, {0.4, 0.4, 0.2}}};
}

// "control", n = 5: (0, 0.5], (3, 8], [8, 8], (12, 14], (13, 16].
//   Sorted ends 0L 0.5R 3L 8L 8R 8R 12L 13L 14R 16R: support (0, 0.5], [8, 8], (13, 14];
//   (3, 8] holds 8, (12, 14] and (13, 16] hold (13, 14]: masses 1/5, 2/5, 2/5.
//   Survival shaded 1 -> 0.8 over (0, 0.5], 0.8 up to 8, a drop to 0.4 at 8, 0.4 up to 13,
//   shaded 0.4 -> 0 over (13, 14], 0 from 14 on.
inline FixtureGroup control() {
    return {{0, 3, 8, 12, 13},
            {0.5, 8, 8, 14, 16},
            {"control", 5, false, {0, 8, 13}, {0.5, 8, 14}, {0.2, 0.4, 0.4}}};
}

// "all", n = 5: (0, 0.004], (0.01, 0.03], (0.02, 0.05], [0.5, 0.5], (20, inf).
//   Sorted ends 0L 0.004R 0.01L 0.02L 0.03R 0.05R 0.5L 0.5R 20L infR: support (0, 0.004],
//   (0.02, 0.03], [0.5, 0.5], (20, inf) with counts 1, 2, 1, 1: masses 1/5, 2/5, 1/5, 1/5.
//   Survival shaded 1 -> 0.8 from the left edge to 0.004 (open below), 0.8 up to 0.02, shaded
//   0.8 -> 0.4 over (0.02, 0.03], 0.4 up to 0.5, a drop to 0.2 at 0.5, 0.2 up to 20, shaded
//   0.2 -> 0 from 20 on (open above).
inline FixtureGroup all_on_log_axis() {
    return {{0, 0.01, 0.02, 0.5, 20},
            {0.004, 0.03, 0.05, 0.5, FIXTURE_INF},
            {"all",
             5,
             true,
             {0, 0.02, 0.5, 20},
             {0.004, 0.03, 0.5, FIXTURE_INF},
             {0.2, 0.4, 0.2, 0.2}}};
}

}  // namespace plot_test

}  // namespace icsaddle

// The time axis chosen for a set of curves (range and labelled ticks, worked out by hand from
// the rules in plot.h), the mapping of the open ends, and the faults the input check names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace icsaddle {

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

PlotCurve curve(std::vector<double> left, std::vector<double> right, std::vector<double> mass) {
    return {"arm", 4, false, std::move(left), std::move(right), std::move(mass)};
}

std::vector<std::string> labelled_ticks(const PlotLayout& layout) {
    std::vector<std::string> labels;
    for (const std::string& label : layout.x_tick_labels) {
        if (!label.empty()) labels.push_back(label);
    }
    return labels;
}

TEST(PlotLayout, TimeAxisRangeAndTicks) {
    struct Case {
        const char* what;
        PlotCurve curve;
        bool log_time;
        double x_min;
        double x_max;
        std::vector<std::string> labels;
        std::size_t ticks;  // labelled and unlabelled
    };
    // clang-format off
    const Case cases[] = {
        // 0.73 / 6 = 0.122 -> step 0.1; 0.8 is 0.07 (> 0.025) beyond 0.73.
        {"small times, step 0.1", curve({0.2}, {0.73}, {1.0}), false, 0.0, 0.8,
         {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8"}, 9},
        // 1000 / 6 = 166.7 -> step 200; 1000 is on a tick, so one step more for room.
        {"end on a tick gets one step more", curve({250}, {1000}, {1.0}), false, 0.0, 1200.0,
         {"0", "200", "400", "600", "800", "1000", "1200"}, 7},
        // 7 / 6 = 1.17 -> step 1; the open interval starts at 7, on the tick: one more.
        {"open above at the last tick", curve({3, 7}, {5, INF}, {0.5, 0.5}), false, 0.0, 8.0,
         {"0", "1", "2", "3", "4", "5", "6", "7", "8"}, 9},
        // 9.9 / 6 = 1.65 -> step 2; 10 is only 0.1 (< 0.5) beyond 9.9: 12.
        {"end just below a tick", curve({0}, {9.9}, {1.0}), false, 0.0, 12.0,
         {"0", "2", "4", "6", "8", "10", "12"}, 7},
        // Every interval open: no finite positive end, the axis is 0 to 1 (step 0.2).
        {"no finite positive end", curve({0}, {INF}, {1.0}), false, 0.0, 1.2,
         {"0", "0.2", "0.4", "0.6", "0.8", "1", "1.2"}, 7},
        // 1 and 10 sit on decades: a decade more on each side; two decades get minor ticks at
        // 2..9 times each power (8 each) besides the three decades.
        {"log, ends on decades", curve({1}, {10}, {1.0}), true, 0.1, 100.0,
         {"0.1", "1", "10", "100"}, 4 + 3 * 8},
        // 5 alone: 1 is more than a tenth of a decade (a factor 1.26) below, 10 above; minor
        // ticks 2..9.
        {"log, one exact time", curve({5}, {5}, {1.0}), true, 1.0, 10.0, {"1", "10"}, 2 + 8},
        // 4 to 60: 4 / 1.26 = 3.2 is above 1 and 60 * 1.26 = 75.6 below 100. 79 * 1.26 = 99.5
        // fits under 100 too, 80 * 1.26 = 100.8 does not.
        {"log, room of a tenth of a decade", curve({4}, {60}, {1.0}), true, 1.0, 100.0,
         {"1", "10", "100"}, 3 + 2 * 8},
        {"log, just room below 100", curve({4}, {79}, {1.0}), true, 1.0, 100.0,
         {"1", "10", "100"}, 3 + 2 * 8},
        {"log, no room below 100", curve({4}, {80}, {1.0}), true, 1.0, 1000.0,
         {"1", "10", "100", "1000"}, 4 + 3 * 8},
        // 0.012 / 1.26 = 0.0095 is below 0.01, so the axis starts at 0.001.
        {"log, no room above 0.01", curve({0.012}, {0.5}, {1.0}), true, 0.001, 1.0,
         {"0.001", "0.01", "0.1", "1"}, 4 + 3 * 8},
        // 0.002 to 5e8: decades -3..9, twelve of them, labelled every second, no minor ticks.
        {"log, many decades", curve({0.002}, {5e8}, {1.0}), true, 0.001, 1e9,
         {"0.001", "0.1", "10", "1000", "100000", "1e7", "1e9"}, 13},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlotInput input;
        input.curves.push_back(c.curve);
        input.log_time = c.log_time;
        std::string message;
        ASSERT_EQ(PlotStatus::OK, check_plot_input(input, &message)) << message;
        const PlotLayout layout = plot_layout(input);
        EXPECT_DOUBLE_EQ(c.x_min, layout.x_min);
        EXPECT_DOUBLE_EQ(c.x_max, layout.x_max);
        EXPECT_EQ(c.labels, labelled_ticks(layout));
        EXPECT_EQ(c.ticks, layout.x_ticks.size());
        EXPECT_EQ(layout.x_ticks.size(), layout.x_tick_labels.size());
        EXPECT_DOUBLE_EQ(layout.x_min, layout.x_ticks.front());
        EXPECT_DOUBLE_EQ(layout.x_max, layout.x_ticks.back());
    }
}

TEST(PlotLayout, OpenEndsMapToTheEdges) {
    PlotInput input;
    input.curves.push_back(curve({0, 4}, {2, INF}, {0.5, 0.5}));
    PlotLayout layout = plot_layout(input);
    EXPECT_EQ(layout.area_right, plot_x(layout, INF));
    EXPECT_EQ(layout.area_left, plot_x(layout, -INF));
    EXPECT_EQ(layout.area_left, plot_x(layout, 0.0));
    EXPECT_EQ(layout.area_top, plot_y(layout, 1.0));
    EXPECT_EQ(layout.area_bottom, plot_y(layout, 0.0));
    input.log_time = true;
    layout = plot_layout(input);
    EXPECT_EQ(layout.area_left, plot_x(layout, 0.0));
    EXPECT_EQ(layout.area_left, plot_x(layout, -INF));
    EXPECT_EQ(layout.area_right, plot_x(layout, INF));
}

TEST(CheckPlotInput, NamesTheCurveTheIntervalAndTheRule) {
    struct Case {
        std::vector<PlotCurve> curves;
        std::string message;
    };
    const PlotCurve good = curve({0, 2}, {1, 3}, {0.5, 0.5});
    const std::string where = "curve 2 (\"arm\"), support interval ";
    const Case cases[] = {
        {{}, "no curve to draw"},
        {{good, curve({1, 2}, {2}, {0.5, 0.5})},
         "curve 2 (\"arm\"): support_left, support_right and mass differ in length (2, 1, 2)"},
        {{good, curve({}, {}, {})}, "curve 2 (\"arm\"): no support interval"},
        {{good, curve({1, NaN}, {2, 3}, {0.5, 0.5})}, where + "2: a value is not a number"},
        {{good, curve({1}, {2}, {NaN})}, where + "1: a value is not a number"},
        {{good, curve({-1}, {2}, {1})}, where + "1: negative left end"},
        {{good, curve({INF}, {INF}, {1})}, where + "1: left end is infinite"},
        {{good, curve({0}, {0}, {1})}, where + "1: right end is not positive"},
        {{good, curve({3}, {2}, {1})}, where + "1: left end above right end"},
        {{good, curve({1, 0}, {2, 3}, {0.5, 0.5})},
         where + "2: open below, but not the first interval"},
        {{good, curve({1, 3}, {INF, 4}, {0.5, 0.5})},
         where + "1: open above, but not the last interval"},
        {{good, curve({1, 2.5}, {3, 4}, {0.5, 0.5})},
         where + "2: starts before the end of the interval before it"},
        {{good, curve({1, 3}, {2, 4}, {1.5, -0.5})}, where + "2: mass is negative or infinite"},
        {{good, curve({1, 3}, {2, 4}, {0.5, INF})}, where + "2: mass is negative or infinite"},
        {{good, curve({1, 3}, {2, 4}, {0.6, 0.41})},
         "curve 2 (\"arm\"): the masses sum to more than 1"},
    };
    for (const Case& c : cases) {
        PlotInput input;
        input.curves = c.curves;
        std::string message = "untouched";
        EXPECT_EQ(PlotStatus::INVALID_INPUT, check_plot_input(input, &message)) << c.message;
        EXPECT_EQ(c.message, message);
    }
    // Accepted edges: touching intervals, an exact time, -inf below, a sum just over 1.
    PlotInput input;
    input.curves.push_back(curve({-INF, 1, 1, 4}, {1, 1, 4, INF}, {0.25, 0.25, 0.25, 0.2500004}));
    std::string message = "untouched";
    EXPECT_EQ(PlotStatus::OK, check_plot_input(input, &message));
    EXPECT_EQ("untouched", message);
}

}  // namespace

}  // namespace icsaddle

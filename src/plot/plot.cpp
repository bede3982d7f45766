/*
 * Turns a set of survival curves into an SVG picture, built up as one string, and works out the
 * picture format from a file name's extension. check_plot_input tests the input and
 * render_survival_svg does not repeat those tests, so the check has to come first. Rendering
 * starts with plot_layout, which scans the curves' endpoints, picks the time axis and stacks the
 * legend, shading key and table downwards in the side panel. The drawing helpers then only read
 * that layout, and convert times and survival values to pixels through plot_x and plot_y. The
 * order in which their strings are appended is the painting order, so later elements cover earlier
 * ones.
 */
#include "plot/plot.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "plot/svg_text.h"

namespace icsaddle {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Text positions in pixels.
constexpr double TITLE_BASELINE = 24.0;
constexpr double TICK_LENGTH = 5.0;
constexpr double TICK_LABEL_GAP = 3.0;
constexpr double AXIS_WIDTH = 1.0;  // axes, ticks and grid lines
// A text's baseline this far below a line puts the text's middle on it (12-pixel font).
constexpr double TEXT_MIDDLE_DROP = 4.0;
constexpr double LEGEND_TEXT_GAP = 8.0;
// The notes and the key of the shading are in a smaller font.
constexpr const char* SMALL_FONT = " font-size=\"11\"";
constexpr double MINOR_TICK_LENGTH = 3.0;
// Below the plot area: the tick labels', the time label's and the first note's baselines.
constexpr double X_TICK_LABEL_DROP = 18.0;
constexpr double X_LABEL_DROP = 40.0;
constexpr double NOTE_DROP = 62.0;
constexpr double NOTE_LINE_HEIGHT = 15.0;
constexpr double Y_LABEL_X = 24.0;
constexpr double LEGEND_TOP_DROP = 10.0;  // below the plot area's top
constexpr double LEGEND_ROW_HEIGHT = 22.0;
constexpr double TABLE_GAP = 24.0;
constexpr double SHADE_KEY_ROW_HEIGHT = 30.0;
constexpr double SHADE_KEY_HALF_HEIGHT = 6.0;
constexpr double TABLE_ROW_HEIGHT = 17.0;
constexpr double TABLE_VALUE_OFFSET = 52.0;
// Open-above arrow: a triangle this long and twice this half-height beyond the right edge.
constexpr double ARROW_GAP = 2.0;
constexpr double ARROW_LENGTH = 9.0;
// The arrow's tip lies 2 + 9 = 11 pixels right of the plot area, in the gap before the side panel,
// so PLOT_PANEL_GAP has to stay wider than that to keep arrows off the legend.
constexpr double ARROW_HALF_HEIGHT = 5.0;
// Room at the ends of the time axis: a linear axis ends at least LINEAR_AXIS_ROOM steps beyond
// the largest finite endpoint, a logarithmic one LOG_AXIS_ROOM decades beyond each extreme
// endpoint (a whole decade is often more than the data need).
constexpr double LINEAR_AXIS_ROOM = 0.25;
// As a factor this is 10^0.1, about 1.26: an endpoint of 7 fits an axis ending at 10 (7 * 1.26 =
// 8.8), but 9 does not (11.3), and the axis then runs on to 100.
constexpr double LOG_AXIS_ROOM = 0.1;
// A log axis of at most this many decades gets unlabelled ticks at 2..9 times each power.
constexpr int MINOR_TICK_DECADE_LIMIT = 4;

constexpr const char* AXIS_COLOUR = "#000000";
constexpr const char* GRID_COLOUR = "#DDDDDD";
constexpr const char* TEXT_COLOUR = "#000000";
constexpr const char* SHADE_KEY_COLOUR = "#808080";

// The finite ends of all curves, and which kinds of open interval occur.
struct Extent {
    double max_finite = 0.0;    // largest finite endpoint (0 when there is none)
    // INF doubles as the mark for "no positive finite endpoint"; log_axis tests for it before it
    // uses either extreme.
    double min_positive = INF;  // smallest positive finite endpoint
    bool has_open_below = false;
    bool has_open_above = false;
    bool has_shading = false;  // some interval of positive length holds mass
};

// Both 0 and minus infinity count as no lower end, since no event time lies below 0.
bool open_below(double left) {
    return left <= 0.0;
}
bool open_above(double right) {
    return right == INF;
}

void add_endpoint(double value, Extent* extent) {
    // Only positive finite values may set the axis range. Writing the test as a negation also
    // drops NaN, for which every comparison is false. Both extremes are updated together, so
    // either both are set or neither is.
    if (!(value > 0.0) || value == INF) return;
    extent->max_finite = std::max(extent->max_finite, value);
    extent->min_positive = std::min(extent->min_positive, value);
}

Extent curve_extent(const PlotInput& input) {
    Extent extent;
    for (const PlotCurve& curve : input.curves) {
        for (std::size_t j = 0; j < curve.mass.size(); ++j) {
            const double left = curve.support_left[j];
            const double right = curve.support_right[j];
            add_endpoint(left, &extent);
            add_endpoint(right, &extent);
            if (open_below(left)) extent.has_open_below = true;
            if (open_above(right)) extent.has_open_above = true;
            // An interval with equal ends is drawn as a vertical drop and one without mass as a
            // flat line, so neither calls for the shading key.
            if (left != right && curve.mass[j] > 0.0) extent.has_shading = true;
        }
    }
    return extent;
}

// The value of tick k of a linear axis, k * mantissa * 10^exponent, rounded once.
double linear_tick_value(long long k, const TickStep& step) {
    const double units = static_cast<double>(k * step.mantissa);
    if (step.exponent >= 0) return units * power_of_ten(step.exponent);
    // Dividing by a positive power of ten avoids a factor such as 0.1, which a double cannot hold
    // exactly: 3 / 10 gives the double nearest 0.3, while 3 * 0.1 gives 0.30000000000000004.
    return units / power_of_ten(-step.exponent);
}

// Fills the axis from 0 in whole steps until the last tick leaves the wanted room. With a step of
// 2 the room is 0.5: for a largest endpoint of 9 the axis ends at 10, but for 10 the tick at 10
// leaves no room and the axis ends at 12.
void linear_axis(const Extent& extent, PlotLayout* layout) {
    // Without a finite positive endpoint, as when the only interval runs from 0 to infinity, the
    // axis is scaled as if the data ended at 1, which keeps the step and the axis length above
    // zero.
    const double top = extent.max_finite > 0.0 ? extent.max_finite : 1.0;
    const TickStep step = nice_step(top / TIME_TICK_TARGET);
    const double room = LINEAR_AXIS_ROOM * linear_tick_value(1, step);
    long long count = static_cast<long long>(std::ceil(top / linear_tick_value(1, step)));
    if (count < 1) count = 1;
    while (linear_tick_value(count, step) - top < room) ++count;
    layout->x_min = 0.0;
    layout->x_max = linear_tick_value(count, step);
    for (long long k = 0; k <= count; ++k) {
        layout->x_ticks.push_back(linear_tick_value(k, step));
        // The label is made from the integer multiple and the exponent, not from the rounded
        // double, so no stray digits can get into it.
        layout->x_tick_labels.push_back(decimal_text(k * step.mantissa, step.exponent));
    }
}

void log_axis(const Extent& extent, PlotLayout* layout) {
    // These defaults give an axis from 1 to 10 when no endpoint is positive and finite. In either
    // case low stays below high, which plot_x needs because it divides by the difference of their
    // logarithms.
    int low = 0;
    int high = 1;
    if (extent.min_positive < INF) {
        const double room = std::pow(10.0, LOG_AXIS_ROOM);
        low = decade_floor(extent.min_positive);
        // Example: a smallest endpoint of 1.1 lies in the decade starting at 1, but 1 * 1.26 is
        // above 1.1, so the axis starts one decade lower, at 0.1.
        if (power_of_ten(low) * room > extent.min_positive) --low;
        high = decade_floor(extent.max_finite);
        while (power_of_ten(high) < extent.max_finite * room) ++high;
    }
    layout->x_min = power_of_ten(low);
    layout->x_max = power_of_ten(high);
    const int decades = high - low;
    // This is the number of powers, decades + 1, divided by the limit and rounded up, so at most
    // LOG_DECADE_LABEL_LIMIT powers get a label. If the limit were 8, 7 decades (8 powers) would
    // all be labelled, while 8 decades (9 powers) would have every second one labelled.
    const int label_every = (decades + LOG_DECADE_LABEL_LIMIT) / LOG_DECADE_LABEL_LIMIT;
    for (int e = low; e <= high; ++e) {
        layout->x_ticks.push_back(power_of_ten(e));
        // Ticks and labels are parallel vectors, so an unlabelled tick still needs an empty
        // string. axes_elements reads an empty label as the sign for a short tick.
        layout->x_tick_labels.push_back((e - low) % label_every == 0 ? decimal_text(1, e) : "");
        // Multiples of the last power lie beyond x_max, and plot_x would clamp them all onto the
        // right edge.
        if (e == high || decades > MINOR_TICK_DECADE_LIMIT) continue;
        for (int d = 2; d <= 9; ++d) {
            layout->x_ticks.push_back(d * power_of_ten(e));
            layout->x_tick_labels.push_back("");
        }
    }
}

std::string attribute(const char* name, double value) {
    return std::string(" ") + name + "=\"" + format_coordinate(value) + "\"";
}

// A string literal or const char* also ends up here, because a pointer does not convert to double.
// The value is escaped, so callers pass plain text.
std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + escape_xml(value) + "\"";
}

std::string line_element(double x1, double y1, double x2, double y2, const char* colour,
                         double width) {
    return "<line" + attribute("x1", x1) + attribute("y1", y1) + attribute("x2", x2) +
           attribute("y2", y2) + attribute("stroke", colour) + attribute("stroke-width", width) +
           "/>\n";
}

std::string text_element(double x, double y, const std::string& anchor, const std::string& text,
                         const std::string& extra = "") {
    // The text is escaped but extra is inserted as it stands, so it must be complete attribute
    // markup with a leading space, as SMALL_FONT is.
    return "<text" + attribute("x", x) + attribute("y", y) + attribute("text-anchor", anchor) +
           extra + ">" + escape_xml(text) + "</text>\n";
}

// A curve's colour and dash pattern.
struct CurveStyle {
    std::string colour;
    std::string dashes;
};

// Returns one style per curve, in the order of input.curves, so the legend and the curves can
// share an index.
std::vector<CurveStyle> curve_styles(const PlotInput& input) {
    std::vector<CurveStyle> styles;
    int group = 0;
    for (const PlotCurve& curve : input.curves) {
        if (curve.pooled) {
            styles.push_back({POOLED_COLOUR, POOLED_DASHES});
        } else {
            styles.push_back({GROUP_COLOURS[group % GROUP_STYLE_COUNT],
                              GROUP_DASHES[group % GROUP_STYLE_COUNT]});
            // Only group curves advance the counter, so a pooled curve does not use up a group
            // style: for pooled, A, B the groups get styles 0 and 1. After GROUP_STYLE_COUNT
            // groups the styles repeat, colour and dashes together.
            ++group;
        }
    }
    return styles;
}

std::string stroke_attributes(const CurveStyle& style) {
    std::string text = attribute("fill", std::string("none")) + attribute("stroke", style.colour) +
                       attribute("stroke-width", CURVE_STROKE_WIDTH);
    if (!style.dashes.empty()) text += attribute("stroke-dasharray", style.dashes);
    return text;
}

// The path data of a curve's lines, built from pixel segments: a segment that starts where the
// previous one ended continues the subpath, any other starts a new one.
struct PathBuilder {
    std::string data;
    // The pen position only means something once data is non-empty; move_if_needed tests that
    // first.
    double pen_x = -1.0;
    double pen_y = -1.0;

    void move_if_needed(double x, double y) {
        // Exact comparison of doubles works here because curve_elements passes on the very pixel
        // values it computed for the previous segment. Continuing the subpath also lets a dash
        // pattern run on round the corners instead of starting afresh.
        if (data.empty() || x != pen_x || y != pen_y) {
            data += (data.empty() ? "M" : " M") + format_coordinate(x) + " " + format_coordinate(y);
        }
    }
    void horizontal(double x1, double x2, double y) {
        // An empty or backward segment adds nothing and leaves the pen where it was, so callers
        // need not test for intervals that touch or that start at the left edge.
        if (!(x2 > x1)) return;
        move_if_needed(x1, y);
        data += " H" + format_coordinate(x2);
        pen_x = x2;
        pen_y = y;
    }
    void vertical(double x, double y1, double y2) {
        if (y1 == y2) return;
        move_if_needed(x, y1);
        data += " V" + format_coordinate(y2);
        pen_x = x;
        pen_y = y2;
    }
};

// The curve's shaded intervals, its line, and the arrows of an interval open above.
std::string curve_elements(const PlotLayout& layout, const PlotCurve& curve,
                           const CurveStyle& style) {
    std::string shades;
    std::string arrows;
    PathBuilder path;
    double survival_before = 1.0;
    double cumulative = 0.0;
    double x_previous = layout.area_left;
    const std::size_t m = curve.mass.size();
    for (std::size_t j = 0; j < m; ++j) {
        cumulative += curve.mass[j];
        // The masses may sum to slightly more than 1, by up to MASS_SUM_TOLERANCE, and the clamp
        // keeps the curve from dipping below the time axis.
        const double survival_after = std::clamp(1.0 - cumulative, 0.0, 1.0);
        const double x_left = plot_x(layout, curve.support_left[j]);
        const double x_right = plot_x(layout, curve.support_right[j]);
        const double y_before = plot_y(layout, survival_before);
        const double y_after = plot_y(layout, survival_after);
        path.horizontal(x_previous, x_left, y_before);
        // Tested before the point case, so a massless point adds nothing. Both sides come from the
        // same running sum, which adding 0 leaves unchanged, so exact equality holds for zero
        // mass.
        if (survival_after == survival_before) {
            // No mass here: the survival is flat across the interval.
            path.horizontal(x_left, x_right, y_before);
        } else if (curve.support_left[j] == curve.support_right[j]) {
            path.vertical(x_left, y_before, y_after);
        } else {
            // No line is drawn across the shaded interval, as the curve's course inside it is not
            // determined. The next line starts at the rectangle's right side, away from the pen,
            // so PathBuilder opens a new subpath there. y_after is the larger pixel value, which
            // makes the height positive.
            shades += "<rect" + attribute("x", x_left) + attribute("y", y_before) +
                      attribute("width", x_right - x_left) +
                      attribute("height", y_after - y_before) + attribute("fill", style.colour) +
                      attribute("fill-opacity", SHADE_OPACITY) + "/>\n";
            if (open_above(curve.support_right[j])) {
                const double y_middle = 0.5 * (y_before + y_after);
                const double x0 = layout.area_right + ARROW_GAP;
                arrows += "<polygon points=\"" + format_coordinate(x0) + "," +
                          format_coordinate(y_middle - ARROW_HALF_HEIGHT) + " " +
                          format_coordinate(x0 + ARROW_LENGTH) + "," + format_coordinate(y_middle) +
                          " " + format_coordinate(x0) + "," +
                          format_coordinate(y_middle + ARROW_HALF_HEIGHT) + "\"" +
                          attribute("fill", style.colour) + "/>\n";
            }
        }
        survival_before = survival_after;
        x_previous = x_right;
    }
    // After a closed last interval the survival stays level to the edge, above 0 if the masses sum
    // to less than 1. An interval open above has already reached the edge, as shading or as a flat
    // line.
    if (m > 0 && !open_above(curve.support_right[m - 1])) {
        path.horizontal(x_previous, layout.area_right, plot_y(layout, survival_before));
    }
    // The shading goes first so that the curve's own line is painted over it.
    std::string out = "<g>\n" + shades;
    // The path can be empty: a single interval with mass from 0 to infinity consists of shading
    // alone.
    if (!path.data.empty()) {
        out += "<path" + attribute("d", path.data) + stroke_attributes(style) + "/>\n";
    }
    return out + arrows + "</g>\n";
}

std::string axes_elements(const PlotLayout& layout, const PlotInput& input) {
    std::string out;
    // The quotient of two doubles can land just below a whole number, and the cast alone would
    // then lose the top tick.
    const int survival_ticks = static_cast<int>(std::lround(1.0 / SURVIVAL_TICK_STEP));
    for (int k = 0; k <= survival_ticks; ++k) {
        const double survival = k * SURVIVAL_TICK_STEP;
        const double y = plot_y(layout, survival);
        // At survival 0 the time axis itself is the line, so no grid line is drawn there.
        if (k > 0)
            out += line_element(layout.area_left, y, layout.area_right, y, GRID_COLOUR, AXIS_WIDTH);
        out += line_element(layout.area_left - TICK_LENGTH, y, layout.area_left, y, AXIS_COLOUR,
                            AXIS_WIDTH);
        // Rounding to thousandths removes noise from the product: with a step of 0.2, tick 3 is
        // 0.6000000000000001 and becomes the integer 600 with exponent -3. A step finer than a
        // thousandth would lose digits here.
        out += text_element(layout.area_left - TICK_LENGTH - TICK_LABEL_GAP, y + TEXT_MIDDLE_DROP,
                            "end", decimal_text(std::llround(survival * 1000.0), -3));
    }
    for (std::size_t k = 0; k < layout.x_ticks.size(); ++k) {
        const double x = plot_x(layout, layout.x_ticks[k]);
        const bool labelled = !layout.x_tick_labels[k].empty();
        const double length = labelled ? TICK_LENGTH : MINOR_TICK_LENGTH;
        out += line_element(x, layout.area_bottom, x, layout.area_bottom + length, AXIS_COLOUR,
                            AXIS_WIDTH);
        if (labelled) {
            out += text_element(x, layout.area_bottom + X_TICK_LABEL_DROP, "middle",
                                layout.x_tick_labels[k]);
        }
    }
    // The axis lines come after the grid lines so that they stay on top where the two meet.
    out += line_element(layout.area_left, layout.area_top, layout.area_left, layout.area_bottom,
                        AXIS_COLOUR, AXIS_WIDTH);
    out += line_element(layout.area_left, layout.area_bottom, layout.area_right, layout.area_bottom,
                        AXIS_COLOUR, AXIS_WIDTH);
    const double x_middle = 0.5 * (layout.area_left + layout.area_right);
    // The label is cut before the suffix is added, so a long label cannot push out the remark
    // about the scale.
    const std::string shown = shortened(input.time_label, TIME_LABEL_LIMIT);
    const std::string time_label = input.log_time ? shown + " (logarithmic scale)" : shown;
    out += text_element(x_middle, layout.area_bottom + X_LABEL_DROP, "middle", time_label);
    const double y_middle = 0.5 * (layout.area_top + layout.area_bottom);
    // The rotation is about the text's own anchor point, so the label stays centred on the plot
    // area's height and reads from bottom to top.
    out += text_element(Y_LABEL_X, y_middle, "middle",
                        shortened(input.survival_label, SURVIVAL_LABEL_LIMIT),
                        " transform=\"rotate(-90 " + format_coordinate(Y_LABEL_X) + " " +
                            format_coordinate(y_middle) + ")\"");
    return out;
}

std::string notes_elements(const PlotLayout& layout, const PlotInput& input) {
    const Extent extent = curve_extent(input);
    std::vector<std::string> notes;
    if (extent.has_open_above) {
        notes.push_back(
            "Shading that reaches the right edge (arrow) goes on beyond it: the interval has "
            "no upper end.");
    }
    // A linear axis has time 0 at its left edge; a logarithmic one cannot show 0, so only there
    // does the edge need explaining.
    if (input.log_time && extent.has_open_below) {
        notes.push_back(
            "Shading that starts at the left edge starts at time 0: the interval has no lower "
            "end.");
    }
    std::string out;
    // Baselines lie 62 and 77 pixels below the plot area for the at most two notes.
    // PLOT_BOTTOM_MARGIN must leave room for them, and for a further 15 pixels if a third note is
    // added.
    for (std::size_t k = 0; k < notes.size(); ++k) {
        out += text_element(layout.area_left, layout.area_bottom + NOTE_DROP + NOTE_LINE_HEIGHT * k,
                            "start", notes[k], SMALL_FONT);
    }
    return out;
}

std::string legend_elements(const PlotLayout& layout, const PlotInput& input,
                            const std::vector<CurveStyle>& styles) {
    std::string out;
    for (std::size_t i = 0; i < input.curves.size(); ++i) {
        // Relies on plot_layout having stored one row position per curve, so layout, input and
        // styles must belong together.
        const double y = layout.legend_line_y[i];
        out += "<path" +
               attribute("d", "M" + format_coordinate(layout.legend_line_left) + " " +
                                  format_coordinate(y) + " H" +
                                  format_coordinate(layout.legend_line_right)) +
               stroke_attributes(styles[i]) + "/>\n";
        const PlotCurve& curve = input.curves[i];
        const std::string size = " (n = " + std::to_string(curve.size) + ")";
        // The count is always shown whole and the label gets what is left: " (n = 120)" takes 10
        // characters of the limit. The comparison guards the unsigned subtraction, which would
        // wrap to a huge number if the suffix were longer than the limit.
        const std::size_t room =
            LEGEND_TEXT_LIMIT > size.size() ? LEGEND_TEXT_LIMIT - size.size() : 1;
        out += text_element(layout.legend_line_right + LEGEND_TEXT_GAP, y + TEXT_MIDDLE_DROP,
                            "start", shortened(curve.label, room) + size);
    }
    return out;
}

// The key of the shading under the legend's lines: a grey shaded box and what it means.
std::string shade_key_elements(const PlotLayout& layout) {
    if (!layout.shade_key) return "";
    const double y = layout.shade_key_y;
    std::string out = "<rect" + attribute("x", layout.legend_line_left) +
                      attribute("y", y - SHADE_KEY_HALF_HEIGHT) +
                      attribute("width", layout.legend_line_right - layout.legend_line_left) +
                      attribute("height", 2.0 * SHADE_KEY_HALF_HEIGHT) +
                      attribute("fill", std::string(SHADE_KEY_COLOUR)) +
                      attribute("fill-opacity", SHADE_OPACITY) + "/>\n";
    out += text_element(layout.legend_line_right + LEGEND_TEXT_GAP, y - 2.0, "start",
                        "shaded: the mass lies", SMALL_FONT);
    out += text_element(layout.legend_line_right + LEGEND_TEXT_GAP, y + 11.0, "start",
                        "somewhere in the interval", SMALL_FONT);
    return out;
}

// y is the baseline of the last line written and moves down before each new one. With the heading
// at T, a source line goes to T + 15 and the rows to T + 32, T + 49 and so on; without a source
// the first row is at T + 17.
std::string table_elements(const PlotLayout& layout, const PlotInput& input) {
    if (input.p_values.empty()) return "";
    double y = layout.table_top;
    std::string out =
        text_element(layout.panel_left, y, "start", input.p_value_heading, " font-weight=\"bold\"");
    if (!input.p_value_source.empty()) {
        y += TABLE_ROW_HEIGHT - 2.0;
        out += text_element(layout.panel_left, y, "start", input.p_value_source, SMALL_FONT);
    }
    for (const PlotPValue& row : input.p_values) {
        y += TABLE_ROW_HEIGHT;
        // Works on a copy so that trailing blanks can be stripped without touching the input.
        std::string code = row.code;
        while (!code.empty() && code.back() == ' ') code.pop_back();
        out += text_element(layout.panel_left, y, "start", code);
        out += text_element(layout.panel_left + TABLE_VALUE_OFFSET, y, "start", row.p_value);
    }
    return out;
}

// Counts from 1 in messages, while the code's indices start at 0.
std::string describe_curve(std::size_t c, const PlotCurve& curve) {
    return "curve " + std::to_string(c + 1) + " (\"" + curve.label + "\")";
}

}  // namespace

// Stops at the first broken rule and describes it in *message, which is left unchanged when the
// result is OK. The drawing code depends on what is established here: equal vector lengths, at
// least one interval per curve, and intervals in ascending order without overlap.
PlotStatus check_plot_input(const PlotInput& input, std::string* message) {
    if (input.curves.empty()) {
        *message = "no curve to draw";
        return PlotStatus::INVALID_INPUT;
    }
    const struct {
        const char* name;
        double value;
        double lowest;
    } sides[] = {{"width", input.width, PLOT_MIN_WIDTH}, {"height", input.height, PLOT_MIN_HEIGHT}};
    for (const auto& side : sides) {
        // Stated as the negation of the valid range so that a NaN side is rejected too.
        if (!(side.value >= side.lowest && side.value <= PLOT_MAX_SIDE)) {
            *message = std::string("the picture's ") + side.name + " " +
                       format_coordinate(side.value) + " is not from " +
                       format_coordinate(side.lowest) + " to " + format_coordinate(PLOT_MAX_SIDE) +
                       " pixels";
            return PlotStatus::INVALID_INPUT;
        }
    }
    for (std::size_t c = 0; c < input.curves.size(); ++c) {
        const PlotCurve& curve = input.curves[c];
        const std::size_t m = curve.mass.size();
        // Has to come before the loop below, which indexes all three vectors up to the length of
        // mass.
        if (curve.support_left.size() != m || curve.support_right.size() != m) {
            *message = describe_curve(c, curve) + ": support_left, support_right and mass " +
                       "differ in length (" + std::to_string(curve.support_left.size()) + ", " +
                       std::to_string(curve.support_right.size()) + ", " + std::to_string(m) + ")";
            return PlotStatus::INVALID_INPUT;
        }
        if (m == 0) {
            *message = describe_curve(c, curve) + ": no support interval";
            return PlotStatus::INVALID_INPUT;
        }
        if (curve.size < 0) {
            *message = describe_curve(c, curve) + ": negative number of subjects";
            return PlotStatus::INVALID_INPUT;
        }
        double sum = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double left = curve.support_left[j];
            const double right = curve.support_right[j];
            const double mass = curve.mass[j];
            const std::string where =
                describe_curve(c, curve) + ", support interval " + std::to_string(j + 1) + ": ";
            // The first matching rule wins and the order matters: NaN is sorted out first because
            // it would slip through plain comparisons such as left > right. A left end of minus
            // infinity is accepted like 0, while other negative values are not. Equal ends are
            // allowed and mean a point mass.
            std::string rule;
            if (std::isnan(left) || std::isnan(right) || std::isnan(mass)) {
                rule = "a value is not a number";
            } else if (left < 0.0 && left != -INF) {
                rule = "negative left end";
            } else if (left == INF) {
                rule = "left end is infinite";
            } else if (!(right > 0.0)) {
                rule = "right end is not positive";
            } else if (left > right) {
                rule = "left end above right end";
            } else if (open_below(left) && j > 0) {
                rule = "open below, but not the first interval";
            } else if (open_above(right) && j + 1 < m) {
                rule = "open above, but not the last interval";
            } else if (j > 0 && left < curve.support_right[j - 1]) {
                // Touching intervals pass: 2 to 5 followed by 5 to 7 is fine, 2 to 5 followed by 4
                // to 7 is not. Comparing with the direct neighbour is enough, as the earlier ones
                // have already been checked.
                rule = "starts before the end of the interval before it";
            } else if (!(mass >= 0.0) || mass == INF) {
                rule = "mass is negative or infinite";
            }
            if (!rule.empty()) {
                *message = where + rule;
                return PlotStatus::INVALID_INPUT;
            }
            sum += mass;
        }
        // Only the upper bound is tested. A sum below 1 is valid and leaves the curve above 0 at
        // its end; the tolerance allows for rounding in the masses.
        if (sum > 1.0 + MASS_SUM_TOLERANCE) {
            *message = describe_curve(c, curve) + ": the masses sum to more than 1";
            return PlotStatus::INVALID_INPUT;
        }
    }
    return PlotStatus::OK;
}

// Must be given the same input as the drawing functions. area_left and area_top are not set here
// and keep the values that PlotLayout starts with.
PlotLayout plot_layout(const PlotInput& input) {
    PlotLayout layout;
    layout.width = input.width;
    layout.height = input.height;
    layout.area_right = input.width - PLOT_RIGHT_MARGIN;
    layout.area_bottom = input.height - PLOT_BOTTOM_MARGIN;
    layout.panel_left = layout.area_right + PLOT_PANEL_GAP;
    layout.legend_line_left = layout.panel_left;
    layout.legend_line_right = layout.panel_left + LEGEND_LINE_LENGTH;
    layout.log_time = input.log_time;
    const Extent extent = curve_extent(input);
    if (input.log_time) {
        log_axis(extent, &layout);
    } else {
        linear_axis(extent, &layout);
    }
    // y runs down the side panel, each block taking its height. With the plot area's top at T, two
    // curves and shading, the legend rows are at T + 10 and T + 32, the key at T + 54 and the
    // table at T + 108; without shading the table moves up to T + 78.
    double y = layout.area_top + LEGEND_TOP_DROP;
    for (std::size_t i = 0; i < input.curves.size(); ++i) {
        layout.legend_line_y.push_back(y);
        y += LEGEND_ROW_HEIGHT;
    }
    layout.shade_key = extent.has_shading;
    if (layout.shade_key) {
        layout.shade_key_y = y;
        y += SHADE_KEY_ROW_HEIGHT;
    }
    layout.table_top = y + TABLE_GAP;
    return layout;
}

// Maps a time to a pixel, with open ends placed on the plot area's edges. On a logarithmic axis
// from 0.1 to 100, time 1 is one decade of three from the left, so its fraction is 1/3. Times of 0
// or less have no logarithm and go to the left edge.
double plot_x(const PlotLayout& layout, double time) {
    double fraction = 0.0;
    if (time == INF) {
        fraction = 1.0;
    } else if (layout.log_time) {
        fraction = time > 0.0 ? (std::log10(time) - std::log10(layout.x_min)) /
                                    (std::log10(layout.x_max) - std::log10(layout.x_min))
                              : 0.0;
    } else if (time != -INF) {
        fraction = (time - layout.x_min) / (layout.x_max - layout.x_min);
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    return layout.area_left + fraction * (layout.area_right - layout.area_left);
}

double plot_y(const PlotLayout& layout, double survival) {
    // SVG's y coordinate grows downwards, so survival 0 is at area_bottom and survival 1 at
    // area_top. Nothing is clamped here; callers pass values from 0 to 1.
    return layout.area_bottom - survival * (layout.area_bottom - layout.area_top);
}

std::string render_survival_svg(const PlotInput& input) {
    const PlotLayout layout = plot_layout(input);
    const std::vector<CurveStyle> styles = curve_styles(input);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"" +
           attribute("width", layout.width) + attribute("height", layout.height) +
           " viewBox=\"0 0 " + format_coordinate(layout.width) + " " +
           format_coordinate(layout.height) + "\" font-family=\"sans-serif\" font-size=\"12\"" +
           attribute("fill", std::string(TEXT_COLOUR)) + ">\n";
    // The document title is always written, with a default if none is given, whereas the visible
    // heading below appears only for a non-empty title and may be shortened.
    out += "<title>" + escape_xml(input.title.empty() ? "Survival curves" : input.title) +
           "</title>\n";
    out += "<rect" + attribute("width", layout.width) + attribute("height", layout.height) +
           attribute("fill", std::string("#FFFFFF")) + "/>\n";
    if (!input.title.empty()) {
        out += text_element(0.5 * (layout.area_left + layout.area_right), TITLE_BASELINE, "middle",
                            shortened(input.title, TITLE_LIMIT), " font-size=\"15\"");
    }
    out += axes_elements(layout, input);
    // The pooled fit beneath the groups.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < input.curves.size(); ++i) {
            // The first pass draws the pooled curves and the second the others, so groups end up
            // on top. The index i still refers to the input order, which keeps each curve with its
            // own style.
            if (input.curves[i].pooled == (pass == 0)) {
                out += curve_elements(layout, input.curves[i], styles[i]);
            }
        }
    }
    out += notes_elements(layout, input);
    out += legend_elements(layout, input, styles);
    out += shade_key_elements(layout);
    out += table_elements(layout, input);
    return out + "</svg>\n";
}

}  // namespace icsaddle

namespace icsaddle {

// Leaves *format unchanged when it returns false, which covers a missing, an empty and an unknown
// extension.
bool picture_format_of(const std::string& path, PictureFormat* format) {
    // Searching for a slash as well keeps a dot in a directory name from counting: in "out.d/plot"
    // the last match is the slash, so there is no extension.
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string extension;
    for (std::size_t i = dot + 1; i < path.size(); ++i) {
        const char c = path[i];
        // Only A to Z are lowered, independent of the locale, so "plot.SVG" is recognised as svg.
        extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const struct {
        const char* extension;
        PictureFormat format;
    } known[] = {
        {"svg", PictureFormat::SVG}, {"png", PictureFormat::PNG}, {"pdf", PictureFormat::PDF}};
    for (const auto& k : known) {
        if (extension == k.extension) {
            *format = k.format;
            return true;
        }
    }
    return false;
}

}  // namespace icsaddle

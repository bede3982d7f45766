// A picture of the fit: the NPMLE survival curve of each group (and optionally of the pooled
// sample) as one self-contained SVG 1.1 document, with a legend and a table of the methods'
// p-values.
//
// Each curve comes from the support intervals of an NPMLE on the original time scale and their
// masses. The estimate says how much mass lies in each support interval but not how it is spread
// inside it, so the curve is flat between support intervals and, inside interval j, is drawn as a
// lighter shaded rectangle from the survival before j down to the survival after it instead of
// a vertical drop at an arbitrary point. An interval of one point (left == right) is a vertical
// drop. An interval open above is shaded to the right edge of the plot area, marked there by an
// arrow and explained by a note under the axis; on a logarithmic axis an interval open below is
// shaded from the left edge, with a note too.
//
// The document has no scripts, no external fonts or images, only generic font families; every
// number in it is written in the C locale's form whatever the process locale; every text is
// escaped for XML, and invalid UTF-8 and characters XML does not allow replaced by U+FFFD. Nothing
// here reads or writes a file: the front end writes the returned text.
//
// Conventions: times are on the original scale (not logarithms); a left end of 0 or minus
// infinity means "open below", a right end of plus infinity "open above". Pixels are SVG user
// units with the origin at the top left corner, y growing downwards; the document is
// PlotInput::width x height of them (PLOT_WIDTH x PLOT_HEIGHT unless asked otherwise) and
// renders at that size at 96 dots per inch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace icsaddle {

// Size of the document in pixels unless the input asks for another, within the limits: the
// smallest leaves the plot area some 200 x 200 pixels beside the panel of legend and p-values,
// the largest keeps a rendered picture within some 100 MB of pixels.
constexpr double PLOT_WIDTH = 800.0;
constexpr double PLOT_HEIGHT = 500.0;
constexpr double PLOT_MIN_WIDTH = 520.0;
constexpr double PLOT_MIN_HEIGHT = 330.0;
constexpr double PLOT_MAX_SIDE = 5000.0;
// The plot area (axes' box) in pixels: from PLOT_AREA_LEFT and PLOT_AREA_TOP to the document's
// width and height less the right margin (the legend and the p-value table stand there) and the
// bottom margin (tick labels, the time axis's label and the notes).
constexpr double PLOT_AREA_LEFT = 70.0;
constexpr double PLOT_AREA_TOP = 40.0;
constexpr double PLOT_RIGHT_MARGIN = 240.0;
constexpr double PLOT_BOTTOM_MARGIN = 90.0;
// The legend and the p-value table start this far right of the plot area; the length of a
// legend's line.
constexpr double PLOT_PANEL_GAP = 30.0;
constexpr double LEGEND_LINE_LENGTH = 30.0;
// Survival axis: 0 to 1 with a tick (and a light grid line) every SURVIVAL_TICK_STEP.
constexpr double SURVIVAL_TICK_STEP = 0.2;
// A linear time axis aims at about this many tick intervals, each 1, 2 or 5 times a power of 10.
constexpr int TIME_TICK_TARGET = 6;
// A logarithmic time axis labels at most this many decades (every second, third, ... beyond).
constexpr int LOG_DECADE_LABEL_LIMIT = 8;
// Width of each curve's line, and opacity of its shaded intervals over the white background.
constexpr double CURVE_STROKE_WIDTH = 2.0;
constexpr double SHADE_OPACITY = 0.3;
// Line colours and dash patterns: the groups take them in turn (blue solid, orange dashed,
// green dash-dot, purple long dashes), the pooled fit is grey with short dashes. The hues stay
// apart for colour-blind readers and the dash patterns in grey print.
constexpr int GROUP_STYLE_COUNT = 4;
constexpr const char* GROUP_COLOURS[GROUP_STYLE_COUNT] = {"#0072B2", "#E69F00", "#009E73",
                                                          "#CC79A7"};
constexpr const char* GROUP_DASHES[GROUP_STYLE_COUNT] = {"", "8 4", "8 3 2 3", "14 4"};
constexpr const char* POOLED_COLOUR = "#595959";
constexpr const char* POOLED_DASHES = "3 3";
// Longest texts shown, in characters; a longer one is cut and ends in an ellipsis: a legend
// entry, "label (n = size)", of which the label is cut (the panel beside the plot is about
// 170 pixels wide), the title and the time axis's label (the width of the plot area).
constexpr std::size_t LEGEND_TEXT_LIMIT = 24;
constexpr std::size_t TITLE_LIMIT = 70;
constexpr std::size_t TIME_LABEL_LIMIT = 80;
constexpr std::size_t SURVIVAL_LABEL_LIMIT = 40;
// Tolerance of the input check on the sum of a curve's masses: sum <= 1 + MASS_SUM_TOLERANCE.
constexpr double MASS_SUM_TOLERANCE = 1e-6;

// One NPMLE survival curve: m support intervals (left_j, right_j] ascending and disjoint
// (right_j <= left_{j+1}), their masses, the label shown in the legend and the number of
// subjects it was fitted on. Only the first interval may be open below, only the last open
// above.
struct PlotCurve {
    std::string label;
    int size = 0;
    bool pooled = false;  // the pooled fit: grey, short dashes, drawn beneath the groups
    std::vector<double> support_left;   // m
    std::vector<double> support_right;  // m
    std::vector<double> mass;           // m, >= 0, sum at most about 1
};

// One row of the p-value table: the method's code ("SGE", "GM ", ...; trailing blanks are not
// shown) and its p-value as the front end wrote it (for instance "0.0421" or "mid-p 0.0079").
struct PlotPValue {
    std::string code;
    std::string p_value;
};

struct PlotInput {
    std::vector<PlotCurve> curves;     // drawn and listed in the legend in this order
    std::vector<PlotPValue> p_values;  // the table's rows in this order; none: no table
    // The table's heading, and under it in a smaller font what its values are (the
    // approximation); an empty source shows no second line.
    std::string p_value_heading = "two-sided p-value";
    std::string p_value_source;
    std::string time_label = "time";          // the time axis's label, units left to the user
    std::string survival_label = "survival";  // the survival axis's label
    bool log_time = false;                    // a logarithmic time axis with decade ticks
    std::string title;                        // shown above the plot area when not empty
    // The document's size in pixels, PLOT_MIN_WIDTH to PLOT_MAX_SIDE wide and PLOT_MIN_HEIGHT to
    // PLOT_MAX_SIDE high: the plot area takes what the margins leave.
    double width = PLOT_WIDTH;
    double height = PLOT_HEIGHT;
};

// Where things are in the picture: the plot area's pixel box, the ranges of its axes, the ticks
// of the time axis, and where the legend and the p-value table are drawn.
struct PlotLayout {
    double width = PLOT_WIDTH;  // the document's size in pixels
    double height = PLOT_HEIGHT;
    double area_left = PLOT_AREA_LEFT;                                    // pixel x of time x_min
    double area_right = PLOT_WIDTH - PLOT_RIGHT_MARGIN;                   // pixel x of time x_max
    double area_top = PLOT_AREA_TOP;                                      // pixel y of survival 1
    double area_bottom = PLOT_HEIGHT - PLOT_BOTTOM_MARGIN;                // pixel y of survival 0
    double panel_left = PLOT_WIDTH - PLOT_RIGHT_MARGIN + PLOT_PANEL_GAP;  // legend and table
    double x_min = 0.0;  // time at the left edge (> 0 on a log axis)
    double x_max = 1.0;  // time at the right edge
    bool log_time = false;
    std::vector<double> x_ticks;             // times of the time axis's ticks, ascending
    std::vector<std::string> x_tick_labels;  // their labels (empty: an unlabelled tick)
    // Legend line of curve i: from legend_line_left to legend_line_right at legend_line_y[i].
    double legend_line_left = panel_left;
    double legend_line_right = panel_left + LEGEND_LINE_LENGTH;
    std::vector<double> legend_line_y;
    // The key of the shading (a grey box at the legend lines' place) at shade_key_y, shown
    // when some curve has a shaded interval.
    bool shade_key = false;
    double shade_key_y = 0.0;
    double table_top = 0.0;  // baseline of the p-value table's heading
};

enum class PlotStatus {
    OK,
    INVALID_INPUT,  // no curve, sizes differ, NaN, an interval out of order, a size out of its
                    // limits, ... (message)
};

// check_plot_input: whether `input` meets the preconditions of plot_layout and
// render_survival_svg. On INVALID_INPUT *message names the curve (by its 1-based number and
// label), the interval (1-based) and the rule broken, or the size and its limits; otherwise
// *message is left as it was.
PlotStatus check_plot_input(const PlotInput& input, std::string* message);

// plot_layout: the layout render_survival_svg uses for `input`. The time axis covers every
// finite endpoint of every curve with some room beyond. Linear: from 0 to the first tick at
// least a quarter of a step above the largest finite endpoint, ticks every 1, 2 or 5 times a
// power of 10 (about TIME_TICK_TARGET of them). Logarithmic: decade ticks, from the largest
// decade at least a tenth of a decade (a factor 1.26) below the smallest positive endpoint to
// the smallest decade at least a tenth of a decade above the largest finite one. Precondition:
// check_plot_input(input) is OK.
PlotLayout plot_layout(const PlotInput& input);

// plot_x: the pixel x of `time` (clamped to the plot area; time <= 0 on a log axis and minus
// infinity give area_left, plus infinity area_right). plot_y: the pixel y of `survival`.
double plot_x(const PlotLayout& layout, double time);
double plot_y(const PlotLayout& layout, double survival);

// render_survival_svg: the SVG document of `input` (UTF-8, one line per element), input.width x
// input.height pixels. Precondition: check_plot_input(input) is OK.
std::string render_survival_svg(const PlotInput& input);

// The forms of a picture file, from the extension of its name: SVG text, or the SVG rendered
// as a PNG image (one pixel per SVG pixel) or a one-page PDF document (the SVG pixel at 1/96
// inch).
enum class PictureFormat { SVG, PNG, PDF };
// picture_format_of: the form of the file `path` by its extension, ".svg", ".png" or ".pdf" in
// any case; false for any other name (no extension, or another).
bool picture_format_of(const std::string& path, PictureFormat* format);

}  // namespace icsaddle

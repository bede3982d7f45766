// The picture as a reader sees it: the SVG of small samples whose NPMLE is worked out by hand,
// rendered by rsvg-convert, and each curve's colour read at the points its fit implies: on its
// flat lines, above and below them, inside its shaded intervals, and white elsewhere. The text
// (legend, p-value table, axis labels) is read back with an XML parser.
#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "plot/plot_fixtures.h"
#include "plot/plot_test_support.h"

namespace icsaddle {

namespace {

using plot_test::BLUE;
using plot_test::check_probes;
using plot_test::Colour;
using plot_test::describe;
using plot_test::GREY;
using plot_test::has_text;
using plot_test::Look;
using plot_test::ORANGE;
using plot_test::over_white;
using plot_test::parse_svg;
using plot_test::ParsedSvg;
using plot_test::Picture;
using plot_test::pixel;
using plot_test::Point;
using plot_test::Probe;
using plot_test::render_png;
using plot_test::WHITE;

PlotInput two_groups() {
    PlotInput input;
    input.curves = {plot_test::treated().npmle, plot_test::control().npmle};
    input.p_values = {{"SGE", "0.4213"}, {"PPL", "0.0021"}, {"GM ", "mid-p 0.0079"}};
    input.time_label = "months";
    input.title = "Two arms";
    return input;
}

// The largest finite end of the two curves is 14: a step of 14 / 6 = 2.33 rounds to 2, and the
// axis ends at the first tick at least half a unit (a quarter step) beyond 14, which is 16.
// On the log axis of pooled_on_log_axis, 0.004 lies more than a tenth of a decade (a factor
// 1.26) above 0.001 and 20 more than that below 100, so the axis runs from 0.001 to 100.
PlotInput pooled_on_log_axis() {
    PlotInput input;
    input.curves = {plot_test::all_on_log_axis().npmle};
    input.p_values = {{"LR ", "0.5"}};
    input.log_time = true;
    input.time_label = "days";
    return input;
}

TEST(RenderedPicture, EachCurveIsWhereItsFitPutsIt) {
    const PlotInput input = two_groups();
    std::string message;
    ASSERT_EQ(PlotStatus::OK, check_plot_input(input, &message)) << message;
    const PlotLayout layout = plot_layout(input);
    ASSERT_EQ(0.0, layout.x_min);
    ASSERT_EQ(16.0, layout.x_max);
    const Picture picture = render_png(render_survival_svg(input));
    ASSERT_EQ(800, picture.width) << picture.error;
    ASSERT_EQ(500, picture.height);

    // Survival values off the grid lines (multiples of 0.2) where a box must be uniform.
    const std::vector<Probe> probes = {
        {"treated before its first interval", 0.6, 1.0, Look::LINE_ALONG, BLUE},
        {"treated shaded over (1, 2], upper part", 1.5, 0.9, Look::SHADE, BLUE},
        {"treated shaded over (1, 2], lower part (no drop drawn)", 1.5, 0.7, Look::SHADE, BLUE},
        {"treated flat at 0.6", 4.0, 0.6, Look::LINE_ALONG, BLUE},
        {"above treated at 0.6 and below control", 4.0, 0.7, Look::EMPTY, BLUE},
        {"below treated at 0.6", 4.0, 0.5, Look::EMPTY, BLUE},
        {"treated shaded over (6, 7]", 6.5, 0.5, Look::SHADE, BLUE},
        {"treated shaded over (6, 7], lower part", 6.5, 0.3, Look::SHADE, BLUE},
        {"treated flat at 0.2", 8.6, 0.2, Look::LINE_ALONG, BLUE},
        {"treated open above, shaded from 10", 11.0, 0.1, Look::SHADE, BLUE},
        {"treated open above, shaded to the edge", 15.5, 0.1, Look::SHADE, BLUE},
        {"control shaded over (0, 0.5]", 0.25, 0.9, Look::SHADE, ORANGE},
        {"control flat at 0.8", 3.0, 0.8, Look::LINE_ALONG, ORANGE},
        {"above control at 0.8", 3.0, 0.9, Look::EMPTY, ORANGE},
        {"between the curves after (1, 2]", 2.5, 0.7, Look::EMPTY, ORANGE},
        {"control drops at the exact time 8", 8.0, 0.5, Look::LINE_ACROSS, ORANGE},
        {"control flat at 0.4", 11.0, 0.4, Look::LINE_ALONG, ORANGE},
        {"above control at 0.4", 11.0, 0.5, Look::EMPTY, ORANGE},
        {"between control at 0.4 and treated's shade", 11.0, 0.3, Look::EMPTY, ORANGE},
        {"control shaded over (13, 14]", 13.5, 0.3, Look::SHADE, ORANGE},
        {"control ended at 14", 15.0, 0.3, Look::EMPTY, ORANGE},
    };
    check_probes(picture, layout, probes);

    // The arrow of the interval open above, beyond the right edge at the middle of its shade.
    const Point arrow = pixel(layout, layout.x_max, 0.1);
    EXPECT_TRUE(picture.any_in(arrow.x + 2, arrow.y - 1, arrow.x + 8, arrow.y + 1, BLUE));
    // Each legend line in its curve's colour, and text (dark pixels) beside it.
    const Colour colours[] = {BLUE, ORANGE};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("legend row " + std::to_string(i + 1));
        const int y = static_cast<int>(std::floor(layout.legend_line_y[i]));
        const int x0 = static_cast<int>(layout.legend_line_left);
        const int x1 = static_cast<int>(layout.legend_line_right);
        EXPECT_TRUE(picture.any_in(x0, y - 1, x1, y + 1, colours[i]));
        EXPECT_TRUE(picture.any_dark_in(x1 + 4, y - 6, x1 + 80, y + 6));
    }
    // The key of the shading: a box of mid grey (#808080) shaded as the curves are.
    ASSERT_TRUE(layout.shade_key);
    const int key_x = static_cast<int>(0.5 * (layout.legend_line_left + layout.legend_line_right));
    const int key_y = static_cast<int>(std::floor(layout.shade_key_y));
    EXPECT_TRUE(picture.all_in(key_x - 3, key_y - 3, key_x + 3, key_y + 3,
                               over_white(Colour{0x80, 0x80, 0x80}, SHADE_OPACITY)));
}

TEST(RenderedPicture, LogAxisPlacesTimesByTheirLogarithms) {
    const PlotInput input = pooled_on_log_axis();
    std::string message;
    ASSERT_EQ(PlotStatus::OK, check_plot_input(input, &message)) << message;
    const PlotLayout layout = plot_layout(input);
    ASSERT_DOUBLE_EQ(0.001, layout.x_min);
    ASSERT_DOUBLE_EQ(100.0, layout.x_max);
    const Picture picture = render_png(render_survival_svg(input));
    ASSERT_EQ(800, picture.width) << picture.error;

    const std::vector<Probe> probes = {
        {"open below: shaded from the left edge", 0.002, 0.9, Look::SHADE, GREY},
        {"flat at 0.8 between decades", 0.01, 0.8, Look::LINE_ALONG, GREY},
        {"above 0.8", 0.01, 0.9, Look::EMPTY, GREY},
        // sqrt(0.02 * 0.03): the middle of (0.02, 0.03] on a log axis, 23 pixels wide.
        {"shaded over (0.02, 0.03]", 0.0245, 0.7, Look::SHADE, GREY},
        {"shaded over (0.02, 0.03], lower part", 0.0245, 0.5, Look::SHADE, GREY},
        {"flat at 0.4, a tenth", 0.1, 0.4, Look::LINE_ALONG, GREY},
        {"above 0.4", 0.1, 0.5, Look::EMPTY, GREY},
        {"below 0.4", 0.1, 0.3, Look::EMPTY, GREY},
        {"drop at the exact time 0.5", 0.5, 0.3, Look::LINE_ACROSS, GREY},
        {"flat at 0.2", 2.0, 0.2, Look::LINE_ALONG, GREY},
        {"above 0.2", 2.0, 0.3, Look::EMPTY, GREY},
        {"open above: shaded from 20", 30.0, 0.1, Look::SHADE, GREY},
    };
    check_probes(picture, layout, probes);

    const ParsedSvg parsed = parse_svg(render_survival_svg(input));
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    for (const char* label : {"0.001", "0.01", "0.1", "1", "10", "100"}) {
        EXPECT_TRUE(has_text(parsed, label)) << label;
    }
    EXPECT_TRUE(has_text(parsed, "days (logarithmic scale)"));
    EXPECT_TRUE(has_text(parsed, "all (n = 5)"));
}

TEST(SvgDocument, IsSelfContainedXmlWithLegendTableAndAxes) {
    const std::string svg = render_survival_svg(two_groups());
    const ParsedSvg parsed = parse_svg(svg);
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    EXPECT_EQ("svg", parsed.root);
    EXPECT_EQ(0, parsed.script_elements);
    EXPECT_EQ(0, parsed.external_references);
    EXPECT_NE(std::string::npos, svg.find("version=\"1.1\""));
    EXPECT_NE(std::string::npos, svg.find("width=\"800\" height=\"500\""));
    const std::vector<std::string> expected = {
        "Two arms",
        "treated (n = 5)",
        "control (n = 5)",
        "two-sided p-value",
        "SGE",
        "0.4213",
        "PPL",
        "0.0021",
        "GM",
        "mid-p 0.0079",
        "months",
        "survival",
        "0",
        "0.2",
        "0.4",
        "0.6",
        "0.8",
        "1",
        "2",
        "4",
        "6",
        "8",
        "10",
        "12",
        "14",
        "16",
    };
    for (const std::string& text : expected) EXPECT_TRUE(has_text(parsed, text)) << text;
    // The time axis's step is 2: no tick labels between.
    EXPECT_FALSE(has_text(parsed, "3"));
    EXPECT_FALSE(has_text(parsed, "18"));
}

TEST(SvgDocument, TextIsEscapedAndReadsBackUnchanged) {
    PlotInput input = two_groups();
    input.curves[0].label = "A&B <arm> \"one\"";
    input.curves[1].label = "control's";
    input.time_label = "weeks > 0 & < 52";
    input.title = "a\x01title";
    input.p_values = {{"SGE", "<0.001"}};
    // Bytes that are no UTF-8: a lone continuation byte, an overlong '/', a surrogate.
    input.curves[1].label += " \x80 \xC0\xAF \xED\xA0\x80 \xC3\xA9";
    const ParsedSvg parsed = parse_svg(render_survival_svg(input));
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    EXPECT_TRUE(has_text(parsed, "A&B <arm> \"one\" (n = 5)"));
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_TRUE(has_text(parsed, "control's " + fffd + " " + fffd + fffd + " " + fffd + fffd +
                                     fffd + " \xC3\xA9 (n = 5)"));
    EXPECT_TRUE(has_text(parsed, "weeks > 0 & < 52"));
    EXPECT_TRUE(has_text(parsed, "a" + fffd + "title"));
    EXPECT_TRUE(has_text(parsed, "<0.001"));
}

TEST(SvgDocument, LongTextsAreCutToFitThePicture) {
    PlotInput input = two_groups();
    input.curves[0].label = std::string(30, 'x');
    input.title = std::string(100, 't');
    input.time_label = std::string(90, 'd');
    const ParsedSvg parsed = parse_svg(render_survival_svg(input));
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    const std::string ellipsis = "\xE2\x80\xA6";
    // " (n = 5)" has 8 characters: 16 are left for the label, the ellipsis one of them.
    EXPECT_TRUE(has_text(parsed, std::string(LEGEND_TEXT_LIMIT - 9, 'x') + ellipsis + " (n = 5)"));
    EXPECT_TRUE(has_text(parsed, std::string(TITLE_LIMIT - 1, 't') + ellipsis));
    EXPECT_TRUE(has_text(parsed, std::string(TIME_LABEL_LIMIT - 1, 'd') + ellipsis));
}

// A locale whose decimal point is a comma and which groups thousands.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(SvgDocument, NumbersDoNotDependOnTheLocale) {
    const PlotInput input = two_groups();
    const std::string classic = render_survival_svg(input);
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    const std::string comma = render_survival_svg(input);
    std::locale::global(previous);
    EXPECT_EQ(classic, comma);
}

TEST(SvgDocument, PooledFitIsDrawnBeneathTheGroupsAndNotesOnlyWhenNeeded) {
    PlotInput input = two_groups();
    input.curves.push_back({"pooled", 10, true, {0, 1, 6}, {0.5, 2, 7}, {0.2, 0.4, 0.4}});
    const std::string svg = render_survival_svg(input);
    // The first curve drawn (after the axes) is the grey one; the legend keeps input order.
    EXPECT_LT(svg.find("stroke=\"#595959\""), svg.find("stroke=\"#0072B2\""));
    const ParsedSvg parsed = parse_svg(svg);
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    ASSERT_GE(parsed.texts.size(), 3u);
    EXPECT_TRUE(has_text(parsed, "pooled (n = 10)"));

    // No interval open above, none open below on a log axis: no note, no arrow.
    PlotInput closed;
    closed.curves.push_back({"closed", 3, false, {0, 2}, {1, 3}, {0.5, 0.5}});
    const std::string plain = render_survival_svg(closed);
    EXPECT_EQ(std::string::npos, plain.find("<polygon"));
    EXPECT_EQ(std::string::npos, plain.find("no upper end"));
    // Open below is plain on a linear axis (it starts at 0); on a log axis it gets its note.
    EXPECT_EQ(std::string::npos, plain.find("no lower end"));
    closed.log_time = true;
    EXPECT_NE(std::string::npos, render_survival_svg(closed).find("no lower end"));

    // Only exact times (and an interval of no mass): nothing is shaded, no key.
    PlotInput exact;
    exact.curves.push_back({"exact", 3, false, {1, 2, 4}, {1, 3, 4}, {0.5, 0.0, 0.5}});
    EXPECT_FALSE(plot_layout(exact).shade_key);
    const std::string unshaded = render_survival_svg(exact);
    EXPECT_EQ(std::string::npos, unshaded.find("<rect x="));
    EXPECT_EQ(std::string::npos, unshaded.find("shaded:"));
}

}  // namespace

}  // namespace icsaddle

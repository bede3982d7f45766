// The picture of the curves in the table mode: the p-value texts it shows, the plot input made
// from the run's records, the plot options on the command line, and `icsaddle FILE --plot`
// as a program, its SVG rendered and read back as a reader sees it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "plot/plot_fixtures.h"
#include "plot/plot_test_support.h"
#include "tablemode/steps.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

using namespace tablemode_test;

// The right end of an interval without an upper limit; fixture_table turns it into the word "Inf"
// for the CSV.
const double INF = std::numeric_limits<double>::infinity();
// Used as an input only: NaN compares unequal to itself, so the tests compare the text made from
// it, not the number.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The digits come from p while it is an ordinary double and from log10_p once p is 0. The
// logarithm is split at its floor: -4520.5 is -4521 + 0.5, so the mantissa is 10^0.5 = 3.162 and
// the exponent -4521. An input outside [0, 1] gives "NaN", whatever its logarithm.
TEST(PicturePValue, FourSignificantDigitsOrFromTheLogarithm) {
    struct Case {
        double p;
        // Tells an underflowed p from a true zero: with p = 0 a finite value yields digits, and
        // -INF yields "0".
        double log10_p;
        const char* text;
    };
    // Expected texts written out by hand (10^0.5 = 3.16228, 10^0.69 = 4.898).
    const Case cases[] = {
        {0.059650484650237465, std::log10(0.059650484650237465), "0.05965"},
        {0.5, std::log10(0.5), "0.5"},
        {1.0, 0.0, "1"},
        {1.23456e-5, std::log10(1.23456e-5), "1.235e-05"},
        {0.0, -4520.5, "3.162e-4521"},
        {0.0, -300.31, "4.898e-301"},  // a value the caller's log says underflowed
        {0.0, -400.00001, "1e-400"},   // 9.99977e-401 rounds up to 10: the exponent carries
        {0.0, -INF, "0"},
        {NaN, NaN, "NaN"},
        {1.5, 0.17609, "NaN"},
        {-0.25, NaN, "NaN"},
    };
    // Several cases share p = 0, so the failure message needs the logarithm as well to tell which
    // one failed.
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, picture_p_value(c.p, c.log10_p)) << c.p << ", log10 " << c.log10_p;
    }
}

// Builds the records by hand, without running an analysis, so that each field of the plot input
// can be traced to the one it came from. The same study is then passed again with other options
// and other sets of methods.
TEST(PlotInputOfRun, FirstGroupFirstPooledLastPValuesInMethodOrder) {
    Study study;
    study.file = "trial/arms/study.csv";
    study.table.labels = {"a", "b"};
    // An index into labels, here "b". It differs from the order of the labels, so curves left in
    // label order would fail the checks below.
    study.table.first_group = 1;
    // Parallel to labels: 3 subjects in "a" and 4 in "b", unequal so that swapped sizes show, and
    // 7 together for the pooled curve.
    study.table.sizes = {3, 4};
    // One interval (1, 2) carrying the whole mass. The group fits are copies that differ from it
    // in one end each, which is enough to tell which fit landed in which curve.
    FitRecord pooled;
    pooled.support_left = {1};
    pooled.support_right = {2};
    pooled.mass = {1.0};
    FitRecord fit_a = pooled;
    fit_a.support_left = {0};
    FitRecord fit_b = pooled;
    fit_b.support_right = {INF};
    // The pooled fit comes first here, but the picture puts it last or leaves it out, so
    // plot_input has to reorder the list and cannot copy it through.
    const std::vector<Curve> curves = {{"pooled", pooled}, {"a", fit_a}, {"b", fit_b}};
    AnalysisResult result;
    // Each row shows the record's p_value, marked by its source where it is no approximation.
    MethodRecord on_bound;
    // The trailing blank is deliberate: the picture must show the code as "GM", without it.
    on_bound.state.code = "GM ";
    on_bound.at_bound = true;
    on_bound.p_source = PSource::MID_P_BOUND;
    // 1/6 = 0.16666..., which to four significant digits is the "0.1667" expected after the
    // "mid-p" mark.
    on_bound.p_value = 1.0 / 6.0;
    on_bound.log10_p_value = std::log10(1.0 / 6.0);
    on_bound.skovgaard_two_sided = 0.9;  // not shown
    MethodRecord approximated;
    approximated.state.code = "SGE";
    approximated.p_source = PSource::SKOVGAARD;
    approximated.p_value = 0.04213;
    approximated.log10_p_value = std::log10(0.04213);
    // The third kind of source: an exact p-value gets the mark "exact", where the approximated one
    // above stands without a mark.
    MethodRecord exact;
    exact.state.code = "PPL";
    exact.p_source = PSource::EXACT;
    exact.p_value = 0.125;
    exact.log10_p_value = std::log10(0.125);
    // The order matters: the rows of p-values are checked by position against this list.
    result.methods = {on_bound, approximated, exact};
    TableModeOptions options;
    options.time_label = "weeks";
    options.log_time = true;

    // Not const, because the later option sets assign their result to the same variable.
    PlotInput input = plot_input(study, options, result, curves);
    ASSERT_EQ(2u, input.curves.size());
    EXPECT_EQ("b", input.curves[0].label);
    EXPECT_EQ(4, input.curves[0].size);
    EXPECT_EQ(fit_b.support_right, input.curves[0].support_right);
    EXPECT_EQ("a", input.curves[1].label);
    EXPECT_EQ(3, input.curves[1].size);
    EXPECT_EQ(fit_a.support_left, input.curves[1].support_left);
    EXPECT_FALSE(input.curves[0].pooled || input.curves[1].pooled);
    ASSERT_EQ(3u, input.p_values.size());
    EXPECT_EQ("GM", input.p_values[0].code);
    EXPECT_EQ("mid-p 0.1667", input.p_values[0].p_value);
    EXPECT_EQ("SGE", input.p_values[1].code);
    EXPECT_EQ("0.04213", input.p_values[1].p_value);
    EXPECT_EQ("exact 0.125", input.p_values[2].p_value);
    EXPECT_EQ("two-sided p-value", input.p_value_heading);
    EXPECT_EQ("weeks", input.time_label);
    EXPECT_TRUE(input.log_time);
    // No title was given, so it is the last part of study.file; the folders "trial/arms/" are
    // dropped.
    EXPECT_EQ("study.csv", input.title);
    EXPECT_EQ("survival", input.survival_label);
    // The methods hold a mid-p on a bound as well as a Skovgaard value, so the source note has to
    // name both.
    EXPECT_EQ(PICTURE_SOURCE_BOTH, input.p_value_source);
    EXPECT_EQ(PLOT_WIDTH, input.width);
    EXPECT_EQ(PLOT_HEIGHT, input.height);

    // The picture's own options; an empty title is none. The approximation named when no
    // statistic is on a bound, the mid-p when every one is.
    TableModeOptions own = options;
    // has_title separates a title given as empty, which shows none, from one not given, which
    // falls back to the file name. Testing title alone could not tell the two apart.
    own.has_title = true;
    own.title = "";
    own.survival_label = "free of events";
    own.width = 1200;
    own.height = 700;
    // A copy, so that result keeps its three methods for the last call of this test.
    AnalysisResult inside = result;
    inside.methods = {approximated};
    input = plot_input(study, own, inside, curves);
    EXPECT_EQ("", input.title);
    EXPECT_EQ("free of events", input.survival_label);
    EXPECT_EQ(1200.0, input.width);
    EXPECT_EQ(700.0, input.height);
    EXPECT_EQ(PICTURE_SOURCE_SKOVGAARD, input.p_value_source);
    inside.methods = {on_bound};
    EXPECT_EQ(PICTURE_SOURCE_MID_P, plot_input(study, own, inside, curves).p_value_source);

    // Changes options itself, not own, so the default title and size are in force again for this
    // call.
    options.plot_pooled = true;
    options.alternative = Alternative::LESS;
    input = plot_input(study, options, result, curves);
    EXPECT_EQ("less p-value", input.p_value_heading);
    ASSERT_EQ(3u, input.curves.size());
    EXPECT_EQ("pooled", input.curves[2].label);
    // The pooled curve has no entry of its own in sizes; its count is the sum 3 + 4.
    EXPECT_EQ(7, input.curves[2].size);
    EXPECT_TRUE(input.curves[2].pooled);
}

// Puts a program name in front, since parsing starts after argv[0]. The pointers in argv refer to
// the strings of args, so args must outlive the call; the loop takes each string by reference, as
// a pointer into a copy would dangle.
CommandLineStatus parse(const std::vector<std::string>& args, TableModeOptions* options,
                        std::string* text) {
    std::vector<const char*> argv = {"icsaddle"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return parse_table_mode_command_line(static_cast<int>(argv.size()), argv.data(), options, text);
}

// Mixes the two spellings "--name value" and "--name=value" on one command line, then checks an
// empty title, the defaults and the refusals. The texts hold blanks and an ampersand to show that
// they arrive unchanged.
TEST(PlotCommandLine, OptionsAndTheirDefaults) {
    TableModeOptions o;
    std::string text;
    ASSERT_EQ(CommandLineStatus::OK,
              parse({"s.csv", "--plot", "c.svg", "--plot-pooled", "--time-label=days & nights",
                     "--log-time", "--title", "Arm A against arm B", "--ylab", "event-free",
                     "--width", "1200", "--height=700"},
                    &o, &text))
        << text;
    EXPECT_EQ("c.svg", o.plot_path);
    EXPECT_TRUE(o.plot_pooled);
    EXPECT_EQ("days & nights", o.time_label);
    EXPECT_TRUE(o.log_time);
    EXPECT_TRUE(o.has_title);
    EXPECT_EQ("Arm A against arm B", o.title);
    EXPECT_EQ("event-free", o.survival_label);
    EXPECT_EQ(1200, o.width);
    EXPECT_EQ(700, o.height);
    // A fresh object, so nothing is left over from the parse above. The upper-case ending "c.PDF"
    // also has to be accepted.
    TableModeOptions untitled;
    ASSERT_EQ(CommandLineStatus::OK,
              parse({"s.csv", "--plot", "c.PDF", "--title", ""}, &untitled, &text))
        << text;
    EXPECT_TRUE(untitled.has_title);
    EXPECT_EQ("", untitled.title);
    // With the input file alone, an empty plot_path stands for no picture, and the other fields
    // must hold their defaults even so.
    TableModeOptions defaults;
    ASSERT_EQ(CommandLineStatus::OK, parse({"s.csv"}, &defaults, &text)) << text;
    EXPECT_EQ("", defaults.plot_path);
    EXPECT_FALSE(defaults.plot_pooled);
    EXPECT_EQ("time", defaults.time_label);
    EXPECT_FALSE(defaults.log_time);
    EXPECT_FALSE(defaults.has_title);
    EXPECT_EQ("survival", defaults.survival_label);
    EXPECT_EQ(800, defaults.width);
    EXPECT_EQ(500, defaults.height);

    struct Case {
        std::vector<std::string> args;
        // Only this line is compared; what follows it in the text is free to change.
        std::string message;  // the first line of the library's message
    };
    // The size cases sit one step outside the limits (519 against 520, 5001 against 5000). "8e2"
    // would be 800 and in range, but is refused for its form. For "c.svg.gz" the last ending
    // decides, not the ".svg" inside the name.
    const Case cases[] = {
        {{"s.csv", "--plot-pooled"}, "--plot-pooled requires --plot"},
        {{"s.csv", "--log-time"}, "--log-time requires --plot"},
        {{"s.csv", "--time-label", "weeks"}, "--time-label requires --plot"},
        {{"s.csv", "--plot"}, "--plot: 1 required FILE missing"},
        {{"s.csv", "--plot="}, "--plot: 1 required FILE missing"},  // an empty name
        {{"s.csv", "--title", "T"}, "--title requires --plot"},
        {{"s.csv", "--ylab", "S"}, "--ylab requires --plot"},
        {{"s.csv", "--width", "900"}, "--width requires --plot"},
        {{"s.csv", "--height", "600"}, "--height requires --plot"},
        {{"s.csv", "--plot", "c.svg", "--width", "519"},
         "--width: '519' is not a decimal INTEGER in [520, 5000]"},
        {{"s.csv", "--plot", "c.svg", "--height", "5001"},
         "--height: '5001' is not a decimal INTEGER in [330, 5000]"},
        {{"s.csv", "--plot", "c.svg", "--width", "8e2"},
         "--width: '8e2' is not a decimal INTEGER in [520, 5000]"},
        {{"s.csv", "--plot", "c.svg", "--height", "600.5"},
         "--height: '600.5' is not a decimal INTEGER in [330, 5000]"},
        {{"s.csv", "--plot", "c.txt"},
         "--plot: 'c.txt' does not end in .svg, .png or .pdf (the picture's form)"},
        {{"s.csv", "--plot", "curves"},
         "--plot: 'curves' does not end in .svg, .png or .pdf (the picture's form)"},
        {{"s.csv", "--plot", "c.svg.gz"},
         "--plot: 'c.svg.gz' does not end in .svg, .png or .pdf (the picture's form)"},
    };
    for (const Case& c : cases) {
        TableModeOptions bad;
        EXPECT_EQ(CommandLineStatus::BAD, parse(c.args, &bad, &text)) << c.message;
        // Without a line break find returns npos, and substr then takes the whole text, so a
        // message of one line is compared in full.
        EXPECT_EQ(c.message, text.substr(0, text.find('\n')));
    }
}

// The subjects of the plot fixtures "treated" and "control" as a table.
std::string fixture_table() {
    std::string text = "left,right,group\n";
    // The treated rows are written first, yet by default "control" becomes the first group because
    // labels are sorted. Tests that expect treated in blue therefore pass --first treated.
    const plot_test::FixtureGroup groups[] = {plot_test::treated(), plot_test::control()};
    for (const plot_test::FixtureGroup& group : groups) {
        for (std::size_t i = 0; i < group.left.size(); ++i) {
            // The 17 significant digits of g17 let a double be read back exactly, so the program
            // fits the same intervals as the fixtures were worked out for. An infinite end is
            // spelled "Inf", as in the other tables of these tests.
            text += g17(group.left[i]) + "," +
                    (group.right[i] == INF ? std::string("Inf") : g17(group.right[i])) + "," +
                    group.npmle.label + "\n";
        }
    }
    return text;
}

// One run writes both the CSV and the picture, so the p-values in the SVG can be held against the
// CSV of the same analysis. The SVG is checked twice: parsed for its texts, then rendered to
// pixels for its curves.
TEST(PlotProgram, DrawsEachGroupsOwnFitWithTheChosenMethods) {
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", fixture_table());
    const ProgramRun run =
        run_program(dir, ICSADDLE_BINARY,
                    {"study.csv", "--first", "treated", "--methods", "SGE,GM", "--csv",
                     "methods.csv", "--plot", "curves.svg", "--time-label", "weeks <since> entry"});
    ASSERT_EQ(0, run.status) << run.err;
    const std::string svg = read_bytes(dir.work() / "curves.svg");
    const plot_test::ParsedSvg parsed = plot_test::parse_svg(svg);
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    // The angle brackets in the time label are markup characters in SVG. Finding the label after
    // parsing shows that they were escaped on writing.
    for (const char* text : {"study.csv", "treated (n = 5)", "control (n = 5)", "SGE", "GM",
                             "weeks <since> entry", "two-sided p-value"}) {
        EXPECT_TRUE(plot_test::has_text(parsed, text)) << text;
    }
    // The methods not chosen, the pooled curve not asked for, and the default axis label that
    // --time-label replaces.
    for (const char* absent : {"PPL", "SGL", "LR", "pooled (n = 10)", "time"}) {
        EXPECT_FALSE(plot_test::has_text(parsed, absent)) << absent;
    }
    // Each p-value as the method CSV has it, to four significant digits (or as a mid-p).
    const auto records = csv_records(read_bytes(dir.work() / "methods.csv"));
    ASSERT_EQ(2u, records.size());
    for (const auto& record : records) {
        const std::string& code = record.at("method");
        // The bound column is empty unless the statistic lies on a bound; it decides which of the
        // two p-value columns the picture must agree with.
        const bool bound = !record.at("bound").empty();
        // The 0.0 only fills the place of the logarithm, which matters when p underflows. With
        // five subjects against five a mid-p cannot fall below 0.5 / C(10, 5) = 0.5 / 252, about
        // 0.002, so the digits come from p.
        const std::string expected =
            bound ? "mid-p " + picture_p_value(number_of(record.at("mid_p_two_sided")), 0.0)
                  : picture_p_value(number_of(record.at("skovgaard_two_sided")), 0.0);
        EXPECT_TRUE(plot_test::has_text(parsed, expected)) << code << ": " << expected;
    }

    // The curves where the hand-worked fits put them: the first group (treated) blue, the
    // other orange. The layout is that of the hand-worked curves, which have the same ends.
    PlotInput hand;
    // Only the curves are set, not the run's title or labels. The probes below therefore rely on
    // those texts not moving the area the curves are drawn in.
    hand.curves = {plot_test::treated().npmle, plot_test::control().npmle};
    const PlotLayout layout = plot_layout(hand);
    const plot_test::Picture picture = plot_test::render_png(svg);
    ASSERT_EQ(800, picture.width) << picture.error;
    // Maps a time and a survival value to the pixel that contains the point: the layout gives
    // fractional positions, and floor picks the pixel's column and row.
    auto at = [&layout](double time, double survival) {
        return std::pair<int, int>(static_cast<int>(std::floor(plot_x(layout, time))),
                                   static_cast<int>(std::floor(plot_y(layout, survival))));
    };
    // The shade is drawn partly transparent, so the colour to look for is the blue blended with
    // the white background, not the blue itself.
    const auto shade = plot_test::over_white(plot_test::BLUE, SHADE_OPACITY);
    auto [sx, sy] = at(6.5, 0.3);  // treated shaded over (6, 7] from 0.6 to 0.2
    // An area must be filled throughout, so each pixel of the 7 by 7 square has to match. For the
    // thin lines below, one matching pixel in the window is enough.
    EXPECT_TRUE(picture.all_in(sx - 3, sy - 3, sx + 3, sy + 3, shade));
    auto [bx, by] = at(4.0, 0.6);  // treated flat at 0.6
    EXPECT_TRUE(picture.any_in(bx - 2, by - 1, bx + 2, by + 1, plot_test::BLUE));
    auto [ox, oy] = at(3.0, 0.8);  // control flat at 0.8, dashed
    // The window reaches 12 pixels to each side because the line is dashed: a narrow one could
    // fall into a gap.
    EXPECT_TRUE(picture.any_in(ox - 12, oy - 1, ox + 12, oy + 1, plot_test::ORANGE));
    auto [dx, dy] = at(8.0, 0.6);  // control drops at the exact time 8
    // The drop is vertical, so the long side of the window is turned: 12 pixels up and down, one
    // to each side.
    EXPECT_TRUE(picture.any_in(dx - 1, dy - 12, dx + 1, dy + 12, plot_test::ORANGE));
    auto [wx, wy] = at(4.0, 0.7);  // between the curves
    EXPECT_TRUE(picture.all_in(wx - 3, wy - 3, wx + 3, wy + 3, plot_test::WHITE));
}

// Names neither a first group nor methods, so the default group order and the full set of seven
// methods have to appear. The axis label is the default "time" with the scale added.
TEST(PlotProgram, PooledFitAndLogAxis) {
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", fixture_table());
    const ProgramRun run = run_program(
        dir, ICSADDLE_BINARY, {"study.csv", "--plot", "c.svg", "--plot-pooled", "--log-time"});
    ASSERT_EQ(0, run.status) << run.err;
    const plot_test::ParsedSvg parsed = plot_test::parse_svg(read_bytes(dir.work() / "c.svg"));
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    // Labels in byte order: control sorts first and is the first group by default.
    for (const char* text :
         {"control (n = 5)", "treated (n = 5)", "pooled (n = 10)", "time (logarithmic scale)",
          "SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ"}) {
        EXPECT_TRUE(plot_test::has_text(parsed, text)) << text;
    }
    // find returns npos, the largest value of its type, when the text is absent, so "less than"
    // means that the colour occurs in the file.
    EXPECT_LT(read_bytes(dir.work() / "c.svg").find("#595959"), std::string::npos);
}

// docs/example-curves.svg, shown in the README, is what the program draws for the bundled
// example now (regenerate it with the command in docs/plot.md after a change of the picture).
TEST(PlotProgram, TheExamplePictureInTheDocsIsCurrent) {
    // The study is named by its path in the source tree. The picture's title keeps only the file
    // name, so the place of the tree does not enter the bytes compared.
    ScratchDir dir;
    const std::string study = std::string(ICSADDLE_SOURCE_DIR) + "/examples/study.csv";
    const ProgramRun run = run_program(dir, ICSADDLE_BINARY, {study, "--plot", "curves.svg"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(driver_test::source_file("docs/example-curves.svg"),
              read_bytes(dir.work() / "curves.svg"));
}

// The picture rendered as PNG at the size asked for: decoded, with each group's curve where the
// hand-worked fits put it; as PDF: one page of that size in points.
TEST(PlotProgram, PngAndPdfPictures) {
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", fixture_table());
    const ProgramRun png =
        run_program(dir, ICSADDLE_BINARY,
                    {"study.csv", "--first", "treated", "--plot", "curves.PNG", "--width", "960",
                     "--height", "600", "--title", "Arms", "--ylab", "event-free"});
    ASSERT_EQ(0, png.status) << png.err;
    const plot_test::Picture picture =
        plot_test::decode_png_bytes(read_bytes(dir.work() / "curves.PNG"));
    ASSERT_EQ(960, picture.width) << picture.error;
    ASSERT_EQ(600, picture.height);
    // Takes the size given on the command line as well as the curves: the layout scales with it,
    // and the probes would miss the lines if it stayed at the default.
    PlotInput hand;
    hand.curves = {plot_test::treated().npmle, plot_test::control().npmle};
    hand.width = 960;
    hand.height = 600;
    // The same five points as in the SVG test, given as time and survival, so they hold at this
    // size too.
    plot_test::check_probes(
        picture, plot_layout(hand),
        {{"treated shaded over (6, 7]", 6.5, 0.3, plot_test::Look::SHADE, plot_test::BLUE},
         {"treated flat at 0.6", 4.0, 0.6, plot_test::Look::LINE_ALONG, plot_test::BLUE},
         {"control flat at 0.8", 3.0, 0.8, plot_test::Look::LINE_ALONG, plot_test::ORANGE},
         {"control drops at 8", 8.0, 0.6, plot_test::Look::LINE_ACROSS, plot_test::ORANGE},
         {"between the curves", 4.0, 0.7, plot_test::Look::EMPTY, plot_test::WHITE}});

    const ProgramRun pdf = run_program(dir, ICSADDLE_BINARY, {"study.csv", "--plot", "c.pdf"});
    ASSERT_EQ(0, pdf.status) << pdf.err;
    // A CSS pixel is 1/96 inch and a PDF point 1/72 inch, so 800 x 500 pixels become 600 x 375
    // points.
    const std::string document = read_bytes(dir.work() / "c.pdf");
    EXPECT_EQ(0u, document.find("%PDF-1."));
    EXPECT_NE(std::string::npos, document.find("/MediaBox [ 0 0 600 375 ]"));  // 800 x 500 px
    // A PDF also has a "/Type /Pages" node for its page tree. The [^s] keeps that node out of the
    // count, which would otherwise exceed the number of pages.
    const std::regex page(R"(/Type\s*/Page[^s])");
    EXPECT_EQ(1, std::distance(std::sregex_iterator(document.begin(), document.end(), page),
                               std::sregex_iterator()));
}

// A picture name of no known form is a bad command line: refused before the input is read
// (here the input does not exist), nothing written.
TEST(PlotProgram, AnUnknownPictureFormIsRefusedBeforeAnyWork) {
    for (const char* name : {"curves.txt", "curves", "curves.svg.bak"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        // Were the input opened first, the message would be about missing.csv instead of the
        // picture's name, and the check of the first line below would fail.
        const ProgramRun run =
            run_program(dir, ICSADDLE_BINARY, {"missing.csv", "--csv", "m.csv", "--plot", name});
        EXPECT_EQ(2, run.status);
        EXPECT_EQ("--plot: '" + std::string(name) +
                      "' does not end in .svg, .png or .pdf (the picture's form)",
                  run.err.substr(0, run.err.find('\n')));
        EXPECT_FALSE(std::filesystem::exists(dir.work() / "m.csv"));
        EXPECT_FALSE(std::filesystem::exists(dir.work() / name));
    }
}

// Without the renderer beside the program a PNG or PDF picture is refused before the analysis
// (exit 2, no file written); an SVG picture needs no renderer.
TEST(PlotProgram, AMissingOrFailingRendererIsAnOutputFault) {
    // Works on copies of the programs in a folder of its own, because the renderer is looked for
    // beside the program: there it can be absent or replaced without touching the build folder.
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", fixture_table());
    const std::filesystem::path built = std::filesystem::path(ICSADDLE_BINARY).parent_path();
    const std::filesystem::path copies = dir.work() / "bin";
    std::filesystem::create_directory(copies);
    // Both programs are copied and icsaddle-render is left out on purpose; its absence is the
    // first fault tested.
    for (const char* program : {"icsaddle", "icsaddle-table"}) {
        std::filesystem::copy_file(built / program, copies / program);
    }
    const std::string program = (copies / "icsaddle").string();
    const ProgramRun png =
        run_program(dir, program, {"study.csv", "--csv", "m.csv", "--plot", "c.png"});
    EXPECT_EQ(2, png.status);
    EXPECT_EQ("icsaddle: cannot render a PNG or PDF picture: the renderer \"" +
                  (copies / "icsaddle-render").string() +
                  "\" cannot be run: No such file or directory\n",
              png.err);
    EXPECT_FALSE(std::filesystem::exists(dir.work() / "m.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir.work() / "c.png"));
    const ProgramRun svg = run_program(dir, program, {"study.csv", "--plot", "c.svg"});
    EXPECT_EQ(0, svg.status) << svg.err;
    EXPECT_TRUE(std::filesystem::exists(dir.work() / "c.svg"));

    // A renderer that fails, without reading its input: its message, exit 2, the old picture
    // kept; one killed by a signal says so.
    const struct {
        const char* script;
        // Empty for the signal case, whose message contains the scratch folder's path and has to
        // be put together in the loop.
        const char* message;
    } renderers[] = {
        {"echo 'icsaddle-render: broken on purpose' >&2; exit 3",
         "icsaddle: cannot render the picture: broken on purpose\n"},
        {"kill -KILL $$", ""},
    };
    const std::filesystem::path renderer = copies / "icsaddle-render";
    // The first script exits with 3, yet the program must exit with 2 and repeat the message
    // without its "icsaddle-render: " prefix. The second kills its own shell with SIGKILL, number
    // 9, and so leaves no message of its own to repeat.
    for (const auto& r : renderers) {
        SCOPED_TRACE(r.script);
        write_bytes(renderer, std::string("#!/bin/sh\n") + r.script + "\n");
        // The system starts a script through its "#!" line only if the file may be executed, so
        // without this step the test would meet a permission error, not the failure it is after.
        std::filesystem::permissions(renderer, std::filesystem::perms::owner_all);
        // Written anew in each round, so that a picture damaged by one renderer cannot affect the
        // check of the next.
        write_bytes(dir.work() / "c.png", "old picture");
        const ProgramRun failed =
            run_program(dir, program, {"study.csv", "--csv", "m.csv", "--plot", "c.png"});
        EXPECT_EQ(2, failed.status);
        if (*r.message != '\0') {
            EXPECT_EQ(r.message, failed.err);
        } else {
            EXPECT_EQ("icsaddle: cannot render the picture: the renderer \"" + renderer.string() +
                          "\" ended by signal 9\n",
                      failed.err);
        }
        // A failed rendering must leave an existing file as it was, so the target cannot be
        // emptied or replaced before the new picture is complete.
        EXPECT_EQ("old picture", read_bytes(dir.work() / "c.png"));
        EXPECT_FALSE(std::filesystem::exists(dir.work() / "m.csv"));
    }
}

// Covers faults of the output path, as opposed to the renderer. Each case compares the whole of
// stderr, so a second message would fail it too.
TEST(PlotProgram, AnUnwritablePictureIsAnOutputFault) {
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string message;
    };
    // The last case pairs a CSV path that could be written with a picture path that cannot: the
    // run must then leave no CSV either, which the check for x.svg at the end of the loop shows.
    const Case cases[] = {
        {"the input file, through a link named as a picture",
         {"study.csv", "--plot", "same.svg"},
         "icsaddle: cannot write \"same.svg\": it is the same file as \"study.csv\", which is "
         "never written over\n"},
        {"a folder",
         {"study.csv", "--plot", "folder.png"},
         "icsaddle: cannot create \"folder.png\": Is a directory\n"},
        {"the same file as the CSV",
         {"study.csv", "--csv", "x.svg", "--plot", "x.svg"},
         "icsaddle: --csv and --plot name the same file \"x.svg\"\n"},
        {"a missing folder",
         {"study.csv", "--csv", "x.svg", "--plot", "no/such/c.svg"},
         "icsaddle: cannot create \"no/such/c.svg\": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", fixture_table());
        // The target is relative and resolves from the link's own folder, so it reaches the study
        // beside it. Writing through the link would overwrite the input.
        std::filesystem::create_symlink("study.csv", dir.work() / "same.svg");
        std::filesystem::create_directory(dir.work() / "folder.png");
        const ProgramRun run = run_program(dir, ICSADDLE_BINARY, c.args);
        EXPECT_EQ(2, run.status);
        EXPECT_EQ(c.message, run.err);
        // The table is built again for the comparison, which shows that no case changed the input,
        // above all the one that names it through the link.
        EXPECT_EQ(fixture_table(), read_bytes(dir.work() / "study.csv"));
        EXPECT_FALSE(std::filesystem::exists(dir.work() / "x.svg"));
    }
}

}  // namespace

}  // namespace icsaddle

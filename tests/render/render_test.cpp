// The picture rendered by the program's own renderer: a PNG image decoded by libpng, at the size
// the SVG asks for, with each curve where its hand-worked fit puts it and the same pixels as
// Debian's rsvg-convert makes of the same document; a PDF document of one page of that size in
// points; and the faults of a document that is no SVG.
#include "render/render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "plot/plot_fixtures.h"
#include "plot/plot_test_support.h"

namespace icsaddle {

namespace {

using plot_test::BLUE;
using plot_test::Look;
using plot_test::ORANGE;

// The two hand-worked groups at a size other than the default, with a title and labels.
PlotInput two_groups(double width, double height) {
    PlotInput input;
    input.curves = {plot_test::treated().npmle, plot_test::control().npmle};
    input.p_values = {{"SGE", "0.4213"}, {"GM ", "mid-p 0.0079"}};
    input.p_value_source = "Skovgaard saddlepoint";
    input.time_label = "months";
    input.survival_label = "event-free";
    input.title = "Two arms";
    input.width = width;
    input.height = height;
    return input;
}

TEST(Render, PngAtTheSizeAskedWithTheCurvesWhereTheirFitsPutThem) {
    struct Case {
        double width;
        double height;
    };
    for (const Case& c : {Case{800, 500}, Case{1100, 640}, Case{PLOT_MIN_WIDTH, PLOT_MIN_HEIGHT}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const PlotInput input = two_groups(c.width, c.height);
        std::string message;
        ASSERT_EQ(PlotStatus::OK, check_plot_input(input, &message)) << message;
        const std::string svg = render_survival_svg(input);
        std::string png;
        ASSERT_EQ(RenderStatus::OK, render_picture(svg, PictureFormat::PNG, &png, &message))
            << message;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        const plot_test::Picture picture = plot_test::decode_png_bytes(png);
        ASSERT_EQ(static_cast<int>(c.width), picture.width) << picture.error;
        ASSERT_EQ(static_cast<int>(c.height), picture.height);
        // The layout is the plot's; the probes are the hand-worked fits' (plot_fixtures.h).
        const PlotLayout layout = plot_layout(input);
        EXPECT_EQ(c.width - PLOT_RIGHT_MARGIN, layout.area_right);
        EXPECT_EQ(c.height - PLOT_BOTTOM_MARGIN, layout.area_bottom);
        plot_test::check_probes(
            picture, layout,
            {{"treated shaded over (1, 2]", 1.5, 0.9, Look::SHADE, BLUE},
             {"treated flat at 0.6", 4.0, 0.6, Look::LINE_ALONG, BLUE},
             {"between the curves", 4.0, 0.7, Look::EMPTY, BLUE},
             {"treated shaded over (6, 7]", 6.5, 0.3, Look::SHADE, BLUE},
             {"control flat at 0.8", 3.0, 0.8, Look::LINE_ALONG, ORANGE},
             {"control drops at the exact time 8", 8.0, 0.5, Look::LINE_ACROSS, ORANGE},
             {"control shaded over (13, 14]", 13.5, 0.3, Look::SHADE, ORANGE}});
        // Debian's rsvg-convert makes the same picture of the same document, pixel for pixel
        // up to the rounding of the compositing.
        const plot_test::Picture reference = plot_test::render_png(svg);
        ASSERT_EQ(picture.width, reference.width) << reference.error;
        ASSERT_EQ(picture.height, reference.height);
        int differing = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                if (!plot_test::same_colour(picture.at(x, y), reference.at(x, y))) ++differing;
            }
        }
        EXPECT_EQ(0, differing);
    }
}

TEST(Render, PdfOfOnePageInPoints) {
    const struct {
        double width;
        double height;
        const char* media_box;  // 0.75 points per pixel
    } cases[] = {{800, 500, "0 0 600 375"}, {1000, 620, "0 0 750 465"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media_box);
        std::string pdf;
        std::string message;
        ASSERT_EQ(RenderStatus::OK,
                  render_picture(render_survival_svg(two_groups(c.width, c.height)),
                                 PictureFormat::PDF, &pdf, &message))
            << message;
        EXPECT_EQ(0u, pdf.find("%PDF-1."));
        EXPECT_NE(std::string::npos, pdf.rfind("%%EOF"));
        const std::regex page(R"(/Type\s*/Page[^s])");
        const auto pages = std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page),
                                         std::sregex_iterator());
        EXPECT_EQ(1, pages);
        const std::regex box(R"(/MediaBox\s*\[\s*([0-9. ]+?)\s*\])");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(pdf, found, box));
        EXPECT_EQ(c.media_box, found[1].str());
    }
}

TEST(Render, SvgAsItIsAndFaultsOfADocumentThatIsNoSvg) {
    std::string bytes;
    std::string message;
    EXPECT_EQ(RenderStatus::OK, render_picture("<svg/>", PictureFormat::SVG, &bytes, &message));
    EXPECT_EQ("<svg/>", bytes);
    for (const char* text : {"", "not a picture", "<svg xmlns=\"http://www.w3.org/2000/svg\""}) {
        for (PictureFormat format : {PictureFormat::PNG, PictureFormat::PDF}) {
            SCOPED_TRACE(text);
            message.clear();
            EXPECT_EQ(RenderStatus::FAILED, render_picture(text, format, &bytes, &message));
            EXPECT_TRUE(bytes.empty());
            EXPECT_FALSE(message.empty());
        }
    }
}

TEST(Render, PictureFormatFromTheExtension) {
    const struct {
        const char* path;
        bool known;
        PictureFormat format;
    } cases[] = {
        {"curves.svg", true, PictureFormat::SVG}, {"a/b.PNG", true, PictureFormat::PNG},
        {"x.Pdf", true, PictureFormat::PDF},      {"curves.svgz", false, PictureFormat::SVG},
        {"curves", false, PictureFormat::SVG},    {"dir.png/curves", false, PictureFormat::SVG},
        {".png", true, PictureFormat::PNG},       {"curves.jpg", false, PictureFormat::SVG},
        {"curves.", false, PictureFormat::SVG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PictureFormat format = PictureFormat::SVG;
        EXPECT_EQ(c.known, picture_format_of(c.path, &format));
        if (c.known) {
            EXPECT_EQ(c.format, format);
        }
    }
}

}  // namespace

}  // namespace icsaddle

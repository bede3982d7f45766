// Helpers of the plot tests: the picture as a reader gets it. An SVG document is rendered to
// PNG by rsvg-convert and decoded with libpng into RGB pixels; its text is read back by
// libxml2's parser, so that what the tests see is what a renderer and an XML reader see.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace icsaddle {

namespace plot_test {

struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The colours a reader should see, written out from their hexadecimal forms.
constexpr Colour WHITE = {255, 255, 255};
constexpr Colour BLUE = {0x00, 0x72, 0xB2};    // first group
constexpr Colour ORANGE = {0xE6, 0x9F, 0x00};  // second group
constexpr Colour GREY = {0x59, 0x59, 0x59};    // pooled fit

// `colour` painted with opacity `alpha` over white: 255 + alpha * (c - 255) per channel.
inline Colour over_white(const Colour& colour, double alpha) {
    auto blend = [alpha](int c) {
        return static_cast<int>(std::lround(255.0 + alpha * (c - 255)));
    };
    return {blend(colour.red), blend(colour.green), blend(colour.blue)};
}

// Largest difference per channel still taken as the same colour (rounding of the compositing).
constexpr int COLOUR_TOLERANCE = 3;

inline bool same_colour(const Colour& a, const Colour& b) {
    return std::abs(a.red - b.red) <= COLOUR_TOLERANCE &&
           std::abs(a.green - b.green) <= COLOUR_TOLERANCE &&
           std::abs(a.blue - b.blue) <= COLOUR_TOLERANCE;
}

inline std::string describe(const Colour& c) {
    return "(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " +
           std::to_string(c.blue) + ")";
}

constexpr int DARK_LEVEL = 100;

// A decoded picture: width x height RGB pixels, row by row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::string error;  // why there is no picture, when width == 0

    Colour at(int x, int y) const {
        const std::size_t k = 3 * (static_cast<std::size_t>(y) * width + x);
        return {rgb[k], rgb[k + 1], rgb[k + 2]};
    }
    // Whether some pixel of the box [x0, x1] x [y0, y1] (clipped to the picture) has `colour`.
    bool any_in(int x0, int y0, int x1, int y1, const Colour& colour) const {
        for (int y = std::max(0, y0); y <= std::min(height - 1, y1); ++y) {
            for (int x = std::max(0, x0); x <= std::min(width - 1, x1); ++x) {
                if (same_colour(at(x, y), colour)) return true;
            }
        }
        return false;
    }
    // Whether some pixel of the box is dark (every channel below DARK_LEVEL), as the strokes of
    // black text are.
    bool any_dark_in(int x0, int y0, int x1, int y1) const {
        for (int y = std::max(0, y0); y <= std::min(height - 1, y1); ++y) {
            for (int x = std::max(0, x0); x <= std::min(width - 1, x1); ++x) {
                const Colour c = at(x, y);
                if (c.red < DARK_LEVEL && c.green < DARK_LEVEL && c.blue < DARK_LEVEL) return true;
            }
        }
        return false;
    }
    // Whether every pixel of the box has `colour`.
    bool all_in(int x0, int y0, int x1, int y1, const Colour& colour) const {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (!same_colour(at(x, y), colour)) return false;
            }
        }
        return true;
    }
};

// A PNG image held in memory, decoded into RGB pixels.
inline Picture decode_png_bytes(const std::string& bytes) {
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        picture.error = std::string("cannot read the PNG image: ") + image.message;
        return picture;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        picture.error = std::string("cannot decode the PNG image: ") + image.message;
        png_image_free(&image);
        return picture;
    }
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb = std::move(rgb);
    return picture;
}

inline Picture decode_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Picture picture;
        picture.error = "cannot read " + path;
        return picture;
    }
    return decode_png_bytes(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The picture rsvg-convert makes of `svg` (at its own size, 96 dots per inch).
inline Picture render_png(const std::string& svg) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "icsaddle-plot-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(&pattern[0]);
    const std::filesystem::path in = dir / "picture.svg";
    const std::filesystem::path out = dir / "picture.png";
    std::ofstream(in, std::ios::binary) << svg;
    const std::string command = std::string("'") + RSVG_CONVERT + "' -f png -o '" + out.string() +
                                "' '" + in.string() + "' 2> '" + (dir / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    Picture picture;
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
        std::ifstream err(dir / "stderr");
        picture.error = "rsvg-convert failed: " + std::string(std::istreambuf_iterator<char>(err),
                                                              std::istreambuf_iterator<char>());
    } else {
        picture = decode_png(out.string());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return picture;
}

// What libxml2 reads in a document: whether it is well-formed XML (the parser's first error
// otherwise), the root element's name, and the content of every <text> element in order.
struct ParsedSvg {
    bool well_formed = false;
    std::string error;
    std::string root;
    std::vector<std::string> texts;
    int script_elements = 0;      // <script> elements anywhere
    int external_references = 0;  // <image>, <use>, <a> and xlink:href or href attributes
};

inline void collect(xmlNode* node, ParsedSvg* parsed) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string name = reinterpret_cast<const char*>(n->name);
        if (name == "text") {
            xmlChar* content = xmlNodeGetContent(n);
            parsed->texts.push_back(reinterpret_cast<const char*>(content));
            xmlFree(content);
        }
        if (name == "script") ++parsed->script_elements;
        if (name == "image" || name == "use" || name == "a") ++parsed->external_references;
        for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
            if (std::string(reinterpret_cast<const char*>(a->name)) == "href") {
                ++parsed->external_references;
            }
        }
        collect(n->children, parsed);
    }
}

inline ParsedSvg parse_svg(const std::string& svg) {
    ParsedSvg parsed;
    xmlDoc* doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "picture.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        const xmlError* error = xmlGetLastError();
        parsed.error = error != nullptr && error->message != nullptr ? error->message : "?";
        return parsed;
    }
    parsed.well_formed = true;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root != nullptr) {
        parsed.root = reinterpret_cast<const char*>(root->name);
        collect(root, &parsed);
    }
    xmlFreeDoc(doc);
    return parsed;
}

inline bool has_text(const ParsedSvg& parsed, const std::string& text) {
    for (const std::string& t : parsed.texts) {
        if (t == text) return true;
    }
    return false;
}

// Pixel of (time, survival) computed here from the plot area's box and axis ranges alone.
struct Point {
    int x = 0;
    int y = 0;
};

inline Point pixel(const PlotLayout& layout, double time, double survival) {
    double fraction = (time - layout.x_min) / (layout.x_max - layout.x_min);
    if (layout.log_time) {
        fraction = std::log(time / layout.x_min) / std::log(layout.x_max / layout.x_min);
    }
    const double x = layout.area_left + fraction * (layout.area_right - layout.area_left);
    const double y = layout.area_bottom - survival * (layout.area_bottom - layout.area_top);
    return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
}

// What a reader should see at a point of the plot.
enum class Look {
    LINE_ALONG,   // a horizontal line of the colour through the point (dashes: within 12 px)
    LINE_ACROSS,  // a vertical line of the colour through the point
    SHADE,        // the colour at SHADE_OPACITY over white, around the point
    EMPTY,        // white around the point
};

struct Probe {
    const char* what;
    double time;
    double survival;
    Look look;
    Colour colour;
};

// Half-width of the window searched for a dashed line, longer than any dash gap.
constexpr int DASH_WINDOW = 12;
// Half-width of the box that must be uniformly shaded or white.
constexpr int AREA_BOX = 3;

inline void check_probes(const Picture& picture, const PlotLayout& layout,
                         const std::vector<Probe>& probes) {
    for (const Probe& probe : probes) {
        const Point p = pixel(layout, probe.time, probe.survival);
        SCOPED_TRACE(std::string(probe.what) + " at pixel (" + std::to_string(p.x) + ", " +
                     std::to_string(p.y) + "), seen " + describe(picture.at(p.x, p.y)));
        switch (probe.look) {
            case Look::LINE_ALONG:
                EXPECT_TRUE(picture.any_in(p.x - DASH_WINDOW, p.y - 1, p.x + DASH_WINDOW, p.y + 1,
                                           probe.colour));
                break;
            case Look::LINE_ACROSS:
                EXPECT_TRUE(picture.any_in(p.x - 1, p.y - DASH_WINDOW, p.x + 1, p.y + DASH_WINDOW,
                                           probe.colour));
                break;
            case Look::SHADE:
                EXPECT_TRUE(picture.all_in(p.x - AREA_BOX, p.y - AREA_BOX, p.x + AREA_BOX,
                                           p.y + AREA_BOX,
                                           over_white(probe.colour, SHADE_OPACITY)));
                break;
            case Look::EMPTY:
                EXPECT_TRUE(picture.all_in(p.x - AREA_BOX, p.y - AREA_BOX, p.x + AREA_BOX,
                                           p.y + AREA_BOX, WHITE));
                break;
        }
    }
}

}  // namespace plot_test

}  // namespace icsaddle

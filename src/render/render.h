// Rendering of an SVG picture into a PNG image or a PDF document, by librsvg and cairo.
//
// The picture's size is the SVG document's own (its width and height in pixels): a PNG image
// has one pixel per SVG pixel, a PDF document one page of the same size at 96 SVG pixels per
// inch (0.75 points per pixel). Nothing here reads or writes a file: the bytes come back to the
// caller, which writes them. This subsystem links librsvg, cairo and GLib (Debian's
// librsvg2-dev and libcairo2-dev), so that it lives in a program of its own (icsaddle-render)
// and the table mode, linked statically, starts it only when a PNG or PDF picture is asked for.
#pragma once

#include <string>

#include "plot/plot.h"

namespace icsaddle {

enum class RenderStatus {
    OK,
    FAILED,  // the SVG could not be read or drawn, or the output not formed (message)
};

// render_picture: `svg` (an SVG document in UTF-8) as `format` (PNG or PDF; SVG gives the text
// itself) in *bytes. On FAILED *message says why (librsvg's or cairo's own message) and *bytes
// is empty.
RenderStatus render_picture(const std::string& svg, PictureFormat format, std::string* bytes,
                            std::string* message);

}  // namespace icsaddle

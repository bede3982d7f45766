// SVG to PNG or PDF with librsvg (the SVG's reading and drawing) and cairo (the surfaces and
// their encoders).
#include "render/render.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <string>

namespace icsaddle {

namespace {

// Points of a PDF page per SVG pixel: 72 points and 96 pixels to the inch.
constexpr double PDF_POINTS_PER_PIXEL = 72.0 / 96.0;

// cairo's write callback: appends to the std::string in `closure`.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    // cairo hands its output over in pieces, so each call adds to the end of the string and the
    // order of the calls is the order of the bytes.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The handle of an SVG document, released when it goes out of scope.
struct SvgHandle {
    RsvgHandle* handle = nullptr;
    ~SvgHandle() {
        if (handle != nullptr) g_object_unref(handle);
    }
};

// A cairo surface and its drawing context, released when they go out of scope.
struct Drawing {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Drawing() {
        // Both pointers may still be null here, as render_picture can return before either is
        // made.
        if (cr != nullptr) cairo_destroy(cr);
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
};

RenderStatus failed(const std::string& why, std::string* bytes, std::string* message) {
    bytes->clear();
    *message = why;
    return RenderStatus::FAILED;
}

// Takes ownership of `error`: the message is copied before g_error_free releases it. A null error
// or an empty message gives "unknown error", so the caller's sentence is not left without an
// ending.
std::string gerror_text(GError* error) {
    const std::string text = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return text.empty() ? "unknown error" : text;
}

}  // namespace

RenderStatus render_picture(const std::string& svg, PictureFormat format, std::string* bytes,
                            std::string* message) {
    // append_bytes only appends, so anything left from an earlier call would end up in front of
    // the new picture.
    bytes->clear();
    // The text goes back unparsed, so malformed SVG also gives OK for this format.
    if (format == PictureFormat::SVG) {
        *bytes = svg;
        return RenderStatus::OK;
    }
    GError* error = nullptr;
    SvgHandle svg_handle;
    svg_handle.handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (svg_handle.handle == nullptr) {
        return failed("cannot read the SVG picture: " + gerror_text(error), bytes, message);
    }
    // Must come before the size is asked for: lengths in physical units become pixels through this
    // resolution. It matches PDF_POINTS_PER_PIXEL, so a width of 1in is 96 pixels and then 72
    // points.
    rsvg_handle_set_dpi(svg_handle.handle, 96.0);
    double width = 0.0;
    double height = 0.0;
    // The comparison is negated so that a NaN size is refused along with one below a pixel.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(svg_handle.handle, &width, &height) ||
        !(width >= 1.0 && height >= 1.0)) {
        return failed("the SVG picture has no size in pixels", bytes, message);
    }
    Drawing drawing;
    if (format == PictureFormat::PNG) {
        // A fractional size is rounded up so that the edge is not cut off: a width of 100.2 gives
        // 101 pixels, while the viewport below stays 100.2 and the drawing is not stretched.
        drawing.surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width)),
                                       static_cast<int>(std::ceil(height)));
    } else {
        drawing.surface = cairo_pdf_surface_create_for_stream(
            append_bytes, bytes, width * PDF_POINTS_PER_PIXEL, height * PDF_POINTS_PER_PIXEL);
        cairo_pdf_surface_set_metadata(drawing.surface, CAIRO_PDF_METADATA_CREATOR, "icsaddle");
    }
    // cairo reports a failed creation through the status of the surface it returns, not by a null
    // pointer.
    if (cairo_surface_status(drawing.surface) != CAIRO_STATUS_SUCCESS) {
        return failed(std::string("cannot make the picture's surface: ") +
                          cairo_status_to_string(cairo_surface_status(drawing.surface)),
                      bytes, message);
    }
    drawing.cr = cairo_create(drawing.surface);
    // The viewport is in SVG pixels but the page in points: 800 pixels times 0.75 fill a page 600
    // points wide.
    if (format == PictureFormat::PDF)
        cairo_scale(drawing.cr, PDF_POINTS_PER_PIXEL, PDF_POINTS_PER_PIXEL);
    const RsvgRectangle viewport = {0.0, 0.0, width, height};
    if (!rsvg_handle_render_document(svg_handle.handle, drawing.cr, &viewport, &error)) {
        return failed("cannot draw the SVG picture: " + gerror_text(error), bytes, message);
    }
    // A cairo context keeps its first error, so one check after the drawing covers all of it.
    if (cairo_status(drawing.cr) != CAIRO_STATUS_SUCCESS) {
        return failed(std::string("cannot draw the picture: ") +
                          cairo_status_to_string(cairo_status(drawing.cr)),
                      bytes, message);
    }
    cairo_status_t written = CAIRO_STATUS_SUCCESS;
    if (format == PictureFormat::PNG) {
        cairo_surface_flush(drawing.surface);
        written = cairo_surface_write_to_png_stream(drawing.surface, append_bytes, bytes);
    } else {
        // The page has to be emitted before the surface is finished. Finishing writes the rest of
        // the document through append_bytes, so the status is read only afterwards.
        cairo_show_page(drawing.cr);
        cairo_surface_finish(drawing.surface);
        written = cairo_surface_status(drawing.surface);
    }
    if (written != CAIRO_STATUS_SUCCESS) {
        return failed(std::string("cannot encode the picture: ") + cairo_status_to_string(written),
                      bytes, message);
    }
    return RenderStatus::OK;
}

}  // namespace icsaddle

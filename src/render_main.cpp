// icsaddle-render: the table mode's renderer of pictures (render/render.h). `icsaddle-render
// png` or `icsaddle-render pdf` reads an SVG document on standard input and writes it, rendered,
// to standard output; exit status 0, or 3 with the reason on standard error (2 for a bad command
// line or output). It is a program of its own because librsvg and cairo are shared libraries of
// some forty others, which the statically linked table mode then loads only when a PNG or PDF
// picture is asked for.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "output/output.h"
#include "render/render.h"

namespace {

constexpr int RENDER_FAILED = 3;
constexpr int RENDER_BAD_CALL = 2;

void say(const std::string& text) {
    const std::string line = "icsaddle-render: " + text + "\n";
    icsaddle::write_fully(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);
    icsaddle::PictureFormat format = icsaddle::PictureFormat::SVG;
    const std::string what = argc == 2 ? argv[1] : "";
    if (what == "png") {
        format = icsaddle::PictureFormat::PNG;
    } else if (what == "pdf") {
        format = icsaddle::PictureFormat::PDF;
    } else {
        say("usage: icsaddle-render png|pdf < picture.svg > picture");
        return RENDER_BAD_CALL;
    }
    std::string svg;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            say(std::string("cannot read standard input: ") + std::strerror(errno));
            return RENDER_BAD_CALL;
        }
        if (got == 0) break;
        svg.append(chunk, static_cast<std::size_t>(got));
    }
    std::string bytes;
    std::string message;
    if (icsaddle::render_picture(svg, format, &bytes, &message) != icsaddle::RenderStatus::OK) {
        say(message);
        return RENDER_FAILED;
    }
    const int error = icsaddle::write_fully(STDOUT_FILENO, bytes.data(), bytes.size());
    if (error != 0) {
        say(std::string("cannot write standard output: ") + std::strerror(error));
        return RENDER_BAD_CALL;
    }
    return 0;
}

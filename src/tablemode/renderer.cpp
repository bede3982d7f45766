// The picture as PNG or PDF: rendered by RENDER_PROGRAM, started beside this program, with the
// SVG text on its standard input and the picture's bytes read from its standard output.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "output/output.h"
#include "tablemode/steps.h"

// Runs a helper program as a child process and exchanges data with it through three channels.
// renderer_available tells beforehand whether the helper can be run, and render_with_program
// starts it, then feeds its input and drains its output and error text in one poll loop. Serving
// all three together matters, since either side could otherwise block on a full channel while the
// other waits. The bytes count only if the child exits with status 0; on failure *bytes is emptied
// and *message is set.
extern char** environ;

namespace icsaddle {

namespace {

constexpr std::size_t RENDER_READ_CHUNK = 1 << 16;
constexpr const char* RENDER_PREFIX = "icsaddle-render: ";

// A descriptor closed when it goes out of scope.
struct Descriptor {
    // -1 means closed, which the poll loop also tests. The destructor closes the descriptor, so a
    // copy would close it twice.
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The poll loop depends on this: read_some reads until nothing is left, and on a blocking
// descriptor that last read would wait.
bool nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string system_fault(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Reads what `fd` has now into *text; false at its end (or a fault).
bool read_some(int fd, std::string* text) {
    char chunk[RENDER_READ_CHUNK];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text->append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // An empty channel gives true, to be polled again; a read of 0 bytes (the end) or another
        // error gives false.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

std::string render_program_path() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // Without /proc the bare name is used, which posix_spawn takes relative to the current
    // directory, not from PATH.
    if (length <= 0) return RENDER_PROGRAM;
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + RENDER_PROGRAM;
}

bool renderer_available(std::string* message) {
    const std::string path = render_program_path();
    if (access(path.c_str(), X_OK) == 0) return true;
    *message = "cannot render a PNG or PDF picture: the renderer " + quote_for_diagnostic(path) +
               " cannot be run: " + std::strerror(errno);
    return false;
}

bool render_with_program(const std::string& svg, PictureFormat format, std::string* bytes,
                         std::string* message) {
    bytes->clear();
    const std::string path = render_program_path();
    const std::string fault = "cannot render the picture: ";
    // The SVG goes through a socket, whose send() takes MSG_NOSIGNAL: a renderer that ends
    // early gives EPIPE, not SIGPIPE.
    int in_pair[2];
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps this program's ends out of the child. If the child inherited the writing
    // end of its own input, it would never see that input end.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
        *message = fault + system_fault("socketpair");
        return false;
    }
    Descriptor to_child{in_pair[0]};
    Descriptor child_in{in_pair[1]};
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        *message = fault + system_fault("pipe");
        return false;
    }
    Descriptor from_child{out_pipe[0]};
    Descriptor child_out{out_pipe[1]};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        *message = fault + system_fault("pipe");
        return false;
    }
    Descriptor errors_from_child{err_pipe[0]};
    Descriptor child_err{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the three standard streams stay open
    // in the renderer.
    posix_spawn_file_actions_adddup2(&actions, child_in.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_err.fd, STDERR_FILENO);
    std::string what = format == PictureFormat::PDF ? "pdf" : "png";
    char* argv[] = {const_cast<char*>(path.c_str()), &what[0], nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here too: while this process holds a writing end, the reads
    // never reach an end and the loop would not finish.
    child_in.reset();
    child_out.reset();
    child_err.reset();
    // posix_spawn returns the error number itself, so the message uses `spawned` and not errno.
    if (spawned != 0) {
        *message =
            fault + "cannot start " + quote_for_diagnostic(path) + ": " + std::strerror(spawned);
        return false;
    }

    std::string errors;
    bool io_fault = !nonblocking(to_child.fd) || !nonblocking(from_child.fd) ||
                    !nonblocking(errors_from_child.fd);
    std::size_t sent = 0;
    // Closing the socket is what tells the renderer that its input is complete; with nothing to
    // send, that happens at once.
    if (svg.empty()) to_child.reset();
    while (!io_fault && (from_child.fd >= 0 || errors_from_child.fd >= 0)) {
        pollfd watched[3];
        int count = 0;
        // Closed descriptors are left out, so positions shift and the results are matched by
        // descriptor below.
        if (to_child.fd >= 0) watched[count++] = {to_child.fd, POLLOUT, 0};
        if (from_child.fd >= 0) watched[count++] = {from_child.fd, POLLIN, 0};
        if (errors_from_child.fd >= 0) watched[count++] = {errors_from_child.fd, POLLIN, 0};
        if (poll(watched, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            io_fault = true;
            break;
        }
        for (int k = 0; k < count; ++k) {
            // A hangup sets revents as well; the read that follows then finds the end and closes
            // the descriptor.
            if (watched[k].revents == 0) continue;
            if (watched[k].fd == to_child.fd) {
                const ssize_t put =
                    send(to_child.fd, svg.data() + sent, svg.size() - sent, MSG_NOSIGNAL);
                if (put > 0) sent += static_cast<std::size_t>(put);
                // The renderer stopped reading (it failed): its message says why.
                const bool refused = put < 0 && errno != EINTR && errno != EAGAIN;
                if (sent == svg.size() || refused) to_child.reset();
            } else if (watched[k].fd == from_child.fd) {
                if (!read_some(from_child.fd, bytes)) from_child.reset();
            } else if (!read_some(errors_from_child.fd, &errors)) {
                errors_from_child.reset();
            }
        }
    }
    // Closing before the wait lets a child still reading or writing after an I/O fault notice and
    // end, where waitpid could otherwise hang.
    to_child.reset();
    from_child.reset();
    errors_from_child.reset();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!io_fault && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    bytes->clear();
    if (errors.compare(0, std::strlen(RENDER_PREFIX), RENDER_PREFIX) == 0) {
        errors.erase(0, std::strlen(RENDER_PREFIX));
    }
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    // The renderer's own words come first, then the signal that ended it, then a plain failure.
    if (!errors.empty()) {
        *message = fault + escape_for_diagnostic(errors);
    } else if (WIFSIGNALED(status)) {
        *message = fault + "the renderer " + quote_for_diagnostic(path) + " ended by signal " +
                   std::to_string(WTERMSIG(status));
    } else {
        *message = fault + "the renderer " + quote_for_diagnostic(path) + " failed";
    }
    return false;
}

}  // namespace icsaddle

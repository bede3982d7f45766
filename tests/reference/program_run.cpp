/*
 * Runs a program in a child process and gathers how it ended and what it printed. start_program
 * creates two temporary files, forks and returns the process id with the file paths;
 * finish_program waits on that id, reads the files and deletes them, so it must be called once for
 * each start. Between fork and exec, start_child prepares the streams, limits and user in a fixed
 * order. The remaining functions are small file helpers and a probe built on run_program.
 */
#include "reference/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace icsaddle {

namespace {

// A file in the temporary folder for one stream of the child's console output, open for writing.
int console_file(std::string* path) {
    // mkstemp writes the chosen name over the X's, so the pattern must be a writable string and is
    // copied to *path only afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "icsaddle-console-XXXXXX").string();
    const int fd = mkstemp(&pattern[0]);
    *path = pattern;
    return fd;
}

// In the child: the streams, the signals, the limit, the privileges and the guard, then the
// program. Only calls that are safe between fork and exec; a set-up that fails ends the child
// with 126, an exec that fails with 127.
[[noreturn]] void start_child(const char* folder, const char* binary, const ProgramOptions& options,
                              char* const* argv, int out, int err) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    // Both cases replace the descriptor already pointed at the output file, so that file stays
    // empty and the caught output is "".
    if (options.standard_output == StandardOutput::FULL_DEVICE) {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) _exit(126);
    } else if (options.standard_output == StandardOutput::CLOSED) {
        close(1);
    }
    // A relative binary path is resolved from this folder, since execv runs after the change.
    if (chdir(folder) != 0) _exit(126);
    // exec resets handled signals to their defaults but keeps ignored ones ignored, so a parent
    // that ignores one of these would otherwise pass that on.
    for (int signal_number : {SIGXFSZ, SIGINT, SIGTERM, SIGALRM}) signal(signal_number, SIG_DFL);
    if (options.limit.resource >= 0) {
        const struct rlimit value = {options.limit.value, options.limit.value};
        if (setrlimit(options.limit.resource, &value) != 0) _exit(126);
    }
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. Setting the real, effective and saved ids together leaves no way back to root.
    if (options.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 ||
            setresgid(options.unprivileged_id, options.unprivileged_id, options.unprivileged_id) !=
                0 ||
            setresuid(options.unprivileged_id, options.unprivileged_id, options.unprivileged_id) !=
                0) {
            _exit(126);
        }
    }
    alarm(options.guard_seconds);
    execv(binary, argv);
    _exit(127);
}

}  // namespace

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "icsaddle-XXXXXX").string();
    root = mkdtemp(&pattern[0]);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    std::filesystem::create_directory(work());
}

// The error_code overloads keep a failed clean-up from throwing out of the destructor. Write
// permission comes back first because a test may have taken it away, and remove_all needs it to
// empty the folder.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(work(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

StartedProgram start_program(const std::filesystem::path& folder, const std::string& binary,
                             const ProgramOptions& options) {
    std::vector<std::string> words;
    words.push_back(binary);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // These pointers reach into words, so words must be complete before this loop and stay
    // unchanged until the exec.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // Built before the fork, because the child should not allocate memory before exec.
    const std::string where = folder.string();

    StartedProgram started;
    const int out = console_file(&started.out_path);
    const int err = console_file(&started.err_path);
    if (out >= 0 && err >= 0) {
        started.pid = fork();
        if (started.pid == 0)
            start_child(where.c_str(), binary.c_str(), options, argv.data(), out, err);
    }
    // The parent drops its own copies; the child's descriptors stay open.
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return started;
}

ProgramRun finish_program(const StartedProgram& started) {
    ProgramRun run;
    // Without this check a pid of -1 would make waitpid wait for any child of the test process.
    if (started.pid > 0) {
        int raw = 0;
        pid_t ended = waitpid(started.pid, &raw, 0);
        while (ended < 0 && errno == EINTR) ended = waitpid(started.pid, &raw, 0);
        // Set-up failures in the child also arrive here, as exit status 126 or 127.
        if (ended == started.pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
        if (ended == started.pid && WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    }
    // Read only after the wait, when the program has finished writing.
    run.out = read_file_bytes(started.out_path);
    run.err = read_file_bytes(started.err_path);
    std::remove(started.out_path.c_str());
    std::remove(started.err_path.c_str());
    return run;
}

ProgramRun run_program(const std::filesystem::path& folder, const std::string& binary,
                       const ProgramOptions& options) {
    return finish_program(start_program(folder, binary, options));
}

bool unprivileged_can_run(const std::string& binary) {
    ProgramOptions options;
    options.unprivileged = true;
    // With -c, the shell takes the next argument as $0, so the path is never parsed as shell text,
    // even with spaces in it.
    options.arguments = {"-c", "test -x \"$0\"", binary};
    return run_program("/", "/bin/sh", options).status == 0;
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace icsaddle

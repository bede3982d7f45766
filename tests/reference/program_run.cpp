#include "reference/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace icsaddle {

namespace {

// A file in the temporary folder for one stream of the child's console output, open for writing.
int console_file(std::string* path) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "icsaddle-console-XXXXXX").string();
    const int fd = mkstemp(&pattern[0]);
    *path = pattern;
    return fd;
}

// In the child: the streams, the privileges and the guard, then the program. Only calls that are
// safe between fork and exec.
[[noreturn]] void start_child(const std::filesystem::path& folder, const std::string& binary,
                              const ProgramOptions& options, char* const* argv, int out, int err) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (options.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 ||
            setresgid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0 ||
            setresuid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) {
            _exit(127);
        }
    }
    signal(SIGALRM, SIG_DFL);
    alarm(options.guard_seconds);
    execv(binary.c_str(), argv);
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

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(work(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

ProgramRun run_program(const std::filesystem::path& folder, const std::string& binary,
                       const ProgramOptions& options) {
    ProgramRun run;
    std::vector<std::string> words;
    words.push_back(binary);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    std::string out_path, err_path;
    const int out = console_file(&out_path);
    const int err = console_file(&err_path);
    if (out < 0 || err < 0) return run;
    const pid_t pid = fork();
    if (pid == 0) start_child(folder, binary, options, argv.data(), out, err);
    close(out);
    close(err);
    if (pid > 0) {
        int raw = 0;
        pid_t ended = waitpid(pid, &raw, 0);
        while (ended < 0 && errno == EINTR) ended = waitpid(pid, &raw, 0);
        if (ended == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
        if (ended == pid && WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    }
    run.out = read_file_bytes(out_path);
    run.err = read_file_bytes(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return run;
}

bool unprivileged_can_run(const std::string& binary) {
    ProgramOptions options;
    options.unprivileged = true;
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

}  // namespace icsaddle

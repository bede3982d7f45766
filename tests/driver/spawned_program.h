// Starting a built program in a folder as a child process of the test, with a resource limit
// and a guard against a hang, so that a test can limit it, signal it at a chosen moment, or run
// two at once. Standard output and error go to files outside the folder, so that the folder holds
// only what the program leaves there.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace icsaddle {

namespace spawn_test {

// Longer than any run of the tests' samples; the guard only turns a hang into a failure.
constexpr unsigned GUARD_SECONDS = 60;

struct Limit {
    int resource = -1;  // RLIMIT_FSIZE, RLIMIT_AS, ...; -1 for none
    rlim_t value = 0;
};

// A started program: its pid and where its console text goes.
struct Started {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;
};

// How a program ended.
struct Ended {
    int status = -1;  // exit status, -1 when ended by a signal
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts `binary` with `args` in `folder`; its console text goes to `console_stem`.out and .err.
// The child has SIGXFSZ at its default (the program must ignore it itself), the limit set, and
// an alarm of GUARD_SECONDS (kept across exec) that ends a hang with SIGALRM.
inline Started start_program(const std::filesystem::path& folder, const std::string& binary,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& console_stem, Limit limit = Limit()) {
    Started started;
    started.out = console_stem.string() + ".out";
    started.err = console_stem.string() + ".err";
    std::vector<std::string> words = {binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const std::string out = started.out.string();
    const std::string err = started.err.string();
    const std::string where = folder.string();
    started.pid = fork();
    if (started.pid == 0) {
        const int in_descriptor = open("/dev/null", O_RDONLY);
        const int out_descriptor = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_descriptor = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_descriptor < 0 || out_descriptor < 0 || err_descriptor < 0) _exit(126);
        dup2(in_descriptor, 0);
        dup2(out_descriptor, 1);
        dup2(err_descriptor, 2);
        if (chdir(where.c_str()) != 0) _exit(126);
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        if (limit.resource >= 0) {
            const struct rlimit value = {limit.value, limit.value};
            if (setrlimit(limit.resource, &value) != 0) _exit(126);
        }
        alarm(GUARD_SECONDS);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return started;
}

inline Ended finish_program(const Started& started) {
    int raw = 0;
    waitpid(started.pid, &raw, 0);
    Ended ended;
    if (WIFEXITED(raw)) ended.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) ended.signal = WTERMSIG(raw);
    ended.out = read_all(started.out);
    ended.err = read_all(started.err);
    return ended;
}

inline Ended run_program_in(const std::filesystem::path& folder, const std::string& binary,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& console_stem, Limit limit = Limit()) {
    return finish_program(start_program(folder, binary, args, console_stem, limit));
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace spawn_test

}  // namespace icsaddle

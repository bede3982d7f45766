// The table mode's long runs: a progress line on a terminal (a pseudo-terminal here), rewritten
// in place and erased before the report; none with --quiet or when standard error is no
// terminal; and SIGINT or SIGTERM, which stop the run with nothing written.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tablemode/tablemode.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

namespace fs = std::filesystem;
using namespace tablemode_test;

// Draws that no test waits for (about a minute on 15 cores): every run here is stopped.
const std::string ENDLESS_DRAWS = "200000000000";

struct TerminalRun {
    int status = -1;
    std::string shown;  // everything the terminal received, standard output and error alike
};

// The program on a pseudo-terminal in `folder`; `signal_number` sent once `wait_for` has appeared
// on the terminal and `after` has passed.
TerminalRun run_on_terminal(const fs::path& folder, const std::vector<std::string>& args,
                            int signal_number, const std::string& wait_for,
                            std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
    constexpr int READ_TIMEOUT_MILLISECONDS = 60000;
    std::vector<std::string> words = {ICSADDLE_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const std::string where = folder.string();
    int terminal = -1;
    TerminalRun run;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return run;
    if (child == 0) {
        if (chdir(where.c_str()) != 0) _exit(126);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        alarm(PROGRAM_GUARD_SECONDS);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    for (;;) {
        if (!signalled && run.shown.find(wait_for) != std::string::npos &&
            std::chrono::steady_clock::now() - start >= after) {
            kill(child, signal_number);
            signalled = true;
        }
        pollfd ready = {terminal, POLLIN, 0};
        const int timeout = signalled ? READ_TIMEOUT_MILLISECONDS : 20;
        const int polled = poll(&ready, 1, timeout);
        if (polled == 0 && !signalled) continue;
        if (polled <= 0) break;
        char buffer[512];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // the program has ended (EIO on a closed pseudo-terminal)
        run.shown.append(buffer, static_cast<std::size_t>(got));
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    close(terminal);
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    return run;
}

// On a terminal: "Monte Carlo N%, about T left" rewritten in place; SIGINT or SIGTERM then
// stops the run: the line erased, a message, 128 + the signal, the earlier file as it was and
// nothing else in the folder.
TEST(Progress, ALineOnATerminalAndAnInterruptThatStopsTheRun) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", SMALL_TABLE);
        write_bytes(dir.work() / "x.csv", OLD_CSV);
        const TerminalRun run = run_on_terminal(
            dir.work(),
            {"study.csv", "--permutation", "mc", "--samples", ENDLESS_DRAWS, "--csv", "x.csv"},
            signal_number, " left");
        EXPECT_EQ(128 + signal_number, run.status) << run.shown;
        const std::size_t line = run.shown.find("\ricsaddle: Monte Carlo ");
        ASSERT_NE(std::string::npos, line) << run.shown;
        EXPECT_NE(std::string::npos, run.shown.find("%, about ", line)) << run.shown;
        const std::string message = std::string("icsaddle: stopped by ") +
                                    (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                                    "; nothing written";
        const std::size_t at = run.shown.find(message);
        ASSERT_NE(std::string::npos, at) << run.shown;
        EXPECT_EQ(std::string::npos, run.shown.substr(0, at).find('\n'))
            << "the line is rewritten in place";
        // Erased: carriage return, blanks, carriage return, then the message.
        EXPECT_EQ("  \r", run.shown.substr(at - 3, 3)) << run.shown;
        EXPECT_EQ(OLD_CSV, read_bytes(dir.work() / "x.csv"));
        EXPECT_EQ((std::vector<std::string>{"study.csv", "x.csv"}), names_in(dir.work()));
    }
}

// With --quiet on a terminal, and with standard error to a file as in a log, no line in the
// time it would have shown; the interrupt stops those runs alike.
TEST(Progress, NoLineWithQuietOrWithoutATerminal) {
    constexpr auto LONGER_THAN_THE_DELAY = std::chrono::milliseconds(1600);
    const std::vector<std::string> args = {"study.csv", "--permutation", "mc", "--samples",
                                           ENDLESS_DRAWS};
    {
        ScratchDir dir;
        write_bytes(dir.work() / "study.csv", SMALL_TABLE);
        std::vector<std::string> quiet = args;
        quiet.push_back("--quiet");
        const TerminalRun run =
            run_on_terminal(dir.work(), quiet, SIGINT, "", LONGER_THAN_THE_DELAY);
        EXPECT_EQ(130, run.status) << run.shown;
        EXPECT_EQ("icsaddle: stopped by SIGINT; nothing written\r\n", run.shown);
    }
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", SMALL_TABLE);
    ProgramOptions options;
    options.arguments = args;
    const StartedProgram started = start_program(dir.work(), ICSADDLE_BINARY, options);
    std::this_thread::sleep_for(LONGER_THAN_THE_DELAY);
    kill(started.pid, SIGINT);
    const ProgramRun ended = finish_program(started);
    EXPECT_EQ(130, ended.status);
    EXPECT_EQ("icsaddle: stopped by SIGINT; nothing written\n", ended.err);
    EXPECT_EQ("", ended.out);
}

}  // namespace

}  // namespace icsaddle

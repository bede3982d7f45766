// icperm's output in a hostile folder and under interruption: targets that are the data file or
// no regular file are refused before the run, nothing is created or emptied while it runs, an
// interrupt erases the progress line (none is shown with --quiet) and leaves the output as it was,
// runs that cannot finish in reasonable time are refused, and the file size limit is a reported
// fault.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "icperm/icperm.h"
#include "reference/program_run.h"

namespace icsaddle {

namespace {

namespace fs = std::filesystem;

// Ten subjects, five per group: C(10, 5) = 252 assignments.
constexpr const char* SMALL_SAMPLE =
    "10\n5\n"
    "0 3 1\n0 3 1\n3 1000 1\n0 5 1\n2 7 1\n"
    "0 3 0\n3 1000 0\n3 1000 0\n5 1000 0\n0 5 0\n";
// Known bytes put in place of a previous result: if they read back equal, the run neither emptied
// nor replaced the file.
const std::string EARLIER_OUTPUT = "an earlier permutation table\n";
// Draws that no run finishes: the tests stop it or have it refused.
const std::string ENDLESS_DRAWS = "1000000000000000000";

// 60 subjects, 30 per group: C(60, 30) = 118264581564861424 assignments, about 1.2e17.
std::string wide_sample() {
    std::string text = "60\n30\n";
    for (int i = 0; i < 60; ++i) {
        char line[64];
        // 61 is prime, so i * 37 % 61 differs for each i below 60 and no two subjects share a left
        // end. The right end lies 0.5 to 3.5 further on, so no interval is empty. For i = 1 the
        // line is "6.286 9.536 1".
        const double left = 1.0 + (i * 37 % 61) / 7.0;
        std::snprintf(line, sizeof line, "%.3f %.3f %d\n", left, left + 0.5 + (i * 11 % 13) / 4.0,
                      i < 30 ? 1 : 0);
        text += line;
    }
    return text;
}

// The ASSERT needs a function that returns void, and its failure leaves only this helper: the
// calling test goes on.
void write_text(const fs::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// The program runs inside the scratch folder, so the relative names in `args` and in the expected
// messages refer to files there.
ProgramRun run_icperm_in(const ScratchFolder& folder, const std::vector<std::string>& args,
                         ResourceLimit limit = ResourceLimit()) {
    ProgramOptions options;
    options.arguments = args;
    options.limit = limit;
    return run_program(folder.work(), ICPERM_BINARY, options);
}

TEST(IcpermOutput, TargetsThatAreTheDataFileOrNoRegularFileAreRefused) {
    struct Case {
        const char* output;
        std::string diagnostic;
    };
    // The shared tail of three messages; it starts with the quote that closes the data file's
    // name.
    const std::string same = "\", which is never written over\n";
    const Case cases[] = {
        {"data.txt", "icperm: cannot write \"data.txt\": it is the same file as \"data.txt" + same},
        {"link", "icperm: cannot write \"link\": it is the same file as \"data.txt" + same},
        {"hard", "icperm: cannot write \"hard\": it is the same file as \"data.txt" + same},
        {"pipe", "icperm: cannot create \"pipe\": a named pipe, not a regular file\n"},
        {"folder", "icperm: cannot create \"folder\": Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // Each case gets its own folder, so whatever one target did to the files cannot affect the
        // next.
        ScratchFolder folder;
        const fs::path data = folder.work() / "data.txt";
        write_text(data, SMALL_SAMPLE);
        // The link target is relative and is resolved from the link's own folder. This link and
        // the hard link below reach the data under another name, so comparing names alone would
        // not reveal them.
        fs::create_symlink("data.txt", folder.work() / "link");
        fs::create_hard_link(data, folder.work() / "hard");
        // Nothing reads from this pipe, so a plain open for writing would block until the guard's
        // SIGALRM, signal 14.
        mkfifo((folder.work() / "pipe").c_str(), 0644);
        fs::create_directory(folder.work() / "folder");
        // Taken after the links, the pipe and the folder exist, so any later difference comes from
        // the run.
        const std::vector<std::string> before = names_in(folder.work());
        const ProgramRun run = run_icperm_in(folder, {"--output", c.output});
        EXPECT_EQ(0, run.signal) << "14: ended by the guard, a hang";
        EXPECT_EQ(EXIT_STATUS_OUTPUT_FILE, run.status);
        EXPECT_EQ(c.diagnostic, run.err);
        // The output option may have named this very file, directly or through a link, so its
        // contents are checked as well as the list of names.
        EXPECT_EQ(SMALL_SAMPLE, read_file_bytes(data));
        EXPECT_EQ(before, names_in(folder.work()));
    }
}

// While the run counts, the output is neither created nor emptied; SIGINT or SIGTERM then stops
// it with 128 + the signal, and the output is as it was before the run.
TEST(IcpermOutput, InterruptedRunLeavesTheOutputAsItWas) {
    // The pause has to outlast the program's start: the checks after it say something about the
    // counting only once the counting has begun.
    constexpr auto RUNNING = std::chrono::milliseconds(300);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                         (earlier ? ", earlier output" : ", no earlier output"));
            ScratchFolder folder;
            write_text(folder.work() / "data.txt", SMALL_SAMPLE);
            const fs::path output = folder.work() / "permutation.txt";
            if (earlier) write_text(output, EARLIER_OUTPUT);
            const std::vector<std::string> before = names_in(folder.work());
            ProgramOptions endless;
            // The limit of 0 forces random draws, although 252 assignments could be enumerated at
            // once, and --long-run lifts the refusal of runs that would take too long.
            endless.arguments = {"--exact-limit", "0", "--samples", ENDLESS_DRAWS, "--long-run"};
            const StartedProgram run = start_program(folder.work(), ICPERM_BINARY, endless);
            std::this_thread::sleep_for(RUNNING);
            EXPECT_EQ(before, names_in(folder.work())) << "the output was created at the start";
            if (earlier) {
                EXPECT_EQ(EARLIER_OUTPUT, read_file_bytes(output));
            }
            kill(run.pid, signal_number);
            const ProgramRun ended = finish_program(run);
            // The program is expected to catch the signal and exit by itself, with 130 for SIGINT
            // (2) or 143 for SIGTERM (15).
            EXPECT_EQ(128 + signal_number, ended.status);
            // The whole error text is compared, so progress output in this captured stream would
            // fail the test too.
            EXPECT_EQ(std::string("icperm: stopped by ") +
                          (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                          "; \"permutation.txt\" not written\n",
                      ended.err);
            EXPECT_EQ(before, names_in(folder.work()));
            if (earlier) {
                EXPECT_EQ(EARLIER_OUTPUT, read_file_bytes(output));
            }
        }
    }
}

// What a terminal shows of an endless Monte Carlo run in a folder holding SMALL_SAMPLE, with
// `extra` arguments, interrupted by Ctrl-C once `shown_before_stop` appears (or after the wait
// for it), and the run's exit status.
struct TerminalRun {
    std::string shown;
    int exit_status = -1;
};

TerminalRun interrupt_on_terminal(const ScratchFolder& folder,
                                  const std::vector<std::string>& extra,
                                  const std::string& shown_before_stop, int wait_milliseconds) {
    TerminalRun run;
    const std::string where = folder.work().string();
    std::vector<std::string> words = {ICPERM_BINARY, "--exact-limit", "0",
                                      "--samples",   ENDLESS_DRAWS,   "--long-run"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return run;
    if (child == 0) {
        if (chdir(where.c_str()) != 0) _exit(126);
        alarm(PROGRAM_GUARD_SECONDS);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Reads what the terminal shows until `until` appears (or the program ends, or the wait).
    auto read_until = [&](const std::string& until, int wait) {
        while (run.shown.find(until) == std::string::npos) {
            pollfd ready = {terminal, POLLIN, 0};
            if (poll(&ready, 1, wait) <= 0) return;
            char buffer[256];
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0) return;
            run.shown.append(buffer, static_cast<std::size_t>(got));
        }
    };
    read_until(shown_before_stop, wait_milliseconds);
    kill(child, SIGINT);
    read_until("not written", wait_milliseconds);
    int raw = 0;
    waitpid(child, &raw, 0);
    close(terminal);
    if (WIFEXITED(raw)) run.exit_status = WEXITSTATUS(raw);
    return run;
}

// On a terminal the progress line is shown; Ctrl-C erases it (carriage return, blanks, carriage
// return) before the message. With --quiet nothing but the message is shown.
TEST(IcpermOutput, InterruptErasesTheProgressLine) {
    constexpr int READ_TIMEOUT_MILLISECONDS = 20000;
    ScratchFolder folder;
    write_text(folder.work() / "data.txt", SMALL_SAMPLE);
    const TerminalRun run =
        interrupt_on_terminal(folder, {}, "Monte Carlo 0%", READ_TIMEOUT_MILLISECONDS);
    EXPECT_EQ(128 + SIGINT, run.exit_status);
    const std::size_t last_percent = run.shown.rfind('%');
    ASSERT_NE(std::string::npos, last_percent) << run.shown;
    const std::string erased_then_message = "\r" + std::string(40, ' ') + "\r" +
                                            "icperm: stopped by SIGINT; \"permutation.txt\" not "
                                            "written";
    EXPECT_EQ(erased_then_message, run.shown.substr(last_percent + 1, erased_then_message.size()));
    EXPECT_EQ((std::vector<std::string>{"data.txt"}), names_in(folder.work()));
}

TEST(IcpermOutput, QuietShowsNoProgressOnATerminal) {
    // Long enough for the progress line to appear several times over were it shown.
    constexpr int WAIT_MILLISECONDS = 1500;
    ScratchFolder folder;
    write_text(folder.work() / "data.txt", SMALL_SAMPLE);
    const TerminalRun run = interrupt_on_terminal(folder, {"--quiet"}, "%", WAIT_MILLISECONDS);
    EXPECT_EQ(128 + SIGINT, run.exit_status);
    EXPECT_EQ("icperm: stopped by SIGINT; \"permutation.txt\" not written\r\n", run.shown);
    EXPECT_EQ((std::vector<std::string>{"data.txt"}), names_in(folder.work()));
}

// 10^17 assignments or 10^18 draws would run for years: refused before they start, with the
// estimate, the limit and the way around it; nothing is written.
TEST(IcpermOutput, RunsThatCannotFinishInReasonableTimeAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string start;
        std::string end;
    };
    const std::string limit = " years, more than the limit of 1 hour for a run; ";
    const Case cases[] = {
        {{"--exact-limit", "1000000000000000000"},
         "icperm: the enumeration of C(60, 30) = 1.18e+17 assignments would take about ",
         limit + "a lower --exact-limit gives Monte Carlo draws instead, or --long-run to run it "
                 "anyway\n"},
        {{"--samples", ENDLESS_DRAWS},
         "icperm: 1e+18 Monte Carlo draws would take about ",
         limit + "give fewer --samples, or --long-run to run it anyway\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ScratchFolder folder;
        write_text(folder.work() / "data.txt", wide_sample());
        const ProgramRun run = run_icperm_in(folder, c.args);
        EXPECT_EQ(EXIT_STATUS_USAGE, run.status);
        EXPECT_EQ(0u, run.err.rfind(c.start, 0)) << run.err;
        ASSERT_GE(run.err.size(), c.end.size());
        EXPECT_EQ(c.end, run.err.substr(run.err.size() - c.end.size())) << run.err;
        EXPECT_EQ((std::vector<std::string>{"data.txt"}), names_in(folder.work()));
    }
}

TEST(IcpermOutput, FileSizeLimitIsReportedAndLeavesTheEarlierOutput) {
    constexpr rlim_t LIMIT = 512;
    // An unlimited run in a folder of its own gives the full size of the table, which the expected
    // message quotes.
    ScratchFolder reference;
    write_text(reference.work() / "data.txt", SMALL_SAMPLE);
    ASSERT_EQ(EXIT_STATUS_OK, run_icperm_in(reference, {}).status);
    const std::size_t size = read_file_bytes(reference.work() / "permutation.txt").size();
    // The limit must be smaller than the table, or the second run would never meet it.
    ASSERT_GT(size, LIMIT);

    ScratchFolder folder;
    write_text(folder.work() / "data.txt", SMALL_SAMPLE);
    write_text(folder.work() / "permutation.txt", EARLIER_OUTPUT);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which kills a process by default; with the signal
    // ignored or caught, the write fails with "File too large" instead.
    const ProgramRun run = run_icperm_in(folder, {}, ResourceLimit{RLIMIT_FSIZE, LIMIT});
    EXPECT_EQ(0, run.signal) << "25: killed by SIGXFSZ";
    EXPECT_EQ(EXIT_STATUS_OUTPUT_FILE, run.status);
    EXPECT_EQ(
        "icperm: cannot write \"permutation.txt\": File too large (the file size limit of "
        "this process, ulimit -f, is 512 bytes; the output has " +
            std::to_string(size) + ")\n",
        run.err);
    EXPECT_EQ(EARLIER_OUTPUT, read_file_bytes(folder.work() / "permutation.txt"));
    // The exact list of names also rules out a partial or temporary file left behind.
    EXPECT_EQ((std::vector<std::string>{"data.txt", "permutation.txt"}), names_in(folder.work()));
}

// Standard output that takes nothing, and another user's file in a sticky folder: each a fault
// with exit status 2 and a message, the output as it was.
TEST(IcpermOutput, LostConsoleTextAndStickyFoldersAreFaults) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        StandardOutput out;
        bool sticky;  // the output is another user's file in a sticky folder, the run another's
        std::string err;
    };
    const Case cases[] = {
        {"--help to a full device",
         {"--help"},
         StandardOutput::FULL_DEVICE,
         false,
         "icperm: cannot write to standard output: No space left on device\n"},
        {"--version to a closed descriptor",
         {"--version"},
         StandardOutput::CLOSED,
         false,
         "icperm: cannot write to standard output: Bad file descriptor\n"},
        {"another user's output in a sticky folder",
         {"--output", "shared/p.txt"},
         StandardOutput::CAUGHT,
         true,
         "icperm: cannot replace \"shared/p.txt\": Operation not permitted (the file belongs to "
         "another user, and in its folder \"shared\", which has the sticky bit, only the file's "
         "owner may replace it)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sticky && (geteuid() != 0 || !unprivileged_can_run(ICPERM_BINARY))) continue;
        ScratchFolder folder;
        write_text(folder.work() / "data.txt", SMALL_SAMPLE);
        const fs::path shared = folder.work() / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(0, chmod(shared.c_str(), 01777));
        write_text(shared / "p.txt", EARLIER_OUTPUT);
        ASSERT_EQ(0, chmod((shared / "p.txt").c_str(), 0666));
        if (c.sticky) {
            ASSERT_EQ(0, chown((shared / "p.txt").c_str(), 65533, 65533));
        }
        ProgramOptions options;
        options.arguments = c.args;
        options.standard_output = c.out;
        options.unprivileged = c.sticky;
        const ProgramRun run = run_program(folder.work(), ICPERM_BINARY, options);
        EXPECT_EQ(EXIT_STATUS_OUTPUT_FILE, run.status);
        EXPECT_EQ(c.err, run.err);
        EXPECT_EQ(EARLIER_OUTPUT, read_file_bytes(shared / "p.txt"));
        EXPECT_EQ(std::vector<std::string>{"p.txt"}, names_in(shared));
    }
}

}  // namespace

}  // namespace icsaddle

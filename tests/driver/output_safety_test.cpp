// The built program against a careless or hostile environment: a result.txt that is a named
// pipe or a link to data.txt, a file size limit, a memory limit, kills at random moments, two
// runs at once in one folder, control bytes in the data, a data file of gigabytes. After each,
// result.txt is the earlier file, untouched, or the whole new one, and the folder holds nothing
// else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/driver_test_support.h"
#include "output/output.h"

namespace icsaddle {

namespace {

namespace fs = std::filesystem;
using driver_test::read_bytes;
using driver_test::ScratchDir;
using driver_test::write_bytes;

const std::string EARLIER_RESULT = "an earlier result\r\n kept byte for byte\r\n";
const std::vector<std::string> DATA_AND_RESULT = {"data.txt", "result.txt"};

std::string example_text() {
    return read_bytes(std::string(ICSADDLE_SOURCE_DIR) + "/examples/four_subjects.txt");
}

// 600 subjects on a spread of overlapping intervals, half in each group: a run of some
// milliseconds, long enough to be killed in the middle.
std::string large_sample() {
    std::string text = "600\n300\n";
    for (int i = 0; i < 600; ++i) {
        char line[64];
        const double left = 0.5 + (i * 37 % 101) / 10.0;
        const double right = left + 0.1 + (i * 53 % 47) / 10.0;
        std::snprintf(line, sizeof line, "%.2f %.2f %d\n", left, right, i < 300 ? 1 : 0);
        text += line;
    }
    return text;
}

ProgramRun run_icsaddle_in(const ScratchDir& dir, ResourceLimit limit = ResourceLimit()) {
    ProgramOptions options;
    options.limit = limit;
    return run_program(dir.work(), ICSADDLE_BINARY, options);
}

// A result file without its last record, the elapsed time, which differs from run to run.
std::string without_elapsed(const std::string& result) {
    const std::size_t last = result.rfind("\r\n", result.size() >= 2 ? result.size() - 3 : 0);
    return last == std::string::npos ? result : result.substr(0, last + 2);
}

// Whether `result` is a whole result file of the run that gave `reference`: the same records
// and an elapsed record of the same length.
bool whole_result(const std::string& result, const std::string& reference) {
    return result.size() == reference.size() &&
           without_elapsed(result) == without_elapsed(reference) &&
           result.compare(without_elapsed(result).size(), 14, "Elapsed Time =") == 0;
}

// The result file of an undisturbed run on `data`.
std::string reference_result(const std::string& data) {
    ScratchDir dir;
    write_bytes(dir.data(), data);
    const ProgramRun run = run_icsaddle_in(dir);
    EXPECT_EQ(EXIT_STATUS_OK, run.status) << run.err;
    return read_bytes(dir.result());
}

TEST(OutputSafety, ResultFileThatIsNoRegularFileOrTheDataFileIsRefused) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& folder);
        std::string diagnostic;
    };
    const std::string same =
        "icsaddle: cannot write \"result.txt\": it is the same file as "
        "\"data.txt\", which is never written over\n";
    const Case cases[] = {
        {"a named pipe", [](const fs::path& f) { mkfifo((f / "result.txt").c_str(), 0644); },
         "icsaddle: cannot create \"result.txt\": a named pipe, not a regular file\n"},
        {"a symbolic link to data.txt",
         [](const fs::path& f) { fs::create_symlink("data.txt", f / "result.txt"); }, same},
        {"a hard link to data.txt",
         [](const fs::path& f) { fs::create_hard_link(f / "data.txt", f / "result.txt"); }, same},
        {"a link to a link to data.txt",
         [](const fs::path& f) {
             fs::create_symlink("data.txt", f / "to_data");
             fs::create_symlink("to_data", f / "result.txt");
         },
         same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.data(), example_text());
        c.make(dir.work());
        const std::vector<std::string> before = names_in(dir.work());
        const ProgramRun run = run_icsaddle_in(dir);
        EXPECT_EQ(0, run.signal) << "14: ended by the guard, a hang";
        EXPECT_EQ(EXIT_STATUS_OUTPUT_FAULT, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.diagnostic, run.err);
        EXPECT_EQ(example_text(), read_bytes(dir.data()));
        EXPECT_EQ(before, names_in(dir.work()));
    }
    ScratchDir fifo;
    write_bytes(fifo.data(), example_text());
    mkfifo(fifo.result().c_str(), 0644);
    run_icsaddle_in(fifo);
    struct stat info;
    ASSERT_EQ(0, lstat(fifo.result().c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// ulimit -f: the program ignores SIGXFSZ itself, so the limit is a reported fault (exit 2) and
// the earlier file stays, or none is made.
TEST(OutputSafety, FileSizeLimitIsReportedAndLeavesTheEarlierFile) {
    const std::size_t size = reference_result(example_text()).size();
    ASSERT_GT(size, 1024u);
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "earlier result" : "no earlier result");
        ScratchDir dir;
        write_bytes(dir.data(), example_text());
        if (earlier) write_bytes(dir.result(), EARLIER_RESULT);
        const ProgramRun run = run_icsaddle_in(dir, ResourceLimit{RLIMIT_FSIZE, 1024});
        EXPECT_EQ(0, run.signal) << "25: killed by SIGXFSZ";
        EXPECT_EQ(EXIT_STATUS_OUTPUT_FAULT, run.status);
        EXPECT_EQ(
            "icsaddle: cannot write \"result.txt\": File too large (the file size limit of "
            "this process, ulimit -f, is 1024 bytes; the output has " +
                std::to_string(size) + ")\n",
            run.err);
        if (earlier) {
            EXPECT_EQ(EARLIER_RESULT, read_bytes(dir.result()));
            EXPECT_EQ(DATA_AND_RESULT, names_in(dir.work()));
        } else {
            EXPECT_EQ(std::vector<std::string>{"data.txt"}, names_in(dir.work()));
        }
    }
}

// Address-space limits from too small to start to enough for the run: at each, the run ends
// whole, or with "out of memory" (or a failed start: a signal, the C library's own exit) and the
// earlier file as it was. Some limit in the sweep must give "out of memory", or the sweep missed
// the fault.
TEST(OutputSafety, MemoryLimitLeavesTheEarlierFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#endif
    constexpr rlim_t FIRST_LIMIT = 1 << 20;
    constexpr rlim_t LAST_LIMIT = 16 << 20;
    constexpr rlim_t STEP = 1 << 18;
    const std::string data = large_sample();
    const std::string reference = reference_result(data);
    int out_of_memory = 0;
    int whole = 0;
    for (rlim_t limit = FIRST_LIMIT; limit <= LAST_LIMIT; limit += STEP) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ScratchDir dir;
        write_bytes(dir.data(), data);
        write_bytes(dir.result(), EARLIER_RESULT);
        const ProgramRun run = run_icsaddle_in(dir, ResourceLimit{RLIMIT_AS, limit});
        const std::string result = read_bytes(dir.result());
        if (run.status == EXIT_STATUS_OK) {
            ++whole;
            EXPECT_TRUE(whole_result(result, reference));
        } else {
            EXPECT_EQ(EARLIER_RESULT, result);
            if (run.status == EXIT_STATUS_OUTPUT_FAULT) {
                ++out_of_memory;
                EXPECT_EQ("icsaddle: out of memory\n", run.err);
            } else {
                // A start that fails before main (the C library's own exit, a signal) is no
                // fault of the data or the numbers.
                EXPECT_NE(EXIT_STATUS_DATA_FAULT, run.status) << run.err;
                EXPECT_NE(EXIT_STATUS_NUMERIC_FAULT, run.status) << run.err;
            }
        }
        EXPECT_EQ(DATA_AND_RESULT, names_in(dir.work()));
    }
    EXPECT_GT(out_of_memory, 0);
    EXPECT_GT(whole, 0);
}

// Runs killed (SIGKILL, or SIGTERM, whose default also ends the program at once) at random
// moments from the start to beyond the end of a run: every outcome is the earlier file or a
// whole new one, with at most the killed run's own temporary beside it, which the next run
// removes.
TEST(OutputSafety, KilledAtRandomMomentsLeavesTheEarlierOrTheWholeNewFile) {
    constexpr int ROUNDS = 400;
    // Longer than the new file: a run that wrote over it without cutting it to length (or cut it
    // too late) leaves the new records followed by the old file's tail.
    const std::string earlier_result = std::string(1 << 16, 'x') + "\r\n";
    const std::string data = large_sample();
    const std::string reference = reference_result(data);
    const auto started = std::chrono::steady_clock::now();
    reference_result(data);
    const auto run_microseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count();
    std::mt19937 generator(13);
    std::uniform_int_distribution<long long> delay(0, run_microseconds + run_microseconds / 2);
    ScratchDir dir;
    write_bytes(dir.data(), data);
    write_bytes(dir.result(), earlier_result);
    int earlier = 0;
    int renewed = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const StartedProgram run = start_program(dir.work(), ICSADDLE_BINARY);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(generator)));
        kill(run.pid, round % 2 == 0 ? SIGKILL : SIGTERM);
        finish_program(run);
        const std::string result = read_bytes(dir.result());
        if (result == earlier_result) {
            ++earlier;
        } else {
            ASSERT_TRUE(whole_result(result, reference))
                << "round " << round << ": " << result.size() << " bytes";
            ++renewed;
        }
        std::vector<std::string> names = names_in(dir.work());
        ASSERT_TRUE(names.size() == 2 ||
                    (names.size() == 3 && names[0].find(TEMPORARY_MARK) != std::string::npos))
            << "round " << round << ": " << names.size() << " names";
        if (round % 10 == 9) write_bytes(dir.result(), earlier_result);
    }
    RecordProperty("earlier", earlier);
    RecordProperty("renewed", renewed);
    const ProgramRun last = run_icsaddle_in(dir);
    EXPECT_EQ(EXIT_STATUS_OK, last.status);
    EXPECT_TRUE(whole_result(read_bytes(dir.result()), reference));
    EXPECT_EQ(DATA_AND_RESULT, names_in(dir.work()));
}

// Two runs started together in one folder, many times: both succeed and the survivor is one
// whole result file, with nothing beside it.
TEST(OutputSafety, TwoRunsAtOnceInOneFolderLeaveOneWholeFile) {
    constexpr int ROUNDS = 40;
    const std::string data = large_sample();
    const std::string reference = reference_result(data);
    ScratchDir dir;
    write_bytes(dir.data(), data);
    for (int round = 0; round < ROUNDS; ++round) {
        const StartedProgram first = start_program(dir.work(), ICSADDLE_BINARY);
        const StartedProgram second = start_program(dir.work(), ICSADDLE_BINARY);
        const ProgramRun a = finish_program(first);
        const ProgramRun b = finish_program(second);
        ASSERT_EQ(EXIT_STATUS_OK, a.status) << "round " << round << ": " << a.err;
        ASSERT_EQ(EXIT_STATUS_OK, b.status) << "round " << round << ": " << b.err;
        ASSERT_TRUE(whole_result(read_bytes(dir.result()), reference)) << "round " << round;
        ASSERT_EQ(DATA_AND_RESULT, names_in(dir.work())) << "round " << round;
    }
}

// A token with control bytes reaches the terminal as escapes: the diagnostic is one line of
// printable text (a vertical tab would show "1000\v0" as "10000"; an escape sequence could clear
// the screen or retitle the window).
TEST(OutputSafety, ControlBytesInADiagnosticAreShownAsEscapes) {
    struct Case {
        std::string token;
        std::string shown;  // written out by hand
    };
    const Case cases[] = {
        {"1000\v0", "1000\\v0"},
        {"\x1b[2J8", "\\x1b[2J8"},
        {"\x1b]0;owned\a8", "\\x1b]0;owned\\a8"},
        {std::string("8\0\0", 3), "8\\0\\0"},
        {"8\f", "8\\f"},
        {"8\xc2\xa0", "8\\xc2\\xa0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ScratchDir dir;
        write_bytes(dir.data(), "4\n2\n0 5.5 1\n2 " + c.token + " 1\n3.5 12 0\n6 1000 0\n");
        write_bytes(dir.result(), EARLIER_RESULT);
        const ProgramRun run = run_icsaddle_in(dir);
        EXPECT_EQ(EXIT_STATUS_DATA_FAULT, run.status);
        EXPECT_EQ("icsaddle: data.txt, line 4: not a number: \"" + c.shown +
                      "\" where the right endpoint of subject 2 was expected\n",
                  run.err);
        EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end() - 1,
                                [](char ch) { return ch >= 0x20 && ch < 0x7f; }));
        EXPECT_EQ(EARLIER_RESULT, read_bytes(dir.result()));
    }
}

// The console notes of a normal run on the four-subject example (its statistics lie on a bound
// that two assignments reach), which every run of the same sample prints.
std::string example_notes() {
    ScratchDir dir;
    write_bytes(dir.data(), example_text());
    return run_icsaddle_in(dir).err;
}

// A data file of 3 GB (sparse: it costs no disk) is read only as far as the run needs it: with a
// valid start the run succeeds within a 64 MB address space, and a fault at the start is found
// at once. Read whole, it took 4 GB of memory and about 25 seconds.
TEST(OutputSafety, HugeDataFileIsReadOnlyAsFarAsNeeded) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit here";
#endif
    constexpr rlim_t ADDRESS_SPACE = 64 << 20;
    constexpr std::uintmax_t SIZE = 3ULL << 30;
    const std::string reference = reference_result(example_text());
    const std::string notes = example_notes();
    struct Case {
        std::string start;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {example_text(), EXIT_STATUS_OK, notes},
        {"four\n", EXIT_STATUS_DATA_FAULT,
         "icsaddle: data.txt, line 1: not a number: \"four\" where n was expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ScratchDir dir;
        write_bytes(dir.data(), c.start);
        fs::resize_file(dir.data(), SIZE);
        const ProgramRun run = run_icsaddle_in(dir, ResourceLimit{RLIMIT_AS, ADDRESS_SPACE});
        EXPECT_EQ(c.status, run.status) << "signal " << run.signal;
        EXPECT_EQ(c.err, run.err);
        if (c.status == EXIT_STATUS_OK) {
            EXPECT_TRUE(whole_result(read_bytes(dir.result()), reference));
        }
    }
}

// Blank lines and the ignored rest of a line are passed over without being kept: 48 MB of them
// read within a 32 MB address space, and a fault after them is reported on its line.
TEST(OutputSafety, LongRunsOfBlankLinesAreNotKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit here";
#endif
    constexpr rlim_t ADDRESS_SPACE = 32 << 20;
    constexpr std::size_t BLANK_LINES = 48 << 20;
    const std::string blank_lines(BLANK_LINES, '\n');
    const std::string long_rest(BLANK_LINES, 'x');
    const std::string reference = reference_result(example_text());
    const std::string notes = example_notes();
    const std::string line = std::to_string(BLANK_LINES + 3);
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"blank lines before the subjects",
         "4\n2\n" + blank_lines + "0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n", EXIT_STATUS_OK, notes},
        {"a long ignored rest after n",
         "4 " + long_rest + "\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n", EXIT_STATUS_OK, notes},
        {"a fault after the blank lines", "4\n2\n" + blank_lines + "0 5.5 1 2 8 x\n",
         EXIT_STATUS_DATA_FAULT,
         "icsaddle: data.txt, line " + line +
             ": not a number: \"x\" where the group of subject 2 was expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.data(), c.text);
        const ProgramRun run = run_icsaddle_in(dir, ResourceLimit{RLIMIT_AS, ADDRESS_SPACE});
        EXPECT_EQ(c.status, run.status) << "signal " << run.signal << ": " << run.err;
        EXPECT_EQ(c.err, run.err);
        if (c.status == EXIT_STATUS_OK) {
            EXPECT_TRUE(whole_result(read_bytes(dir.result()), reference));
        }
    }
}

// A result.txt that another user owns in a sticky folder (as in /tmp) may be written but not
// replaced: the run is refused before the work, the file as it was; its owner's run replaces it.
TEST(OutputSafety, ResultFileOfAnotherUserInAStickyFolderIsRefusedBeforeTheWork) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may make another user's file";
    if (!unprivileged_can_run(ICSADDLE_BINARY)) GTEST_SKIP() << "the program is out of reach";
    struct Case {
        uid_t owner;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {65533, EXIT_STATUS_OUTPUT_FAULT,
         "icsaddle: cannot replace \"result.txt\": Operation not permitted (the file belongs to "
         "another user, and in its folder \".\", which has the sticky bit, only the file's owner "
         "may replace it)\n"},
        {UNPRIVILEGED_ID, EXIT_STATUS_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        ScratchDir dir;
        write_bytes(dir.data(), large_sample());
        ASSERT_EQ(0, chmod(dir.work().c_str(), 01777));
        write_bytes(dir.result(), EARLIER_RESULT);
        ASSERT_EQ(0, chown(dir.result().c_str(), c.owner, c.owner));
        ASSERT_EQ(0, chmod(dir.result().c_str(), 0666));
        ProgramOptions options;
        options.unprivileged = true;
        const ProgramRun run = run_program(dir.work(), ICSADDLE_BINARY, options);
        EXPECT_EQ(c.status, run.status);
        EXPECT_EQ(c.err, run.err);
        EXPECT_EQ(c.status != EXIT_STATUS_OK, read_bytes(dir.result()) == EARLIER_RESULT);
        EXPECT_EQ(DATA_AND_RESULT, names_in(dir.work()));
    }
}

}  // namespace

}  // namespace icsaddle

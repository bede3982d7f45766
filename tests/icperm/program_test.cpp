// The icperm program end to end: the same seed gives the same file, the rows agree with a
// straightforward enumeration of the scores icsaddle computes, and the faults end with their
// exit statuses and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "icperm/icperm.h"
#include "reference/permutation_reference.h"
#include "reference/program_run.h"

namespace icsaddle {

namespace {

// Ten subjects, five per group, with repeated intervals (current-status-like inspections at
// 3 and 5): the fitted scores tie, and every method lies inside its support.
constexpr const char* TIED_SAMPLE =
    "10\n5\n"
    "0 3 1\n0 3 1\n3 1000 1\n0 5 1\n2 7 1\n"
    "0 3 0\n3 1000 0\n3 1000 0\n5 1000 0\n0 5 0\n";

std::string read_text(const std::string& path) {
    return read_file_bytes(path);
}

void write_text(const std::string& path, const std::string& text) {
    write_file_bytes(path, text);
}

// Runs `binary` in `folder` with the blank-separated words of `args` as its arguments.
ProgramRun run_case(const std::string& folder, const std::string& binary, const std::string& args) {
    ProgramOptions options;
    std::istringstream words(args);
    for (std::string word; words >> word;) options.arguments.push_back(word);
    return run_program(folder, binary, options);
}

// The fields between separators, empty ones included; a final line end closes the last line.
std::vector<std::string> split_text(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char ch : text) {
        if (ch == separator) {
            parts.emplace_back();
        } else {
            parts.back() += ch;
        }
    }
    if (separator == '\n' && parts.back().empty()) parts.pop_back();
    return parts;
}

TEST(Program, SameSeedGivesTheSameFile) {
    const ScratchFolder scratch;
    const std::string folder = scratch.work().string();
    write_text(folder + "/data.txt", TIED_SAMPLE);
    const std::string args = "--exact-limit 0 --samples 20000";
    ASSERT_EQ(run_case(folder, ICPERM_BINARY, args + " --seed 5 --output a.txt").status, 0);
    ASSERT_EQ(run_case(folder, ICPERM_BINARY, args + " --seed 5 --output b.txt").status, 0);
    ASSERT_EQ(run_case(folder, ICPERM_BINARY, args + " --seed 6 --output c.txt").status, 0);
    const std::string a = read_text(folder + "/a.txt");
    EXPECT_NE(a.find("Monte Carlo: 20000 random draws, seed 5"), std::string::npos);
    EXPECT_EQ(a, read_text(folder + "/b.txt"));
    EXPECT_NE(a, read_text(folder + "/c.txt"));  // the seed does reach the draws
}

// Every CSV row against the straightforward enumeration of the scores and the approximations
// that the analysis of icsaddle gives for the same file.
TEST(Program, ExactRowsAgreeWithTheAnalysis) {
    const ScratchFolder scratch;
    const std::string folder = scratch.work().string();
    write_text(folder + "/data.txt", TIED_SAMPLE);
    const ProgramRun run = run_case(folder, ICPERM_BINARY, "--csv");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = split_text(read_text(folder + "/permutation.txt"), '\n');
    ASSERT_EQ(lines.size(), 1u + SCORE_METHOD_COUNT);
    const std::vector<std::string> header = split_text(lines[0], ',');
    auto column = [&header](const std::string& name) {
        for (std::size_t c = 0; c < header.size(); ++c) {
            if (header[c] == name) return c;
        }
        ADD_FAILURE() << "no column " << name;
        return std::size_t{0};
    };

    IntervalSample sample;
    ASSERT_EQ(read_data_file(folder + "/data.txt", &sample).status, InputStatus::OK);
    transform_sample(&sample);
    AnalysisRun analysis;
    ASSERT_EQ(prepare_analysis(sample, &analysis), EmicmStatus::OK);
    bool some_ties = false;
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        const MethodResult result = run_method(&analysis, k);
        SCOPED_TRACE(result.state.code);
        ASSERT_EQ(result.ending, BlockEnding::SADDLEPOINT);
        const std::vector<std::string> row = split_text(lines[k], ',');
        ASSERT_EQ(row.size(), header.size());
        EXPECT_EQ(row[column("method")], "\"" + result.state.code + "\"");
        EXPECT_EQ(std::stod(row[column("statistic")]), result.state.statistic);
        EXPECT_EQ(std::stod(row[column("skovgaard_p")]), result.state.skovgaard_p);
        EXPECT_EQ(std::stod(row[column("normal_p")]), result.state.normal_p);
        EXPECT_EQ(row[column("kind")], "exact");
        const double tol = tie_tolerance(result.state.scores.data(), 1, 10, 5);
        const TailCounts want =
            direct_tail_counts(result.state.scores, 5, result.state.statistic, tol);
        EXPECT_EQ(row[column("less")], std::to_string(want.less));
        EXPECT_EQ(row[column("tied")], std::to_string(want.tied));
        EXPECT_EQ(row[column("greater")], std::to_string(want.greater));
        some_ties = some_ties || want.tied > 1;
        const bool upper = result.state.statistic > 0.0;
        EXPECT_EQ(row[column("tail")], upper ? "upper" : "lower");
        const double beyond = static_cast<double>(upper ? want.greater : want.less);
        EXPECT_EQ(std::stod(row[column("permutation_p")]), (beyond + want.tied) / 252.0);
        EXPECT_EQ(std::stod(row[column("mid_p")]), (beyond + 0.5 * want.tied) / 252.0);
    }
    EXPECT_TRUE(some_ties);
}

// The four-subject example: every method ends on the upper end of its support with two of the
// t = 2 scores tied at the end to choose one from, so the true mid-p is twice the record's.
TEST(Program, BundledExampleEndsOfSupport) {
    const ScratchFolder scratch;
    const std::string folder = scratch.work().string();
    write_text(folder + "/data.txt",
               read_text(std::string(ICSADDLE_SOURCE_DIR) + "/examples/four_subjects.txt"));
    ASSERT_EQ(run_case(folder, ICPERM_BINARY, "--csv --exact-limit 0").status, 0);
    const std::vector<std::string> lines = split_text(read_text(folder + "/permutation.txt"), '\n');
    ASSERT_EQ(lines.size(), 1u + SCORE_METHOD_COUNT);
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        const std::vector<std::string> row = split_text(lines[k], ',');
        // kind, end, t, r, C(t, r), record mid-p (float 1/12), true mid-p 2 * 0.5 / 6
        EXPECT_EQ(row[10], "end_count");
        EXPECT_EQ(row[18], "upper");
        EXPECT_EQ(row[19], "2");
        EXPECT_EQ(row[20], "1");
        EXPECT_EQ(std::stod(row[21]), 2.0);
        EXPECT_EQ(std::stod(row[22]), static_cast<double>(0.5f / 6.0f));
        EXPECT_EQ(std::stod(row[23]), 1.0 / 6.0);
        EXPECT_EQ(std::stod(row[8]), 2.0 / 6.0);
    }
}

// 26 subjects, 13 per group, in visit months: C(26, 13) = 10400600 assignments, enumerated in
// several blocks.
std::string twenty_six_subjects() {
    std::string text = "26\n13\n";
    for (int i = 0; i < 26; ++i) {
        const int left = i * 7 % 11;
        const int right = i % 5 == 0 ? 1000 : left + 1 + i * 3 % 4;
        text +=
            std::to_string(left) + " " + std::to_string(right) + " " + (i < 13 ? "1" : "0") + "\n";
    }
    return text;
}

// The file of a run with ICPERM_THREADS set to `threads` (unset when empty).
ProgramRun run_with_threads(const std::string& folder, const std::string& threads,
                            const std::string& args) {
    if (threads.empty()) {
        unsetenv("ICPERM_THREADS");
    } else {
        setenv("ICPERM_THREADS", threads.c_str(), 1);
    }
    const ProgramRun run = run_case(folder, ICPERM_BINARY, args);
    unsetenv("ICPERM_THREADS");
    return run;
}

// Exact enumeration and Monte Carlo draws over several blocks give the same file, byte for byte,
// on one thread, on a few and on every core.
TEST(Program, SameFileOnAnyNumberOfThreads) {
    const ScratchFolder scratch;
    const std::string folder = scratch.work().string();
    struct Case {
        const char* sample_name;
        std::string sample;
        std::string args;
        const char* kind;
    };
    const Case cases[] = {
        {"ten subjects", TIED_SAMPLE, "--csv --exact-limit 0 --samples 70000", "monte_carlo"},
        {"26 subjects", twenty_six_subjects(), "--csv --exact-limit 20000000", "exact"},
        {"26 subjects", twenty_six_subjects(), "--csv --exact-limit 0 --samples 50001",
         "monte_carlo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sample_name) + " " + c.args);
        write_text(folder + "/data.txt", c.sample);
        std::string first;
        for (const char* threads : {"1", "3", "16", ""}) {
            SCOPED_TRACE(threads);
            const ProgramRun run = run_with_threads(folder, threads, c.args);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string text = read_text(folder + "/permutation.txt");
            if (first.empty()) {
                first = text;
                EXPECT_NE(text.find(c.kind), std::string::npos) << text;
            }
            EXPECT_EQ(first, text);
        }
    }
}

// With a process limit that leaves no thread to start (RLIMIT_NPROC binds an unprivileged user)
// or only a few, the counts run on the threads there are and give the same file.
TEST(Program, SameFileWhenThreadsCannotBeStarted) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker needs a thread of its own, which the process limit forbids";
#endif
    if (!unprivileged_can_run(ICPERM_BINARY)) {
        GTEST_SKIP() << "the unprivileged user cannot run " << ICPERM_BINARY;
    }
    const ScratchFolder scratch;
    const std::string folder = scratch.work().string();
    chmod(folder.c_str(), 0777);
    write_text(folder + "/data.txt", twenty_six_subjects());
    for (const char* args : {"--exact-limit 20000000", "--exact-limit 0 --samples 50001"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(run_case(folder, ICPERM_BINARY, args).status, 0);
        const std::string want = read_text(folder + "/permutation.txt");
        for (const rlim_t processes : {1, 3}) {
            SCOPED_TRACE(processes);
            std::remove((folder + "/permutation.txt").c_str());  // root's, not for the user
            ProgramOptions options;
            std::istringstream words(args);
            for (std::string word; words >> word;) options.arguments.push_back(word);
            options.unprivileged = true;
            options.unprivileged_id = SOLITARY_UNPRIVILEGED_ID;
            options.limit = ResourceLimit{RLIMIT_NPROC, processes};
            const ProgramRun run = run_program(folder, ICPERM_BINARY, options);
            EXPECT_EQ(run.signal, 0) << "ended by a signal";
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_text(folder + "/permutation.txt"), want);
        }
    }
}

TEST(Program, BadThreadCountIsRefused) {
    const ScratchFolder scratch;
    const std::string folder = scratch.work().string();
    write_text(folder + "/data.txt", TIED_SAMPLE);
    for (const char* threads : {"0", "1025", "four", "2x", "-3", "99999999999999999999"}) {
        SCOPED_TRACE(threads);
        const ProgramRun run = run_with_threads(folder, threads, "");
        EXPECT_EQ(run.status, EXIT_STATUS_USAGE);
        EXPECT_EQ(run.err, std::string("icperm: ICPERM_THREADS=\"") + threads +
                               "\": the number of threads must be a whole number from 1 to 1024\n");
        EXPECT_NE(access((folder + "/permutation.txt").c_str(), F_OK), 0);
    }
}

TEST(Program, Faults) {
    const ScratchFolder scratch;
    const std::string folder = scratch.work().string();
    // A data fault: the message of icsaddle under icperm's name, exit 1, no output file.
    write_text(folder + "/data.txt", "4\n2\n0 5.5 1\n2 8 1\n");
    const ProgramRun reference = run_case(folder, ICSADDLE_BINARY, "");
    const ProgramRun data = run_case(folder, ICPERM_BINARY, "");
    EXPECT_EQ(data.status, EXIT_STATUS_DATA_FAULT);
    ASSERT_EQ(reference.err.rfind("icsaddle: ", 0), 0u);
    EXPECT_EQ(data.err, "icperm: " + reference.err.substr(10));
    EXPECT_EQ(read_text(folder + "/permutation.txt"), "");
    EXPECT_NE(access((folder + "/permutation.txt").c_str(), F_OK), 0);

    // An output file that cannot be created: exit 2.
    write_text(folder + "/data.txt", TIED_SAMPLE);
    const ProgramRun output = run_case(folder, ICPERM_BINARY, "--output no/such/folder/p.txt");
    EXPECT_EQ(output.status, EXIT_STATUS_OUTPUT_FILE);
    EXPECT_EQ(output.err.rfind("icperm: cannot create \"no/such/folder/p.txt\": ", 0), 0u);

    // A bad option: usage on standard error, exit 2, nothing read or written.
    const ProgramRun usage = run_case(folder, ICPERM_BINARY, "--samples ten");
    EXPECT_EQ(usage.status, EXIT_STATUS_USAGE);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find(icperm_usage()), std::string::npos);
    EXPECT_NE(access((folder + "/permutation.txt").c_str(), F_OK), 0);
}

}  // namespace

}  // namespace icsaddle

// Worst cases of valid input, run through the built program in a scratch folder: each must end
// with exit status 0, nothing on standard output, and a well-formed "result.txt" (seven method
// blocks, every line one of the record forms, CR LF line ends). The run is guarded by a kill
// timer only so that a hang fails the test instead of stalling the suite; no test measures time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "reference/result_form.h"

namespace {

// A run longer than this is taken as a hang (the program is killed and the test fails).
constexpr int HANG_GUARD_SECONDS = 300;

struct ProgramRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    std::string result;
};

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs the program in a fresh folder holding `data` as "data.txt".
ProgramRun run_program(const std::string& data) {
    std::string folder = testing::TempDir() + "icsaddle-worst-XXXXXX";
    EXPECT_NE(mkdtemp(&folder[0]), nullptr);
    {
        std::ofstream file(folder + "/data.txt", std::ios::binary);
        file << data;
    }
    std::string command = "cd '" + folder + "' && timeout -s KILL " +
                          std::to_string(HANG_GUARD_SECONDS) + " '" + ICSADDLE_BINARY +
                          "' > stdout.txt 2> stderr.txt";
    int raw = std::system(command.c_str());
    ProgramRun run;
    if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    run.out = read_file(folder + "/stdout.txt");
    run.err = read_file(folder + "/stderr.txt");
    run.result = read_file(folder + "/result.txt");
    for (const char* name : {"data.txt", "result.txt", "stdout.txt", "stderr.txt"}) {
        std::remove((folder + "/" + name).c_str());
    }
    rmdir(folder.c_str());
    return run;
}

// Number of lines of `text` (CR LF separated) that start with `prefix`.
int count_lines(const std::string& text, const std::string& prefix) {
    int count = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        if (text.compare(begin, prefix.size(), prefix) == 0) ++count;
        begin = end + 2;
    }
    return count;
}

const std::string LOWER = " you hit the lower bound";
const std::string UPPER = " you hit the upper bound";
const std::string MID_P = " the Mid P-value = .5/(n chose n1) =";
const std::string SKOVGAARD = "P_value using continuous Skovgaard approximation=";

std::string data_text(int n, int n1, const std::vector<std::string>& triples) {
    std::string text = std::to_string(n) + "\n" + std::to_string(n1) + "\n";
    for (const std::string& triple : triples) text += triple + "\n";
    return text;
}

// n subjects, the same interval for all, groups alternating (n1 = n / 2).
std::string identical_subjects(int n, const std::string& interval) {
    std::vector<std::string> triples;
    for (int i = 0; i < n; ++i) triples.push_back(interval + (i % 2 == 0 ? " 1" : " 0"));
    return data_text(n, n / 2, triples);
}

// n distinct exact times 1 + 0.25 * ((389 i) mod n) in scrambled order (389 is prime to n for
// the n used here), groups alternating.
std::string exact_times(int n) {
    std::vector<std::string> triples;
    for (int i = 0; i < n; ++i) {
        std::string t = std::to_string(1.0 + 0.25 * ((389 * i) % n));
        triples.push_back(t + " " + t + (i % 2 == 0 ? " 1" : " 0"));
    }
    return data_text(n, n / 2, triples);
}

// n subjects, all right-censored at distinct times 1.5 + i, groups alternating.
std::string right_censored(int n) {
    std::vector<std::string> triples;
    for (int i = 0; i < n; ++i) {
        triples.push_back(std::to_string(1.5 + i) + " 1000" + (i % 2 == 0 ? " 1" : " 0"));
    }
    return data_text(n, n / 2, triples);
}

// Exact times 1..n; the first group holds the n1 latest times except that the earliest of them
// is swapped with the latest time of the second group. Every score that grows (or falls) with
// the time then puts the statistic one adjacent exchange inside its support bound, where the
// saddlepoint equation has its root at a large |t|.
std::string next_to_bound(int n, int n1) {
    std::vector<std::string> triples;
    for (int i = 1; i <= n; ++i) {
        bool first = i > n - n1;
        if (i == n - n1) first = true;
        if (i == n - n1 + 1) first = false;
        std::string t = std::to_string(i);
        triples.push_back(t + " " + t + (first ? " 1" : " 0"));
    }
    return data_text(n, n1, triples);
}

struct WorstCase {
    const char* what;
    std::string data;
    int n;
    int n1;
};

std::vector<WorstCase> worst_cases() {
    return {
        {"1000 identical intervals", identical_subjects(1000, "2 5"), 1000, 500},
        {"1000 identical exact times", identical_subjects(1000, "3.5 3.5"), 1000, 500},
        {"1000 identical, no information (0, open)", identical_subjects(1000, "0 1000"), 1000, 500},
        {"1000 distinct exact times", exact_times(1000), 1000, 500},
        {"1000 right-censored", right_censored(1000), 1000, 500},
        {"one exchange inside the bound, n = 10", next_to_bound(10, 5), 10, 5},
        {"one exchange inside the bound, n = 34", next_to_bound(34, 17), 34, 17},
        {"one exchange inside the bound, n = 200", next_to_bound(200, 100), 200, 100},
        {"one exchange inside the bound, n = 1000", next_to_bound(1000, 500), 1000, 500},
    };
}

TEST(WorstCase, EveryCaseEndsWithAWellFormedResultFile) {
    for (const WorstCase& c : worst_cases()) {
        SCOPED_TRACE(c.what);
        ProgramRun run = run_program(c.data);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(CHECK_RESULT_FORM(run.result, c.n, c.n1), "") << run.result;
    }
}

// Every subject alike gives every method n equal scores: the statistic is the sum of n1 of them
// in the same order as the lower bound, so every block ends on the lower bound, with the mid-p
// value 0.5 / C(1000, 500). That value, by r = 0.5; r = r * i / (500 + i) for i = 1..500 in
// double (computed outside the program), is 1.8498769989070198e-300: 1.8498770E-300 with its
// three-digit exponent, one blank before it in the 15-character field.
TEST(WorstCase, IdenticalSubjectsEndEveryBlockOnTheLowerBound) {
    const std::string expected_mid_p = MID_P + " 1.8498770E-300";
    for (const char* interval : {"2 5", "3.5 3.5", "0 1000"}) {
        SCOPED_TRACE(interval);
        ProgramRun run = run_program(identical_subjects(1000, interval));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(count_lines(run.result, LOWER), 7) << run.result;
        EXPECT_EQ(count_lines(run.result, expected_mid_p), 7) << run.result;
    }
}

// Two subjects, one per group: the permutation support of every statistic is the two scores, so
// each block ends on a bound with the mid-p value 0.5 / C(2, 1) = 0.25 (fixed form: 0.2500000
// right-aligned in 11 characters, then four blanks).
TEST(WorstCase, TwoSubjectsEndEveryBlockOnABound) {
    ProgramRun run = run_program("2\n1\n1 2 1\n3 4 0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(CHECK_RESULT_FORM(run.result, 2, 1), "") << run.result;
    EXPECT_EQ(count_lines(run.result, LOWER) + count_lines(run.result, UPPER), 7) << run.result;
    EXPECT_EQ(count_lines(run.result, MID_P + "  0.2500000    "), 7) << run.result;
}

}  // namespace

// Worst cases of valid input, run through the built program in a scratch folder: each must end
// with exit status 0, nothing on standard output, and a well-formed "result.txt" (seven method
// blocks, every line one of the record forms, CR LF line ends). The run is guarded by a kill
// timer only so that a hang fails the test instead of stalling the suite; no test measures time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reference/program_run.h"
#include "reference/result_form.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

struct CaseRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    std::string result;
};

// Runs the program in a fresh folder holding `data` as "data.txt".
CaseRun run_on(const std::string& data) {
    ScratchFolder scratch;
    write_file_bytes(scratch.work() / "data.txt", data);
    const ProgramRun program = run_program(scratch.work(), ICSADDLE_BINARY);
    CaseRun run;
    run.status = program.status;
    run.out = program.out;
    run.err = program.err;
    run.result = read_file_bytes(scratch.work() / "result.txt");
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

// The exact times of exact_times(n), with only subject `first` in the first group (or, when
// `complement` is set, every subject but that one).
std::string exact_times_one_apart(int n, int first, bool complement) {
    std::vector<std::string> triples;
    for (int i = 0; i < n; ++i) {
        std::string t = std::to_string(1.0 + 0.25 * ((389 * i) % n));
        triples.push_back(t + " " + t + ((i == first) != complement ? " 1" : " 0"));
    }
    return data_text(n, complement ? n - 1 : 1, triples);
}

// 990 subjects without information, (0, open), and 10 short intervals; groups alternating.
std::string mostly_uninformative() {
    std::vector<std::string> triples;
    for (int i = 0; i < 990; ++i) triples.push_back(std::string("0 1000 ") + (i % 2 ? "1" : "0"));
    for (int i = 1; i <= 10; ++i) {
        triples.push_back(std::to_string(i) + " " + std::to_string(i + 1) + (i % 2 ? " 1" : " 0"));
    }
    return data_text(1000, 500, triples);
}

// Endpoints at the ends of the double range: the smallest subnormal, the largest double, and
// neighbouring doubles near 1e300 whose logarithms coincide.
const char* const EXTREME_MAGNITUDES =
    "5\n2\n4.9e-324 1e-300 1\n1e300 1.7976931348623157e308 0\n"
    "1e300 1.0000000000000002e300 1\n0 1000 0\n1000 1000 0\n";
// The same ends as exact times, and exact times one ulp apart.
const char* const EXTREME_EXACT_TIMES =
    "6\n3\n4.9e-324 4.9e-324 1\n1.7976931348623157e308 1.7976931348623157e308 0\n"
    "1e300 1.0000000000000002e300 1\n5e-324 1e-323 0\n1 1 1\n"
    "1.0000000000000002 1.0000000000000002 0\n";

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

// Text of a generated sample, endpoints with 17 significant digits (read back as the same
// doubles).
std::string sample_text(const IntervalSample& sample) {
    std::vector<std::string> triples;
    char line[96];
    for (int i = 0; i < sample.n; ++i) {
        std::snprintf(line, sizeof line, "%.17g %.17g %d", sample.left[i], sample.right[i],
                      static_cast<int>(sample.group[i]));
        triples.push_back(line);
    }
    return data_text(sample.n, sample.n1, triples);
}

// The samples whose second phase ran longest in the search of bench/second_phase_search.cpp:
// of 8400 generated samples of the four kinds and 3000 small samples on a coarse grid.
// visit_months, n = 12, n1 = 3, seed 74: 29 iterations, the most of the small generated ones.
const char* const LONGEST_VISIT_MONTHS_12 =
    "12\n3\n15 20 0\n13 19 0\n26 29 1\n5 10 1\n13 14 0\n19 22 0\n13 17 1\n11 17 0\n"
    "20 26 0\n11 15 0\n24 30 0\n32 37 0\n";
// inspection_times, n = 20, n1 = 5, seed 72: 38 iterations.
const char* const LONGEST_INSPECTION_TIMES_20 =
    "20\n5\n"
    "3.0903436480564284 7.9270957940133275 0\n19.703039412468886 1000 0\n"
    "12.169188873260195 15.307400692962505 0\n38.094869880332226 1000 0\n"
    "2.4138412228423904 4.9766343540183513 0\n21.856851330247647 28.024108345629561 1\n"
    "18.896550410330502 1000 0\n6.6040816308742301 10.554597568190223 1\n"
    "10.451930321651284 12.856050792704121 0\n12.889202369005442 19.352043980958523 0\n"
    "2.8804955867125641 3.6392007623412312 1\n41.62749585004434 41.991065957044796 0\n"
    "20.336782154380113 22.100602889445305 0\n18.234074315182255 25.398807191548336 1\n"
    "9.6329343711219284 10.514995044106669 0\n2.8083327489036787 4.5979152085028385 0\n"
    "7.0326452029474469 10.174929547055873 1\n1.1058467982381162 3.7037135442974574 0\n"
    "23.936423192119726 28.149855174414014 0\n16.384237319759233 22.190139714099693 0\n";
// The grid sample with the longest second phase, 17 iterations: ties, nesting, an exact time.
const char* const LONGEST_GRID_11 =
    "11\n5\n5 7 0\n5 7 1\n5 7 0\n6 1000 1\n1 3 0\n1 2 1\n3 6 0\n2 4 1\n2 2 0\n"
    "1 1000 1\n4 5 0\n";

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
        {"1000 exact times, n1 = 1", exact_times_one_apart(1000, 7, false), 1000, 1},
        {"1000 exact times, n1 = 999", exact_times_one_apart(1000, 7, true), 1000, 999},
        {"990 of 1000 without information", mostly_uninformative(), 1000, 500},
        {"endpoints at the ends of the double range", EXTREME_MAGNITUDES, 5, 2},
        {"exact times at the ends of the double range", EXTREME_EXACT_TIMES, 6, 3},
        {"one exchange inside the bound, n = 10", next_to_bound(10, 5), 10, 5},
        {"one exchange inside the bound, n = 34", next_to_bound(34, 17), 34, 17},
        {"one exchange inside the bound, n = 200", next_to_bound(200, 100), 200, 100},
        {"one exchange inside the bound, n = 1000", next_to_bound(1000, 500), 1000, 500},
        {"longest second phase, visit months n = 12", LONGEST_VISIT_MONTHS_12, 12, 3},
        {"longest second phase, inspection times n = 20", LONGEST_INSPECTION_TIMES_20, 20, 5},
        {"longest second phase, grid n = 11", LONGEST_GRID_11, 11, 5},
        // The longest at n = 1000 (64, 56 and 52 iterations), regenerated from their seeds.
        {"longest second phase, inspection times n = 1000",
         sample_text(generate_sample(SampleKind::INSPECTION_TIMES, 1000, 500, 67)), 1000, 500},
        {"longest second phase, visit months n = 1000",
         sample_text(generate_sample(SampleKind::VISIT_MONTHS, 1000, 201, 22)), 1000, 201},
        {"longest second phase, exact times n = 1000",
         sample_text(generate_sample(SampleKind::EXACT_TIMES, 1000, 201, 50)), 1000, 201},
    };
}

TEST(WorstCase, EveryCaseEndsWithAWellFormedResultFile) {
    for (const WorstCase& c : worst_cases()) {
        SCOPED_TRACE(c.what);
        CaseRun run = run_on(c.data);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(check_result_form(run.result, c.n, c.n1), "") << run.result;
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
        CaseRun run = run_on(identical_subjects(1000, interval));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(count_lines(run.result, LOWER), 7) << run.result;
        EXPECT_EQ(count_lines(run.result, expected_mid_p), 7) << run.result;
    }
}

// Two subjects, one per group: the permutation support of every statistic is the two scores, so
// each block ends on a bound with the mid-p value 0.5 / C(2, 1) = 0.25 (fixed form: 0.2500000
// right-aligned in 11 characters, then four blanks).
TEST(WorstCase, TwoSubjectsEndEveryBlockOnABound) {
    CaseRun run = run_on("2\n1\n1 2 1\n3 4 0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(check_result_form(run.result, 2, 1), "") << run.result;
    EXPECT_EQ(count_lines(run.result, LOWER) + count_lines(run.result, UPPER), 7) << run.result;
    EXPECT_EQ(count_lines(run.result, MID_P + "  0.2500000    "), 7) << run.result;
}

// The checker itself: it accepts the worked layout of ten subjects (its digits filled in) and
// rejects each single fault put into it.
TEST(ResultForm, AcceptsTheWorkedLayoutAndRejectsEachFault) {
    const std::string saddle =
        "P_value using continuous Skovgaard approximation=  0.12345678\r\n"
        "P_value using the Normal approximation=  0.23456789\r\n\r\n\r\n";
    auto header = [](const char* code, const char* statistic) {
        return std::string(" using ") + code + "   n= 10   n1=  5  Statistic=" + statistic +
               "\r\n\r\n";
    };
    const std::string layout =
        "  =====The EM-ICM CONVERGES ====\r\n" + header("SGE", "    1.234567") + saddle +
        header("SGL", "   -1.234567") + saddle + header("GM ", "   12.000000") +
        " you hit the upper bound of the support using GM \r\n"
        " the Mid P-value = .5/(n chose n1) =  1.9841270E-03\r\n \r\n" +
        header("PPL", "    0.000000") + " you can not use Saddlepoint Approx. t_hat=0\r\n \r\n" +
        header("LR ", "    2.000000") + saddle + header("FS ", "    3.000000") + saddle +
        header("SZZ", "    4.000000") + saddle + "Elapsed Time =       0.001\r\n";
    ASSERT_EQ(check_result_form(layout, 10, 5), "");
    ASSERT_EQ(check_result_form(layout, RESULT_FORM_ANY, RESULT_FORM_ANY), "");
    struct Fault {
        const char* what;
        std::string from;
        std::string to;
    };
    const Fault faults[] = {
        {"LF without CR", "Elapsed Time =       0.001\r\n", "Elapsed Time =       0.001\n"},
        {"methods out of order", " using SGL", " using SGE"},
        {"code without its trailing blank", "support using GM \r\n", "support using GM\r\n"},
        {"a tab", "n1=  5", "n1=\t 5"},
        {"empty record after the normal record missing", "0.23456789\r\n\r\n\r\n using SGL",
         "0.23456789\r\n\r\n using SGL"},
        {"a minus sign on zero", "    0.000000", "   -0.000000"},
        {"a leading zero", "   12.000000", "  012.000000"},
        {"seven decimals in a p-value", "  0.12345678", "   0.1234567"},
        {"mid-p with a six-digit mantissa", "  1.9841270E-03", "   1.984127E-03"},
        {"blank record missing", "t_hat=0\r\n \r\n", "t_hat=0\r\n"},
        {"line after the elapsed record", "0.001\r\n", "0.001\r\n\r\n"},
        {"n field not the sample's n", " using SZZ   n= 10", " using SZZ   n= 11"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        std::string broken = layout;
        std::size_t at = broken.find(f.from);
        ASSERT_NE(at, std::string::npos);
        broken.replace(at, f.from.size(), f.to);
        EXPECT_NE(check_result_form(broken, 10, 5), "");
    }
    EXPECT_NE(check_result_form("", 10, 5), "");
}

}  // namespace

}  // namespace icsaddle

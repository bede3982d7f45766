// The console notes of a run that ends normally: the reader's (numbers after the last subject,
// a right endpoint that only rounds to 1000), the fit's (second phase at its iteration cap) and
// the methods' (a bound reached by several assignments). Each is one line on standard error;
// the exit status is 0 and "result.txt" is what the run without the note's cause writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/driver_test_support.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

using driver_test::ProgramRun;
using driver_test::read_bytes;
using driver_test::run_program;
using driver_test::ScratchDir;
using driver_test::split_records;
using driver_test::write_bytes;

const char* const CODES[] = {"SGE", "SGL", "GM ", "PPL", "LR ", "FS ", "SZZ"};

// Six subjects whose seven methods all end with saddlepoint p-values or on a bound that one
// assignment reaches: a run without notes. Subject 4 is right-censored (line 6).
const std::string BASE = "6\n3\n0 4 1\n2.385 6 0\n1 3.5 1\n5 1000 0\n0.5 2 1\n3 8.25 0\n";

std::string result_records(const std::string& result) {
    std::string kept;
    for (const std::string& record : split_records(result)) {
        if (record.compare(0, 14, "Elapsed Time =") != 0) kept += record + "\r\n";
    }
    return kept;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The data text of a generated sample, endpoints to 17 significant digits.
std::string sample_text(const IntervalSample& sample) {
    std::string text = std::to_string(sample.n) + "\n" + std::to_string(sample.n1) + "\n";
    char line[96];
    for (int i = 0; i < sample.n; ++i) {
        std::snprintf(line, sizeof line, "%.17g %.17g %d\n", sample.left[i], sample.right[i],
                      static_cast<int>(sample.group[i]));
        text += line;
    }
    return text;
}

TEST(Notes, ReaderNotesOfAnAcceptedFile) {
    // The decimal value of the text decides: 1000 written otherwise (1000.0, 1E3, 10000d-1) is
    // 1000 and gives no note; 999.9999999999999999 and 1000.00000000000001 are other numbers whose
    // nearest double is 1000. A left endpoint of that kind is an ordinary time. Tokens after the
    // last group count when they are numbers, wherever they stand; other text does not.
    const std::string open = "the right endpoint ";
    const std::string taken = " and is taken as an open right end (right-censored)";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"as written", BASE, {}},
        {"1000.0", replaced(BASE, "5 1000 0", "5 1000.0 0"), {}},
        {"1E3", replaced(BASE, "5 1000 0", "5 +1E3 0"), {}},
        {"10000d-1", replaced(BASE, "5 1000 0", "5 10000d-1 0"), {}},
        {"just below 1000",
         replaced(BASE, "5 1000 0", "5 999.9999999999999999 0"),
         {"data.txt, line 6: " + open +
          "\"999.9999999999999999\" of subject 4 reads as exactly "
          "1000" +
          taken}},
        {"just above 1000, and a left endpoint of that kind",
         replaced(replaced(BASE, "5 1000 0", "5 1000.00000000000001 0"), "0.5 2 1",
                  "999.9999999999999999 1000.00000000000001 1"),
         {"data.txt, line 6: " + open +
              "\"1000.00000000000001\" of subject 4 reads as exactly "
              "1000" +
              taken,
          "data.txt, line 7: " + open +
              "\"1000.00000000000001\" of subject 5 reads as exactly "
              "1000" +
              taken}},
        {"one more subject than n",
         BASE + "1 2 1\n",
         {"data.txt, line 9: 3 numbers after the group of the last subject (subject 6 of n = 6) "
          "were ignored"}},
        {"a number on the last subject's line and text after it",
         replaced(BASE, "3 8.25 0\n", "3 8.25 0 7\nend of data\n"),
         {"data.txt, line 8: 1 number after the group of the last subject (subject 6 of n = 6) "
          "was ignored"}},
        {"text only", BASE + "(end of the data)\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntervalSample sample;
        const InputReport report = read_data_text(c.text, DATA_FILE_NAME, &sample);
        ASSERT_EQ(InputStatus::OK, report.status) << report.message;
        EXPECT_EQ(c.notes, report.notes);
    }
}

TEST(Notes, ProgramPrintsReaderNotesAndWritesTheSameResultFile) {
    // Each variant of BASE gives the result file of BASE itself (elapsed time aside), exit 0,
    // nothing on standard output and exactly its note on standard error.
    ScratchDir base_dir;
    write_bytes(base_dir.data(), BASE);
    const ProgramRun base = run_program(base_dir);
    ASSERT_EQ(EXIT_STATUS_OK, base.status);
    ASSERT_EQ("", base.err);
    const std::string expected = result_records(read_bytes(base_dir.result()));
    struct Case {
        std::string text, err;
    };
    const Case cases[] = {
        {replaced(BASE, "5 1000 0", "5 999.9999999999999999 0"),
         "icsaddle: data.txt, line 6: the right endpoint \"999.9999999999999999\" of subject 4 "
         "reads as exactly 1000 and is taken as an open right end (right-censored)\n"},
        {BASE + "1 2 1\n4 7 0\n",
         "icsaddle: data.txt, line 9: 6 numbers after the group of the last subject (subject 6 "
         "of n = 6) were ignored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        ScratchDir dir;
        write_bytes(dir.data(), c.text);
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(EXIT_STATUS_OK, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.err, run.err);
        EXPECT_EQ(expected, result_records(read_bytes(dir.result())));
    }
}

TEST(Notes, BoundReachedBySeveralAssignments) {
    // A generated current-status sample (n = 14, n1 = 5, seed 50): every method puts the first
    // group on its upper bound, reached by C(11, 4) = 330 of the C(14, 5) = 2002 assignments;
    // the record's mid-p value 0.5 / 2002 is 2.4975024E-04 in single precision, the tie-aware
    // one 330 / 2002 / 2 = 0.0824176. Five subjects all right-censored: every score of every
    // method is equal, every one of the C(5, 2) = 10 assignments gives the statistic, mid-p 0.5
    // against the record's 0.05 (the float nearest it, 5.0000001E-02).
    struct Case {
        const char* what;
        std::string text;
        std::string record_mid_p;
        std::string note_tail;
    };
    const Case cases[] = {
        {"current status", sample_text(generate_sample(SampleKind::CURRENT_STATUS, 14, 5, 50)),
         " the Mid P-value = .5/(n chose n1) =  2.4975024E-04",
         "\": the statistic is on the upper bound of its support, which 330 of the C(14, 5) = "
         "2002 assignments reach; the mid-p value counting them all is 0.08242, not the "
         "2.4975024E-04 of \"result.txt\", which counts one (icperm gives the exact p-values)\n"},
        {"all right-censored", "5\n2\n2 1000 1\n3 1000 0\n4.5 1000 1\n6 1000 0\n2.385 1000 0\n",
         " the Mid P-value = .5/(n chose n1) =  5.0000001E-02",
         "\": every assignment gives the same statistic (all scores are equal); the mid-p value "
         "is 0.5, not the 5.0000001E-02 of \"result.txt\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_bytes(dir.data(), c.text);
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(EXIT_STATUS_OK, run.status);
        EXPECT_EQ("", run.out);
        std::string expected_err;
        for (const char* code : CODES) {
            expected_err += "icsaddle: method \"" + std::string(code) + c.note_tail;
        }
        EXPECT_EQ(expected_err, run.err);
        int mid_p_records = 0;
        for (const std::string& record : split_records(read_bytes(dir.result()))) {
            if (record == c.record_mid_p) ++mid_p_records;
        }
        EXPECT_EQ(7, mid_p_records);
    }
}

TEST(Notes, BoundNoteText) {
    // The note's counts and values from the method record alone: none off a bound or for a bound
    // that one assignment reaches; counts beyond 2^53 to four digits.
    MethodRecord method;
    method.state.code = "LR ";
    method.ending = BlockEnding::LOWER_BOUND;
    method.on_bound = true;
    method.record_mid_p.is_single = false;
    method.record_mid_p.value_double = 1.8498769989070198e-300;
    method.total_assignments = 2.702882409454366e299;  // C(1000, 500)
    method.bound_assignments = 1.0;
    EXPECT_EQ("", bound_note(1000, 500, method, "out.txt"));
    method.bound_assignments = 1.2e20;
    method.mid_p_one_sided = 2.2199e-280;
    EXPECT_EQ(
        "icsaddle: method \"LR \": the statistic is on the lower bound of its support, which "
        "1.2e+20 of the C(1000, 500) = 2.703e+299 assignments reach; the mid-p value counting "
        "them all is 2.22e-280, not the 1.8498770E-300 of \"out.txt\", which counts one (icperm "
        "gives the exact p-values)\n",
        bound_note(1000, 500, method, "out.txt"));
    method.on_bound = false;
    EXPECT_EQ("", bound_note(1000, 500, method, "out.txt"));
}

TEST(Notes, FitNoteOnlyAtTheIterationCap) {
    // No generated or real sample is known to reach the cap (the longest second phase found runs
    // 64 iterations), so the note is checked on the fit record the driver hands it.
    FitRecord fit;
    fit.converged = true;
    EXPECT_EQ("", fit_note(fit));
    fit.converged = false;
    fit.stopped_at_cap = true;
    fit.icm_phase_iterations = EMICM_PHASE_ITERATIONS;
    EXPECT_EQ(
        "icsaddle: the second phase of the estimation stopped at its limit of 10000 iterations "
        "without meeting its convergence test: the fit has not converged, and the p-values rest "
        "on it\n",
        fit_note(fit));
}

}  // namespace

}  // namespace icsaddle

// The seven methods end to end: the bundled example through the built program against its golden
// result file, the method blocks of that run against the analysis routines, and every method's
// p-values against the exact permutation distribution of its scores on samples small enough to
// enumerate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"
#include "driver/driver_test_support.h"

namespace icsaddle {

namespace {

using driver_test::CONVERGENCE_RECORD;
using driver_test::ELAPSED_PREFIX;
using driver_test::METHOD_CODES;
using driver_test::ProgramRun;
using driver_test::read_bytes;
using driver_test::run_program;
using driver_test::ScratchDir;
using driver_test::source_file;
using driver_test::split_records;
using driver_test::write_bytes;

// The text with every digit of its last record, the elapsed record, replaced by 'd'.
std::string mask_elapsed_digits(std::string text) {
    const std::size_t at = text.rfind("\r\n" + ELAPSED_PREFIX);
    if (at == std::string::npos) return text;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') text[i] = 'd';
    }
    return text;
}

// The analysis of a data text as the program runs it, without the result file.
struct Analysis {
    IntervalSample sample;
    AnalysisRun run;
    std::vector<MethodResult> methods;  // k = 1..7 at index k - 1
};

void analyse_case(const std::string& text, Analysis* analysis) {
    const InputReport report = read_data_text(text, DATA_FILE_NAME, &analysis->sample);
    ASSERT_EQ(InputStatus::OK, report.status) << report.message;
    transform_sample(&analysis->sample);
    ASSERT_EQ(EmicmStatus::OK, prepare_analysis(analysis->sample, &analysis->run));
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        analysis->methods.push_back(run_method(&analysis->run, k));
    }
}

// A value in a right-aligned 12-column field with `decimals` digits, by the C library's own
// correctly rounded conversion (an exact half-way tie, where the program rounds away from zero,
// does not occur among these values).
std::string field_of(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%12.*f", decimals, value);
    return text;
}

// The bundled example, run by the built program in a fresh directory, writes the golden file
// byte for byte (CR LF included) apart from the elapsed seconds, and nothing on the console.
// Its plain EM phase converges, so the file opens with the convergence record, once.
TEST(EndToEnd, BundledExampleWritesTheGoldenResultFile) {
    const std::string data = source_file("examples/data.txt");
    const std::string golden = source_file("tests/driver/golden/bundled_example_result.txt");
    ASSERT_FALSE(golden.empty());
    ScratchDir dir;
    write_bytes(dir.data(), data);
    const ProgramRun run = run_program(dir);
    EXPECT_EQ(EXIT_STATUS_OK, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(data, read_bytes(dir.data()));
    const std::string result = read_bytes(dir.result());
    EXPECT_EQ(mask_elapsed_digits(golden), mask_elapsed_digits(result));

    const std::vector<std::string> records = split_records(result);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(CONVERGENCE_RECORD, records.front());
    EXPECT_EQ(0u, records.back().rfind(ELAPSED_PREFIX, 0));
    std::size_t convergence_records = 0;
    for (const std::string& record : records) convergence_records += record == CONVERGENCE_RECORD;
    EXPECT_EQ(1u, convergence_records);
}

// The record stands where the fit says its first phase converged, and only there: the bundled
// example converges within the plain EM steps; the draft it was made from (two intervals
// differ) needs the second phase, and its file starts with the first method header.
TEST(EndToEnd, ConvergenceRecordFollowsTheFirstPhase) {
    struct Case {
        const char* file;
        bool first_phase_converged;
    };
    const Case cases[] = {
        {"examples/data.txt", true},
        {"examples/second_phase.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = source_file(c.file);
        Analysis analysis;
        analyse_case(data, &analysis);
        const EmicmReport& report = analysis.run.emicm;
        EXPECT_EQ(c.first_phase_converged, report.first_phase_converged);
        EXPECT_TRUE(report.converged);
        EXPECT_EQ(c.first_phase_converged, report.em_phase_iterations < EM_PHASE_STEPS);
        EXPECT_EQ(!c.first_phase_converged, report.icm_phase_iterations > 0);

        ScratchDir dir;
        write_bytes(dir.data(), data);
        ASSERT_EQ(EXIT_STATUS_OK, run_program(dir).status);
        const std::vector<std::string> records = split_records(read_bytes(dir.result()));
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(c.first_phase_converged, records.front() == CONVERGENCE_RECORD);
        EXPECT_EQ(0u, records.front().rfind(
                          c.first_phase_converged ? CONVERGENCE_RECORD : " using SGE", 0));
    }
}

// Thirty subjects in visit months, left-, interval- and right-censored in both groups: seven
// complete blocks (header with the statistic, its empty record, the Skovgaard and normal
// records, two empty records) whose numbers are the analysis routines' values, each p-value
// strictly between 0 and 1. Checked on the bundled example and on its second-phase draft.
TEST(EndToEnd, ThirtySubjectsGiveSevenCompleteBlocks) {
    for (const char* file : {"examples/data.txt", "examples/second_phase.txt"}) {
        SCOPED_TRACE(file);
        const std::string data = source_file(file);
        Analysis analysis;
        analyse_case(data, &analysis);
        ASSERT_EQ(30, analysis.sample.n);
        ASSERT_EQ(15, analysis.sample.n1);

        ScratchDir dir;
        write_bytes(dir.data(), data);
        const ProgramRun run = run_program(dir);
        ASSERT_EQ(EXIT_STATUS_OK, run.status);
        const std::vector<std::string> records = split_records(read_bytes(dir.result()));
        std::size_t at = analysis.run.emicm.first_phase_converged ? 1 : 0;
        ASSERT_EQ(at + 6 * SCORE_METHOD_COUNT + 1, records.size());
        for (int k = 1; k <= SCORE_METHOD_COUNT; ++k, at += 6) {
            const MethodResult& m = analysis.methods[k - 1];
            SCOPED_TRACE(m.state.code);
            EXPECT_EQ(METHOD_CODES[k - 1], m.state.code);
            ASSERT_EQ(BlockEnding::SADDLEPOINT, m.ending);
            EXPECT_GT(m.state.skovgaard_p, 0.0);
            EXPECT_LT(m.state.skovgaard_p, 1.0);
            EXPECT_GT(m.state.normal_p, 0.0);
            EXPECT_LT(m.state.normal_p, 1.0);
            EXPECT_EQ(" using " + m.state.code +
                          "   n= 30   n1= 15  Statistic=" + field_of(m.state.statistic, 6),
                      records[at]);
            EXPECT_EQ("", records[at + 1]);
            EXPECT_EQ("P_value using continuous Skovgaard approximation=" +
                          field_of(m.state.skovgaard_p, 8),
                      records[at + 2]);
            EXPECT_EQ("P_value using the Normal approximation=" + field_of(m.state.normal_p, 8),
                      records[at + 3]);
            EXPECT_EQ("", records[at + 4]);
            EXPECT_EQ("", records[at + 5]);
        }
        EXPECT_EQ(0u, records[at].rfind(ELAPSED_PREFIX, 0));
    }
}

// The "GM " p-values of a real run equal the saddlepoint's on the hand-worked scores when the
// run's "GM " scores are an affine image of those scores. Six subjects with disjoint intervals
// (11,12], (9,10], (7,8], (5,6], (3,4], (1,2]: the logarithm keeps their order and no two
// intervals touch, so subject i (0-based) has i subjects certainly later and 5 - i certainly
// earlier, and its score after the sign reversal, later - earlier, is 2i - 5: -5, -3, -1, 1,
// 3, 5, twice the example scores -2.5, -1.5, ..., 2.5 in the same order. Doubling the scores
// doubles S and the standard deviation and halves t-hat; K(s, t) of the doubled scores is
// K(s, 2t) of the example's, so w, u and both p-values are unchanged. Groups 1,1,0,1,0,0 give
// S = -5 - 3 + 1 = -7 = 2 x (-3.5), the lower-tail example (first group 1, 2, 4); groups
// 1,0,0,1,0,1 give S = -5 + 1 + 5 = 1 = 2 x 0.5, the upper-tail example (first group 1, 4, 6).
// The printed values are those of TAIL_PROCEDURE on the example scores themselves (computed
// here as the saddlepoint tests' worked examples compute them; to two decimals the examples
// give 0.07, 0.06 and 0.42, 0.41).
TEST(EndToEnd, AffineImageOfTheExampleScoresPrintsTheExamplePValues) {
    struct Case {
        const char* tail;
        std::string groups;  // the group column of the six rows
        double statistic;
        const char* skovgaard;
        const char* normal;
    };
    const Case cases[] = {
        {"lower", "110100", -7.0, "  0.07008866", "  0.06331523"},
        {"upper", "100101", 1.0, "  0.41994157", "  0.41362967"},
    };
    const double example_scores[] = {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5};
    const char* const intervals[] = {"11 12", "9 10", "7 8", "5 6", "3 4", "1 2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        std::string data = "6\n3\n";
        for (int i = 0; i < 6; ++i) data += std::string(intervals[i]) + " " + c.groups[i] + "\n";

        // The example's own state: p = 1/2, variance 9/30 * 17.5 = 5.25, S half the run's.
        const RunConstants constants = run_constants(6, 3);
        ASSERT_EQ(0.5, constants.p);
        MethodState example;
        example.scores.assign(6, 0.0);
        double half_statistic = 0.0;
        for (int i = 0; i < 6; ++i) {
            example.scores[i] = example_scores[i];
            if (c.groups[i] == '1') half_statistic += example_scores[i];
        }
        ASSERT_EQ(c.statistic / 2, half_statistic);
        example.statistic = half_statistic;
        example.variance = 5.25;
        example.scaled_statistic = half_statistic / std::sqrt(5.25);
        ASSERT_EQ(TailOutcome::SADDLEPOINT, TAIL_PROCEDURE(constants, &example));
        EXPECT_EQ(c.skovgaard, field_of(example.skovgaard_p, 8));
        EXPECT_EQ(c.normal, field_of(example.normal_p, 8));

        Analysis analysis;
        analyse_case(data, &analysis);
        const MethodResult& gm = analysis.methods[METHOD_GM - 1];
        ASSERT_EQ(6u, gm.state.scores.size());
        for (int i = 0; i < 6; ++i) EXPECT_EQ(2 * example_scores[i], gm.state.scores[i]) << i;
        EXPECT_EQ(c.statistic, gm.state.statistic);

        ScratchDir dir;
        write_bytes(dir.data(), data);
        ASSERT_EQ(EXIT_STATUS_OK, run_program(dir).status);
        const std::vector<std::string> records = split_records(read_bytes(dir.result()));
        const std::string header =
            " using GM    n=  6   n1=  3  Statistic=" + field_of(c.statistic, 6);
        std::size_t at = 0;
        while (at < records.size() && records[at] != header) ++at;
        ASSERT_LT(at + 3, records.size()) << "no \"GM \" block with " << header;
        EXPECT_EQ("", records[at + 1]);
        EXPECT_EQ(std::string("P_value using continuous Skovgaard approximation=") + c.skovgaard,
                  records[at + 2]);
        EXPECT_EQ(std::string("P_value using the Normal approximation=") + c.normal,
                  records[at + 3]);
    }
}

// The exact permutation distribution of a method's statistic: the counts of the C(n, n1)
// assignments of the first-group labels whose sum lies below, within the tie tolerance of, or
// above the statistic.
struct ExactTail {
    long less = 0;
    long tied = 0;
    long greater = 0;
};

// Two sums count as equal within this fraction of the sum of all |scores|. The fitted methods'
// scores carry the noise of the fit (about 1e-9 of their scale), so that subjects whose scores
// are equal in truth differ in their last digits; a bound at rounding size splits such ties
// ("PPL" on the third sample below has 9 ties at 64 epsilon, 63 at 1e-9 and 64 at 1e-7).
// Distinct sums of the integer "GM " scores differ by at least 1, far above it.
constexpr double tie_tolerance = 1e-7;

// Every n1-subset of the n subjects in lexicographic order, its sum formed afresh over the
// subset in ascending subject order.
ExactTail enumerate_all(const std::vector<double>& scores, int n1, double statistic) {
    const int n = static_cast<int>(scores.size());
    double scale = 0.0;
    for (double a : scores) scale += std::fabs(a);
    const double tolerance = tie_tolerance * scale;
    ExactTail tail;
    std::vector<int> subset(n1);
    for (int i = 0; i < n1; ++i) subset[i] = i;
    for (;;) {
        double sum = 0.0;
        for (int i : subset) sum += scores[i];
        if (std::fabs(sum - statistic) <= tolerance) {
            ++tail.tied;
        } else if (sum < statistic) {
            ++tail.less;
        } else {
            ++tail.greater;
        }
        int i = n1 - 1;
        while (i >= 0 && subset[i] == n - n1 + i) --i;
        if (i < 0) break;
        ++subset[i];
        for (int j = i + 1; j < n1; ++j) subset[j] = subset[j - 1] + 1;
    }
    return tail;
}

// Bounds of the relative error |approximation / exact mid-p - 1| for n = 17 or 18, where the
// mid-p lies in [MID_P_LOW, MID_P_HIGH]. Measured on these samples: Skovgaard at most 0.075,
// mean 0.015; normal at most 0.30 (a skewed "LR " score in the upper tail), mean 0.05. On 57
// further generated visit-month samples of the same sizes (372 method runs in that range) the
// Skovgaard error exceeded 0.12 once (0.15, a discrete "SZZ" tail) and averaged 0.013. A
// Skovgaard value without its correction term phi(w)(1/w - 1/u) errs by 0.07 to 0.39 on these
// samples, one in the wrong tail by far more.
constexpr double MID_P_LOW = 0.01;
constexpr double MID_P_HIGH = 0.5;
constexpr double SKOVGAARD_RELATIVE_ERROR = 0.12;
constexpr double SKOVGAARD_MEAN_RELATIVE_ERROR = 0.03;
constexpr double NORMAL_RELATIVE_ERROR = 0.4;

// Each method's Skovgaard and normal p-values against the exact mid-p tail in the direction the
// program takes (lower when S <= 0, upper otherwise; ties at S counted half), on samples in
// visit months (left endpoint 0: left-censored; right endpoint 1000: right-censored) small
// enough to enumerate. Every method lies strictly inside its support on every sample.
TEST(EndToEnd, PValuesAgreeWithTheExactPermutationDistribution) {
    struct Sample {
        const char* what;
        std::string text;
        long assignments;  // C(n, n1)
    };
    const Sample samples[] = {
        {"n = 18, n1 = 9, upper tails 0.011 to 0.062, second phase needed",
         "18\n9\n30 34 0\n18 22 0\n21 29 1\n11 14 1\n6 12 1\n23 24 0\n17 21 0\n22 23 1\n4 5 1\n"
         "0 13 0\n20 22 1\n29 31 0\n2 5 1\n34 1000 0\n4 12 1\n3 7 1\n0 1 0\n29 1000 0\n",
         48620},
        {"n = 17, n1 = 7, lower tails 0.037 to 0.22",
         "17\n7\n35 1000 1\n4 8 1\n7 11 1\n27 31 0\n11 12 0\n20 22 0\n0 5 0\n18 25 0\n28 30 0\n"
         "32 1000 1\n28 1000 1\n36 1000 1\n11 26 0\n20 24 0\n7 9 1\n6 14 0\n9 11 0\n",
         19448},
        {"n = 18, n1 = 9, upper tails 0.029 to 0.16, repeated intervals",
         "18\n9\n3 18 1\n29 32 0\n6 10 1\n36 1000 1\n0 14 0\n2 7 1\n36 1000 0\n6 10 1\n22 23 0\n"
         "10 13 0\n36 1000 0\n12 13 1\n0 2 1\n0 10 0\n0 2 0\n29 31 0\n1 3 1\n10 12 1\n",
         48620},
    };
    double skovgaard_error_sum = 0.0;
    double normal_error_sum = 0.0;
    int runs = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.what);
        Analysis analysis;
        analyse_case(s.text, &analysis);
        for (const MethodResult& m : analysis.methods) {
            SCOPED_TRACE(m.state.code);
            ASSERT_EQ(BlockEnding::SADDLEPOINT, m.ending);
            const ExactTail tail =
                enumerate_all(m.state.scores, analysis.sample.n1, m.state.statistic);
            ASSERT_EQ(s.assignments, tail.less + tail.tied + tail.greater);
            const bool upper = m.state.statistic > 0.0;
            const long beyond = upper ? tail.greater : tail.less;
            const double mid_p = (beyond + 0.5 * tail.tied) / s.assignments;
            ASSERT_GE(mid_p, MID_P_LOW);
            ASSERT_LE(mid_p, MID_P_HIGH);
            const double skovgaard_error = std::fabs(m.state.skovgaard_p / mid_p - 1.0);
            const double normal_error = std::fabs(m.state.normal_p / mid_p - 1.0);
            EXPECT_LE(skovgaard_error, SKOVGAARD_RELATIVE_ERROR)
                << "Skovgaard " << m.state.skovgaard_p << ", exact mid-p " << mid_p;
            EXPECT_LE(normal_error, NORMAL_RELATIVE_ERROR)
                << "normal " << m.state.normal_p << ", exact mid-p " << mid_p;
            skovgaard_error_sum += skovgaard_error;
            normal_error_sum += normal_error;
            ++runs;
        }
    }
    // The saddlepoint is the better approximation on the whole, as it should be in the tails.
    EXPECT_LE(skovgaard_error_sum / runs, SKOVGAARD_MEAN_RELATIVE_ERROR);
    EXPECT_LT(skovgaard_error_sum, normal_error_sum);
}

}  // namespace

}  // namespace icsaddle

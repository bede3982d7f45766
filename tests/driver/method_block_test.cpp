// The records of one method block and the console lines that go with them, for every ending
// and every field that cannot be shown as a number. Expected texts are put together by hand
// from the record layouts (column counts in the comments).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"

namespace icsaddle {

namespace {

// Fed in as a statistic by one row, where the twelve-column field is expected to hold "Infinity"
// right-justified after four blanks.
constexpr double INF = std::numeric_limits<double>::infinity();

// One row of the table. The rows are brace-initialised by position, so a field added or moved here
// shifts the meaning of each row in all_cases().
struct BlockCase {
    const char* what;
    // Passed beside the method record, not inside it. Each has three columns in the header, so
    // 1000 is expected as "***".
    int n, n1;
    MethodRecord result;
    // Expected records without line ends. An empty record "" and a one-blank record " " are
    // different: saddlepoint blocks close with two of the first, bound and t_hat blocks with one
    // of the second.
    std::vector<std::string> records;
    // Numeric failures are expected in out, and notes on values that cannot be shown in err.
    std::string out, err;
    int status;
};

// Sets just these three fields and leaves the rest at the defaults of MethodRecord, so a row that
// needs a failure status or a mid-p value must add it afterwards. The code is three characters
// wide, with a trailing blank where needed ("GM ").
MethodRecord result_of(const char* code, double statistic, BlockEnding ending) {
    MethodRecord r;
    r.state.code = code;
    r.state.statistic = statistic;
    r.ending = ending;
    return r;
}

// Works on its own copy of the record, so calls can be nested around result_of().
MethodRecord with_mid_p(MethodRecord r, bool single, double value) {
    r.record_mid_p.is_single = single;
    // Both precisions are filled whichever one is flagged. For 1.8498769989070198e-300 the float
    // is far below its range and rounds to 0, so printing the wrong member would show up in the
    // double-precision row.
    r.record_mid_p.value_single = static_cast<float>(value);
    r.record_mid_p.value_double = value;
    return r;
}

// result.txt's values are TAIL_PROCEDURE's, kept in the method's state.
MethodRecord with_p_values(MethodRecord r, double skovgaard, double normal) {
    // No range check here: 1.25, -0.001 and NaN must reach the code under test unchanged.
    r.state.skovgaard_p = skovgaard;
    r.state.normal_p = normal;
    return r;
}

// " using " (7) + code (3) + "   n=" (5) + n (3) + "   n1=" (6) + n1 (3) + "  Statistic=" (12)
// + statistic (12) = 51 characters.
std::string header_of(const std::string& code, const std::string& n, const std::string& n1,
                      const std::string& statistic) {
    // Nothing is padded here. Callers pass fields already at full width, for example " 10" for n
    // and "   12.000000" (three blanks and nine characters) for the statistic.
    return " using " + code + "   n=" + n + "   n1=" + n1 + "  Statistic=" + statistic;
}

// Names the same file as the call in the test. The message for a Skovgaard value outside [0, 1]
// has its own wording and does not start with this.
const std::string CONVERSION = "icsaddle: output conversion error on \"result.txt\": ";

std::vector<BlockCase> all_cases() {
    using E = BlockEnding;
    // The two failing records are built ahead of the table because the helpers set no status.
    MethodRecord mid_p_fails = result_of("SZZ", 3.0, E::UPPER_BOUND);
    mid_p_fails.record_mid_p.status = NumericStatus::FACTORIAL_OVERFLOW;
    // Differs from the row's n = 40 and n1 = 20, so the "N = 35" expected in the message can only
    // come from this field.
    mid_p_fails.record_mid_p.failing_argument = 35;
    // Statistic and ending are filled in as for a normal block, yet the row expects no records at
    // all: a failed sort takes precedence over the ending.
    MethodRecord sort_fails = result_of("SGE", 0.0, E::LOWER_BOUND);
    sort_fails.sort_status = NumericStatus::SORT_LENGTH;
    // The mid-p values are the stored ones, not recomputed from n and n1: the first row expects
    // 0.5 although .5/C(10, 5) would be about 0.00198. Either form takes 15 columns after the
    // equals sign, two blanks, nine characters and four blanks for 0.5000000, or one blank and
    // fourteen characters for 1.8498770E-300.
    return {
        {"lower bound, single-precision mid-p 0.5 (fixed form and four blanks)",
         10,
         5,
         with_mid_p(result_of("GM ", 12.0, E::LOWER_BOUND), true, 0.5),
         {header_of("GM ", " 10", "  5", "   12.000000"), "",
          " you hit the lower bound of the support using GM ",
          " the Mid P-value = .5/(n chose n1) =  0.5000000    ", " "},
         "",
         "",
         EXIT_STATUS_OK},
        // 0.5 / C(1000, 500) = 1.8498770e-300 to eight digits (exact rational arithmetic); n
        // does not fit its three columns.
        {"upper bound, double mid-p, n = 1000",
         1000,
         500,
         with_mid_p(result_of("FS ", -2.385, E::UPPER_BOUND), false, 1.8498769989070198e-300),
         {header_of("FS ", "***", "500", "   -2.385000"), "",
          " you hit the upper bound of the support using FS ",
          " the Mid P-value = .5/(n chose n1) = 1.8498770E-300", " "},
         "",
         CONVERSION + "method \"FS \", method header record: n does not fit its field, written "
                      "as \"***\"\n",
         EXIT_STATUS_OK},
        {"t_hat zero",
         6,
         3,
         result_of("PPL", 0.5, E::T_HAT_ZERO),
         {header_of("PPL", "  6", "  3", "    0.500000"), "",
          " you can not use Saddlepoint Approx. t_hat=0", " "},
         "",
         "",
         EXIT_STATUS_OK},
        // 0.0712345678 rounds to 0.07123457; a negative zero is written without its sign.
        {"saddlepoint",
         6,
         3,
         with_p_values(result_of("SGL", -3.5, E::SADDLEPOINT), 0.0712345678, -0.0),
         {header_of("SGL", "  6", "  3", "   -3.500000"), "",
          "P_value using continuous Skovgaard approximation=  0.07123457",
          "P_value using the Normal approximation=  0.00000000", "", ""},
         "",
         "",
         EXIT_STATUS_OK},
        {"Skovgaard value above 1 and a NaN normal value",
         6,
         3,
         with_p_values(result_of("LR ", 0.5, E::SADDLEPOINT), 1.25, std::nan("")),
         {header_of("LR ", "  6", "  3", "    0.500000"), "",
          "P_value using continuous Skovgaard approximation=         NaN",
          "P_value using the Normal approximation=         NaN", "", ""},
         "",
         "icsaddle: method \"LR \": the Skovgaard p-value 1.25 is not a number in [0, 1]; "
         "written as \"NaN\" in \"result.txt\"\n" +
             CONVERSION +
             "method \"LR \", normal record: normal_p is not finite, written as "
             "\"NaN\"\n",
         EXIT_STATUS_OK},
        {"Skovgaard value below 0, normal value 1",
         6,
         3,
         with_p_values(result_of("SGE", 0.5, E::SADDLEPOINT), -1e-3, 1.0),
         {header_of("SGE", "  6", "  3", "    0.500000"), "",
          "P_value using continuous Skovgaard approximation=         NaN",
          "P_value using the Normal approximation=  1.00000000", "", ""},
         "",
         "icsaddle: method \"SGE\": the Skovgaard p-value -0.001 is not a number in [0, 1]; "
         "written as \"NaN\" in \"result.txt\"\n",
         EXIT_STATUS_OK},
        // Two fields of one record that cannot be shown: one console line.
        {"n too wide and an infinite statistic",
         1000,
         0,
         with_mid_p(result_of("GM ", INF, E::LOWER_BOUND), false, 0.5),
         {header_of("GM ", "***", "  0", "    Infinity"), "",
          " you hit the lower bound of the support using GM ",
          " the Mid P-value = .5/(n chose n1) =  0.5000000    ", " "},
         "",
         CONVERSION + "method \"GM \", method header record: n does not fit its field, written "
                      "as \"***\"; statistic is not finite, written as \"Infinity\"\n",
         EXIT_STATUS_OK},
        {"a statistic too wide",
         6,
         3,
         result_of("PPL", -10000.0, E::T_HAT_ZERO),
         {header_of("PPL", "  6", "  3", "************"), "",
          " you can not use Saddlepoint Approx. t_hat=0", " "},
         "",
         CONVERSION + "method \"PPL\", method header record: statistic does not fit its field, "
                      "written as \"************\"\n",
         EXIT_STATUS_OK},
        // The bound record is in the file, the mid-p record is not; the message goes to
        // standard output.
        {"mid-p value fails",
         40,
         20,
         mid_p_fails,
         {header_of("SZZ", " 40", " 20", "    3.000000"), "",
          " you hit the upper bound of the support using SZZ"},
         "fac: The factorial of the argument is so large it would overflow. N = 35. It must be "
         "less than 34.\n",
         "",
         EXIT_STATUS_NUMERIC_FAULT},
        {"sort fails",
         4,
         2,
         sort_fails,
         {},
         "DSVRGP: The length of vectors RA, RB and IPERM must be greater than or equal to one.  "
         "On input the length, N, is given as 4.\n",
         "",
         EXIT_STATUS_NUMERIC_FAULT},
    };
}

// Calls the formatting step directly with prepared records, so no fit, sort or data file is
// involved.
TEST(MethodBlockRecords, EveryEndingAndEveryFieldThatCannotBeShown) {
    for (const BlockCase& c : all_cases()) {
        SCOPED_TRACE(c.what);
        // New for each row, as is the console text. The sort row can therefore prove that nothing
        // was appended.
        std::vector<std::string> records;
        ConsoleText console;
        const int status =
            method_block_records(c.n, c.n1, c.result, "result.txt", &records, &console);
        // A value that cannot be shown still expects EXIT_STATUS_OK; just the mid-p and sort
        // failures expect EXIT_STATUS_NUMERIC_FAULT.
        EXPECT_EQ(c.status, status);
        // Compares the whole list, so a missing or extra closing blank record fails too.
        EXPECT_EQ(c.records, records);
        EXPECT_EQ(c.out, console.out);
        // Both streams are compared even when empty, which catches a message sent to the wrong one
        // or an unexpected note.
        EXPECT_EQ(c.err, console.err);
    }
}

}  // namespace

}  // namespace icsaddle

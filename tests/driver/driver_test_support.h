// Helpers of the driver tests: scratch directories and running the built program in one (by
// reference/program_run.h), and the table of data files that must be rejected (shared by the reader
// tests and the run tests).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"
#include "reference/program_run.h"

namespace icsaddle {

namespace driver_test {

inline std::string read_bytes(const std::filesystem::path& path) {
    return read_file_bytes(path);
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    write_file_bytes(path, bytes);
}

// A scratch folder for a run of icsaddle, with the paths of its data and result files.
struct ScratchDir : ScratchFolder {
    std::filesystem::path data() const { return work() / DATA_FILE_NAME; }
    std::filesystem::path result() const { return work() / RESULT_FILE_NAME; }
};

using icsaddle::ProgramRun;

// Runs `binary` with the arguments `args` and the scratch work directory as its working
// directory.
inline ProgramRun run_program(const ScratchDir& dir, const std::string& binary = ICSADDLE_BINARY,
                              const std::vector<std::string>& args = {}) {
    ProgramOptions options;
    options.arguments = args;
    return icsaddle::run_program(dir.work(), binary, options);
}

// The method codes in run order, as the header records show them.
inline constexpr const char* METHOD_CODES[] = {"SGE", "SGL", "GM ", "PPL", "LR ", "FS ", "SZZ"};
// The record that opens result.txt when the first phase converged, and the start of its last
// record.
inline const std::string CONVERGENCE_RECORD = "  =====The EM-ICM CONVERGES ====";
inline const std::string ELAPSED_PREFIX = "Elapsed Time =";

// A file of the source tree, by its path from the top.
inline std::string source_file(const std::string& relative) {
    return read_bytes(std::string(ICSADDLE_SOURCE_DIR) + "/" + relative);
}

// The result file without its last record, the elapsed time.
inline std::string without_elapsed(const std::string& text) {
    const std::size_t last = text.rfind(ELAPSED_PREFIX);
    return last == std::string::npos ? text : text.substr(0, last);
}

// Whether EMICM's first phase converges on the sample of `text`, as the program runs it: its
// result file must then open with the convergence record.
inline bool first_phase_converges(const std::string& text) {
    IntervalSample sample;
    EXPECT_EQ(InputStatus::OK, read_data_text(text, DATA_FILE_NAME, &sample).status);
    transform_sample(&sample);
    AnalysisRun run;
    prepare_analysis(sample, &run);
    return run.emicm.first_phase_converged;
}

// Splits result-file text at CR LF; a text that does not end in CR LF keeps its last piece.
inline std::vector<std::string> split_records(const std::string& text) {
    std::vector<std::string> records;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        records.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size()) records.push_back(text.substr(start));
    return records;
}

// A data file that must be rejected: its bytes, the status, the line and the exact message
// read_data_text gives with the name "data.txt".
struct BadInput {
    const char* what;
    std::string text;
    InputStatus status;
    int line;
    std::string message;
};

inline std::vector<BadInput> bad_inputs() {
    const std::string example_rows = "0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n";
    const std::string empty_value =
        "empty value (two commas in a row, or a comma with no value before it) where ";
    using S = InputStatus;
    return {
        {"empty file", "", S::END_OF_FILE, 1, "data.txt, line 1: end of file: no value for n"},
        {"only blank lines", "\n  \n\t\n", S::END_OF_FILE, 3,
         "data.txt, line 3: end of file: no value for n"},
        {"only n", "4\n", S::END_OF_FILE, 1, "data.txt, line 1: end of file: no value for n1"},
        // n and n1 on one line: n1 is read from the next line, which is missing.
        {"20 10 on one line and nothing more", "4 2\n", S::END_OF_FILE, 1,
         "data.txt, line 1: end of file: no value for n1"},
        // The 2 after n is ignored: n1 = 0 comes from line 2, whose rest is ignored too, and
        // the triples start on line 3, so one subject is missing.
        {"n and n1 on one line", "4 2\n" + example_rows, S::END_OF_FILE, 5,
         "data.txt, line 5: end of file: no value for the left endpoint of subject 4"},
        {"end in the middle of a triple", "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000\n",
         S::END_OF_FILE, 6, "data.txt, line 6: end of file: no value for the group of subject 4"},
        {"no triples at all", "4\n2\n", S::END_OF_FILE, 2,
         "data.txt, line 2: end of file: no value for the left endpoint of subject 1"},
        {"text in place of n", "four\n2\n" + example_rows, S::NOT_A_NUMBER, 1,
         "data.txt, line 1: not a number: \"four\" where n was expected"},
        {"text in place of an endpoint", "4\n2\n0 5.5 1\n2 eight 1\n3.5 12 0\n6 1000 0\n",
         S::NOT_A_NUMBER, 4,
         "data.txt, line 4: not a number: \"eight\" where the right endpoint of subject 2 was "
         "expected"},
        {"decimal point in n", "4.\n2\n" + example_rows, S::NOT_AN_INTEGER, 1,
         "data.txt, line 1: not an integer: \"4.\" where n was expected (write it without "
         "decimal point or exponent)"},
        {"exponent in n1", "4\n2e0\n" + example_rows, S::NOT_AN_INTEGER, 2,
         "data.txt, line 2: not an integer: \"2e0\" where n1 was expected (write it without "
         "decimal point or exponent)"},
        {"n beyond 32 bits", "2147483648\n2\n" + example_rows, S::OUT_OF_RANGE, 1,
         "data.txt, line 1: out of range: \"2147483648\" does not fit in 32 bits (n)"},
        {"n1 beyond 32 bits", "4\n-2147483649\n" + example_rows, S::OUT_OF_RANGE, 2,
         "data.txt, line 2: out of range: \"-2147483649\" does not fit in 32 bits (n1)"},
        {"1e999 overflows", "4\n2\n0 1e999 1\n2 8 1\n3.5 12 0\n6 1000 0\n", S::OUT_OF_RANGE, 3,
         "data.txt, line 3: out of range: \"1e999\" is beyond the range of a double (the right "
         "endpoint of subject 1)"},
        {"a positive value that underflows to 0", "4\n2\n1D-999 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n",
         S::OUT_OF_RANGE, 3,
         "data.txt, line 3: out of range: \"1D-999\" is too small for a double and would be read "
         "as 0 (the left endpoint of subject 1)"},
        {"NaN text", "4\n2\nNaN 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n", S::NOT_A_NUMBER, 3,
         "data.txt, line 3: not a number: \"NaN\" where the left endpoint of subject 1 was "
         "expected"},
        {"Inf text", "4\n2\n0 inf 1\n2 8 1\n3.5 12 0\n6 1000 0\n", S::NOT_A_NUMBER, 3,
         "data.txt, line 3: not a number: \"inf\" where the right endpoint of subject 1 was "
         "expected"},
        {"hexadecimal float", "4\n2\n0x1p1 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n", S::NOT_A_NUMBER, 3,
         "data.txt, line 3: not a number: \"0x1p1\" where the left endpoint of subject 1 was "
         "expected"},
        {"exponent letter without digits", "4\n2\n0 5.5e 1\n2 8 1\n3.5 12 0\n6 1000 0\n",
         S::NOT_A_NUMBER, 3,
         "data.txt, line 3: not a number: \"5.5e\" where the right endpoint of subject 1 was "
         "expected"},
        {"exponent sign without letter", "4\n2\n0 5.5+1 1\n2 8 1\n3.5 12 0\n6 1000 0\n",
         S::NOT_A_NUMBER, 3,
         "data.txt, line 3: not a number: \"5.5+1\" where the right endpoint of subject 1 was "
         "expected"},
        {"repeat count", "4\n2\n0 5.5 1\n2*2 8 1\n3.5 12 0\n6 1000 0\n", S::NOT_A_NUMBER, 4,
         "data.txt, line 4: not a number: \"2*2\" where the left endpoint of subject 2 was "
         "expected (a repeat count r*value is not accepted)"},
        {"slash", "4\n2\n0 5.5 1\n2 8 1 /\n3.5 12 0\n6 1000 0\n", S::NOT_A_NUMBER, 4,
         "data.txt, line 4: not a number: \"/\" where the left endpoint of subject 3 was "
         "expected (a slash is not accepted)"},
        {"two commas", "4\n2\n0, 5.5,, 1\n2 8 1\n3.5 12 0\n6 1000 0\n", S::NOT_A_NUMBER, 3,
         "data.txt, line 3: not a number: " + empty_value + "the group of subject 1 was expected"},
        {"two commas across a line end", "4\n2\n0, 5.5, 1,\n, 2 8 1\n3.5 12 0\n6 1000 0\n",
         S::NOT_A_NUMBER, 4,
         "data.txt, line 4: not a number: " + empty_value +
             "the left endpoint of subject 2 was expected"},
        {"leading comma", "4\n2\n, 0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n", S::NOT_A_NUMBER, 3,
         "data.txt, line 3: not a number: " + empty_value +
             "the left endpoint of subject 1 was expected"},
        {"n = 1", "1\n0\n1 2 0\n", S::INVALID_SAMPLE, 1,
         "data.txt, line 1: invalid sample: n = 1, but 2 <= n <= 1000 is required"},
        {"n = 1001", "1001\n0\n", S::INVALID_SAMPLE, 1,
         "data.txt, line 1: invalid sample: n = 1001, but 2 <= n <= 1000 is required"},
        // Checked before any storage is sized from n.
        {"huge n", "2000000000\n", S::INVALID_SAMPLE, 1,
         "data.txt, line 1: invalid sample: n = 2000000000, but 2 <= n <= 1000 is required"},
        {"negative n", "-4\n2\n", S::INVALID_SAMPLE, 1,
         "data.txt, line 1: invalid sample: n = -4, but 2 <= n <= 1000 is required"},
        {"n1 above n", "4\n5\n" + example_rows, S::INVALID_SAMPLE, 2,
         "data.txt, line 2: invalid sample: n1 = 5, but 0 <= n1 <= n = 4 is required"},
        {"negative n1", "4\n-1\n" + example_rows, S::INVALID_SAMPLE, 2,
         "data.txt, line 2: invalid sample: n1 = -1, but 0 <= n1 <= n = 4 is required"},
        {"negative left endpoint", "4\n2\n0 5.5 1\n-2 8 1\n3.5 12 0\n6 1000 0\n", S::INVALID_SAMPLE,
         4,
         "data.txt, line 4: invalid sample: subject 2: left endpoint -2 is neither 0 (no lower "
         "bound) nor positive"},
        {"zero right endpoint", "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6\n0\n0\n", S::INVALID_SAMPLE, 7,
         "data.txt, line 7: invalid sample: subject 4: right endpoint 0 is neither 1000 (open "
         "right end) nor positive"},
        {"negative right endpoint", "4\n2\n0 -5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n",
         S::INVALID_SAMPLE, 3,
         "data.txt, line 3: invalid sample: subject 1: right endpoint -5.5 is neither 1000 (open "
         "right end) nor positive"},
        {"left above right", "4\n2\n0 5.5 1\n2 8 1\n12 3.5 0\n6 1000 0\n", S::INVALID_SAMPLE, 5,
         "data.txt, line 5: invalid sample: subject 3: left endpoint 12 is above right endpoint "
         "3.5"},
        {"group 2", "4\n2\n0 5.5 1\n2 8 2\n3.5 12 0\n6 1000 0\n", S::INVALID_SAMPLE, 4,
         "data.txt, line 4: invalid sample: subject 2: group 2 is neither 0 nor 1"},
        {"group 0.5", "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0.5\n6 1000 0\n", S::INVALID_SAMPLE, 5,
         "data.txt, line 5: invalid sample: subject 3: group 0.5 is neither 0 nor 1"},
        {"group count not n1", "4\n3\n" + example_rows, S::INVALID_SAMPLE, 2,
         "data.txt, line 2: invalid sample: 2 subjects have group 1, but n1 = 3"},
        {"CR line ends, fault on line 5", "4\r2\r0 5.5 1\r2 8 1\r3.5 12 9\r6 1000 0\r",
         S::INVALID_SAMPLE, 5,
         "data.txt, line 5: invalid sample: subject 3: group 9 is neither 0 nor 1"},
        {"CR LF line ends, fault on line 5",
         "4\r\n2\r\n0 5.5 1\r\n2 8 1\r\n3.5 12 9\r\n6 1000 0\r\n", S::INVALID_SAMPLE, 5,
         "data.txt, line 5: invalid sample: subject 3: group 9 is neither 0 nor 1"},
        {"byte-order mark not at the start",
         "4\n\xEF\xBB\xBF"
         "2\n" +
             example_rows,
         S::NOT_A_NUMBER, 2,
         "data.txt, line 2: not a number: \"\\xef\\xbb\\xbf2\" where n1 was expected"},
    };
}

}  // namespace driver_test

}  // namespace icsaddle

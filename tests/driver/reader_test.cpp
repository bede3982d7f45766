// The free-form reader and the checks of the sample.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/driver_test_support.h"

namespace icsaddle {

namespace {

using driver_test::bad_inputs;
using driver_test::BadInput;

struct GoodInput {
    const char* what;
    std::string text;
    IntervalSample expected;
};

// The example file: n = 4, n1 = 2, the last subject right-censored.
IntervalSample example_sample() {
    IntervalSample s;
    s.n = 4;
    s.n1 = 2;
    s.left = {0.0, 2.0, 3.5, 6.0};
    s.right = {5.5, 8.0, 12.0, 1000.0};
    s.group = {1.0, 1.0, 0.0, 0.0};
    return s;
}

std::vector<GoodInput> good_inputs() {
    const std::string bom = "\xEF\xBB\xBF";
    IntervalSample example_n1_first_line = example_sample();
    IntervalSample tiny;  // a positive subnormal and a negative zero are valid values
    tiny.n = 2;
    tiny.n1 = 1;
    tiny.left = {4.9e-324, -0.0};
    tiny.right = {1.0, 1000.0};
    tiny.group = {1.0, 0.0};
    return {
        {"one triple per line", "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n", example_sample()},
        {"all triples on one line", "4\n2\n0 5.5 1 2 8 1 3.5 12 0 6 1000 0", example_sample()},
        {"commas with and without blanks, and across line ends",
         "4,\n2 ,\n0,5.5 , 1,\n2\t,8,1\n,3.5, 12\n, 0 ,6,1000,0,", example_sample()},
        {"one number per line with blank lines between",
         "\n4\n\n2\n\n0\n5.5\n1\n\n2\n8\n1\n3.5\n"
         "12\n0\n6\n1000\n0\n",
         example_sample()},
        // The 10 and the 99 are ignored, as is everything after the 3n-th value.
        {"n and n1 with more numbers on their lines",
         "4 10\n2 99 text\n0 5.5 1 2 8 1\n3.5 12 0 6 1000 0 7 7 7\nnot read at all\n",
         example_n1_first_line},
        {"CR LF line ends", "4\r\n2\r\n0 5.5 1\r\n2 8 1\r\n3.5 12 0\r\n6 1000 0\r\n",
         example_sample()},
        {"lone CR line ends", "4\r2\r0 5.5 1\r2 8 1\r3.5 12 0\r6 1000 0\r", example_sample()},
        {"mixed line ends", "4\r\n2\r0 5.5 1\n2 8 1\r\n\r\n3.5 12 0\r6 1000 0", example_sample()},
        {"byte-order mark", bom + "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n", example_sample()},
        {"exponents D, Q, E in either case, signs, integers as reals",
         "+4\n+2\n0.0 55d-1 +1\n2Q0 .8E1 1.\n3.5e0 +12 0e0\n6. 1D3 -0\n", example_sample()},
        {"subnormal and negative zero", "2\n1\n4.9e-324 1 1\n-0 1000 0\n", tiny},
    };
}

void expect_same_sample(const IntervalSample& expected, const IntervalSample& actual) {
    EXPECT_EQ(expected.n, actual.n);
    EXPECT_EQ(expected.n1, actual.n1);
    EXPECT_EQ(expected.left, actual.left);
    EXPECT_EQ(expected.right, actual.right);
    EXPECT_EQ(expected.group, actual.group);
}

TEST(ReadDataText, AcceptsEveryFreeFormVariant) {
    for (const GoodInput& c : good_inputs()) {
        SCOPED_TRACE(c.what);
        IntervalSample sample;
        const InputReport report = read_data_text(c.text, "data.txt", &sample);
        ASSERT_EQ(InputStatus::OK, report.status) << report.message;
        expect_same_sample(c.expected, sample);
    }
}

TEST(ReadDataText, TenMegabyteLines) {
    const std::string blanks(10u << 20, ' ');
    std::string ignored;
    while (ignored.size() < (10u << 20)) ignored += "1.5 ";
    const std::vector<std::string> texts = {
        // 10 MB of blanks before the first value, and 10 MB of numbers after the last.
        "4\n2\n" + blanks + "0 5.5 1 2 8 1 3.5 12 0 6 1000 0 " + ignored + "\n",
        // 10 MB of numbers after n on its line.
        "4 " + ignored + "\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n",
        // One 10 MB number: 2 written with ten million digits after the point.
        "4\n2\n0 5.5 1\n2." + std::string(10u << 20, '0') + " 8 1\n3.5 12 0\n6 1000 0\n",
    };
    for (const std::string& text : texts) {
        IntervalSample sample;
        const InputReport report = read_data_text(text, "data.txt", &sample);
        ASSERT_EQ(InputStatus::OK, report.status) << report.message.substr(0, 200);
        expect_same_sample(example_sample(), sample);
    }
}

TEST(ReadDataText, RejectsEveryFaultWithItsLineAndMessage) {
    for (const BadInput& c : bad_inputs()) {
        SCOPED_TRACE(c.what);
        IntervalSample sample;
        const InputReport report = read_data_text(c.text, "data.txt", &sample);
        EXPECT_EQ(c.status, report.status);
        EXPECT_EQ(c.line, report.line);
        EXPECT_EQ(c.message, report.message);
    }
}

TEST(ReadDataText, NamesTheFileAsGiven) {
    IntervalSample sample;
    const InputReport report = read_data_text("4\n", "sub/dir/data.txt", &sample);
    EXPECT_EQ("sub/dir/data.txt, line 1: end of file: no value for n1", report.message);
}

TEST(ReadDataText, ShortensAVeryLongTokenInTheMessage) {
    const std::string token = "x" + std::string(1000, '7');
    IntervalSample sample;
    const InputReport report = read_data_text(token + "\n", "data.txt", &sample);
    EXPECT_EQ(InputStatus::NOT_A_NUMBER, report.status);
    EXPECT_EQ("data.txt, line 1: not a number: \"" + token.substr(0, DIAGNOSTIC_TOKEN_LENGTH) +
                  "...\" (1001 characters) where n was expected",
              report.message);
}

TEST(ReadDataFile, MissingFileOrDirectoryIsReportedAndNothingIsCreated) {
    driver_test::ScratchDir dir;
    IntervalSample sample;
    InputReport report = read_data_file(dir.data().string(), &sample);
    EXPECT_EQ(InputStatus::CANNOT_OPEN, report.status);
    EXPECT_EQ(dir.data().string() + ": cannot open: No such file or directory", report.message);
    EXPECT_FALSE(std::filesystem::exists(dir.data()));

    std::filesystem::create_directory(dir.data());
    report = read_data_file(dir.data().string(), &sample);
    EXPECT_EQ(InputStatus::CANNOT_OPEN, report.status);
    EXPECT_EQ(dir.data().string() + ": cannot read: Is a directory", report.message);
}

TEST(ReadDataFile, ReadsTheExampleFile) {
    IntervalSample sample;
    const InputReport report =
        read_data_file(std::string(ICSADDLE_SOURCE_DIR) + "/examples/four_subjects.txt", &sample);
    ASSERT_EQ(InputStatus::OK, report.status) << report.message;
    expect_same_sample(example_sample(), sample);
}

// The file is read in chunks of 64 KiB, a smaller file in one buffer of its size plus one byte:
// a file of any size around and beyond those bounds, empty included, reads as its text does.
TEST(ReadDataFile, ReadsEveryFileSizeAsItsText) {
    const std::string example = "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000 0\n";
    const std::size_t chunk = 1 << 16;
    const std::size_t sizes[] = {0, 1, example.size(), chunk - 1, chunk, chunk + 1, 3 * chunk + 7};
    for (std::size_t size : sizes) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        // The example, then blanks to the size; shorter sizes cut the example.
        std::string text = example.substr(0, size);
        text.resize(size, ' ');
        driver_test::ScratchDir dir;
        {
            std::ofstream file(dir.data(), std::ios::binary);
            file << text;
        }
        IntervalSample from_file, from_text;
        const InputReport file_report = read_data_file(dir.data().string(), &from_file);
        const InputReport text_report = read_data_text(text, dir.data().string(), &from_text);
        EXPECT_EQ(text_report.status, file_report.status);
        EXPECT_EQ(text_report.message, file_report.message);
        if (size >= example.size()) {
            ASSERT_EQ(InputStatus::OK, file_report.status) << file_report.message;
            expect_same_sample(example_sample(), from_file);
        }
    }
}

// The file is read chunk by chunk as the reads need it: a token, a CR LF pair, a comma or a fault
// that straddles the end of the first 64 KiB chunk, and a file that ends right there, read and
// report as the whole text does.
TEST(ReadDataFile, ValuesAcrossAChunkEndReadAsTheText) {
    const std::size_t chunk = 1 << 16;
    struct Case {
        const char* what;
        std::string body;  // placed so that it starts a few bytes before the chunk's end
    };
    const Case cases[] = {
        {"values", "4\r\n2\r\n0 5.5 1\r\n2 8 1\r\n3.5 12 0\r\n6 1000 0\r\n"},
        {"a long value", "4\n2\n0 5.50000000000000000000001 1\n2 8 1\n3.5 12 0\n6 1000 0\n"},
        {"commas", "4\n2\n0,5.5,1,\n2,8,1\n3.5,12,0\n6,1000,0"},
        {"a fault", "4\n2\n0 5.5 1\n2 8e 1\n3.5 12 0\n6 1000 0\n"},
        {"a missing value", "4\n2\n0 5.5 1\n2 8 1\n3.5 12 0\n6 1000"},
    };
    for (const Case& c : cases) {
        for (std::size_t before = 1; before <= 24; ++before) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(before) +
                         " bytes before the chunk end");
            // Blank lines up to the place, so the line numbers of a fault are large too.
            std::string text(chunk - before, ' ');
            for (std::size_t at = 79; at < text.size(); at += 80) text[at] = '\n';
            text += c.body;
            driver_test::ScratchDir dir;
            driver_test::write_bytes(dir.data(), text);
            IntervalSample from_file, from_text;
            const InputReport file_report = read_data_file(dir.data().string(), &from_file);
            const InputReport text_report = read_data_text(text, dir.data().string(), &from_text);
            EXPECT_EQ(text_report.status, file_report.status);
            EXPECT_EQ(text_report.message, file_report.message);
            if (text_report.status == InputStatus::OK) expect_same_sample(from_text, from_file);
        }
    }
}

}  // namespace

}  // namespace icsaddle

// The worked example of the README: the report and the method CSV of examples/study.csv, byte
// for byte. The golden files are the ones the README shows and other front ends compare with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

using namespace tablemode_test;

TEST(Golden, ReportAndCsvOfTheExample) {
    const std::string source = ICSADDLE_SOURCE_DIR;
    ScratchDir dir;
    std::filesystem::create_directory(dir.work() / "examples");
    write_bytes(dir.work() / "examples" / "study.csv", read_bytes(source + "/examples/study.csv"));
    const ProgramRun run =
        run_program(dir, ICSADDLE_BINARY, {"examples/study.csv", "--csv", "methods.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, read_bytes(source + "/tests/tablemode/golden/study_report.txt"));
    EXPECT_EQ(read_bytes(dir.work() / "methods.csv"),
              read_bytes(source + "/tests/tablemode/golden/study_methods.csv"));
}

}  // namespace

}  // namespace icsaddle

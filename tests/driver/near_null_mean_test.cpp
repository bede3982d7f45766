// The whole program on a sample whose statistics sit within 5e-6 standard deviations of their
// null means: the Skovgaard records are numbers, not "NaN", and nothing is said on the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

TEST(NearNullMean, SkovgaardRecordsOfAStatisticAtItsMean) {
    // The generated current-status sample n = 18, n1 = 14, seed 1786: "PPL", "LR ", "FS " and
    // "SZZ" have scores 0 and about +-0.5 (or +-0.69), symmetric, and statistics of a few 1e-6.
    // Their exact mid-p value, with the fit's 1e-6 noise taken as ties, is 1/2; the Skovgaard
    // formula itself gives -6.01, 4.23, 0.0178 and -1.61 there. The first three methods lie
    // outside the zone: their records are the formula's values.
    const IntervalSample sample = generate_sample(SampleKind::CURRENT_STATUS, 18, 14, 1786);
    std::string text = "18\n14\n";
    char line[96];
    for (int i = 0; i < sample.n; ++i) {
        std::snprintf(line, sizeof line, "%.17g %.17g %d\n", sample.left[i], sample.right[i],
                      static_cast<int>(sample.group[i]));
        text += line;
    }
    ScratchDir dir;
    write_bytes(dir.data(), text);
    const ProgramRun run = run_program(dir);
    EXPECT_EQ(EXIT_STATUS_OK, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ("", run.err);
    const std::string lead = "P_value using continuous Skovgaard approximation=";
    std::vector<std::string> values;
    for (const std::string& record : split_records(read_bytes(dir.result()))) {
        if (record.compare(0, lead.size(), lead) == 0) values.push_back(record.substr(lead.size()));
    }
    ASSERT_EQ(7u, values.size());
    EXPECT_EQ("  0.46580590", values[0]);
    EXPECT_EQ("  0.37146724", values[1]);
    EXPECT_EQ("  0.33615160", values[2]);
    for (std::size_t k = 3; k < 7; ++k) {
        SCOPED_TRACE(k);
        const double p = std::strtod(values[k].c_str(), nullptr);
        EXPECT_GE(p, 0.49999);
        EXPECT_LE(p, 0.5);
    }
}

}  // namespace

}  // namespace icsaddle

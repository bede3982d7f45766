// The table mode computes what the classic mode computes: on the same sample, written once as
// data.txt and once as a table, the statistics in the table mode's CSV are the classic run's
// doubles and result.txt shows them; the p-values are the library's double-precision values,
// which agree with result.txt's records (single-precision CGF, complement form) to the float
// rounding of those.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "driver/result_file.h"
#include "reference/sample_generators.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

using namespace tablemode_test;

// The classic run's records: the classic reader, the classic limits and engine.
AnalysisResult classic_result(const std::string& text) {
    IntervalSample read;
    const InputReport report = read_data_text(text, DATA_FILE_NAME, &read);
    EXPECT_EQ(report.status, InputStatus::OK) << report.message;
    AnalysisOptions options;
    options.classic_limits = true;
    options.engine = Engine::CLASSIC;
    AnalysisResult result;
    EXPECT_EQ(analyse(classic_sample(read), options, &result), AnalysisStatus::OK);
    return result;
}

// The lines of result.txt that show a method's numbers: header, Skovgaard, normal and mid-p.
std::vector<std::string> number_records(const std::string& result_text) {
    std::vector<std::string> lines;
    for (const std::string& record : driver_test::split_records(result_text)) {
        if (record.find("Statistic=") != std::string::npos || record.find("P_value") == 0 ||
            record.find(MID_P_TEXT) != std::string::npos) {
            lines.push_back(record);
        }
    }
    return lines;
}

// The same records built from the table mode's statistics and the classic records' p-values.
std::vector<std::string> records_from_csv(
    const std::vector<std::map<std::string, std::string>>& rows, const AnalysisResult& classic) {
    std::vector<std::string> lines;
    for (std::size_t m = 0; m < rows.size(); ++m) {
        const std::map<std::string, std::string>& row = rows[m];
        const MethodRecord& record = classic.methods[m];
        FieldReport report;
        lines.push_back(method_header_record(record.state.code, classic.n, classic.n1,
                                             number_of(row.at("statistic")), &report));
        if (record.on_bound) {
            const MidPValue& mid_p = record.record_mid_p;
            lines.push_back(mid_p.is_single ? mid_p_record(mid_p.value_single, &report)
                                            : mid_p_record_double(mid_p.value_double, &report));
        } else if (record.ending == BlockEnding::SADDLEPOINT) {
            const double skovgaard = record.state.skovgaard_p;
            lines.push_back(skovgaard_record(
                skovgaard_is_valid(skovgaard) ? skovgaard : std::nan(""), &report));
            lines.push_back(normal_record(record.state.normal_p, &report));
        }
    }
    return lines;
}

// result.txt's Skovgaard value rounds the CGF to float: its w^2 / 2 carries up to FLT_EPSILON / 2
// of |K|, a relative error of a few times 1e-7 in the value (measured on 3878 generated rows
// with |z| >= 0.1: median 4e-8, 99th percentile 5e-7, largest 2.2e-6), more within 0.1
// standard deviations of the mean, where 1/w - 1/u magnifies it. Its normal value is the complement
// 1 - Phi(z), exact to DBL_EPSILON absolute.
constexpr double CLASSIC_SKOVGAARD_RELATIVE = 5e-6;
constexpr double CLASSIC_NORMAL_ABSOLUTE = 4 * DBL_EPSILON;

// The same double, NaN equal to NaN (z of a sample whose scores are all 0).
::testing::AssertionResult same(double actual, double expected) {
    if (actual == expected || (std::isnan(actual) && std::isnan(expected))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << g17(actual) << " is not " << g17(expected);
}

// Runs both modes on the sample and compares them field by field.
void expect_same(const std::string& classic, const std::string& table,
                 const std::vector<std::string>& extra_args = {}) {
    ScratchDir dir;
    write_bytes(dir.data(), classic);
    write_bytes(dir.work() / "study.csv", table);
    const ProgramRun classic_run = run_program(dir);
    ASSERT_EQ(classic_run.status, 0) << classic_run.err;
    std::vector<std::string> args = {"study.csv", "--csv", "methods.csv"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    const ProgramRun table_run = run_program(dir, ICSADDLE_BINARY, args);
    ASSERT_EQ(table_run.status, 0) << table_run.err;

    const AnalysisResult expected = classic_result(classic);
    const auto rows = csv_records(read_bytes(dir.work() / "methods.csv"));
    ASSERT_EQ(rows.size(), expected.methods.size());
    for (std::size_t m = 0; m < rows.size(); ++m) {
        const MethodRecord& e = expected.methods[m];
        const std::map<std::string, std::string>& row = rows[m];
        SCOPED_TRACE(e.state.code);
        EXPECT_EQ(row.at("method") + std::string(3 - row.at("method").size(), ' '), e.state.code);
        EXPECT_TRUE(same(number_of(row.at("statistic")), e.state.statistic));
        EXPECT_TRUE(same(number_of(row.at("mean")), e.mean));
        EXPECT_TRUE(same(number_of(row.at("variance")), e.state.variance));
        EXPECT_TRUE(same(number_of(row.at("z")), e.state.scaled_statistic));
        EXPECT_EQ(row.at("tail"), e.state.statistic > 0.0 ? "upper" : "lower");
        // On a classic bound the table mode's bound is the same; it also takes a statistic
        // within the tie tolerance of an end as on it.
        EXPECT_EQ(row.at("bound"), !e.at_bound ? "" : e.at_lower_bound ? "lower" : "upper");
        if (e.on_bound) {
            EXPECT_FALSE(row.at("bound").empty());
        }
        if (e.at_bound) {
            EXPECT_EQ(row.at("skovgaard_one_sided"), "");
            EXPECT_TRUE(same(number_of(row.at("mid_p_one_sided")), e.mid_p_one_sided));
            EXPECT_TRUE(same(number_of(row.at("mid_p_two_sided")), e.mid_p_two_sided));
        } else {
            EXPECT_EQ(row.at("mid_p_one_sided"), "");
            EXPECT_TRUE(same(number_of(row.at("skovgaard_one_sided")), e.skovgaard_one_sided));
            EXPECT_TRUE(same(number_of(row.at("skovgaard_two_sided")), e.skovgaard_two_sided));
            EXPECT_TRUE(same(number_of(row.at("normal_one_sided")), e.normal_one_sided));
            EXPECT_TRUE(same(number_of(row.at("normal_two_sided")), e.normal_two_sided));
            if (e.ending == BlockEnding::SADDLEPOINT && e.p_source == PSource::SKOVGAARD &&
                skovgaard_is_valid(e.state.skovgaard_p) &&
                std::fabs(e.state.scaled_statistic) >= 0.1) {
                EXPECT_NEAR(e.skovgaard_one_sided, e.state.skovgaard_p,
                            CLASSIC_SKOVGAARD_RELATIVE * e.state.skovgaard_p);
                EXPECT_NEAR(e.normal_one_sided, e.state.normal_p, CLASSIC_NORMAL_ABSOLUTE);
            }
        }
    }
    EXPECT_EQ(records_from_csv(rows, expected), number_records(read_bytes(dir.result())));
}

TEST(ClassicEquality, BundledExample) {
    const std::string source = ICSADDLE_SOURCE_DIR;
    expect_same(read_bytes(source + "/examples/data.txt"),
                read_bytes(source + "/examples/study.csv"));
}

// The classic-layout file itself, given to the table mode, is read by the classic rules.
TEST(ClassicEquality, ClassicLayoutFileInTheTableMode) {
    const std::string source = ICSADDLE_SOURCE_DIR;
    const std::string classic = read_bytes(source + "/examples/data.txt");
    expect_same(classic, classic);
}

TEST(ClassicEquality, GeneratedSamples) {
    struct Case {
        SampleKind kind;
        int n;
        int n1;
    };
    const Case cases[] = {
        {SampleKind::VISIT_MONTHS, 2, 1},          {SampleKind::INSPECTION_TIMES, 3, 1},
        {SampleKind::CURRENT_STATUS, 12, 11},      {SampleKind::EXACT_TIMES, 25, 1},
        {SampleKind::VISIT_MONTHS, 80, 40},        {SampleKind::INSPECTION_TIMES, 150, 60},
        {SampleKind::CURRENT_STATUS, 300, 100},    {SampleKind::EXACT_TIMES, 400, 250},
        {SampleKind::INSPECTION_TIMES, 1000, 500}, {SampleKind::VISIT_MONTHS, 1000, 333},
    };
    std::uint64_t seed = 16;
    for (const Case& c : cases) {
        const IntervalSample sample = generate_sample(c.kind, c.n, c.n1, seed++);
        SCOPED_TRACE(std::string(sample_kind_name(c.kind)) + " n = " + std::to_string(c.n));
        expect_same(classic_text(sample), table_text(sample, "a", "b"));
    }
}

// Labels that sort the other way round: --first picks the classic group 1.
TEST(ClassicEquality, FirstGroupByOption) {
    const IntervalSample sample = generate_sample(SampleKind::INSPECTION_TIMES, 60, 25, 3);
    expect_same(classic_text(sample), table_text(sample, "treated", "control"),
                {"--first", "treated"});
}

}  // namespace

}  // namespace icsaddle

// Number texts: full precision, 17 significant digits in the CSV, and a p-value too small for a
// double written from its logarithm, in the report, the CSV and the JSON alike.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tablemode/steps.h"
#include "tablemode/tablemode_test_support.h"

namespace icsaddle {

namespace {

using namespace tablemode_test;

TEST(Numbers, PValueTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double p;
        double log10_p;
        bool seventeen;
        const char* text;
    };
    const Case cases[] = {
        {0.25, std::log10(0.25), false, "0.25"},
        {0.1, -1.0, false, "0.1"},
        {0.1, -1.0, true, "0.10000000000000001"},
        {1.0, 0.0, true, "1"},
        // The smallest normal double is still shown as it is.
        {2.2250738585072014e-308, -307.65, false, "2.2250738585072014e-308"},
        // log10(3.2) - 4521: eleven digits for a four-digit exponent, trailing zeros dropped.
        {0.0, -4520.49485002168, false, "3.2e-4521"},
        {0.0, -4520.49485002168, true, "3.2e-4521"},
        // 10^0.5 = 3.16227766016838 to twelve digits.
        {0.0, -308.5, false, "3.16227766017e-309"},
        // A mantissa that rounds up to 10 moves the exponent.
        {0.0, -400.0000000000001, false, "1e-400"},
        // A subnormal value has lost digits: it is written from its logarithm too.
        {1e-310, -310.0, false, "1e-310"},
        {0.0, -inf, false, "0"},
        {std::nan(""), std::nan(""), false, "NaN"},
        {std::nan(""), std::nan(""), true, "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p_value_text(c.p, c.log10_p, c.seventeen), c.text) << c.log10_p;
    }
    EXPECT_EQ(full_number(inf), "Inf");
    EXPECT_EQ(full_number(-inf), "-Inf");
    EXPECT_EQ(full_number(-1.5e-7), "-1.5e-07");
    EXPECT_EQ(csv_number(1.0 / 3.0), "0.33333333333333331");
    EXPECT_EQ(csv_number(-inf), "-Inf");
}

TEST(Numbers, ReportNumbersToFourDigits) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        double zero_below;
        const char* text;
    };
    const Case cases[] = {
        {4.079127093808059, 0.0, "4.079"},
        {0.056839597893350115, 0.0, "0.05684"},
        {-45.067422706021006, 0.0, "-45.07"},
        {107.0, 0.0, "107"},
        {43.1397088858817, 0.0, "43.14"},
        {2.409870286935415, 0.0, "2.41"},  // 2.410: trailing zeros dropped
        {9.99996, 0.0, "10"},              // rounds up to 10.000
        {-12345.678, 0.0, "-12346"},       // the whole part stays whole
        {0.00012344, 0.0, "0.0001234"},
        {1.23456e-05, 0.0, "1.235e-05"},
        {2.5e17, 0.0, "2.5e+17"},
        {0.0, 0.0, "0"},
        {-0.0, 0.0, "0"},
        // Noise of a sum of scores within the tolerance of the sums prints as 0; beyond it not.
        {-2.609024107869118e-15, 7e-7, "0"},
        {5.358682958478411e-08, 7e-7, "0"},
        {7.1e-7, 7e-7, "7.1e-07"},
        {inf, 0.0, "Inf"},
        {-inf, 0.0, "-Inf"},
        {std::nan(""), 0.0, "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_number(c.value, c.zero_below), c.text) << c.value;
    }
}

TEST(Numbers, ReportPValuesToThreeDigitsOrAsABound) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double p;
        double log10_p;
        const char* text;
    };
    const Case cases[] = {
        {0.059650484650237465, std::log10(0.059650484650237465), "0.0597"},
        {0.005874027667783388, std::log10(0.005874027667783388), "0.00587"},
        {0.5, std::log10(0.5), "0.5"},
        {1.0, 0.0, "1"},
        {1.23456e-05, std::log10(1.23456e-05), "1.23e-05"},
        {2e-300, std::log10(2e-300), "2e-300"},
        // Below 1e-300 the power of ten above it: 10^-300.5 < 1e-300, 10^-4520.5 < 1e-4520.
        {std::pow(10.0, -300.5), -300.5, "< 1e-300"},
        {0.0, -4520.5, "< 1e-4520"},
        {0.0, -400.0, "< 1e-399"},
        // A value that underflowed but whose logarithm is above 1e-300 (a one-sided normal
        // tail computed as 0): its digits from the logarithm, 10^-218.058 = 8.75e-219.
        {0.0, -218.058, "8.75e-219"},
        {0.0, -inf, "0"},
        {std::nan(""), std::nan(""), "NaN"},
        {1.5, 0.17609, "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_p_value(c.p, c.log10_p), c.text) << c.p << ", log10 " << c.log10_p;
    }
}

TEST(Numbers, MethodCodes) {
    const std::pair<const char*, int> cases[] = {
        {"SGE", 1}, {"sgl", 2}, {" GM ", 3}, {"gm", 3}, {"PPL", 4},  {"Lr", 5},
        {"FS", 6},  {"SZZ", 7}, {"G M", 0},  {"", 0},   {"SGEX", 0}, {"LR,", 0},
    };
    for (const auto& [code, k] : cases) EXPECT_EQ(method_number(code), k) << code;
}

// log10 of the number a text shows: "<mantissa>e<exponent>".
double log10_of_text(const std::string& text) {
    const std::size_t e = text.find('e');
    return std::log10(std::strtod(text.substr(0, e).c_str(), nullptr)) +
           std::strtod(text.substr(e + 1).c_str(), nullptr);
}

// Two groups of 650 without any overlap: the statistic is on a bound, reached by one
// assignment, and its mid-p 0.5 / C(1300, 650) is about 1e-390.
TEST(Numbers, MidPBelowTheSmallestDoubleFromItsLogarithm) {
    std::string table = "left,right,group\n";
    for (int i = 0; i < 1300; ++i) {
        table += std::to_string(i + 1) + "," + std::to_string(i + 1) + ".5," +
                 (i < 650 ? "early" : "late") + "\n";
    }
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", table);
    const ProgramRun run = run_program(
        dir, ICSADDLE_BINARY, {"study.csv", "--csv", "methods.csv", "--json", "study.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const double expected =
        std::log10(0.5) - (std::lgamma(1301.0) - 2.0 * std::lgamma(651.0)) / std::log(10.0);
    const auto rows = csv_records(read_bytes(dir.work() / "methods.csv"));
    const nlohmann::json json = nlohmann::json::parse(read_bytes(dir.work() / "study.json"));
    int on_bound = 0;
    for (std::size_t m = 0; m < rows.size(); ++m) {
        if (rows[m].at("bound").empty()) continue;
        ++on_bound;
        const std::string text = rows[m].at("mid_p_one_sided");
        SCOPED_TRACE(text);
        EXPECT_NE(text.find("e-390"), std::string::npos);
        EXPECT_NEAR(log10_of_text(text), expected, 1e-9);
        EXPECT_NEAR(log10_of_text(rows[m].at("mid_p_two_sided")), expected + std::log10(2.0), 1e-9);
        EXPECT_NEAR(json["methods"][m]["log10_mid_p_one_sided"].get<double>(), expected, 1e-9);
        // The report shows the power of ten above it: log10 p = -389.98, so p < 1e-389.
        ASSERT_GT(expected, -390.0);
        ASSERT_LT(expected, -389.0);
        EXPECT_NE(run.out.find("< 1e-389  mid-p, upper bound"), std::string::npos);
    }
    EXPECT_GT(on_bound, 0);
}

// Two groups of 550 that overlap in one pair only: far in the tails, where the saddlepoint
// approximation of a method may fail (a value outside [0, 1]). Its two-sided value is then no
// probability either, and both show as NaN; a value that is a probability has its two-sided
// value between it and twice it.
TEST(Numbers, FailedApproximationNaNOnBothSides) {
    const int n = 1100;
    std::string table = "left,right,group\n";
    for (int i = 0; i < n; ++i) {
        const bool late = (i >= n / 2) != (i == n / 2 || i == n / 2 - 1);
        table +=
            std::to_string(i + 1) + "," + std::to_string(i + 1) + ".5," + (late ? "a" : "b") + "\n";
    }
    ScratchDir dir;
    write_bytes(dir.work() / "study.csv", table);
    const ProgramRun run = run_program(dir, ICSADDLE_BINARY, {"study.csv", "--csv", "m.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& row : csv_records(read_bytes(dir.work() / "m.csv"))) {
        SCOPED_TRACE(row.at("method"));
        const std::string one = row.at("skovgaard_one_sided");
        const std::string two = row.at("skovgaard_two_sided");
        if (one == "NaN") {
            EXPECT_EQ(two, "NaN");
        } else {
            EXPECT_GE(number_of(two), number_of(one));
            EXPECT_LE(number_of(two), std::min(1.0, 2.0 * number_of(one)) * (1 + 1e-9));
        }
    }
}

}  // namespace

}  // namespace icsaddle

// Tests of the record texts of "result.txt": the number fields and every record layout.
// Expected texts are literals. Where rounding is close, the comment gives the exact binary value
// of the double (its complete decimal expansion, from an independent exact-rational
// computation), which decides the rounding.
#include "driver/result_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace icsaddle {

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

struct FixedRow {
    double value;
    int decimals;
    const char* expected;
    FieldProblem problem;
};

TEST(FixedField, RoundingWidthAndSign) {
    const FixedRow rows[] = {
        // Statistic, 6 decimals: at most 5 digits before the point, 4 with a minus sign.
        {99999.9999994, 6, "99999.999999", FieldProblem::NONE},      // 99999.99999939999543...
        {99999.9999995, 6, "99999.999999", FieldProblem::NONE},      // 99999.99999949999619...
        {99999.9999996, 6, "************", FieldProblem::TOO_WIDE},  // rounds to 100000.000000
        {100000.0, 6, "************", FieldProblem::TOO_WIDE},
        {-9999.9999995, 6, "-9999.999999", FieldProblem::NONE},      // -9999.99999949999983...
        {-9999.9999996, 6, "************", FieldProblem::TOO_WIDE},  // -10000.000000
        {-10000.0, 6, "************", FieldProblem::TOO_WIDE},
        {1e300, 6, "************", FieldProblem::TOO_WIDE},
        {-2.385, 6, "   -2.385000", FieldProblem::NONE},
        {12.75, 6, "   12.750000", FieldProblem::NONE},
        // Exact ties go away from zero (to even would give 0.007812).
        {0.0078125, 6, "    0.007813", FieldProblem::NONE},
        {-0.0078125, 6, "   -0.007813", FieldProblem::NONE},
        // Near ties are judged on the binary value, not on the decimal literal.
        {1.0000005, 6, "    1.000001", FieldProblem::NONE},      // 1.00000050000000006988...
        {0.1234565, 6, "    0.123456", FieldProblem::NONE},      // 0.12345649999999999679...
        {12345.6789125, 6, "12345.678912", FieldProblem::NONE},  // 12345.67891249999956...
        // No minus sign on a text of zero.
        {5e-7, 6, "    0.000000", FieldProblem::NONE},  // 4.99999999999999977374e-7
        {-5e-7, 6, "    0.000000", FieldProblem::NONE},
        {-1e-10, 6, "    0.000000", FieldProblem::NONE},
        {-0.0, 6, "    0.000000", FieldProblem::NONE},
        {5e-324, 6, "    0.000000", FieldProblem::NONE},
        // p-values, 8 decimals: at most 3 digits before the point, 2 with a minus sign.
        {0.0, 8, "  0.00000000", FieldProblem::NONE},
        {1.0, 8, "  1.00000000", FieldProblem::NONE},
        {-0.5, 8, " -0.50000000", FieldProblem::NONE},
        {1e-9, 8, "  0.00000000", FieldProblem::NONE},
        {2.5e-9, 8, "  0.00000000", FieldProblem::NONE},       // below half a unit: no tie
        {5e-9, 8, "  0.00000001", FieldProblem::NONE},         // 5.00000000000000010461e-9
        {2.5e-8, 8, "  0.00000002", FieldProblem::NONE},       // 2.49999999999999988687e-8
        {3.5e-8, 8, "  0.00000004", FieldProblem::NONE},       // 3.50000000000000023866e-8
        {0.001953125, 8, "  0.00195313", FieldProblem::NONE},  // 1/512, an exact tie
        {0.0712345678, 8, "  0.07123457", FieldProblem::NONE},
        {999.99999999, 8, "999.99999999", FieldProblem::NONE},
        {999.999999995, 8, "************", FieldProblem::TOO_WIDE},  // 999.99999999500005...
        {1000.0, 8, "************", FieldProblem::TOO_WIDE},
        {-99.99999999, 8, "-99.99999999", FieldProblem::NONE},
        {-99.999999995, 8, "-99.99999999", FieldProblem::NONE},  // -99.99999999499999603...
        {-100.0, 8, "************", FieldProblem::TOO_WIDE},
        // Elapsed seconds, 3 decimals: at most 8 digits before the point.
        {0.0, 3, "       0.000", FieldProblem::NONE},
        {0.0625, 3, "       0.063", FieldProblem::NONE},  // exact tie
        {1.0625, 3, "       1.063", FieldProblem::NONE},  // exact tie
        {0.0005, 3, "       0.001", FieldProblem::NONE},  // 5.00000000000000001041e-4
        {1.2345, 3, "       1.234", FieldProblem::NONE},  // 1.23449999999999993072
        {99999999.999, 3, "99999999.999", FieldProblem::NONE},
        {99999999.9995, 3, "************", FieldProblem::TOO_WIDE},
        // Not finite: the text right-aligned.
        {NaN, 6, "         NaN", FieldProblem::NOT_FINITE},
        {INF, 8, "    Infinity", FieldProblem::NOT_FINITE},
        {-INF, 3, "   -Infinity", FieldProblem::NOT_FINITE},
    };
    for (const FixedRow& row : rows) {
        FieldProblem problem = FieldProblem::NONE;
        std::string text = format_fixed_field(row.value, row.decimals, &problem);
        EXPECT_EQ(text, row.expected) << row.value << " with " << row.decimals << " decimals";
        EXPECT_EQ(problem, row.problem) << row.value << " with " << row.decimals << " decimals";
    }
}

// Away from exact ties the digits must be those of the C library's exact conversion (whose
// only difference is ties to even). A value can be an exact tie at d decimals only when
// value * 2^(d+1) is an integer; such values are skipped.
TEST(FixedField, AgreesWithLibraryConversionAwayFromTies) {
    std::uint64_t state = 88172645463325252ull;
    int compared = 0;
    for (int i = 0; i < 30000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;                                                 // xorshift sequence
        double unit = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
        int magnitude = static_cast<int>(state % 19) - 12;                    // 10^-12 .. 10^6
        double value = (unit - 0.5) * std::pow(10.0, magnitude);
        int decimals = (i % 3 == 0)   ? STATISTIC_DECIMALS
                       : (i % 3 == 1) ? P_VALUE_DECIMALS
                                      : ELAPSED_DECIMALS;
        double scaled = std::ldexp(value, decimals + 1);
        if (scaled == std::floor(scaled)) continue;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        std::string library = buffer;
        if (library[0] == '-' && library.find_first_not_of("-0.") == std::string::npos) {
            library.erase(0, 1);  // the library keeps the minus sign of a zero text
        }
        if (library.size() > static_cast<std::size_t>(FIXED_FIELD_WIDTH)) {
            library = std::string(FIXED_FIELD_WIDTH, '*');
        } else {
            library.insert(0, FIXED_FIELD_WIDTH - library.size(), ' ');
        }
        ASSERT_EQ(format_fixed_field(value, decimals, nullptr), library)
            << "value " << buffer << " decimals " << decimals;
        ++compared;
    }
    EXPECT_GT(compared, 29000);
}

TEST(IntegerField, WidthAndSign) {
    struct Row {
        int value;
        const char* expected;
        FieldProblem problem;
    };
    const Row rows[] = {
        {0, "  0", FieldProblem::NONE},
        {5, "  5", FieldProblem::NONE},
        {10, " 10", FieldProblem::NONE},
        {999, "999", FieldProblem::NONE},
        {1000, "***", FieldProblem::TOO_WIDE},
        {-99, "-99", FieldProblem::NONE},
        {-7, " -7", FieldProblem::NONE},
        {-100, "***", FieldProblem::TOO_WIDE},
        {2147483647, "***", FieldProblem::TOO_WIDE},
    };
    for (const Row& row : rows) {
        FieldProblem problem = FieldProblem::NONE;
        EXPECT_EQ(format_integer_field(row.value, &problem), row.expected) << row.value;
        EXPECT_EQ(problem, row.problem) << row.value;
    }
}

// The mid-p value 0.5 * 5! * 5! / 10! = 0.5/252 in single precision: 120 * 0.5 = 60 and
// 60 * 120 = 7200 are exact, 7200 / 3628800 rounds once, to 0x1.041042p-9 =
// 0.00198412709869444370269775390625, whose eight significant digits are 1.9841271.
float mid_p_of_ten_choose_five() {
    float m1 = 120.0f * 0.5f;
    float m2 = m1 * 120.0f;
    return m2 / 3628800.0f;
}

TEST(SingleField, FixedAndExponentForms) {
    ASSERT_EQ(mid_p_of_ten_choose_five(), 0x1.041042p-9f);
    struct Row {
        float value;
        const char* expected;
    };
    const Row rows[] = {
        {0.5f, "  0.5000000    "},
        {mid_p_of_ten_choose_five(), "  1.9841271E-03"},
        {0.05f, "  5.0000001E-02"},  // 0.0500000007450580596923828125 (n = 5, n1 = 2)
        {0.1f, "  0.1000000    "},   // 0.100000001490116119384765625: N = 0
        {0.0f, "  0.0000000E+00"},
        {-0.0f, "  0.0000000E+00"},
        {0.17578125f, "  0.1757813    "},      // 45/256, a tie at 7 significant digits
        {0.000244140625f, "  2.4414063E-04"},  // 2^-12, a tie at 8 significant digits
        {1.5f, "   1.500000    "},
        {1234567.0f, "   1234567.    "},  // N = 7: no digits after the point
        {9999999.0f, "   9999999.    "},
        {12345678.0f, "  1.2345678E+07"},  // N = 8: exponent form
        {3e38f, "  3.0000000E+38"},
        {1e-45f, "  1.4012985E-45"},  // the smallest subnormal float
        {-0.5f, " -0.5000000    "},
        {-mid_p_of_ten_choose_five(), " -1.9841271E-03"},
    };
    for (const Row& row : rows) {
        FieldProblem problem = FieldProblem::TOO_WIDE;
        std::string text = format_single_field(row.value, &problem);
        EXPECT_EQ(text, row.expected) << row.value;
        EXPECT_EQ(problem, FieldProblem::NONE) << row.value;
    }
}

TEST(SingleField, DoubleValuesWithThreeDigitExponents) {
    struct Row {
        double value;
        const char* expected;
    };
    const Row rows[] = {
        // 0.5/C(1000, 500) formed as r = (r * i) / (500 + i), i = 1..500, from r = 0.5.
        {1.8498769989070198e-300, " 1.8498770E-300"},
        {3.6272222759624235e-12, "  3.6272223E-12"},  // 0.5/C(40, 20) the same way
        {0.5, "  0.5000000    "},
        {5e-324, " 4.9406565E-324"},
        {-1e-300, "-1.0000000E-300"},
        {1e100, " 1.0000000E+100"},
        {1.7976931348623157e308, " 1.7976931E+308"},
        {0.0999999996, "  0.1000000    "},   // rounds up to 0.1000000: N = 0, fixed form
        {9.99999996e-3, "  1.0000000E-02"},  // the carry moves the exponent
    };
    for (const Row& row : rows) {
        FieldProblem problem = FieldProblem::TOO_WIDE;
        EXPECT_EQ(format_single_field_double(row.value, &problem), row.expected) << row.value;
        EXPECT_EQ(problem, FieldProblem::NONE) << row.value;
    }
}

TEST(SingleField, NotFinite) {
    struct Row {
        double value;
        const char* expected;
    };
    const Row rows[] = {
        {NaN, "            NaN"},
        {INF, "       Infinity"},
        {-INF, "      -Infinity"},
    };
    for (const Row& row : rows) {
        FieldProblem single = FieldProblem::NONE;
        FieldProblem wide = FieldProblem::NONE;
        EXPECT_EQ(format_single_field(static_cast<float>(row.value), &single), row.expected);
        EXPECT_EQ(format_single_field_double(row.value, &wide), row.expected);
        EXPECT_EQ(single, FieldProblem::NOT_FINITE);
        EXPECT_EQ(wide, FieldProblem::NOT_FINITE);
    }
}

// Away from ties the exponent form must carry the C library's digits of the float.
TEST(SingleField, ExponentFormAgreesWithLibraryConversion) {
    std::uint32_t bits = 0x2F800000u;  // about 2.3e-10
    int compared = 0;
    for (int i = 0; i < 30000; ++i) {
        bits += 0x00002EB3u;  // walks through the floats from 2.3e-10 up to 0.09
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (value >= 0.09f) break;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.7E", static_cast<double>(value));
        char exact[64];
        std::snprintf(exact, sizeof exact, "%.8E", static_cast<double>(value));
        if (exact[9] == '5') continue;  // a ninth digit of 5 may be an exact tie
        std::string text = format_single_field(value, nullptr);
        if (text.find('E') == std::string::npos) continue;  // rounded up into the fixed form
        ASSERT_EQ(text, std::string("  ") + buffer) << exact;
        ++compared;
    }
    EXPECT_GT(compared, 15000);
}

struct RecordRow {
    std::string text;
    std::size_t length;
    const char* expected;
};

// Each record with concrete values, its exact text and its length before the line end.
TEST(ResultRecords, ExactTexts) {
    const RecordRow rows[] = {
        {convergence_record(), 32, "  =====The EM-ICM CONVERGES ===="},
        {method_header_record("SGE", 10, 5, 1.234567, nullptr), 51,
         " using SGE   n= 10   n1=  5  Statistic=    1.234567"},
        {method_header_record("SGL", 10, 5, -0.5, nullptr), 51,
         " using SGL   n= 10   n1=  5  Statistic=   -0.500000"},
        {method_header_record("GM ", 10, 5, 12.75, nullptr), 51,
         " using GM    n= 10   n1=  5  Statistic=   12.750000"},
        {method_header_record("FS ", 999, 0, 99999.9999994, nullptr), 51,
         " using FS    n=999   n1=  0  Statistic=99999.999999"},
        {method_header_record("SZZ", 7, 3, -1e-10, nullptr), 51,
         " using SZZ   n=  7   n1=  3  Statistic=    0.000000"},
        {lower_bound_record("SGE"), 49, " you hit the lower bound of the support using SGE"},
        {upper_bound_record("GM "), 49, " you hit the upper bound of the support using GM "},
        {mid_p_record(mid_p_of_ten_choose_five(), nullptr), 51,
         " the Mid P-value = .5/(n chose n1) =  1.9841271E-03"},
        {mid_p_record(0.5f, nullptr), 51, " the Mid P-value = .5/(n chose n1) =  0.5000000    "},
        {mid_p_record_double(1.8498769989070198e-300, nullptr), 51,
         " the Mid P-value = .5/(n chose n1) = 1.8498770E-300"},
        {mid_p_record_double(3.6272222759624235e-12, nullptr), 51,
         " the Mid P-value = .5/(n chose n1) =  3.6272223E-12"},
        {t_hat_zero_record(), 44, " you can not use Saddlepoint Approx. t_hat=0"},
        {blank_record(), 1, " "},
        {skovgaard_record(0.0712345678, nullptr), 61,
         "P_value using continuous Skovgaard approximation=  0.07123457"},
        {skovgaard_record(-0.5, nullptr), 61,
         "P_value using continuous Skovgaard approximation= -0.50000000"},
        {normal_record(0.4123456789, nullptr), 51,
         "P_value using the Normal approximation=  0.41234568"},
        {normal_record(1.0, nullptr), 51, "P_value using the Normal approximation=  1.00000000"},
        {elapsed_record(1.2345, nullptr), 26, "Elapsed Time =       1.234"},
        {elapsed_record(0.0, nullptr), 26, "Elapsed Time =       0.000"},
    };
    for (const RecordRow& row : rows) {
        EXPECT_EQ(row.text, row.expected);
        EXPECT_EQ(row.text.size(), row.length) << row.expected;
    }
}

// Fields that are not shown as numbers keep the layout and are reported, in field order.
TEST(ResultRecords, ReportsOfFieldsNotShownAsNumbers) {
    FieldReport report;
    EXPECT_EQ(method_header_record("LR ", 1000, 500, 0.0, &report),
              " using LR    n=***   n1=500  Statistic=    0.000000");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].field, FIELD_N);
    EXPECT_EQ(report[0].problem, FieldProblem::TOO_WIDE);
    EXPECT_EQ(report[0].shown, "***");

    report.clear();
    EXPECT_EQ(method_header_record("PPL", 1000, -100, 100000.0, &report),
              " using PPL   n=***   n1=***  Statistic=************");
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0].field, FIELD_N);
    EXPECT_EQ(report[1].field, FIELD_N1);
    EXPECT_EQ(report[2].field, FIELD_STATISTIC);
    EXPECT_EQ(report[2].problem, FieldProblem::TOO_WIDE);
    EXPECT_EQ(report[2].shown, "************");

    report.clear();
    EXPECT_EQ(method_header_record("SGE", 10, 5, NaN, &report),
              " using SGE   n= 10   n1=  5  Statistic=         NaN");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].field, FIELD_STATISTIC);
    EXPECT_EQ(report[0].problem, FieldProblem::NOT_FINITE);
    EXPECT_EQ(report[0].shown, "         NaN");

    report.clear();
    EXPECT_EQ(skovgaard_record(INF, &report),
              "P_value using continuous Skovgaard approximation=    Infinity");
    EXPECT_EQ(normal_record(-INF, &report), "P_value using the Normal approximation=   -Infinity");
    EXPECT_EQ(elapsed_record(123456789.0, &report), "Elapsed Time =************");
    EXPECT_EQ(mid_p_record(static_cast<float>(NaN), &report),
              " the Mid P-value = .5/(n chose n1) =            NaN");
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0].field, FIELD_SKOVGAARD_P);
    EXPECT_EQ(report[1].field, FIELD_NORMAL_P);
    EXPECT_EQ(report[1].shown, "   -Infinity");
    EXPECT_EQ(report[2].field, FIELD_ELAPSED);
    EXPECT_EQ(report[2].problem, FieldProblem::TOO_WIDE);
    EXPECT_EQ(report[3].field, FIELD_MID_P);
    EXPECT_EQ(report[3].problem, FieldProblem::NOT_FINITE);

    report.clear();
    skovgaard_record(0.25, &report);
    mid_p_record(0.5f, &report);
    mid_p_record_double(1e-300, &report);
    EXPECT_TRUE(report.empty());
}

// The worked layout of a complete file for n = 10, n1 = 5, with concrete values in place of
// its digits, assembled from the builders and compared byte for byte, CR LF included.
TEST(ResultRecords, WorkedLayoutOfTenSubjects) {
    const std::string end = RECORD_END;
    std::string file;
    auto add = [&](const std::string& record) { file += record + end; };
    auto saddlepoint = [&](const char* code, double statistic, double skovgaard, double normal) {
        add(method_header_record(code, 10, 5, statistic, nullptr));
        add("");
        add(skovgaard_record(skovgaard, nullptr));
        add(normal_record(normal, nullptr));
        add("");
        add("");
    };
    add(convergence_record());
    // 0.123456785 is 0.12345678499999999944... in binary: it rounds down.
    saddlepoint("SGE", 1.5, 0.1234567849, 0.123456785);
    saddlepoint("SGL", -2.385, 0.0078125, 0.00195312);
    add(method_header_record("GM ", 10, 5, 25.0, nullptr));
    add("");
    add(upper_bound_record("GM "));
    add(mid_p_record(mid_p_of_ten_choose_five(), nullptr));
    add(blank_record());
    add(method_header_record("PPL", 10, 5, 0.0, nullptr));
    add("");
    add(t_hat_zero_record());
    add(blank_record());
    saddlepoint("LR ", 3.25, 0.5, 0.49999999);
    saddlepoint("FS ", 0.75, 0.875, 0.8125);
    saddlepoint("SZZ", 1.0, 1.0, 0.99999999);
    add(elapsed_record(0.0625, nullptr));

    const std::string expected =
        "  =====The EM-ICM CONVERGES ====\r\n"
        " using SGE   n= 10   n1=  5  Statistic=    1.500000\r\n"
        "\r\n"
        "P_value using continuous Skovgaard approximation=  0.12345678\r\n"
        "P_value using the Normal approximation=  0.12345678\r\n"
        "\r\n"
        "\r\n"
        " using SGL   n= 10   n1=  5  Statistic=   -2.385000\r\n"
        "\r\n"
        "P_value using continuous Skovgaard approximation=  0.00781250\r\n"
        "P_value using the Normal approximation=  0.00195312\r\n"
        "\r\n"
        "\r\n"
        " using GM    n= 10   n1=  5  Statistic=   25.000000\r\n"
        "\r\n"
        " you hit the upper bound of the support using GM \r\n"
        " the Mid P-value = .5/(n chose n1) =  1.9841271E-03\r\n"
        " \r\n"
        " using PPL   n= 10   n1=  5  Statistic=    0.000000\r\n"
        "\r\n"
        " you can not use Saddlepoint Approx. t_hat=0\r\n"
        " \r\n"
        " using LR    n= 10   n1=  5  Statistic=    3.250000\r\n"
        "\r\n"
        "P_value using continuous Skovgaard approximation=  0.50000000\r\n"
        "P_value using the Normal approximation=  0.49999999\r\n"
        "\r\n"
        "\r\n"
        " using FS    n= 10   n1=  5  Statistic=    0.750000\r\n"
        "\r\n"
        "P_value using continuous Skovgaard approximation=  0.87500000\r\n"
        "P_value using the Normal approximation=  0.81250000\r\n"
        "\r\n"
        "\r\n"
        " using SZZ   n= 10   n1=  5  Statistic=    1.000000\r\n"
        "\r\n"
        "P_value using continuous Skovgaard approximation=  1.00000000\r\n"
        "P_value using the Normal approximation=  0.99999999\r\n"
        "\r\n"
        "\r\n"
        "Elapsed Time =       0.063\r\n";
    EXPECT_EQ(file, expected);
}

}  // namespace

}  // namespace icsaddle

// Helpers of the table-mode tests: a sample written in both formats, the CSV files parsed back
// by libcsv, and the rows of the program's method CSV by column name.
#pragma once

#include <csv.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/driver_test_support.h"
#include "scores/scores.h"

namespace icsaddle {

namespace tablemode_test {

using driver_test::ProgramRun;
using driver_test::read_bytes;
using driver_test::run_program;
using driver_test::ScratchDir;
using driver_test::write_bytes;

// A table of six subjects in two groups with an open end of each kind, quick to analyse, and the
// content of an earlier output file that a run must replace whole or leave as it was.
inline const std::string SMALL_TABLE =
    "left,right,group\n,2,a\n1,3,a\n2,NA,a\n1,2,b\n2,4,b\n3,Inf,b\n";
inline const std::string OLD_CSV = "an earlier csv\n";

inline std::string g17(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// The sample in the classic layout, every value with 17 significant digits.
inline std::string classic_text(const IntervalSample& sample) {
    std::string text = std::to_string(sample.n) + "\n" + std::to_string(sample.n1) + "\n";
    for (int i = 0; i < sample.n; ++i) {
        text += g17(sample.left[i]) + " " + g17(sample.right[i]) + " " +
                (sample.group[i] == FIRST_GROUP ? "1" : "0") + "\n";
    }
    return text;
}

// The same sample as a table: an id column, left, right, group; the first group labelled
// `first`, the other `second`; the open ends written in turn in each spelling the table
// accepts (left: empty, NA, 0, -Inf; right: empty, NA, Inf).
inline std::string table_text(const IntervalSample& sample, const std::string& first,
                              const std::string& second) {
    static const char* const open_below[] = {"", "NA", "0", "-Inf"};
    static const char* const open_above[] = {"", "NA", "Inf"};
    std::string text = "id,left,right,group\n";
    int below = 0;
    int above = 0;
    for (int i = 0; i < sample.n; ++i) {
        const std::string left =
            sample.left[i] == OPEN_LEFT ? open_below[below++ % 4] : g17(sample.left[i]);
        const std::string right =
            sample.right[i] == OPEN_RIGHT ? open_above[above++ % 3] : g17(sample.right[i]);
        text += std::to_string(i + 1) + "," + left + "," + right + "," +
                (sample.group[i] == FIRST_GROUP ? first : second) + "\n";
    }
    return text;
}

// A CSV text split into rows of fields by libcsv (strict RFC 4180).
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    struct Rows {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> row;
    } rows;
    csv_parser parser;
    csv_init(&parser, CSV_STRICT | CSV_APPEND_NULL);
    auto on_field = [](void* data, size_t size, void* out) {
        static_cast<Rows*>(out)->row.emplace_back(static_cast<const char*>(data), size);
    };
    auto on_row = [](int, void* out) {
        Rows* r = static_cast<Rows*>(out);
        r->rows.push_back(r->row);
        r->row.clear();
    };
    const size_t parsed = csv_parse(&parser, text.data(), text.size(), on_field, on_row, &rows);
    csv_fini(&parser, on_field, on_row, &rows);
    csv_free(&parser);
    if (parsed != text.size()) rows.rows.clear();
    return rows.rows;
}

// The method CSV of the program: one map from column name to field per row.
inline std::vector<std::map<std::string, std::string>> csv_records(const std::string& text) {
    const std::vector<std::vector<std::string>> rows = parse_csv(text);
    std::vector<std::map<std::string, std::string>> records;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> record;
        for (std::size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) {
            record[rows[0][c]] = rows[r][c];
        }
        records.push_back(record);
    }
    return records;
}

inline double number_of(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace tablemode_test

}  // namespace icsaddle

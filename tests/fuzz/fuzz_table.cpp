// libFuzzer target: the input bytes are a table file for read_table_text. The first byte, when
// there is one, picks the separator option (auto, comma, semicolon, tab, blanks), whether the
// first group is named, and 2, 3 or 4 threads; the rest is the file. Besides the sanitizers' own
// faults, the target stops on any broken promise of the reader:
// - an accepted table has n >= 2 subjects with sizes, flags and lines that agree, line numbers
//   rising, times inside the sample's model (no NaN, left <= right, left 0 / -inf or positive
//   and finite, right positive or +inf), two distinct labels in their order, no message;
// - a rejected table has a status, a message of printable ASCII only that begins with the file
//   name, and a line and field that are not negative;
// - the read in pieces as small as one byte, on the threads picked, gives the serial read's
//   report and, for an accepted table, its sample, lines, labels and sizes;
// - is_classic_layout answers for every input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "output/output.h"
#include "table/table.h"
#include "table/table_pieces.h"
#include "table/table_values.h"

namespace icsaddle {
namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_accepted(const TableSample& table) {
    const Sample& sample = table.sample;
    const std::size_t n = sample.left.size();
    check(static_cast<std::int64_t>(n) >= MIN_TABLE_ROWS);
    check(sample.right.size() == n && sample.first.size() == n && table.lines.size() == n);
    std::int64_t first_count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double left = sample.left[i];
        const double right = sample.right[i];
        check(!std::isnan(left) && !std::isnan(right));
        check(left == 0.0 || left == -HUGE_VAL || (left > 0.0 && std::isfinite(left)));
        check(right > 0.0);
        check(left <= right);
        check(sample.first[i] <= 1);
        first_count += sample.first[i];
        check(table.lines[i] >= 1);
        if (i > 0) check(table.lines[i] > table.lines[i - 1]);
    }
    check(table.first_group == 0 || table.first_group == 1);
    const auto first = static_cast<std::size_t>(table.first_group);
    check(table.sizes[first] == first_count);
    check(table.sizes[1 - first] == static_cast<std::int64_t>(n) - first_count);
    check(table.sizes[0] > 0 && table.sizes[1] > 0);
    check(table.labels[0] != table.labels[1]);
    // Every output is UTF-8 text: an accepted label is.
    check(first_invalid_utf8(table.labels[0]) == std::string::npos);
    check(first_invalid_utf8(table.labels[1]) == std::string::npos);
    check(label_sorts_before(table.labels[0], table.labels[1], nullptr));
    check(table.separator != Separator::AUTO);
}

void check_same(const TableReport& serial, const TableSample& expected, const TableReport& report,
                const TableSample& table) {
    check(report.status == serial.status && report.line == serial.line &&
          report.column == serial.column && report.message == serial.message);
    if (serial.status != TableStatus::OK) return;
    check(table.sample.left == expected.sample.left &&
          table.sample.right == expected.sample.right &&
          table.sample.first == expected.sample.first && table.lines == expected.lines);
    check(table.labels == expected.labels && table.first_group == expected.first_group &&
          table.sizes == expected.sizes && table.separator == expected.separator);
}

void check_rejected(const TableReport& report) {
    check(report.line >= 0 && report.column >= 0);
    check(report.message.rfind("t.csv", 0) == 0);
    for (const char c : report.message) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte < 0x7f);
    }
}

}  // namespace
}  // namespace icsaddle

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace icsaddle;
    TableOptions options;
    options.threads = 1;
    int threads = 2;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!text.empty()) {
        const auto choice = static_cast<unsigned char>(text.front());
        text.remove_prefix(1);
        static const Separator separators[] = {Separator::AUTO, Separator::COMMA,
                                               Separator::SEMICOLON, Separator::TAB,
                                               Separator::BLANKS};
        options.separator = separators[choice % 5];
        if ((choice / 5) % 2 == 1) options.first_label = "b";
        threads = 2 + (choice / 10) % 3;
    }
    (void)is_classic_layout(text);
    TableSample table;
    const TableReport report = read_table_text(text, "t.csv", options, &table);
    if (report.status == TableStatus::OK) {
        check(report.message.empty());
        check_accepted(table);
    } else {
        check_rejected(report);
    }
    TableOptions threaded = options;
    threaded.threads = threads;
    TableSample pieces;
    const TableReport pieces_report =
        read_table_text_in_pieces(text, "t.csv", threaded, 1, &pieces, nullptr);
    check_same(report, table, pieces_report, pieces);
    return 0;
}

// Generated tables read back: random samples written out as a person or a program might write
// them (each separator, quoting where needed and at random, blanks around fields, open ends in
// every spelling, labels holding separators, quotes and line feeds, columns in any order and
// case, extra columns, blank lines, CR LF, a byte-order mark, R's row names), then read. The
// expected sample, labels and line numbers are the generator's own, not the reader's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "table/table.h"

namespace icsaddle {
namespace {

constexpr double INF = HUGE_VAL;
constexpr int TABLES = 600;
constexpr int MAX_ROWS = 40;

struct Spelled {
    const char* text;
    double value;
};

// Times in ascending order, written in the number forms the reader accepts.
const Spelled TIMES[] = {{"1e-3", 1e-3}, {"0.5", 0.5}, {".75", 0.75},    {"2.385", 2.385},
                         {"+3", 3.0},    {"12", 12.0}, {"7.25E1", 72.5}, {"1000", 1000.0}};
constexpr int TIME_COUNT = sizeof(TIMES) / sizeof(TIMES[0]);
const Spelled OPEN_BELOW[] = {{"", 0.0},    {"NA", 0.0},    {"na", 0.0},   {"0", 0.0},
                              {"0.0", 0.0}, {"-Inf", -INF}, {"-inf", -INF}};
const Spelled OPEN_ABOVE[] = {{"", INF},    {"NA", INF},   {"Inf", INF},
                              {"inf", INF}, {"+Inf", INF}, {"Infinity", INF}};

// Label pairs, the one that sorts first first (numeric order, byte order).
const std::pair<const char*, const char*> LABELS[] = {{"control", "treated"},
                                                      {"2", "10"},
                                                      {"B", "a"},
                                                      {"arm, one", "arm; two"},
                                                      {"say \"x\"", "say \"y\""},
                                                      {"two\tparts", "two\nlines"},
                                                      {"placebo", "placebo "},
                                                      {"-1", "0.5"}};

const char* const LEFT_NAMES[] = {"left", "L", "lower", "Left", "LOWER"};
const char* const RIGHT_NAMES[] = {"right", "R", "upper", "Upper"};
const char* const GROUP_NAMES[] = {"group", "Group", "GROUP"};
const char* const EXTRA_VALUES[] = {"x", "a,b", "c;d", "e f", "q\"uote", "", "12"};

struct Generated {
    std::string text;
    TableOptions options;
    Separator separator;
    std::vector<double> left, right;
    std::vector<unsigned char> first;
    std::vector<std::int64_t> lines;
    std::array<std::string, 2> labels;
    int first_group = 0;
};

class Writer {
  public:
    Writer(std::mt19937* random, Separator separator) : random_(random), separator_(separator) {}

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(*random_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(*random_) < p; }

    char separator_char() const {
        switch (separator_) {
            case Separator::SEMICOLON:
                return ';';
            case Separator::TAB:
                return '\t';
            case Separator::BLANKS:
                return ' ';
            default:
                return ',';
        }
    }

    // A field as written: quoted when its text needs it, and at times when it does not.
    std::string field(const std::string& text) {
        bool quote = text.find_first_of("\"\r\n") != std::string::npos ||
                     text.find(separator_char()) != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
        if (separator_ == Separator::BLANKS) {
            quote = quote || text.empty() || text.find_first_of(" \t") != std::string::npos;
        }
        if (separator_ == Separator::TAB) {
            quote = quote || (!text.empty() && (text.front() == '\t' || text.back() == '\t'));
        }
        if (!quote && !chance(0.25)) return text;
        std::string quoted = "\"";
        for (const char c : text) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        return quoted + "\"";
    }

    // Blanks around a field: spaces in the header (so that the separator rule sees only the
    // separator), spaces or tabs in rows unless the tab separates.
    std::string padding(bool header) {
        std::string pad;
        const int count = chance(0.3) ? 1 + pick(2) : 0;
        for (int k = 0; k < count; ++k) {
            pad += !header && separator_ != Separator::TAB && chance(0.5) ? '\t' : ' ';
        }
        return pad;
    }

    std::string join(const std::vector<std::string>& fields, bool header) {
        std::string row;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k > 0) {
                row += separator_char();
                if (separator_ == Separator::BLANKS && chance(0.4)) row += header ? " " : "\t ";
            }
            row += padding(header) + fields[k] + padding(header);
        }
        return row;
    }

  private:
    std::mt19937* random_;
    Separator separator_;
};

Generated generate(std::mt19937* random) {
    static const Separator separators[] = {Separator::COMMA, Separator::SEMICOLON, Separator::TAB,
                                           Separator::BLANKS};
    Generated g;
    g.separator = separators[std::uniform_int_distribution<int>(0, 3)(*random)];
    Writer w(random, g.separator);
    g.options.separator = w.chance(0.5) ? Separator::AUTO : g.separator;
    const auto& pair = LABELS[w.pick(sizeof(LABELS) / sizeof(LABELS[0]))];
    g.labels = {pair.first, pair.second};
    if (w.chance(0.3)) {
        g.options.first_label = pair.second;
        g.first_group = 1;
    }
    const std::string line_end = w.chance(0.5) ? "\r\n" : "\n";
    const bool row_names = w.chance(0.15);

    // Columns: 0 left, 1 right, 2 group, 3 and up extra, in random order.
    std::vector<int> columns = {0, 1, 2};
    for (int extra = w.pick(3); extra > 0; --extra) columns.push_back(3);
    std::shuffle(columns.begin(), columns.end(), *random);
    std::vector<std::string> header;
    int extra_number = 0;
    for (const int c : columns) {
        header.push_back(c == 0   ? LEFT_NAMES[w.pick(5)]
                         : c == 1 ? RIGHT_NAMES[w.pick(4)]
                         : c == 2 ? GROUP_NAMES[w.pick(3)]
                                  : "extra" + std::to_string(++extra_number));
    }

    std::int64_t line = 1;
    if (w.chance(0.3)) g.text += "\xEF\xBB\xBF";
    auto blank_lines = [&] {
        while (w.chance(0.1)) {
            g.text += (w.chance(0.5) ? "  " : "") + line_end;
            ++line;
        }
    };
    blank_lines();
    g.text += w.join(header, true) + line_end;
    ++line;

    const int n = 2 + w.pick(MAX_ROWS - 1);
    for (int i = 0; i < n; ++i) {
        blank_lines();
        // Both labels appear: the first two subjects take one each.
        const int label = i < 2 ? i : w.pick(2);
        std::string left_text;
        std::string right_text;
        double left = 0.0;
        double right = 0.0;
        int lowest = 0;  // the smallest time the right end may take
        if (w.chance(0.25)) {
            const Spelled& open = OPEN_BELOW[w.pick(7)];
            left_text = open.text;
            left = open.value;
        } else {
            lowest = w.pick(TIME_COUNT);
            left_text = TIMES[lowest].text;
            left = TIMES[lowest].value;
        }
        if (w.chance(0.25)) {
            const Spelled& open = OPEN_ABOVE[w.pick(6)];
            right_text = open.text;
            right = open.value;
        } else {
            const int k = lowest + w.pick(TIME_COUNT - lowest);
            right_text = TIMES[k].text;
            right = TIMES[k].value;
        }
        std::vector<std::string> fields;
        if (row_names) fields.push_back(w.field(std::to_string(i + 1)));
        for (const int c : columns) {
            fields.push_back(w.field(c == 0   ? left_text
                                     : c == 1 ? right_text
                                     : c == 2 ? std::string(label == 0 ? pair.first : pair.second)
                                              : EXTRA_VALUES[w.pick(7)]));
        }
        const std::string row = w.join(fields, false);
        g.text += row;
        g.lines.push_back(line);
        for (const char c : row) line += c == '\n' ? 1 : 0;
        if (i + 1 < n || w.chance(0.8)) g.text += line_end;
        ++line;
        g.left.push_back(left);
        g.right.push_back(right);
        g.first.push_back(label == g.first_group ? 1 : 0);
    }
    return g;
}

TEST(TableGenerated, WrittenTablesReadBackAsGenerated) {
    std::mt19937 random(20261225);
    for (int t = 0; t < TABLES; ++t) {
        const Generated g = generate(&random);
        SCOPED_TRACE("table " + std::to_string(t) + ":\n" + g.text);
        TableSample table;
        const TableReport report = read_table_text(g.text, "g.csv", g.options, &table);
        ASSERT_EQ(report.status, TableStatus::OK) << report.message;
        EXPECT_EQ(table.separator, g.separator);
        EXPECT_EQ(table.sample.left, g.left);
        EXPECT_EQ(table.sample.right, g.right);
        EXPECT_EQ(table.sample.first, g.first);
        EXPECT_EQ(table.lines, g.lines);
        EXPECT_EQ(table.labels, g.labels);
        EXPECT_EQ(table.first_group, g.first_group);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace icsaddle

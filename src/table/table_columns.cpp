// read_table_columns: a study held as columns of doubles and label indices, checked row by row
// by the rules of the table reader and its labels ordered the same way.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "output/output.h"
#include "table/table.h"
#include "table/table_values.h"

namespace icsaddle {

namespace {

constexpr const char* OPEN_BELOW_SPELLINGS = "NaN, 0 or -inf for no lower bound";
constexpr const char* OPEN_ABOVE_SPELLINGS = "NaN or inf for no upper bound";

// The shortest text that reads back as `value` ("2.5", "-1", "inf", "-inf").
std::string value_text(double value) {
    if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
    char buffer[64];
    const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, done.ptr);
}

// A left end: OK with *time (0 or -inf when open below), or the fault's status and *rule.
TableStatus left_time(double value, double* time, std::string* rule) {
    const std::string what = "left end " + value_text(value);
    if (std::isnan(value)) {
        *time = 0.0;
    } else if (value > 0.0 && std::isinf(value)) {
        *rule = "no left end: " + what + " (a left end is a finite time, or " +
                OPEN_BELOW_SPELLINGS + ")";
        return TableStatus::INVALID_END;
    } else if (value < 0.0 && !std::isinf(value)) {
        *rule = "negative time: " + what + " (times are positive; " + OPEN_BELOW_SPELLINGS + ")";
        return TableStatus::NEGATIVE_TIME;
    } else {
        *time = value == 0.0 ? 0.0 : value;  // -0 is 0
    }
    return TableStatus::OK;
}

// A right end: OK with *time (+inf when open above), or the fault's status and *rule.
TableStatus right_time(double value, double* time, std::string* rule) {
    const std::string what = "right end " + value_text(value);
    if (std::isnan(value)) {
        *time = INFINITY;
    } else if (value == 0.0 || value == -INFINITY) {
        *rule = "no right end: " + what + " (a right end is a positive time, or " +
                OPEN_ABOVE_SPELLINGS + ")";
        return TableStatus::INVALID_END;
    } else if (value < 0.0) {
        *rule = "negative time: " + what + " (times are positive; " + OPEN_ABOVE_SPELLINGS + ")";
        return TableStatus::NEGATIVE_TIME;
    } else {
        *time = value;
    }
    return TableStatus::OK;
}

struct ColumnsReader {
    const TableColumns& columns;
    TableReport report;

    const std::string& name_of(int column) const {
        return column == 1   ? columns.left_name
               : column == 2 ? columns.right_name
                             : columns.group_name;
    }

    // A fault at row `row` (-1: of the whole study) and column (0: of no single column).
    TableReport fail(TableStatus status, std::int64_t row, int column, const std::string& rule) {
        report.status = status;
        report.line = row < 0 ? 0 : row;
        report.column = column;
        std::string place;
        if (row >= 0) place = "row " + std::to_string(row);
        if (column > 0) {
            place +=
                (place.empty() ? "" : ", ") + std::string("column ") + quote_token(name_of(column));
        }
        report.message = place.empty() ? rule : place + ": " + rule;
        return report;
    }
};

TableReport read_columns(const TableColumns& c, const TableOptions& options, TableSample* table) {
    ColumnsReader r{c, {}};
    const std::size_t n = c.left.size();
    // Without a group column: one sample for a fit alone.
    const bool grouped = !c.group.empty() || n == 0;
    if (c.right.size() != n || (grouped && c.group.size() != n)) {
        return r.fail(TableStatus::INVALID_COLUMNS, -1, 0,
                      "the columns differ in length: " + std::to_string(n) + " left ends, " +
                          std::to_string(c.right.size()) + " right ends, " +
                          std::to_string(c.group.size()) + " group labels");
    }
    // Label texts to the index of their first text among equal ones; missing labels to -1.
    const std::int64_t label_count = static_cast<std::int64_t>(c.group_labels.size());
    std::vector<std::int64_t> same_as(c.group_labels.size(), -1);
    for (std::size_t k = 0; k < c.group_labels.size(); ++k) {
        if (is_missing_label(c.group_labels[k])) continue;
        same_as[k] = static_cast<std::int64_t>(k);
        for (std::size_t j = 0; j < k; ++j) {
            if (c.group_labels[j] == c.group_labels[k]) {
                same_as[k] = same_as[j];
                break;
            }
        }
    }
    std::vector<std::int64_t> seen;  // label indices in order of appearance
    std::vector<std::string> seen_text;
    std::vector<unsigned char> appearance(n);
    TableSample& t = *table;
    t.sample.left.resize(n);
    t.sample.right.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t row = static_cast<std::int64_t>(i);
        std::string rule;
        TableStatus status = left_time(c.left[i], &t.sample.left[i], &rule);
        if (status != TableStatus::OK) return r.fail(status, row, 1, rule);
        status = right_time(c.right[i], &t.sample.right[i], &rule);
        if (status != TableStatus::OK) return r.fail(status, row, 2, rule);
        if (t.sample.left[i] > t.sample.right[i]) {
            return r.fail(TableStatus::LEFT_ABOVE_RIGHT, row, 2,
                          "left end above right end: " + value_text(c.left[i]) + " > " +
                              value_text(c.right[i]));
        }
        if (!grouped) continue;
        const std::int64_t index = c.group[i];
        if (index < -1 || index >= label_count) {
            return r.fail(TableStatus::INVALID_COLUMNS, row, 3,
                          "label index " + std::to_string(index) + " outside the " +
                              std::to_string(label_count) + " labels");
        }
        const std::int64_t label = index < 0 ? -1 : same_as[static_cast<std::size_t>(index)];
        if (label < 0) {
            const std::string shown =
                index < 0 ? "" : " " + quote_token(c.group_labels[static_cast<std::size_t>(index)]);
            return r.fail(TableStatus::EMPTY_LABEL, row, 3,
                          "no group label" + shown + " (every subject needs its group)");
        }
        std::size_t which = 0;
        while (which < seen.size() && seen[which] != label) ++which;
        if (which == seen.size()) {
            // A label goes into every output, which are UTF-8 text, as the text reader refuses.
            const std::string& text = c.group_labels[static_cast<std::size_t>(label)];
            const std::size_t bad = first_invalid_utf8(text);
            if (bad != std::string::npos) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
                return r.fail(TableStatus::NOT_UTF8_LABEL, row, 3,
                              "the group label " + quote_token(text) + " is not UTF-8 text (byte " +
                                  byte + " at byte " + std::to_string(bad + 1) + " of the label)");
            }
            seen.push_back(label);
            seen_text.push_back(c.group_labels[static_cast<std::size_t>(label)]);
            if (seen.size() == 3) {
                // The labels after it are listed in order of appearance, as far as a message
                // shows them.
                bool more = false;
                for (std::size_t j = i + 1; j < n; ++j) {
                    const std::int64_t later = c.group[j];
                    if (later < 0 || later >= label_count) continue;
                    const std::int64_t other = same_as[static_cast<std::size_t>(later)];
                    if (other < 0) continue;
                    bool known = false;
                    for (std::int64_t s : seen) known = known || s == other;
                    if (known) continue;
                    if (seen.size() >= MESSAGE_LIST_LENGTH) {
                        more = true;
                        break;
                    }
                    seen.push_back(other);
                    seen_text.push_back(c.group_labels[static_cast<std::size_t>(other)]);
                }
                return r.fail(TableStatus::THIRD_LABEL, row, 3, third_label_rule(seen_text, more));
            }
        }
        appearance[i] = static_cast<unsigned char>(which);
    }
    if (!grouped) {
        t.sample.first.assign(n, 0);
        t.labels = {};
        t.sizes = {static_cast<std::int64_t>(n), 0};
        t.first_group = 0;
        t.lines.clear();
        t.separator = Separator::AUTO;
        t.left = {1, c.left_name};
        t.right = {2, c.right_name};
        t.group = {};
        return r.report;
    }
    if (n < static_cast<std::size_t>(MIN_TABLE_ROWS)) {
        return r.fail(TableStatus::TOO_FEW_ROWS, -1, 0,
                      too_few_rows_rule(static_cast<std::int64_t>(n)));
    }
    if (seen.size() < 2) return r.fail(TableStatus::ONE_LABEL, -1, 3, one_label_rule(seen_text[0]));
    std::string rule;
    if (!order_labels({seen_text[0], seen_text[1]}, appearance, options.first_label, table,
                      &rule)) {
        return r.fail(TableStatus::UNKNOWN_FIRST_LABEL, -1, 3, rule);
    }
    t.lines.clear();
    t.separator = Separator::AUTO;
    t.left = {1, c.left_name};
    t.right = {2, c.right_name};
    t.group = {3, c.group_name};
    return r.report;
}

}  // namespace

TableReport read_table_columns(const TableColumns& columns, const TableOptions& options,
                               TableSample* table) {
    try {
        return read_columns(columns, options, table);
    } catch (const std::bad_alloc&) {
        TableReport report;
        report.status = TableStatus::OUT_OF_MEMORY;
        report.message = "out of memory";
        return report;
    }
}

}  // namespace icsaddle

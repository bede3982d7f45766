// read_table_columns: a study held as columns of doubles and label indices, checked row by row
// by the rules of the table reader and its labels ordered the same way.
#include <algorithm>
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

// Each of these two texts goes into both fault rules of its end, the one for an unusable value and
// the one for a negative time, so a message also names the spellings that are accepted.
constexpr const char* OPEN_BELOW_SPELLINGS = "NaN, 0 or -inf for no lower bound";
constexpr const char* OPEN_ABOVE_SPELLINGS = "NaN or inf for no upper bound";

// The shortest text that reads back as `value` ("2.5", "-1", "inf", "-inf").
std::string value_text(double value) {
    if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
    char buffer[64];
    const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so the string is cut at done.ptr. The shortest form of
    // a double fits easily: "-1.7976931348623157e+308" has 24 characters.
    return std::string(buffer, done.ptr);
}

// A left end: OK with *time (0 or -inf when open below), or the fault's status and *rule.
TableStatus left_time(double value, double* time, std::string* rule) {
    const std::string what = "left end " + value_text(value);
    // NaN is tested first because every comparison with it is false: it would otherwise reach the
    // last branch and be stored as it is. So NaN gives 0, -inf stays -inf, 2.5 stays 2.5, +inf is
    // INVALID_END and -1 is NEGATIVE_TIME.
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
    // NaN comes first for the same reason as in left_time. The test for 0 and -inf must stand
    // before the one for negative values, or -inf would be called a negative time; -0 compares
    // equal to 0 and is refused with it. Unlike a left end, a right end of 0 is a fault, while
    // +inf is stored unchanged.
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

// Holds a reference to the caller's columns, so it must not outlive them; read_columns keeps one
// for the length of a call. The report is returned untouched when no fault is met.
struct ColumnsReader {
    const TableColumns& columns;
    TableReport report;

    // The numbers are those read_columns gives the table's columns: 1 left, 2 right, 3 group, and
    // anything else the strata. fail asks only for a column above 0, so 0 never gets the strata's
    // name.
    const std::string& name_of(int column) const {
        switch (column) {
            case 1:
                return columns.left_name;
            case 2:
                return columns.right_name;
            case 3:
                return columns.group_name;
            default:
                return columns.strata_name;
        }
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

// The texts of a column of labels (groups or strata), each code to the first code of its text,
// or -1 for a text is_missing_label calls missing.
std::vector<std::int64_t> first_codes(const std::vector<std::string>& texts) {
    std::vector<std::int64_t> same_as(texts.size(), -1);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (is_missing_label(texts[k])) continue;
        same_as[k] = static_cast<std::int64_t>(k);
        // The search runs from the front, so the first match is the first occurrence, whose entry
        // is its own code. The cost grows with the square of the number of texts, not with the
        // rows.
        for (std::size_t j = 0; j < k; ++j) {
            if (texts[j] == texts[k]) {
                same_as[k] = same_as[j];
                break;
            }
        }
    }
    return same_as;
}

// The rule of a text that is not UTF-8 ("the group label "x" is not UTF-8 text (byte 0xFF at
// byte 2 of the label)"), or "" for valid text.
std::string utf8_rule(const std::string& text, const char* what, const char* of) {
    const std::size_t bad = first_invalid_utf8(text);
    if (bad == std::string::npos) return "";
    char byte[8];
    // The cast keeps a byte above 0x7F from being sign-extended, which would print more digits
    // than the buffer holds. "0xFF" and its null take 5 of the 8 bytes.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
    return std::string(what) + " " + quote_token(text) + " is not UTF-8 text (byte " + byte +
           " at byte " + std::to_string(bad + 1) + " of the " + of + ")";
}

// The codes of a column's rows, each to the first code of its text: OK, or an index outside
// the texts (INVALID_COLUMNS) at *row.
bool codes_in_range(const std::vector<std::int64_t>& codes, std::size_t texts, std::size_t* row) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // -1 is let through as the code of a missing label, which the row loop refuses later with
        // a message of its own. The size is made signed because -1 compared with an unsigned size
        // would become a huge number. With 2 texts the codes -1, 0 and 1 pass and 2 does not; an
        // empty column passes too.
        if (codes[i] < -1 || codes[i] >= static_cast<std::int64_t>(texts)) {
            *row = i;
            return false;
        }
    }
    return true;
}

TableReport read_columns(const TableColumns& c, const TableOptions& options, TableSample* table) {
    ColumnsReader r{c, {}};
    const std::size_t n = c.left.size();
    // Without a group column: one sample for a fit alone.
    const bool grouped = !c.group.empty() || n == 0;
    const bool stratified = !c.stratum.empty();
    // An absent stratum column is no mismatch, nor is an absent group column when there are rows.
    // Past this test one index i serves all the columns that are present.
    if (c.right.size() != n || (grouped && c.group.size() != n) ||
        (stratified && c.stratum.size() != n)) {
        return r.fail(TableStatus::INVALID_COLUMNS, -1, 0,
                      "the columns differ in length: " + std::to_string(n) + " left ends, " +
                          std::to_string(c.right.size()) + " right ends, " +
                          std::to_string(c.group.size()) + " group labels" +
                          (stratified ? ", " + std::to_string(c.stratum.size()) + " strata" : ""));
    }
    std::size_t bad_row = 0;
    // Both code columns are checked whole before any row is read, so the lookups in label_of and
    // stratum_of below need no bounds test. A bad index in the last row is therefore reported
    // ahead of a bad time in the first.
    if (!codes_in_range(c.group, c.group_labels.size(), &bad_row)) {
        return r.fail(TableStatus::INVALID_COLUMNS, static_cast<std::int64_t>(bad_row), 3,
                      "label index " + std::to_string(c.group[bad_row]) + " outside the " +
                          std::to_string(c.group_labels.size()) + " labels");
    }
    if (!codes_in_range(c.stratum, c.stratum_labels.size(), &bad_row)) {
        return r.fail(TableStatus::INVALID_COLUMNS, static_cast<std::int64_t>(bad_row), 4,
                      "stratum index " + std::to_string(c.stratum[bad_row]) + " outside the " +
                          std::to_string(c.stratum_labels.size()) + " strata");
    }
    const std::vector<std::int64_t> label_of = first_codes(c.group_labels);
    const std::vector<std::int64_t> stratum_of = first_codes(c.stratum_labels);
    // The number of distinct labels accepted; one more is the fault, THIRD_LABEL or
    // TOO_MANY_LABELS.
    const std::size_t label_limit = options.many_groups ? MAX_GROUP_LABELS : 2;
    std::vector<std::int64_t> seen;  // label codes in order of appearance
    std::vector<std::string> seen_text;
    std::vector<unsigned char> appearance(grouped ? n : 0);
    std::vector<std::int64_t> strata_seen;  // stratum codes in order of appearance
    std::vector<std::string> strata_text;
    std::vector<int> strata_appearance(stratified ? n : 0);
    TableSample& t = *table;
    t.sample.left.resize(n);
    t.sample.right.resize(n);
    // The checks of a row run in a fixed order: left end, right end, the two compared, label,
    // stratum, and last the number of labels. The first fault returns at once, so the order
    // decides which one is reported, and the ends stored up to then stay in *table.
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t row = static_cast<std::int64_t>(i);
        std::string rule;
        TableStatus status = left_time(c.left[i], &t.sample.left[i], &rule);
        if (status != TableStatus::OK) return r.fail(status, row, 1, rule);
        status = right_time(c.right[i], &t.sample.right[i], &rule);
        if (status != TableStatus::OK) return r.fail(status, row, 2, rule);
        // The converted ends are compared, so an open right end is +inf and lies above every
        // finite left end. Equal ends pass: 3 and 3 is an exact time.
        if (t.sample.left[i] > t.sample.right[i]) {
            return r.fail(TableStatus::LEFT_ABOVE_RIGHT, row, 2,
                          "left end above right end: " + value_text(c.left[i]) + " > " +
                              value_text(c.right[i]));
        }
        if (!grouped) continue;
        const std::int64_t index = c.group[i];
        const std::int64_t label = index < 0 ? -1 : label_of[static_cast<std::size_t>(index)];
        if (label < 0) {
            // A code of -1 has no text to show, while a code whose text counts as missing has that
            // text quoted in the message.
            const std::string shown =
                index < 0 ? "" : " " + quote_token(c.group_labels[static_cast<std::size_t>(index)]);
            return r.fail(TableStatus::EMPTY_LABEL, row, 3,
                          "no group label" + shown + " (every subject needs its group)");
        }
        std::size_t which = 0;
        while (which < seen.size() && seen[which] != label) ++which;
        const std::string& text = c.group_labels[static_cast<std::size_t>(label)];
        // Only the first row with a label needs the UTF-8 check. The label is not yet added to
        // seen: the row's stratum must pass first, so a bad stratum is reported before one label
        // too many, as store_row does for text.
        if (which == seen.size()) {
            // A label goes into every output, which are UTF-8 text, as the text reader refuses.
            rule = utf8_rule(text, "the group label", "label");
            if (!rule.empty()) return r.fail(TableStatus::NOT_UTF8_LABEL, row, 3, rule);
        }
        if (stratified) {
            const std::int64_t code = c.stratum[i];
            const std::int64_t stratum = code < 0 ? -1 : stratum_of[static_cast<std::size_t>(code)];
            if (stratum < 0) {
                const std::string shown =
                    code < 0 ? ""
                             : " " + quote_token(c.stratum_labels[static_cast<std::size_t>(code)]);
                return r.fail(TableStatus::EMPTY_STRATUM, row, 4,
                              "no stratum" + shown + " (every subject needs its stratum)");
            }
            std::size_t h = 0;
            while (h < strata_seen.size() && strata_seen[h] != stratum) ++h;
            if (h == strata_seen.size()) {
                const std::string& value = c.stratum_labels[static_cast<std::size_t>(stratum)];
                rule = utf8_rule(value, "the stratum", "value");
                if (!rule.empty()) return r.fail(TableStatus::NOT_UTF8_STRATUM, row, 4, rule);
                strata_seen.push_back(stratum);
                strata_text.push_back(value);
            }
            // For a new stratum h is the old size of strata_seen, which is the index the value has
            // just been given.
            strata_appearance[i] = static_cast<int>(h);
        }
        if (which == seen.size()) {
            seen.push_back(label);
            seen_text.push_back(text);
            // With a limit of 2 this is met at the row that brings the third label, and that row
            // is the one reported. Later rows are only searched for further labels; their times
            // and strata are not checked.
            if (seen.size() == label_limit + 1) {
                // The labels after it are listed in order of appearance, as far as a message
                // shows them.
                bool more = false;
                for (std::size_t j = i + 1; j < n && !more; ++j) {
                    const std::int64_t later = c.group[j] < 0 ? -1 : label_of[c.group[j]];
                    if (later < 0) continue;
                    bool known = false;
                    for (std::int64_t s : seen) known = known || s == later;
                    if (known) continue;
                    // The list holds label_limit + 1 labels already, so the cap is never below
                    // that. One distinct label beyond the cap sets more, which also ends the
                    // search.
                    if (seen.size() >= std::max(label_limit + 1, MESSAGE_LIST_LENGTH)) {
                        more = true;
                    } else {
                        seen.push_back(later);
                        seen_text.push_back(c.group_labels[static_cast<std::size_t>(later)]);
                    }
                }
                if (label_limit == 2) {
                    return r.fail(TableStatus::THIRD_LABEL, row, 3,
                                  third_label_rule(seen_text, more));
                }
                return r.fail(TableStatus::TOO_MANY_LABELS, row, 3,
                              "more than " + std::to_string(MAX_GROUP_LABELS) +
                                  " group labels, from " + listed(seen_text, more));
            }
        }
        // which is below label_limit here, since a label beyond the limit has returned above.
        appearance[i] = static_cast<unsigned char>(which);
    }
    // Columns have no text lines or separator, so both are reset in case the caller's table held
    // them from an earlier read.
    t.lines.clear();
    t.separator = Separator::AUTO;
    t.left = {1, c.left_name};
    t.right = {2, c.right_name};
    t.group = grouped ? TableColumn{3, c.group_name} : TableColumn{};
    t.strata = stratified ? TableColumn{4, c.strata_name} : TableColumn{};
    // With no groups all subjects form one sample: 5 rows give the sizes 5 and 0. This returns
    // before the tests on the number of rows and labels, which therefore bind grouped data only.
    if (!grouped) {
        t.sample.first.assign(n, 0);
        t.labels = {};
        t.sizes = {static_cast<std::int64_t>(n), 0};
        t.first_group = 0;
        return r.report;
    }
    // A study without rows comes here too, because grouped is true when n is 0.
    if (n < static_cast<std::size_t>(MIN_TABLE_ROWS)) {
        return r.fail(TableStatus::TOO_FEW_ROWS, -1, 0,
                      too_few_rows_rule(static_cast<std::int64_t>(n)));
    }
    if (seen.size() < 2) return r.fail(TableStatus::ONE_LABEL, -1, 3, one_label_rule(seen_text[0]));
    // From here on the labels are put in order from their texts and each row's index in
    // appearance. A first label has a meaning for two groups only, so it is refused with more, and
    // groups_of_two runs only after order_labels has found it acceptable.
    if (seen.size() > 2) {
        if (!options.first_label.empty()) {
            return r.fail(TableStatus::FIRST_WITH_MANY_GROUPS, -1, 3,
                          "a first group " + quote_token(options.first_label) +
                              " names the summed group of a two-group test, but the data have " +
                              std::to_string(seen.size()) + " group labels, " +
                              listed(seen_text, false));
        }
        order_many_labels(seen_text, appearance, &t);
    } else {
        std::string rule;
        if (!order_labels({seen_text[0], seen_text[1]}, appearance, options.first_label, &t,
                          &rule)) {
            return r.fail(TableStatus::UNKNOWN_FIRST_LABEL, -1, 3, rule);
        }
        groups_of_two(&t);
    }
    // Strata are ordered last, once the groups have passed every check.
    if (stratified) order_strata(strata_text, strata_appearance, &t);
    return r.report;
}

}  // namespace

TableReport read_table_columns(const TableColumns& columns, const TableOptions& options,
                               TableSample* table) {
    try {
        // The columns are copied into vectors sized by the caller's data, so memory can run out at
        // many points. Catching it here turns that into a fresh report with a status, and no
        // bad_alloc from read_columns reaches the caller.
        return read_columns(columns, options, table);
    } catch (const std::bad_alloc&) {
        TableReport report;
        report.status = TableStatus::OUT_OF_MEMORY;
        report.message = "out of memory";
        return report;
    }
}

}  // namespace icsaddle

// Internal steps of the table reader: the reading of one field's value, the ordering of group
// labels, and the separator detection. Declared here so that the tests can hold each to its
// cases; the contract of the whole is in table.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"

namespace icsaddle {

// The bytes after a UTF-8 byte-order mark at the start of `text` (all of it when there is none).
std::string_view skip_byte_order_mark(std::string_view text);

// equal_any_case: a and b equal when ASCII letters are compared without case.
bool equal_any_case(std::string_view a, std::string_view b);

// trim_blanks: `token` without the spaces, tabs and carriage returns at either end.
std::string_view trim_blanks(std::string_view token);

// read_decimal: a decimal number, the whole of `token` (blanks around it allowed): an optional
// sign, digits with an optional decimal point (at least one digit), an optional exponent
// e or E with an optional sign and digits. Returns OK and *value, NOT_A_NUMBER (any other
// text, including the spellings of infinity and NaN), or OUT_OF_RANGE (beyond the range of a
// double, or a non-zero number so small that it would read as 0); *value untouched then.
TableStatus read_decimal(std::string_view token, double* value);

// The special spellings of a time field, in any case, after trimming blanks.
enum class Spelling { NUMBER, EMPTY, NA, PLUS_INFINITY, MINUS_INFINITY, NAN_VALUE };
// spelling_of: which special spelling `token` is: "" (EMPTY), NA, Inf / Infinity with an optional
// sign, NaN with an optional sign; NUMBER for anything else (which may still be no number).
Spelling spelling_of(std::string_view token);

// read_left_end / read_right_end: the time of one end, by the rules of read_table_text: a left
// end of empty, NA or 0 reads as 0 and -Inf as -inf (open below); a right end of empty, NA or
// Inf as +inf (open above). Returns OK and *value, or the fault's status (NOT_A_NUMBER,
// OUT_OF_RANGE, NAN_TIME, NEGATIVE_TIME, INVALID_END); *value untouched on a fault.
TableStatus read_left_end(std::string_view token, double* value);
TableStatus read_right_end(std::string_view token, double* value);

// is_missing_label: true for a group label that is empty or NA (any case) after trimming.
bool is_missing_label(std::string_view label);

// label_sorts_before: true when label a comes before label b in the order of table.h (numeric
// when both read as numbers, ties and other labels in byte order). *numeric (when not null)
// says whether both read as numbers.
bool label_sorts_before(const std::string& a, const std::string& b, bool* numeric);

// listed: the items quoted by quote_token and joined by ", ", at most MESSAGE_LIST_LENGTH of
// them, then " and K more" for the items beyond, or " and more" when `more` says that items
// were passed over uncounted.
std::string listed(const std::vector<std::string>& items, bool more);

// The rules of the faults of the labels and the rows, as the messages word them: a third label
// (labels in order of appearance, the third the one found last), n rows below MIN_TABLE_ROWS,
// a single label.
std::string third_label_rule(const std::vector<std::string>& labels, bool more);
std::string too_few_rows_rule(std::int64_t n);
std::string one_label_rule(const std::string& label);

// order_labels: the two group labels in the order of table.h, from `seen` (the two labels in
// order of appearance) and `appearance` (each subject's index in `seen`): sets labels,
// labels_numeric, first_group (by first_label: matched exactly, or else in any case when that
// matches one label only; empty: the label that sorts first), sample.first and sizes. False with
// *rule ("no group is labelled ...") when first_label matches neither label.
bool order_labels(const std::array<std::string, 2>& seen,
                  const std::vector<unsigned char>& appearance, const std::string& first_label,
                  TableSample* table, std::string* rule);

// order_many_labels: three or more group labels (`seen` in order of appearance, appearance[i]
// each subject's index in seen) in the order of table.h: numeric when every label reads as a
// number, otherwise in byte order. Fills group_labels, group_sizes and group_index, labels_numeric,
// labels and sizes with the first two labels, first_group 0 and sample.first for the first
// label.
void order_many_labels(const std::vector<std::string>& seen,
                       const std::vector<unsigned char>& appearance, TableSample* table);

// groups_of_two: group_labels, group_sizes and group_index from the two labels that order_labels
// set.
void groups_of_two(TableSample* table);

// order_strata: the strata column's values (`seen` in order of appearance, appearance[i] each
// subject's index in seen) in the order of the labels; fills stratum_labels and stratum_index.
void order_strata(const std::vector<std::string>& seen, const std::vector<int>& appearance,
                  TableSample* table);

// detect_separator: the separator of read_table_text's AUTO rule, from the first line of
// `text` (after its byte-order mark) that holds anything but blanks, read up to its first line
// feed outside double quotes. BLANKS for an empty text.
Separator detect_separator(std::string_view text);

// The text of a message for a fault of `status` in a time field (of the left end when is_left,
// else of the right end): the rule in words, with the token.
std::string time_fault_rule(TableStatus status, std::string_view token, bool is_left);

}  // namespace icsaddle

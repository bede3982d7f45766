// The grammar of a complete "result.txt", checked line by line: every line ends in CR LF and
// is one of the record forms, with every number field in one of its allowed shapes (a number
// with the field's decimals, asterisks, or a right-aligned "NaN", "Infinity", "-Infinity");
// an optional convergence record first, then exactly seven method blocks in the run order,
// each a header record with its empty record and one of the four endings, then the elapsed
// record as the last line. It judges the form only, never a value, so it serves every input,
// the worst cases and the fuzzer alike.
#pragma once

#include <string>

namespace icsaddle {

// Value of `n` or `n1` that skips the check of the header's n or n1 field.
constexpr int RESULT_FORM_ANY = -1;

// check_result_form: returns "" when `text` is a well-formed result file for a run with the
// given n and n1 (the integer fields must show them, or "***" when they need more than three
// characters), otherwise a description of the first fault: "line 12: ...".
std::string check_result_form(const std::string& text, int n, int n1);

}  // namespace icsaddle

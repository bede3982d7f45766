// The text table and the CSV rows of icperm.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "icperm/icperm.h"

namespace icsaddle {

namespace {

// P-values below this are shown in exponent form, so that they keep significant digits.
constexpr double SMALL_P_VALUE = 1e-4;

// The format must consume exactly one double. Text longer than 63 characters is cut, not written
// past the buffer.
std::string printf_text(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Callers test isfinite first: a finite value passed here would come back as an infinity. The
// fixed spellings replace printf's own, which may differ between platforms and can put a sign on a
// NaN.
std::string non_finite(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "Infinity" : "-Infinity";
}

std::string statistic_text(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    return printf_text("%.6f", value);
}

// Zero keeps the fixed form, as an exponent would add nothing. Otherwise 0.00012 gives
// "0.00012000", while 0.00001234 gives "1.234e-05", where eight decimals would leave only
// "0.00001234" and ever fewer digits for smaller values.
std::string p_text(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    if (value == 0.0 || std::fabs(value) >= SMALL_P_VALUE) return printf_text("%.8f", value);
    return printf_text("%.3e", value);
}

// Always in exponent form with eight significant digits, so the two mid-p columns of the second
// table can be compared however small they are.
std::string scientific_text(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    return printf_text("%.7e", value);
}

// 17 significant digits: the double read back is the one written.
std::string csv_number(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    return printf_text("%.17g", value);
}

// The limit is 2^53: below it a double holds each whole number exactly, so all digits are printed.
// From there on seven significant digits are shown, as in 1.000000e+20.
std::string count_text(double count) {
    if (count < 9007199254740992.0) return printf_text("%.0f", count);
    return printf_text("%.6e", count);
}

// Only blanks at the end are dropped. The table uses this form, while the CSV keeps the code as
// stored.
std::string trimmed(const std::string& code) {
    std::string text = code;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

const char* tail_text(Tail tail) {
    return tail == Tail::LOWER ? "lower" : "upper";
}

// The last enumerator leaves the switch for the return below it, so there is a result on every
// path. With no default label, compiler warnings can point out an enumerator added later.
const char* ending_text(BlockEnding ending) {
    switch (ending) {
        case BlockEnding::LOWER_BOUND:
            return "lower end";
        case BlockEnding::UPPER_BOUND:
            return "upper end";
        case BlockEnding::T_HAT_ZERO:
            return "t_hat=0";
        case BlockEnding::SADDLEPOINT:
            break;
    }
    return "saddlepoint";
}

// Same cases as ending_text but with words free of blanks and signs for programs that read the
// CSV; a new ending needs an entry in both.
const char* ending_csv(BlockEnding ending) {
    switch (ending) {
        case BlockEnding::LOWER_BOUND:
            return "lower_bound";
        case BlockEnding::UPPER_BOUND:
            return "upper_bound";
        case BlockEnding::T_HAT_ZERO:
            return "t_hat_zero";
        case BlockEnding::SADDLEPOINT:
            break;
    }
    return "saddlepoint";
}

// Follows the kind, not the engine: a method computed by the law can still read "bracket", because
// set_outcome_p_values changes the kind when the probabilities are not exact.
const char* kind_text(PValueKind kind) {
    switch (kind) {
        case PValueKind::EXACT:
            return "exact";
        case PValueKind::END_COUNT:
            return "end count";
        case PValueKind::MONTE_CARLO:
            return "Monte Carlo";
        case PValueKind::BRACKET:
            return "bracket";
        case PValueKind::UNDEFINED:
            break;
    }
    return "undefined";
}

// The CSV twin of kind_text, to be kept in step with it.
const char* kind_csv(PValueKind kind) {
    switch (kind) {
        case PValueKind::EXACT:
            return "exact";
        case PValueKind::END_COUNT:
            return "end_count";
        case PValueKind::MONTE_CARLO:
            return "monte_carlo";
        case PValueKind::BRACKET:
            return "bracket";
        case PValueKind::UNDEFINED:
            break;
    }
    return "undefined";
}

// NONE gives an empty string, which becomes an empty CSV cell; the table skips such methods before
// calling this.
const char* end_text(SupportEnd end) {
    switch (end) {
        case SupportEnd::LOWER:
            return "lower";
        case SupportEnd::UPPER:
            return "upper";
        case SupportEnd::BOTH:
            return "both";
        case SupportEnd::NONE:
            break;
    }
    return "";
}

// T_HAT_ZERO does not count as a bound, so such a method has no record mid-p to show.
bool on_record_bound(BlockEnding ending) {
    return ending == BlockEnding::LOWER_BOUND || ending == BlockEnding::UPPER_BOUND;
}

// Returns false and leaves *value alone unless the ending is a bound and the stored number has
// status OK. A single-precision value is widened, which does not change it, so callers handle one
// type.
bool record_mid_p_of(const MethodPermutation& method, double* value) {
    if (!on_record_bound(method.ending) || method.record_mid_p.status != NumericStatus::OK) {
        return false;
    }
    *value = method.record_mid_p.is_single ? static_cast<double>(method.record_mid_p.value_single)
                                           : method.record_mid_p.value_double;
    return true;
}

// Rows of cells laid out in columns as wide as their widest cell, separated by two blanks;
// column c is left-aligned when left[c] is set, else right-aligned.
std::string aligned_text(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& left) {
    // The widths are sized from left, so no row may have more cells than left has entries. A
    // shorter row is fine.
    std::vector<std::size_t> width(left.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::string text;
    for (const auto& row : rows) {
        // Each line is built apart so that the blanks padding its last cell can be cut before the
        // newline is added.
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The width is the maximum over all rows, so this unsigned subtraction cannot wrap. In
            // a column 11 wide, "mid-p" gets 6 blanks.
            const std::string pad(width[c] - row[c].size(), ' ');
            if (c > 0) line += "  ";
            line += left[c] ? row[c] + pad : pad + row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

// Prints all digits when choose_exact succeeds, as 252 for C(10, 5), and otherwise falls back to
// the report's double with seven significant digits.
std::string assignments_text(const PermutationReport& report) {
    std::uint64_t exact = 0;
    if (choose_exact(report.n, report.n1, &exact)) return std::to_string(exact);
    return printf_text("%.6e", report.assignments);
}

}  // namespace

// Builds the whole text in memory: the heading, a note for each engine in use, the main table, and
// a second table only if some statistic lies on an end of its support.
std::string format_permutation_table(const PermutationReport& report) {
    std::string text;
    text += std::string("icperm ") + ICPERM_VERSION +
            ": permutation p-values of the two-sample statistic\n";
    text += "data file     " + report.data_path + "\n";
    text += "subjects      n = " + std::to_string(report.n) +
            ", n1 = " + std::to_string(report.n1) +
            ", assignments C(n, n1) = " + assignments_text(report) + "\n";
    // Indexed by the engine's numeric value, so the array must grow if PermutationEngine gets a
    // value above 5. Collecting the flags first prints each note once and in a fixed order,
    // however many methods share an engine.
    bool used[6] = {};
    for (const MethodPermutation& m : report.methods) used[static_cast<int>(m.engine)] = true;
    if (used[static_cast<int>(PermutationEngine::LAW)]) {
        text += "law           exact: the permutation law of the sum of the lattice scores\n";
    }
    if (used[static_cast<int>(PermutationEngine::ENUMERATION)]) {
        text += "enumeration   exact: every assignment enumerated (exact limit " +
                std::to_string(report.exact_limit) + ")\n";
    }
    if (used[static_cast<int>(PermutationEngine::BRACKET)]) {
        text +=
            "bracket       bounds of the p-value from the law on a grid of the real scores; "
            "the middle shown\n";
    }
    if (used[static_cast<int>(PermutationEngine::MONTE_CARLO)]) {
        // This is the sample count of the report; the draws column below shows what each method
        // recorded for itself.
        text += "assignments   Monte Carlo: " + std::to_string(report.samples) +
                " random draws, seed " + std::to_string(report.seed) + "\n";
        text += "interval      99% Wilson score interval of the permutation p-value\n";
    }
    text += "tail          lower when the statistic is <= 0: P(S' <= S); upper: P(S' >= S)\n";
    // The tolerance is printed with one significant digit, so a constant with more digits would
    // appear rounded here.
    text += "ties          sums within " + printf_text("%.0e", TIE_RELATIVE_TOLERANCE) +
            " x (sum of the n1 largest |scores|) of S are equal; mid-p counts them half\n";
    text += "\n";

    std::vector<std::vector<std::string>> rows;
    // The heading, each row and the alignment list passed to aligned_text must all keep the same
    // 11 columns in the same order.
    rows.push_back({"method", "statistic", "tail", "icsaddle", "Skovgaard", "normal", "permutation",
                    "mid-p", "kind", "draws", "99% interval"});
    for (const MethodPermutation& m : report.methods) {
        // The Skovgaard and normal p-values are shown only for a saddlepoint ending; for the other
        // endings the cells hold "-".
        const bool saddle = m.ending == BlockEnding::SADDLEPOINT;
        const bool defined = m.kind != PValueKind::UNDEFINED;
        const bool monte = m.kind == PValueKind::MONTE_CARLO;
        // Two kinds share this column: for Monte Carlo it holds the Wilson interval, for a bracket
        // the bounds themselves. Bounds 0.020 and 0.024 show as p-value 0.02200000 and
        // [0.02000000, 0.02400000]. Exact results from the law also fill ci_low and ci_high, but
        // these are not shown.
        const bool interval = monte || m.kind == PValueKind::BRACKET;
        rows.push_back({trimmed(m.code), statistic_text(m.statistic), tail_text(m.tail),
                        ending_text(m.ending), saddle ? p_text(m.skovgaard_p) : "-",
                        saddle ? p_text(m.normal_p) : "-", defined ? p_text(m.p_value) : "-",
                        defined ? p_text(m.mid_p) : "-", kind_text(m.kind),
                        monte ? std::to_string(m.draws) : "-",
                        interval ? "[" + p_text(m.ci_low) + ", " + p_text(m.ci_high) + "]" : "-"});
    }
    text += aligned_text(rows,
                         {true, false, true, true, false, false, false, false, true, false, true});

    std::vector<std::vector<std::string>> ends;
    ends.push_back({"method", "end", "t", "r", "C(t, r)", "record mid-p", "true mid-p"});
    for (const MethodPermutation& m : report.methods) {
        if (m.boundary.end == SupportEnd::NONE) continue;
        double record = 0.0;
        const bool has_record = record_mid_p_of(m, &record);
        // The last cell is half the fraction whatever the tail, so it can differ from the main
        // table's mid-p, which set_end_p_values makes 1 - 0.5 x fraction when the tail points away
        // from the end. With n = 10, n1 = 5, t = 4 and r = 2, the fraction is 6/252 and the cell
        // reads 1.1904762e-02.
        ends.push_back({trimmed(m.code), end_text(m.boundary.end), std::to_string(m.boundary.t),
                        std::to_string(m.boundary.r), count_text(m.boundary.assignments),
                        has_record ? scientific_text(record) : "-",
                        scientific_text(0.5 * m.boundary.fraction)});
    }
    // The heading row is always present, so a size of 1 means no method lies on an end and the
    // section is left out.
    if (ends.size() > 1) {
        text += "\n";
        text +=
            "Statistics on an end of their support. icsaddle writes the mid-p 0.5/C(n, n1),\n"
            "right when one assignment reaches the end; C(t, r) assignments reach it when r\n"
            "of the t scores tied at the end are needed, so the true mid-p is\n"
            "0.5 C(t, r)/C(n, n1).\n";
        text += aligned_text(ends, {true, true, false, false, false, false, false});
    }
    return text;
}

// Writes one row per method at full precision, with an empty cell where the table would show "-".
// The 24 names in the heading must match the cells below in number and order.
std::string format_permutation_csv(const PermutationReport& report) {
    std::string text =
        "method,n,n1,statistic,tail,icsaddle,skovgaard_p,normal_p,permutation_p,mid_p,kind,"
        "draws,ci99_low,ci99_high,less,tied,greater,tolerance,end,t,r,assignments_at_end,"
        "record_mid_p,true_mid_p\n";
    for (const MethodPermutation& m : report.methods) {
        const bool saddle = m.ending == BlockEnding::SADDLEPOINT;
        const bool defined = m.kind != PValueKind::UNDEFINED;
        // The count columns follow this flag and not the kind, because an exact result taken from
        // the law's probabilities can come without counts.
        const bool counted = m.counted;
        const bool monte = m.kind == PValueKind::MONTE_CARLO;
        // For a bracket the ci99 columns carry the bounds of the p-value, so a reader needs the
        // kind column to tell them from a 99% interval.
        const bool interval = monte || m.kind == PValueKind::BRACKET;
        const bool end = m.boundary.end != SupportEnd::NONE;
        double record = 0.0;
        const bool has_record = record_mid_p_of(m, &record);
        // The code is quoted with its blanks kept. Quotes inside it are not doubled, so it must
        // not contain any; the other cells are numbers or fixed words and need no quoting.
        std::vector<std::string> cells = {"\"" + m.code + "\"",
                                          std::to_string(report.n),
                                          std::to_string(report.n1),
                                          csv_number(m.statistic),
                                          tail_text(m.tail),
                                          ending_csv(m.ending),
                                          saddle ? csv_number(m.skovgaard_p) : "",
                                          saddle ? csv_number(m.normal_p) : "",
                                          defined ? csv_number(m.p_value) : "",
                                          defined ? csv_number(m.mid_p) : "",
                                          kind_csv(m.kind),
                                          monte ? std::to_string(m.draws) : "",
                                          interval ? csv_number(m.ci_low) : "",
                                          interval ? csv_number(m.ci_high) : "",
                                          counted ? std::to_string(m.counts.less) : "",
                                          counted ? std::to_string(m.counts.tied) : "",
                                          counted ? std::to_string(m.counts.greater) : "",
                                          csv_number(m.tolerance),
                                          end_text(m.boundary.end),
                                          end ? std::to_string(m.boundary.t) : "",
                                          end ? std::to_string(m.boundary.r) : "",
                                          end ? csv_number(m.boundary.assignments) : "",
                                          has_record ? csv_number(record) : "",
                                          end ? csv_number(0.5 * m.boundary.fraction) : ""};
        // The comma is written even around empty cells, so each row has 23 of them and the columns
        // stay in place.
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) text += ",";
            text += cells[c];
        }
        text += "\n";
    }
    return text;
}

}  // namespace icsaddle

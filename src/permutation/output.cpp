// The text table and the CSV rows of icperm.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "permutation/permutation.h"

namespace {

// P-values below this are shown in exponent form, so that they keep significant digits.
constexpr double SMALL_P_VALUE = 1e-4;

// The format must take exactly one double. Text beyond 63 characters is cut off, and the buffer is
// always terminated.
std::string PRINTF(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Only for values already known to be infinite or NaN; a finite one would be labelled as an
// infinity. NaN is tested first because it compares false with 0 and would come out as
// "-Infinity".
std::string NON_FINITE(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "Infinity" : "-Infinity";
}

std::string STATISTIC_TEXT(double value) {
    if (!std::isfinite(value)) return NON_FINITE(value);
    return PRINTF("%.6f", value);
}

// Zero keeps the fixed form, "0.00000000", and 0.0001 still shows as "0.00010000". A value such as
// 1.234e-9 becomes "1.234e-09", where eight decimals would show nothing but zeros.
std::string P_TEXT(double value) {
    if (!std::isfinite(value)) return NON_FINITE(value);
    if (value == 0.0 || std::fabs(value) >= SMALL_P_VALUE) return PRINTF("%.8f", value);
    return PRINTF("%.3e", value);
}

// Keeps eight significant digits at any size, so the two mid-p columns of the end table can be
// compared even when both are tiny.
std::string SCIENTIFIC_TEXT(double value) {
    if (!std::isfinite(value)) return NON_FINITE(value);
    return PRINTF("%.7e", value);
}

// 17 significant digits: the double read back is the one written.
std::string CSV_NUMBER(double value) {
    if (!std::isfinite(value)) return NON_FINITE(value);
    return PRINTF("%.17g", value);
}

// The limit is 2^53: below it choose_double returns exact integers, so all digits are meaningful.
// From there on, seven significant digits are shown.
std::string COUNT_TEXT(double count) {
    if (count < 9007199254740992.0) return PRINTF("%.0f", count);
    return PRINTF("%.6e", count);
}

// Drops trailing blanks only, for the aligned tables; the CSV writes the code with its blanks
// inside quotes.
std::string TRIMMED(const std::string& code) {
    std::string text = code;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

const char* TAIL_TEXT(Tail tail) {
    return tail == Tail::LOWER ? "lower" : "upper";
}

// Having no default label lets a compiler warn when an ending is added without a text. SADDLEPOINT
// leaves the switch and shares the final return, which also covers a value outside the
// enumeration.
const char* ENDING_TEXT(BlockEnding ending) {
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

// The same cases as ENDING_TEXT, spelled without blanks or signs for programs that read the CSV; a
// new ending needs an entry in both.
const char* ENDING_CSV(BlockEnding ending) {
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

const char* KIND_TEXT(PValueKind kind) {
    switch (kind) {
        case PValueKind::EXACT:
            return "exact";
        case PValueKind::END_COUNT:
            return "end count";
        case PValueKind::MONTE_CARLO:
            return "Monte Carlo";
        case PValueKind::UNDEFINED:
            break;
    }
    return "undefined";
}

// Must stay in step with KIND_TEXT; only the spelling of the two-word kinds differs.
const char* KIND_CSV(PValueKind kind) {
    switch (kind) {
        case PValueKind::EXACT:
            return "exact";
        case PValueKind::END_COUNT:
            return "end_count";
        case PValueKind::MONTE_CARLO:
            return "monte_carlo";
        case PValueKind::UNDEFINED:
            break;
    }
    return "undefined";
}

// NONE gives an empty text, which becomes an empty CSV cell; the table leaves such methods out of
// its second part.
const char* END_TEXT(SupportEnd end) {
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

bool ON_RECORD_BOUND(BlockEnding ending) {
    return ending == BlockEnding::LOWER_BOUND || ending == BlockEnding::UPPER_BOUND;
}

// Fetches the mid-p stored for a method that ended on a bound, widening a single-precision value
// to double without change. On false, *value is not touched, so callers must test the result
// before they use it.
bool RECORD_MID_P(const MethodPermutation& method, double* value) {
    if (!ON_RECORD_BOUND(method.ending) || method.record_mid_p.status != NumericStatus::OK) {
        return false;
    }
    *value = method.record_mid_p.is_single ? static_cast<double>(method.record_mid_p.value_single)
                                           : method.record_mid_p.value_double;
    return true;
}

// Rows of cells laid out in columns as wide as their widest cell, separated by two blanks;
// column c is left-aligned when left[c] is set, else right-aligned.
std::string ALIGNED(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<bool>& left) {
    // `left` fixes the number of columns: a row may have fewer cells but not more. Widths are
    // counted in bytes.
    std::vector<std::size_t> width(left.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The subtraction cannot wrap, since width[c] is the maximum over all rows, this one
            // included.
            const std::string pad(width[c] - row[c].size(), ' ');
            if (c > 0) line += "  ";
            line += left[c] ? row[c] + pad : pad + row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

// Prints every digit as long as the count fits in 64 bits, which goes further than the 2^53 of
// COUNT_TEXT; beyond that it falls back to the rounded double in the report.
std::string ASSIGNMENTS_TEXT(const PermutationReport& report) {
    std::uint64_t exact = 0;
    if (CHOOSE_EXACT(report.n, report.n1, &exact)) return std::to_string(exact);
    return PRINTF("%.6e", report.assignments);
}

}  // namespace

// Builds the whole text in memory: a heading on how the assignments were obtained, one row per
// method, and a second table only if some statistic lies on an end of its support. A value that
// does not apply shows as "-".
std::string FORMAT_PERMUTATION_TABLE(const PermutationReport& report) {
    std::string text;
    text += std::string("icperm ") + ICPERM_VERSION +
            ": permutation p-values of the two-sample statistic\n";
    text += "data file     " + report.data_path + "\n";
    text += "subjects      n = " + std::to_string(report.n) +
            ", n1 = " + std::to_string(report.n1) +
            ", assignments C(n, n1) = " + ASSIGNMENTS_TEXT(report) + "\n";
    // An enumeration is complete and needs no interval; random draws add the seed, which is needed
    // to repeat them, and the line explaining the interval.
    if (report.enumerated) {
        text += "assignments   exact: every one enumerated (exact limit " +
                std::to_string(report.exact_limit) + ")\n";
    } else {
        text += "assignments   Monte Carlo: " + std::to_string(report.samples) +
                " random draws, seed " + std::to_string(report.seed) +
                "; C(n, n1) above the exact limit " + std::to_string(report.exact_limit) + "\n";
        text += "interval      99% Wilson score interval of the permutation p-value\n";
    }
    text += "tail          lower when the statistic is <= 0: P(S' <= S); upper: P(S' >= S)\n";
    text += "ties          sums within " + PRINTF("%.0e", TIE_RELATIVE_TOLERANCE) +
            " x (sum of the n1 largest |scores|) of S are equal; mid-p counts them half\n";
    text += "\n";

    std::vector<std::vector<std::string>> rows;
    // Heading, method rows and the alignment flags passed to ALIGNED each have eleven entries; a
    // new column must be added to all three.
    rows.push_back({"method", "statistic", "tail", "icsaddle", "Skovgaard", "normal", "permutation",
                    "mid-p", "kind", "draws", "99% interval"});
    for (const MethodPermutation& m : report.methods) {
        // The Skovgaard and normal p-values are shown only for a saddlepoint ending; for the other
        // endings the icsaddle column names the ending instead.
        const bool saddle = m.ending == BlockEnding::SADDLEPOINT;
        const bool defined = m.kind != PValueKind::UNDEFINED;
        // Draws and interval describe sampling error, so exact values and end counts leave both
        // blank.
        const bool monte = m.kind == PValueKind::MONTE_CARLO;
        rows.push_back({TRIMMED(m.code), STATISTIC_TEXT(m.statistic), TAIL_TEXT(m.tail),
                        ENDING_TEXT(m.ending), saddle ? P_TEXT(m.skovgaard_p) : "-",
                        saddle ? P_TEXT(m.normal_p) : "-", defined ? P_TEXT(m.p_value) : "-",
                        defined ? P_TEXT(m.mid_p) : "-", KIND_TEXT(m.kind),
                        monte ? std::to_string(m.draws) : "-",
                        monte ? "[" + P_TEXT(m.ci_low) + ", " + P_TEXT(m.ci_high) + "]" : "-"});
    }
    text += ALIGNED(rows, {true, false, true, true, false, false, false, false, true, false, true});

    std::vector<std::vector<std::string>> ends;
    ends.push_back({"method", "end", "t", "r", "C(t, r)", "record mid-p", "true mid-p"});
    for (const MethodPermutation& m : report.methods) {
        if (m.boundary.end == SupportEnd::NONE) continue;
        double record = 0.0;
        const bool has_record = RECORD_MID_P(m, &record);
        ends.push_back({TRIMMED(m.code), END_TEXT(m.boundary.end), std::to_string(m.boundary.t),
                        std::to_string(m.boundary.r), COUNT_TEXT(m.boundary.assignments),
                        has_record ? SCIENTIFIC_TEXT(record) : "-",
                        SCIENTIFIC_TEXT(0.5 * m.boundary.fraction)});
    }
    // The heading is already in `ends`, so a size of 1 means that no method lies on an end.
    if (ends.size() > 1) {
        text += "\n";
        text +=
            "Statistics on an end of their support. icsaddle writes the mid-p 0.5/C(n, n1),\n"
            "right when one assignment reaches the end; C(t, r) assignments reach it when r\n"
            "of the t scores tied at the end are needed, so the true mid-p is\n"
            "0.5 C(t, r)/C(n, n1).\n";
        text += ALIGNED(ends, {true, true, false, false, false, false, false});
    }
    return text;
}

// Writes one line per method with the same 24 cells as the header, in the same order. A value that
// does not apply is an empty cell, never left out, so the later columns keep their places.
std::string FORMAT_PERMUTATION_CSV(const PermutationReport& report) {
    std::string text =
        "method,n,n1,statistic,tail,icsaddle,skovgaard_p,normal_p,permutation_p,mid_p,kind,"
        "draws,ci99_low,ci99_high,less,tied,greater,tolerance,end,t,r,assignments_at_end,"
        "record_mid_p,true_mid_p\n";
    for (const MethodPermutation& m : report.methods) {
        const bool saddle = m.ending == BlockEnding::SADDLEPOINT;
        const bool defined = m.kind != PValueKind::UNDEFINED;
        // An end count comes from a binomial and not from visited sums, so it has no less, tied
        // and greater tallies to report.
        const bool counted = m.kind == PValueKind::EXACT || m.kind == PValueKind::MONTE_CARLO;
        const bool monte = m.kind == PValueKind::MONTE_CARLO;
        const bool end = m.boundary.end != SupportEnd::NONE;
        double record = 0.0;
        const bool has_record = RECORD_MID_P(m, &record);
        // Quoting keeps a comma or trailing blanks in the code within its cell. Numbers go through
        // CSV_NUMBER, so the file carries full precision where the table rounds.
        std::vector<std::string> cells = {"\"" + m.code + "\"",
                                          std::to_string(report.n),
                                          std::to_string(report.n1),
                                          CSV_NUMBER(m.statistic),
                                          TAIL_TEXT(m.tail),
                                          ENDING_CSV(m.ending),
                                          saddle ? CSV_NUMBER(m.skovgaard_p) : "",
                                          saddle ? CSV_NUMBER(m.normal_p) : "",
                                          defined ? CSV_NUMBER(m.p_value) : "",
                                          defined ? CSV_NUMBER(m.mid_p) : "",
                                          KIND_CSV(m.kind),
                                          monte ? std::to_string(m.draws) : "",
                                          monte ? CSV_NUMBER(m.ci_low) : "",
                                          monte ? CSV_NUMBER(m.ci_high) : "",
                                          counted ? std::to_string(m.counts.less) : "",
                                          counted ? std::to_string(m.counts.tied) : "",
                                          counted ? std::to_string(m.counts.greater) : "",
                                          CSV_NUMBER(m.tolerance),
                                          END_TEXT(m.boundary.end),
                                          end ? std::to_string(m.boundary.t) : "",
                                          end ? std::to_string(m.boundary.r) : "",
                                          end ? CSV_NUMBER(m.boundary.assignments) : "",
                                          has_record ? CSV_NUMBER(record) : "",
                                          end ? CSV_NUMBER(0.5 * m.boundary.fraction) : ""};
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0) text += ",";
            text += cells[c];
        }
        text += "\n";
    }
    return text;
}

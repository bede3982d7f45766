// The report of the table mode: what was read, the fit, and a row per method, for a person to
// read at a glance. Every number is shown in full (the shortest text that reads back as the
// same double); a p-value that underflowed is shown from its logarithm.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "output/output.h"
#include "permutation/permutation.h"
#include "tablemode/steps.h"

namespace icsaddle {

namespace {

// The pooled fit's support intervals are listed in the report up to this many; more are in
// the --curve and --json files.
constexpr std::size_t REPORT_SUPPORT_ROWS = 20;
// What an empty cell shows.
constexpr const char* NO_VALUE = "-";

using Row = std::vector<std::string>;

// Rows as aligned columns: the first column left-aligned, the others right-aligned, two blanks
// between columns, each line indented by `indent`.
std::string aligned(const std::vector<Row>& rows, const std::string& indent) {
    std::vector<std::size_t> width;
    for (const Row& row : rows) {
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line = indent;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(width[c] - row[c].size(), ' ');
            if (c == 0) {
                line += row[c] + pad;
            } else {
                line += "  " + pad + row[c];
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

// A p-value as the report shows it: a value outside [0, 1] (an approximation that failed) as
// NaN.
std::string p_cell(double p, double log10_p) {
    if (!(p >= 0.0 && p <= 1.0)) return "NaN";
    return p_value_text(p, log10_p, false);
}

std::string quoted(const std::string& text) {
    return quote_token(text);
}

std::string count_text(double count) {
    if (count < 9007199254740992.0) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.0f", count);
        return buffer;
    }
    return full_number(count);
}

std::string input_lines(const Study& study) {
    const TableSample& table = study.table;
    std::string text = "file      " + escape_for_diagnostic(study.file);
    if (study.layout == StudyLayout::CLASSIC) {
        text +=
            " (classic layout: n, n1, then left, right, group; a right end of 1000 is open "
            "above)\n";
    } else {
        text += " (table, " + std::string(separator_name(table.separator)) +
                " separated; columns left " + quoted(table.left.name) + ", right " +
                quoted(table.right.name) + ", group " + quoted(table.group.name) + ")\n";
    }
    text += "subjects  " + std::to_string(table.sample.left.size()) + "\n";
    std::vector<Row> groups;
    for (int g = 0; g < 2; ++g) {
        groups.push_back(
            {quoted(table.labels[g]),
             std::to_string(table.sizes[g]) + (table.sizes[g] == 1 ? " subject" : " subjects"),
             g == table.first_group ? "first group: the statistic sums its scores" : ""});
    }
    const std::string group_text = aligned(groups, "          ");
    text += "groups    " + group_text.substr(10);
    return text;
}

std::string fit_lines(const FitRecord& fit) {
    std::string text = "fit       pooled NPMLE by EM-ICM, " + std::string(engine_name(fit.engine)) +
                       " engine: " + std::to_string(fit.mass.size()) + " support intervals\n";
    text += "          first phase " + std::to_string(fit.em_phase_iterations) + " EM steps (" +
            (fit.first_phase_converged ? "converged" : "not converged") + "), second phase " +
            std::to_string(fit.icm_phase_iterations) + " iterations";
    if (fit.first_phase_converged) {
        text += " (not needed)";
    }
    text += ": ";
    if (fit.converged) {
        text += "converged\n";
    } else if (fit.stopped_at_cap) {
        text += "stopped at its cap of " + std::to_string(EMICM_PHASE_ITERATIONS) +
                " iterations without meeting the convergence test\n";
    } else {
        text += "not converged\n";
    }
    text += "          log-likelihood " + full_number(fit.log_likelihood) + "\n";
    if (fit.mass.size() > REPORT_SUPPORT_ROWS) {
        text += "          (the support intervals are listed in the --curve and --json files)\n";
        return text;
    }
    std::vector<Row> rows = {{"left", "right", "mass", "survival_after"}};
    const std::vector<double> survival = survival_after(fit);
    for (std::size_t j = 0; j < fit.mass.size(); ++j) {
        rows.push_back({full_number(fit.support_left[j]), full_number(fit.support_right[j]),
                        full_number(fit.mass[j]), full_number(survival[j])});
    }
    return text + aligned(rows, "          ");
}

std::string method_lines(const AnalysisResult& result) {
    std::string text =
        "\nmethods   one-sided: the tail in the statistic's direction (as in result.txt)\n"
        "          two-sided: the tail beyond the statistic S plus the tail beyond its mirror "
        "image 2E - S\n"
        "          (E the null mean, sd the permutation standard deviation, z = S / sd)\n\n";
    std::vector<Row> statistics = {{"method", "statistic", "mean", "sd", "z", "tail", "bound"}};
    bool any_bound = false;
    for (const MethodRecord& m : result.methods) {
        any_bound = any_bound || m.on_bound;
        const std::string bound = bound_name(m);
        statistics.push_back({method_code(m), full_number(m.state.statistic), full_number(m.mean),
                              full_number(std::sqrt(m.state.variance)),
                              full_number(m.state.scaled_statistic), tail_name(m),
                              bound.empty() ? NO_VALUE : bound});
    }
    text += aligned(statistics, "");
    text += "\n";
    Row header = {"method", "skovgaard_one_sided", "skovgaard_two_sided", "normal_one_sided",
                  "normal_two_sided"};
    if (any_bound) {
        header.push_back("mid_p_one_sided");
        header.push_back("mid_p_two_sided");
    }
    std::vector<Row> p_values = {header};
    for (const MethodRecord& m : result.methods) {
        Row row = {method_code(m)};
        if (m.on_bound) {
            row.insert(row.end(), 4, NO_VALUE);
            row.push_back(p_cell(m.mid_p_one_sided, m.log10_mid_p_one_sided));
            row.push_back(p_cell(m.mid_p_two_sided, m.log10_mid_p_two_sided));
        } else {
            row.push_back(p_cell(m.skovgaard_one_sided, m.log10_skovgaard_one_sided));
            row.push_back(p_cell(m.skovgaard_two_sided, m.log10_skovgaard_two_sided));
            row.push_back(p_cell(m.normal_one_sided, m.log10_normal_one_sided));
            row.push_back(p_cell(m.normal_two_sided, m.log10_normal_two_sided));
            if (any_bound) row.insert(row.end(), 2, NO_VALUE);
        }
        p_values.push_back(row);
    }
    text += aligned(p_values, "");
    if (any_bound) {
        text +=
            "\n(a statistic on a bound of its permutation support has no approximation: the "
            "mid-p counts the assignments that reach the bound half)\n";
    }
    return text;
}

std::string permutation_lines(const TableModeOptions& options, const AnalysisResult& result) {
    std::string text = "\npermutation  ";
    if (options.permutation == PermutationMode::EXACT) {
        text += "exact: every one of the C(" + std::to_string(result.n) + ", " +
                std::to_string(result.n1) +
                ") = " + count_text(choose_double(result.n, result.n1)) + " assignments\n\n";
    } else {
        text += "Monte Carlo: " + std::to_string(options.samples) + " draws from seed " +
                std::to_string(options.seed) +
                "; ci: 99% interval of the one-sided p (exact for a statistic on a bound)\n\n";
    }
    std::vector<Row> rows = {{"method", "permutation_p_one_sided", "permutation_p_two_sided",
                              "permutation_mid_p_one_sided", "permutation_mid_p_two_sided",
                              "permutation_ci_low", "permutation_ci_high"}};
    for (const MethodRecord& m : result.methods) {
        rows.push_back({method_code(m), full_number(m.permutation_p_one_sided),
                        full_number(m.permutation_p_two_sided),
                        full_number(m.permutation_mid_p_one_sided),
                        full_number(m.permutation_mid_p_two_sided),
                        full_number(m.permutation_ci_low), full_number(m.permutation_ci_high)});
    }
    return text + aligned(rows, "");
}

}  // namespace

std::string format_report(const Study& study, const TableModeOptions& options,
                          const AnalysisResult& result) {
    std::string text = std::string(PROGRAM_NAME) + " " + ICSADDLE_VERSION +
                       ": two-group test for interval-censored data\n\n";
    text += input_lines(study);
    text += fit_lines(result.fit);
    text += method_lines(result);
    if (options.permutation != PermutationMode::NONE) text += permutation_lines(options, result);
    return text;
}

}  // namespace icsaddle

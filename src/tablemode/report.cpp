// The report of the table mode: what was read, each group's subjects and median, the fit, the
// direction of the difference, the methods and their p-values, for a person to read at a
// glance. Numbers have REPORT_DIGITS significant digits and p-values REPORT_P_DIGITS (the CSV and
// JSON files carry every digit); a sum of scores within its noise of 0 is shown as 0.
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

// The pooled fit's support intervals with mass are listed in the report up to this many; all of
// them are in the --curve and --json files.
constexpr std::size_t REPORT_SUPPORT_ROWS = 20;
// What an empty cell shows.
constexpr const char* NO_VALUE = "-";
// The indent of the lines after a section's first.
constexpr const char* INDENT = "          ";

using Row = std::vector<std::string>;

// Rows as aligned columns, two blanks between columns, each line indented by `indent`. Column c
// is left-aligned where `alignment`[c] is 'l' (words), right-aligned otherwise (numbers);
// columns beyond `alignment` are right-aligned.
std::string aligned(const std::vector<Row>& rows, const std::string& indent,
                    const std::string& alignment = "l") {
    // The first pass finds each column's widest cell, the second pads to it. Widths are counted in
    // bytes, and rows may differ in length because the vector grows to the longest row.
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
            line += c == 0 ? "" : "  ";
            // With alignment "lr" and four columns, the first is left-aligned and the other three
            // right-aligned. A left-aligned last column leaves padding at the line's end, which is
            // stripped below.
            const bool left = c < alignment.size() && alignment[c] == 'l';
            line += left ? row[c] + pad : pad + row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string quoted(const std::string& text) {
    return quote_token(text);
}

std::string count_text(double count) {
    // 9007199254740992 is 2^53. Below it a double holds every whole number exactly, so "%.0f"
    // prints the true count, as 252 for C(10, 5). From there on the digits would claim more than
    // the double knows, and the shortest text is used.
    if (count < 9007199254740992.0) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.0f", count);
        return buffer;
    }
    return full_number(count);
}

// One takes the singular and every other count, 0 included, the plural: "1 pair", "0 pairs".
std::string plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A time of the study as read: the shortest text that reads back as the same double.
std::string time_text(double time) {
    return full_number(time);
}

std::string median_text(const SurvivalMedian& median) {
    // When the curve does not come down to one half, `low` is the time above which the median
    // lies, and `high` is not used.
    if (!median.reached) return "not reached (above " + time_text(median.low) + ")";
    // Equal ends are a single point, shown once; otherwise the median is known only up to an
    // interval and both ends are shown.
    if (median.low == median.high) return time_text(median.low);
    return time_text(median.low) + " to " + time_text(median.high);
}

std::string input_lines(const Study& study, bool k_group) {
    const TableSample& table = study.table;
    // The section names are filled with blanks to ten characters, the width of INDENT, so that
    // continuation lines start below the text and not below the name.
    std::string text = "file      " + escape_for_diagnostic(study.file);
    if (study.layout == StudyLayout::CLASSIC) {
        text +=
            " (classic layout: n, n1, then left, right, group; a right end of 1000 is open "
            "above)\n";
    } else {
        text +=
            " (table, " + std::string(separator_name(table.separator)) +
            " separated; columns left " + quoted(table.left.name) + ", right " +
            quoted(table.right.name) + ", group " + quoted(table.group.name) +
            (table.strata.name.empty() ? std::string() : ", strata " + quoted(table.strata.name)) +
            ")\n";
    }
    // With k_group set no group is singled out, so the first group's label is read only for a
    // two-group test, where the sign of the statistic depends on which group is first.
    text += "subjects  " + std::to_string(table.sample.left.size()) +
            (k_group ? "; the groups compared as a whole, by their scores from the pooled fit"
                     : "; the statistic sums the scores of the first group, " +
                           quoted(table.labels[table.first_group])) +
            "\n";
    return text;
}

// Takes one summary per group, in the order they are to be shown. The counts are there in any
// case, but the median needs the group's own fit and reads "not fitted" without it.
std::string group_lines(const std::vector<GroupSummary>& groups) {
    std::vector<Row> rows = {
        {"group", "n", "exact", "left-censored", "interval-censored", "right-censored", "median"}};
    for (const GroupSummary& g : groups) {
        rows.push_back({quoted(g.label) + (g.first ? " (first)" : ""), std::to_string(g.counts.n),
                        std::to_string(g.counts.exact), std::to_string(g.counts.left_censored),
                        std::to_string(g.counts.interval_censored),
                        std::to_string(g.counts.right_censored),
                        g.fitted ? median_text(g.median) : "not fitted"});
    }
    std::string text = "\n" + aligned(rows, "", "lrrrrrl");
    // The first group's flag speaks for the whole table: the groups are taken to be fitted
    // together or not at all. The note below the table then either says why medians are absent or
    // how they are defined.
    if (!groups.empty() && !groups[0].fitted) {
        text += "(median: the groups' own NPMLE is fitted from " +
                std::to_string(GROUP_FITS_ASKED_FROM_SUBJECTS) +
                " subjects on only with --group-fits, --curve or --plot,\n"
                " where it takes about as long again as the analysis)\n";
        return text;
    }
    text +=
        "(median: where the group's own NPMLE survival crosses one half, a support interval or "
        "a point)\n";
    return text;
}

std::string fit_lines(const FitRecord& fit) {
    std::size_t without_mass = 0;
    // The comparison with 0 is exact on purpose: an interval with a tiny positive mass still
    // counts as having mass, here and in the table below.
    for (double mass : fit.mass) without_mass += mass == 0.0 ? 1 : 0;
    std::string text =
        "\nfit       pooled NPMLE by EM-ICM, " + std::string(engine_name(fit.engine)) +
        " engine: " +
        plural(static_cast<std::int64_t>(fit.mass.size()), "support interval", "support intervals");
    if (without_mass > 0) text += ", " + std::to_string(without_mass) + " of them without mass";
    text += "\n" + std::string(INDENT) + "first phase " +
            plural(fit.em_phase_iterations, "EM step", "EM steps") + " (" +
            (fit.first_phase_converged ? "converged" : "not converged") + "), second phase ";
    // The second phase continues where the first did not converge, so its iteration count has a
    // meaning only in that case.
    if (fit.first_phase_converged) {
        text += "not needed";
    } else {
        text += plural(fit.icm_phase_iterations, "iteration", "iterations");
    }
    text += ": ";
    // There are three outcomes, and the cap is named only when it was the reason for stopping; any
    // other failure to converge is reported without a cause.
    if (fit.converged) {
        text += "converged\n";
    } else if (fit.stopped_at_cap) {
        text += "stopped at its cap of " + std::to_string(EMICM_PHASE_ITERATIONS) +
                " iterations without meeting the convergence test\n";
    } else {
        text += "not converged\n";
    }
    text += std::string(INDENT) + "log-likelihood " + report_number(fit.log_likelihood) + "\n";
    // Only intervals with mass count towards the limit: 25 intervals of which 6 have no mass leave
    // 19 and are listed, while 21 with mass are not. Exactly REPORT_SUPPORT_ROWS are still listed.
    if (fit.mass.size() - without_mass > REPORT_SUPPORT_ROWS) {
        text += std::string(INDENT) +
                "(the support intervals are listed in the --curve and --json files)\n";
        return text;
    }
    std::vector<Row> rows = {{"left", "right", "mass", "survival after"}};
    // survival[j] belongs to the same interval as fit.mass[j], so both are read with the index of
    // the full list, even though rows without mass are skipped.
    const std::vector<double> survival = survival_after(fit);
    for (std::size_t j = 0; j < fit.mass.size(); ++j) {
        if (fit.mass[j] == 0.0) continue;
        rows.push_back({time_text(fit.support_left[j]), time_text(fit.support_right[j]),
                        report_number(fit.mass[j]), report_number(survival[j])});
    }
    text += aligned(rows, INDENT);
    if (without_mass > 0) {
        text += std::string(INDENT) +
                "(intervals without mass left out; the --curve file lists every one)\n";
    }
    return text;
}

// Each stratum of a stratified test: its size, its first group's size, and its own fit, or the
// note that it holds one group only and contributes nothing.
std::string strata_lines(const Study& study, const AnalysisResult& result) {
    const TableSample& table = study.table;
    // A stratum with one group only is still listed below, but it is not counted here, since it
    // adds nothing to the sum.
    int used = 0;
    for (const StratumRecord& stratum : result.strata) used += stratum.used ? 1 : 0;
    std::string text =
        "\nstrata    " +
        plural(static_cast<std::int64_t>(result.strata.size()), "stratum", "strata") + ", " +
        std::to_string(used) +
        " with both groups: each fitted and scored on its own; the statistic "
        "sums over them, assignments permuted within strata\n";
    std::vector<Row> rows;
    for (std::size_t h = 0; h < result.strata.size(); ++h) {
        const StratumRecord& stratum = result.strata[h];
        // The label is looked up by position, so the strata must be in the order of the table's
        // labels; a stratum beyond the end of the labels gets an empty one.
        const std::string label = h < table.stratum_labels.size() ? table.stratum_labels[h] : "";
        std::string note = "one group only: contributes nothing";
        // The fit is read only for a used stratum; for the others the note set above stays.
        if (stratum.used) {
            note = "fit: " +
                   plural(static_cast<std::int64_t>(stratum.fit.mass.size()), "support interval",
                          "support intervals") +
                   ", " + (stratum.fit.converged ? "converged" : "not converged") +
                   ", log-likelihood " + report_number(stratum.fit.log_likelihood);
        }
        rows.push_back({quoted(label), plural(stratum.n, "subject", "subjects"),
                        std::to_string(stratum.n1) + " first", note});
    }
    return text + aligned(rows, INDENT, "lrrl");
}

// "A, B and C".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before an item: " and " before the last, a comma before the others.
        // One item stands alone, and no items give an empty text.
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// One sentence: the group whose events tend to come later, and by which methods.
std::string direction_line(const Study& study, const AnalysisResult& result) {
    // labels and by_label run in parallel: by_label[k] holds the methods that find later events in
    // labels[k]. Labels keep the order in which the methods first name them, so the sentence
    // follows the order of the methods.
    std::vector<std::string> labels;
    std::vector<std::vector<std::string>> by_label;
    std::vector<std::string> none;
    for (const MethodRecord& m : result.methods) {
        const std::string later = later_label(study, m);
        // An empty label means that the method shows no direction; it is kept apart, so that such
        // a method cannot count as agreeing with the others.
        if (later.empty()) {
            none.push_back(method_code(m));
            continue;
        }
        // Looks for the label among those already met. If it is new, k equals the old size, which
        // is the index of the entry about to be added.
        std::size_t k = 0;
        while (k < labels.size() && labels[k] != later) ++k;
        if (k == labels.size()) {
            labels.push_back(later);
            by_label.emplace_back();
        }
        by_label[k].push_back(method_code(m));
    }
    std::string text = "\ndirection ";
    // The short form needs full agreement: one label, and no method without a direction. "(every
    // method)" is left out when there is just one method.
    if (labels.size() == 1 && none.empty()) {
        text += "events tend to come later in " + quoted(labels[0]) +
                (result.methods.size() == 1 ? "" : " (every method)");
    } else {
        // In the mixed case each label names its methods. With methods a, b and c, where a and b
        // find group "A" later and c finds "B", the line reads: later in "A" by a and b, and in
        // "B" by c.
        for (std::size_t k = 0; k < labels.size(); ++k) {
            text += k == 0 ? "events tend to come later in " : ", and in ";
            text += quoted(labels[k]) + " by " + listed(by_label[k]);
        }
        if (!none.empty()) {
            // The semicolon separates this part from the labels before it and is dropped if no
            // method showed a direction.
            text += std::string(labels.empty() ? "" : "; ") + listed(none) +
                    (none.size() == 1 ? " shows" : " show") +
                    " no direction (the statistic equals its null mean)";
        }
    }
    return text + "\n";
}

// What the alternative's value is.
std::string alternative_text(Alternative alternative) {
    switch (alternative) {
        case Alternative::LESS:
            return "P(S' <= S), S' the statistic of a random assignment";
        case Alternative::GREATER:
            return "P(S' >= S), S' the statistic of a random assignment";
        case Alternative::TWO_SIDED:
            break;
    }
    // Reached for the two-sided alternative. The mirror image lies as far from the null mean on
    // the other side: with E = 1 and S = 4 it is -2, and both tails start 3 away from E.
    return "the tail beyond S plus the tail beyond its mirror image 2E - S, E the null mean";
}

// Where a method's p-values come from (p_source), in words.
std::string source_text(const MethodRecord& m) {
    switch (m.p_source) {
        case PSource::SKOVGAARD:
            // A positive lattice_span means that the scores lie on a lattice, so the variant of
            // the formula for a lattice is named.
            return m.lattice_span > 0.0 ? "Skovgaard, lattice" : "Skovgaard";
        case PSource::CENTRAL:
            return "Skovgaard, at the mean";
        case PSource::MID_P_BOUND:
            return "mid-p, " + std::string(bound_name(m)) + " bound";
        case PSource::EXACT:
            return "exact mid-p";
        case PSource::NONE:
            break;
    }
    // PSource::NONE ends here, and the cell shows the same dash as any other missing value.
    return NO_VALUE;
}

// The lines under the p-value table: the exact law standing in for a failed approximation, and
// a value that could not be had.
std::string p_value_notes(const AnalysisResult& result) {
    // At most one note per method, and an empty text if none needs one. The exact law is tested
    // first, so a method with p_source EXACT does not also show its p_note.
    std::string text;
    for (const MethodRecord& m : result.methods) {
        if (m.p_source == PSource::EXACT) {
            text += "(" + method_code(m) +
                    ": Skovgaard's formula gives no probability here; the exact mid-p of all C(" +
                    std::to_string(result.n) + ", " + std::to_string(result.n1) +
                    ") assignments stands in)\n";
        } else if (!m.p_note.empty()) {
            text += "(" + method_code(m) + ": no p-value: " + m.p_note + ")\n";
        }
    }
    return text;
}

std::string method_lines(const Study& study, const TableModeOptions& options,
                         const AnalysisResult& result) {
    std::vector<Row> names = {{"method", "test"}};
    for (const MethodRecord& m : result.methods) {
        names.push_back({method_code(m), score_method_name(m.state.k)});
    }
    std::string text = "\n" + aligned(names, "", "ll") + "\n";

    std::vector<Row> statistics = {
        {"method", "statistic", "null mean", "sd", "z", "later events in"}};
    for (const MethodRecord& m : result.methods) {
        // sum_tolerance is how far rounding alone can move the sum of scores from 0. It is handed
        // to report_number for the statistic and the null mean, which are on the same scale.
        const double noise = m.sum_tolerance;
        // z is the statistic divided by its sd and so on another scale, where the tolerance does
        // not apply. It is therefore set to "0" by the statistic's own test, which keeps the two
        // cells from contradicting each other.
        const bool statistic_is_noise = std::fabs(m.state.statistic) <= noise;
        const std::string later = later_label(study, m);
        statistics.push_back({method_code(m), report_number(m.state.statistic, noise),
                              report_number(m.mean, noise),
                              report_number(std::sqrt(m.state.variance)),
                              statistic_is_noise ? "0" : report_number(m.state.scaled_statistic),
                              later.empty() ? NO_VALUE : quoted(later)});
    }
    text += aligned(statistics, "", "lrrrrl");
    text +=
        "(the statistic S sums the first group's scores, which are high for early events; "
        "z = S / sd)\n\n";

    // The value for the alternative chosen in advance first, where it comes from, then the
    // two-sided value (when another alternative was chosen) and the one-sided value in the
    // direction the data show.
    const Alternative alternative = options.alternative;
    // If the two-sided alternative was chosen, its value already stands in the second column, and
    // the separate "two-sided" column is dropped from the header and from every row alike.
    const bool two_sided = alternative == Alternative::TWO_SIDED;
    Row header = {"method", alternative_name(alternative), "from"};
    if (!two_sided) header.push_back("two-sided");
    for (const char* name : {"one-sided", "tail", "normal two-sided", "normal one-sided"}) {
        header.push_back(name);
    }
    std::vector<Row> p_values = {header};
    bool any_bound = false;
    for (const MethodRecord& m : result.methods) {
        Row row = {method_code(m), report_p_value(m.p_value, m.log10_p_value), source_text(m)};
        // On a bound of the support the Skovgaard and normal approximations are not shown: the
        // mid-p values take the places of the former and dashes those of the latter.
        if (m.at_bound) {
            any_bound = true;
            if (!two_sided) {
                row.push_back(report_p_value(m.mid_p_two_sided, m.log10_mid_p_two_sided));
            }
            row.push_back(report_p_value(m.mid_p_one_sided, m.log10_mid_p_one_sided));
            row.push_back(tail_name(m));
            // Two dashes fill the two normal columns, so that the row has as many cells as the
            // header.
            row.insert(row.end(), 2, NO_VALUE);
        } else {
            if (!two_sided) {
                row.push_back(report_p_value(m.skovgaard_two_sided, m.log10_skovgaard_two_sided));
            }
            row.push_back(report_p_value(m.skovgaard_one_sided, m.log10_skovgaard_one_sided));
            row.push_back(tail_name(m));
            row.push_back(report_p_value(m.normal_two_sided, m.log10_normal_two_sided));
            row.push_back(report_p_value(m.normal_one_sided, m.log10_normal_one_sided));
        }
        p_values.push_back(row);
    }
    // The string follows the columns: method, p, from, then two-sided if present, one-sided and
    // tail. The normal columns lie beyond its end and are right-aligned by default, so an added
    // column must be matched here.
    text += aligned(p_values, "", two_sided ? "lrlrl" : "lrlrrl");
    text += "(" + std::string(alternative_name(alternative)) +
            ", chosen in advance: " + alternative_text(alternative) +
            ";\n one-sided: the tail beyond S in the direction the data show, upper for S > 0)\n";
    if (any_bound) {
        text +=
            "(a statistic on a bound of its permutation support has no approximation: the mid-p\n"
            " counts the assignments that reach the bound half)\n";
    }
    return text + p_value_notes(result);
}

// A test of k groups as a whole: per method the k-sample statistic with its chi-square (and
// permutation) p-value, the trend when asked for, and the pairwise two-group tests with their
// Holm-adjusted p-values.
std::string k_group_lines(const Study& study, const TableModeOptions& options,
                          const AnalysisResult& result) {
    // Indexed by group number, as are the trend scores, the control and the two groups of a pair
    // below.
    const std::vector<std::string> labels = group_labels_of(study.table);
    // Decides whether the permutation column exists, in the header and in the rows of both the
    // k-sample and the trend table.
    const bool permutation = options.permutation != PermutationMode::NONE;
    const bool exact = options.permutation == PermutationMode::EXACT;
    std::vector<Row> names = {{"method", "test"}};
    for (const MethodRecord& m : result.methods) {
        names.push_back({method_code(m), score_method_name(m.state.k)});
    }
    std::string text = "\n" + aligned(names, "", "ll") + "\n";

    Row header = {"method", "k-sample statistic", "df", "chi-square p"};
    // One column serves both modes, and its heading tells which; any mode other than EXACT is
    // headed as Monte Carlo.
    if (permutation) header.push_back(exact ? "exact permutation p" : "Monte Carlo p");
    std::vector<Row> rows = {header};
    for (const MethodRecord& m : result.methods) {
        Row row = {method_code(m), report_number(m.k_sample.statistic),
                   std::to_string(m.k_sample.df),
                   report_p_value(m.k_sample.p_chisq, m.k_sample.log10_p_chisq)};
        // NAN takes the place of the logarithm, as this p-value comes without one. The chi-square
        // p above has its own, which still carries the value when p itself is too small for a
        // double.
        if (permutation) row.push_back(report_p_value(m.k_sample.permutation_p, NAN));
        rows.push_back(row);
    }
    text += aligned(rows, "", "lrrr");
    text +=
        "(the statistic U' V^- U of the groups' centred score sums U, V their permutation "
        "covariance;\n large when the groups differ in any direction)\n";
    // The seed and the number of draws let a reader repeat the result. With B = 999 draws of which
    // b = 4 are at least as extreme, p = 5 / 1000 = 0.005, and p can never be 0.
    if (permutation && !exact) {
        text += "(" + std::to_string(options.samples) + " draws from seed " +
                std::to_string(options.seed) + "; p = (b + 1) / (B + 1))\n";
    }

    // The first method stands for all: the trend is asked for per analysis, so either every method
    // has one or none does.
    if (!result.methods.empty() && result.methods[0].trend.present) {
        std::string scores;
        // Bounded by both lists, so that a label without a score, or a score without a label, is
        // left out and not read past an end.
        for (std::size_t g = 0; g < labels.size() && g < result.trend_scores.size(); ++g) {
            scores += (g == 0 ? "" : ", ") + quoted(labels[g]) + " " +
                      report_number(result.trend_scores[g]);
        }
        text += "\ntrend     scores " + scores + "\n\n";
        Row trend_header = {
            "method", "T", "sd", "z", "two-sided", "from", "one-sided", "tail", "normal two-sided"};
        if (permutation) trend_header.push_back("permutation two-sided");
        std::vector<Row> trend_rows = {trend_header};
        for (const MethodRecord& m : result.methods) {
            const MethodRecord::Trend& t = m.trend;
            Row row = {method_code(m), report_number(t.statistic),
                       report_number(std::sqrt(t.variance)), report_number(t.z)};
            // At a bound the logarithm is taken from the mid-p itself, while the Skovgaard and
            // normal values below bring their own. One dash is enough here, because the trend
            // table has a single normal column where the two-group table has two.
            if (t.on_bound) {
                row.push_back(report_p_value(t.mid_p_two_sided, std::log10(t.mid_p_two_sided)));
                row.push_back("mid-p, bound");
                row.push_back(report_p_value(t.mid_p_one_sided, std::log10(t.mid_p_one_sided)));
                row.push_back(t.upper_tail ? "upper" : "lower");
                row.push_back(NO_VALUE);
            } else {
                row.push_back(report_p_value(t.skovgaard_two_sided, t.log10_skovgaard_two_sided));
                row.push_back("Skovgaard");
                row.push_back(report_p_value(t.skovgaard_one_sided, t.log10_skovgaard_one_sided));
                row.push_back(t.upper_tail ? "upper" : "lower");
                row.push_back(report_p_value(t.normal_two_sided, t.log10_normal_two_sided));
            }
            if (permutation) row.push_back(report_p_value(t.permutation_p_two_sided, NAN));
            trend_rows.push_back(row);
        }
        // The eight letters cover the columns up to "tail"; the normal and the permutation
        // p-values after it are right-aligned by default.
        text += aligned(trend_rows, "", "lrrrrlrl");
        text +=
            "(T = sum_g c_g U_g: positive when the groups of higher score have the earlier "
            "events)\n";
    }

    if (!result.pairs.empty()) {
        text += "\npairwise  ";
        // A control of 0 or more is the number of the group that the others are compared with; a
        // negative one means that there is no control and all pairs are tested.
        text += result.control >= 0 ? "each group against " +
                                          quoted(labels[static_cast<std::size_t>(result.control)])
                                    : std::string("every pair of groups");
        text +=
            ", each by its own two-group test of the pair's subjects; two-sided p,\n"
            "          Holm-adjusted over the " +
            plural(static_cast<std::int64_t>(result.pairs.size()), "pair", "pairs") +
            " of each method\n\n";
        std::vector<Row> pair_rows = {{"method", "first", "second", "p", "p adjusted"}};
        // The methods form the outer loop, so a method's pairs stand together, as the adjustment
        // is made within a method. By Holm's rule the p-values 0.01, 0.03 and 0.04 of three pairs
        // become 0.03, 0.06 and 0.06.
        for (std::size_t m = 0; m < result.methods.size(); ++m) {
            for (const PairResult& pair : result.pairs) {
                pair_rows.push_back(
                    {method_code(result.methods[m]),
                     quoted(labels[static_cast<std::size_t>(pair.first)]),
                     quoted(labels[static_cast<std::size_t>(pair.second)]),
                     report_p_value(pair.p_value[m], std::log10(pair.p_value[m])),
                     report_p_value(pair.p_adjusted[m], std::log10(pair.p_adjusted[m]))});
            }
        }
        text += aligned(pair_rows, "", "lllrr");
    }
    return text;
}

// The engine of a method's permutation p-values as the report names it.
const char* permutation_engine_label(PermutationEngine engine) {
    switch (engine) {
        case PermutationEngine::LAW:
            return "exact law";
        case PermutationEngine::ENUMERATION:
            return "enumeration";
        case PermutationEngine::BRACKET:
            return "bounds";
        case PermutationEngine::MONTE_CARLO:
            return "Monte Carlo";
        case PermutationEngine::END_COUNT:
            return "end count";
        case PermutationEngine::NONE:
            break;
    }
    // Shown for PermutationEngine::NONE, when no engine gave the method a permutation p-value.
    return "-";
}

std::string permutation_lines(const TableModeOptions& options, const AnalysisResult& result) {
    std::string text = "\npermutation  ";
    // The opening sentence depends on the mode that was asked for; which engine a method really
    // used is told per row in the "by" column.
    const bool exact = options.permutation == PermutationMode::EXACT;
    if (exact) {
        text +=
            "exact: the law of the sum for scores on a lattice; for real-valued scores every "
            "one of the C(" +
            std::to_string(result.n) + ", " + std::to_string(result.n1) +
            ") = " + count_text(choose_double(result.n, result.n1)) +
            " assignments up to --exact-limit, else bounds from the law on a grid\n\n";
    } else if (options.permutation == PermutationMode::AUTO) {
        text +=
            "auto: exact where estimated under a second, else bounds from the law on a grid "
            "or " +
            std::to_string(options.samples) + " Monte Carlo draws from seed " +
            std::to_string(options.seed) + "\n\n";
    } else {
        text += "Monte Carlo: " + std::to_string(options.samples) + " draws from seed " +
                std::to_string(options.seed) +
                "; p = (b + 1) / (B + 1), the observed assignment counted as a draw\n\n";
    }
    bool intervals = false;
    // One method without an exact value is enough to add the interval column; the exact methods
    // then show "exact" in it. If all are exact the column is left out.
    for (const MethodRecord& m : result.methods) intervals = intervals || !m.permutation_exact;
    Row header = {"method",          "p two-sided",     "p one-sided",
                  "mid-p two-sided", "mid-p one-sided", "by"};
    if (intervals) header.push_back("interval of p one-sided");
    std::vector<Row> rows = {header};
    for (const MethodRecord& m : result.methods) {
        Row row = {method_code(m),
                   report_p_value(m.permutation_p_two_sided, NAN),
                   report_p_value(m.permutation_p_one_sided, NAN),
                   report_p_value(m.permutation_mid_p_two_sided, NAN),
                   report_p_value(m.permutation_mid_p_one_sided, NAN),
                   permutation_engine_label(m.permutation_engine)};
        if (intervals) {
            // The two kinds of interval must not be confused: drawn values have a 99% confidence
            // interval from chance alone, while bounds enclose the p-value itself.
            const bool drawn = m.permutation_engine == PermutationEngine::MONTE_CARLO;
            row.push_back(m.permutation_exact ? std::string("exact")
                                              : report_p_value(m.permutation_ci_low, NAN) + " to " +
                                                    report_p_value(m.permutation_ci_high, NAN) +
                                                    (drawn ? " (99%)" : " (bounds)"));
        }
        rows.push_back(row);
    }
    // With the default alignment the method is on the left and all else on the right, the engine's
    // name included.
    return text + aligned(rows, "");
}

// A level or a fraction for reading: six significant digits ("95", "0.05").
std::string short_number(double value) {
    char buffer[40];
    // Six digits also hide rounding: 1 - 0.95 is not exactly 0.05 as a double, yet it prints as
    // "0.05".
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string ratio_cell(double value) {
    // NaN marks an estimate or an end of the interval that the data do not determine.
    return std::isnan(value) ? NO_VALUE : report_number(value);
}

// Each method's time ratio and its interval, with the notes of those whose values the data do
// not determine or whose search met something worth knowing.
std::string time_ratio_lines(const TableModeOptions& options, const AnalysisResult& result) {
    // The level is a fraction. With 0.95 the heading says 95%, and the interval holds the ratios
    // whose two-sided p-value is at least 0.05: it is the test turned round, not an estimate plus
    // or minus a margin.
    const double level = options.time_ratio.level;
    const std::string percent = short_number(100.0 * level) + "%";
    std::string text =
        "\neffect    time ratio theta: the first group's times divided by theta are like the "
        "second\n" +
        std::string(INDENT) + "group's (theta > 1: the first group's times are longer); its " +
        percent + " interval holds\n" + INDENT +
        "every theta whose two-sided p-value is at least " + short_number(1.0 - level) +
        ", the pooled NPMLE refitted at each\n\n";
    std::vector<Row> rows = {{"method", "time ratio", percent + " low", percent + " high"}};
    // Collected during the loop and added after the table, so that they do not break its columns.
    // A method without a note adds nothing.
    std::string notes;
    for (const MethodRecord& m : result.methods) {
        const TimeRatio& ratio = m.time_ratio;
        rows.push_back({method_code(m), ratio_cell(ratio.estimate), ratio_cell(ratio.ci_low),
                        ratio_cell(ratio.ci_high)});
        if (!ratio.note.empty()) notes += method_code(m) + ": " + ratio.note + "\n";
    }
    text += aligned(rows, "");
    // The line that explains the dash comes with the notes and is left out when there are none.
    if (!notes.empty())
        text += "(" + std::string(NO_VALUE) + ": not determined by the data)\n" + notes;
    return text;
}

}  // namespace

// Puts the sections together in reading order: the input, the groups, the fit, then the results.
// Each helper returns finished lines and opens its section with its own blank line where one is
// needed, so sections can be left out without leaving gaps.
std::string format_report(const Study& study, const TableModeOptions& options,
                          const AnalysisResult& result, const std::vector<Curve>& curves) {
    // A `groups` of 0 means the ordinary two-group test; a positive value is the number of groups
    // compared as a whole.
    const bool k_group = result.groups > 0;
    std::string text =
        std::string(PROGRAM_NAME) + " " + ICSADDLE_VERSION + ": " +
        (k_group ? "test of " + std::to_string(result.groups) + " groups" : "two-group test") +
        " for interval-censored data\n\n";
    text += input_lines(study, k_group);
    text += group_lines(group_summaries(study, curves));
    // A stratified test has a fit per stratum and no pooled one to show, so the strata take the
    // place of the fit section.
    text += result.strata.empty() ? fit_lines(result.fit) : strata_lines(study, result);
    // The comparison of k groups ends here: it has no first group, so the direction, the one-sided
    // values and the time ratio do not apply, and its permutation p-values are already columns of
    // its own tables.
    if (k_group) return text + k_group_lines(study, options, result);
    text += direction_line(study, result);
    text += method_lines(study, options, result);
    if (options.permutation != PermutationMode::NONE) text += permutation_lines(options, result);
    // Depends on the request alone; a ratio that could not be determined still gets its row, with
    // dashes and a note.
    if (options.time_ratio.request != TimeRatioRequest::NEVER) {
        text += time_ratio_lines(options, result);
    }
    return text;
}

}  // namespace icsaddle

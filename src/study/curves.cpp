// The curves of a study: the pooled fit and each group's own NPMLE.
#include <string>
#include <vector>

#include "output/output.h"
#include "study/study.h"

namespace icsaddle {

namespace {

// Each group's own NPMLE, in label order.
AnalysisStatus add_group_curves(const Study& study, Engine engine, int threads,
                                std::vector<Curve>* curves, std::string* message,
                                RunControl* control) {
    // Stops at the first group that cannot be fitted and hands back its status. The curves
    // appended before that stay in the list, so a caller must not take a failed list as complete.
    for (int g = 0; g < group_count(study.table); ++g) {
        Curve curve;
        const AnalysisStatus status =
            group_curve(study, engine, g, threads, &curve, message, control);
        if (status != AnalysisStatus::OK) return status;
        curves->push_back(curve);
    }
    return AnalysisStatus::OK;
}

}  // namespace

// Two unless at least three group labels are listed: an empty list and a list of two both give 2,
// a list of four gives 4. Callers test the result against 2 to choose between group_index and the
// first flags.
int group_count(const TableSample& table) {
    return table.group_labels.size() >= 3 ? static_cast<int>(table.group_labels.size()) : 2;
}

std::vector<std::string> group_labels_of(const TableSample& table) {
    if (!table.group_labels.empty()) return table.group_labels;
    return {table.labels[0], table.labels[1]};
}

// Copies the rows whose group_index is g, in input order. Every first flag is set to 1, because
// the new sample holds a single group.
Sample group_rows(const TableSample& table, int g) {
    Sample rows;
    for (std::size_t i = 0; i < table.group_index.size(); ++i) {
        if (table.group_index[i] != g) continue;
        rows.left.push_back(table.sample.left[i]);
        rows.right.push_back(table.sample.right[i]);
        rows.first.push_back(1);
    }
    return rows;
}

// With three or more groups the group's rows are copied out and fitted whole (-1, as for the
// pooled curve). With two groups the full sample is passed with the flag that selects the group.
AnalysisStatus group_curve(const Study& study, Engine engine, int g, int threads, Curve* curve,
                           std::string* message, RunControl* control) {
    const TableSample& table = study.table;
    const bool many = group_count(table) > 2;
    curve->name = many ? table.group_labels[g] : table.labels[g];
    // first_group is the label index of the group flagged 1. With first_group = 1, group 0 is
    // fitted with flag 0 and group 1 with flag 1.
    const int flag = g == table.first_group ? 1 : 0;
    std::string why;
    const AnalysisStatus status =
        many ? fit_npmle(group_rows(table, g), -1, engine, &curve->fit, &why, threads, control)
             : fit_npmle(table.sample, flag, engine, &curve->fit, &why, threads, control);
    if (status == AnalysisStatus::OUT_OF_MEMORY) {
        *message = why;  // as every other place that runs out of memory says it
    } else if (status != AnalysisStatus::OK) {
        const std::string place =
            study.file.empty() ? "" : escape_for_diagnostic(study.file) + ": ";
        *message = place + "group " + quote_token(curve->name) + ": " + why;
    }
    return status;
}

AnalysisStatus group_curves(const Study& study, Engine engine, const AnalysisResult& result,
                            std::vector<Curve>* curves, std::string* message) {
    // The pooled curve reuses the fit the analysis already made, so only the groups are fitted
    // here.
    curves->push_back(Curve{POOLED_CURVE_NAME, result.fit});
    return add_group_curves(study, engine, 0, curves, message, nullptr);
}

AnalysisStatus study_curves(const Study& study, Engine engine, int threads, bool with_groups,
                            std::vector<Curve>* curves, std::string* message, RunControl* control) {
    Curve pooled;
    pooled.name = POOLED_CURVE_NAME;
    std::string why;
    const AnalysisStatus status =
        fit_npmle(study.table.sample, -1, engine, &pooled.fit, &why, threads, control);
    if (status != AnalysisStatus::OK) {
        *message = why;
        return status;
    }
    // The pooled curve goes in before any group's, so it is at the front even when a group's fit
    // then fails. format_json relies on this when it takes more than one curve to mean that groups
    // were fitted.
    curves->push_back(std::move(pooled));
    const bool grouped = !study.table.labels[0].empty() || !study.table.labels[1].empty();
    if (!with_groups || !grouped) return AnalysisStatus::OK;
    return add_group_curves(study, engine, threads, curves, message, control);
}

}  // namespace icsaddle

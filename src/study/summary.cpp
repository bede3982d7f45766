// What the report and the files say about the groups: which one has the later events by each
// method, and each group's subjects and median.
#include <string>
#include <vector>

#include "study/study.h"

namespace icsaddle {

std::string later_label(const Study& study, const MethodRecord& record) {
    const TableSample& table = study.table;
    switch (record.later_group) {
        case LaterGroup::FIRST:
            return table.labels[table.first_group];
        case LaterGroup::SECOND:
            return table.labels[1 - table.first_group];
        case LaterGroup::NONE:
            break;
    }
    return "";
}

std::vector<GroupSummary> group_summaries(const Study& study, const std::vector<Curve>& curves) {
    const TableSample& table = study.table;
    std::vector<GroupSummary> groups;
    const bool many = group_count(table) > 2;
    for (int g = 0; g < group_count(table); ++g) {
        GroupSummary group;
        if (many) {
            // A k-group study sums no group's scores: none is first.
            group.label = table.group_labels[g];
            group.counts = censoring_counts(group_rows(table, g), 1);
        } else {
            group.label = table.labels[g];
            group.first = g == table.first_group;
            group.counts = censoring_counts(table.sample, group.first ? 1 : 0);
        }
        group.fitted = curves.size() > static_cast<std::size_t>(1 + g);
        if (group.fitted) group.median = survival_median(curves[1 + g].fit);
        groups.push_back(group);
    }
    return groups;
}

}  // namespace icsaddle

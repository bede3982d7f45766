// The design of a study of three or more groups, or of a trend over its groups.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "study/study.h"

namespace icsaddle {

// Returns false with a message when an option names an unknown group or leaves one without a
// score. A two-group table without a trend needs no design: the function returns true and leaves
// *design as the caller passed it.
bool group_design(const Study& study, const GroupDesignOptions& options, Design* design,
                  std::string* message) {
    const TableSample& table = study.table;
    const int k = group_count(table);
    const bool many = k > 2;
    if (!many && !options.trend) {
        if (!options.control.empty()) {
            *message = std::string(options.control_name) +
                       " names the group the pairwise tests of three or more groups "
                       "compare with; the table has two groups";
            return false;
        }
        return true;
    }
    std::vector<std::string> labels =
        many ? table.group_labels
             : std::vector<std::string>(table.labels.begin(), table.labels.end());
    // Two groups (a trend over two): group 0 and 1 in label order, from the first flags.
    design->group = many ? table.group_index : std::vector<int>(table.sample.first.size());
    if (!many) {
        // Turns flags into label indexes. With first_group = 1, a subject flagged 1 gets group 1
        // and a subject flagged 0 gets 1 - 1 = 0, so the numbers index labels either way.
        for (std::size_t i = 0; i < design->group.size(); ++i) {
            const bool first = table.sample.first[i] != 0;
            design->group[i] = first ? table.first_group : 1 - table.first_group;
        }
    }
    // Exact text comparison; -1 when no label matches.
    auto index_of = [&](const std::string& label) {
        for (std::size_t g = 0; g < labels.size(); ++g) {
            if (labels[g] == label) return static_cast<int>(g);
        }
        return -1;
    };
    std::string list;
    for (std::size_t g = 0; g < labels.size(); ++g) {
        list += (g == 0 ? "" : ", ") + quote_token(labels[g]);
    }
    if (!options.control.empty()) {
        design->control = index_of(options.control);
        if (design->control < 0) {
            *message = std::string(options.control_name) +
                       " names no group: " + quote_token(options.control) + "; the groups are " +
                       list;
            return false;
        }
    }
    if (!options.trend) return true;
    design->trend_scores.assign(labels.size(), 0.0);
    if (!options.trend_scores.empty()) {
        // Kept apart from the scores because 0 is a valid score and cannot mark a missing one. A
        // label given twice keeps its last value.
        std::vector<bool> given(labels.size(), false);
        for (const auto& [label, value] : options.trend_scores) {
            const int g = index_of(label);
            if (g < 0) {
                *message = std::string(options.trend_scores_name) +
                           " names no group: " + quote_token(label) + "; the groups are " + list;
                return false;
            }
            design->trend_scores[static_cast<std::size_t>(g)] = value;
            given[static_cast<std::size_t>(g)] = true;
        }
        for (std::size_t g = 0; g < labels.size(); ++g) {
            if (!given[g]) {
                *message = std::string(options.trend_scores_name) +
                           " gives no score to the group " + quote_token(labels[g]);
                return false;
            }
        }
    } else {
        // The labels' own values when every label is a number, else 1..k in label order.
        bool numeric = true;
        // strtod must consume the whole label: "10", "20", "40" give the scores 10, 20, 40, while
        // "10 mg" stops at the blank and makes numeric false. An empty label also ends where it
        // starts, hence its own test, and isfinite rejects labels such as "inf" and "nan".
        for (std::size_t g = 0; g < labels.size(); ++g) {
            char* end = nullptr;
            const double value = std::strtod(labels[g].c_str(), &end);
            numeric = numeric && end == labels[g].c_str() + labels[g].size() &&
                      !labels[g].empty() && std::isfinite(value);
            design->trend_scores[g] = value;
        }
        if (!numeric) {
            // One label that is no number replaces all the scores, so parsed values and positions
            // are never mixed: "0", "5", "high" become 1, 2, 3.
            for (std::size_t g = 0; g < labels.size(); ++g) design->trend_scores[g] = g + 1.0;
        }
    }
    return true;
}

}  // namespace icsaddle

// The console notes of a run that ends normally: what "result.txt" cannot say.
#include <cmath>
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "driver/result_file.h"

namespace icsaddle {

namespace {

// Counts of assignments are exact integers in a double up to this; larger ones are shown to
// four significant digits.
constexpr double LARGEST_EXACT_COUNT = 9007199254740992.0;  // 2^53
// Significant digits of a p-value in a note.
constexpr int NOTE_P_DIGITS = 4;

std::string count_text(double count) {
    char text[64];
    if (count <= LARGEST_EXACT_COUNT) {
        std::snprintf(text, sizeof text, "%.0f", count);
    } else {
        std::snprintf(text, sizeof text, "%.*g", NOTE_P_DIGITS, count);
    }
    return text;
}

std::string p_text(double p) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", NOTE_P_DIGITS, p);
    return text;
}

// The mid-p field of the block's record, without the blanks that align it.
std::string record_mid_p_text(const MethodRecord& method) {
    FieldProblem problem = FieldProblem::NONE;
    const std::string field =
        method.record_mid_p.is_single
            ? format_single_field(method.record_mid_p.value_single, &problem)
            : format_single_field_double(method.record_mid_p.value_double, &problem);
    const std::size_t first = field.find_first_not_of(' ');
    const std::size_t last = field.find_last_not_of(' ');
    return first == std::string::npos ? field : field.substr(first, last - first + 1);
}

}  // namespace

std::string fit_note(const FitRecord& fit) {
    if (!fit.stopped_at_cap) return "";
    return std::string(PROGRAM_NAME) +
           ": the second phase of the estimation stopped at its limit of " +
           std::to_string(EMICM_PHASE_ITERATIONS) +
           " iterations without meeting its convergence test: the fit has not converged, and "
           "the p-values rest on it\n";
}

std::string bound_note(int n, int n1, const MethodRecord& method, const std::string& result_path) {
    if (!method.on_bound || !(method.bound_assignments > 1.0)) return "";
    const std::string lead = std::string(PROGRAM_NAME) + ": method \"" + method.state.code + "\": ";
    const std::string recorded = "the " + record_mid_p_text(method) + " of \"" + result_path + "\"";
    if (method.bound_assignments >= method.total_assignments) {
        return lead +
               "every assignment gives the same statistic (all scores are equal); the mid-p "
               "value is 0.5, not " +
               recorded + "\n";
    }
    const char* end = method.ending == BlockEnding::LOWER_BOUND ? "lower" : "upper";
    return lead + "the statistic is on the " + end + " bound of its support, which " +
           count_text(method.bound_assignments) + " of the C(" + std::to_string(n) + ", " +
           std::to_string(n1) + ") = " + count_text(method.total_assignments) +
           " assignments reach; the mid-p value counting them all is " +
           p_text(method.mid_p_one_sided) + ", not " + recorded +
           ", which counts one (icperm gives the exact p-values)\n";
}

}  // namespace icsaddle

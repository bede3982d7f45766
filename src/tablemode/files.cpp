// The files of the table mode: the CSV rows of the methods, the JSON document of the whole
// report, and the curve file of the fits.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tablemode/steps.h"

namespace icsaddle {

namespace {

using Json = nlohmann::ordered_json;

// These 13 names must keep the order in which format_csv writes a row: seven descriptive fields,
// four approximations, two mid-p values.
constexpr const char* CSV_COLUMNS =
    "method,statistic,mean,variance,z,tail,bound,skovgaard_one_sided,skovgaard_two_sided,"
    "normal_one_sided,normal_two_sided,mid_p_one_sided,mid_p_two_sided";
// Starts with a comma because it is appended to CSV_COLUMNS. Its six names match the order of the
// values array in format_csv.
constexpr const char* CSV_PERMUTATION_COLUMNS =
    ",permutation_p_one_sided,permutation_p_two_sided,permutation_mid_p_one_sided,"
    "permutation_mid_p_two_sided,permutation_ci_low,permutation_ci_high";
// Must match the field order in append_curve_rows.
constexpr const char* CURVE_COLUMNS = "curve,left,right,mass,survival_after";

// A text field of a CSV row, quoted by RFC 4180 when it holds a comma, a quote, a line end or
// blanks at either end.
std::string csv_text(const std::string& text) {
    const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' ' &&
                                         text.front() != '\t' && text.back() != '\t'));
    if (plain) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // An inner quote is doubled, so a "b" comes out as "a ""b""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csv_p(double p, double log10_p) {
    return p_value_text(p, log10_p, true);
}

// A double in the JSON document: non-finite values (an open end, an undefined value) are null.
Json json_number(double value) {
    // JSON has no infinity or NaN. Making the null here keeps the value a null in the document
    // itself, not only in the printed text.
    if (!std::isfinite(value)) return Json(nullptr);
    return Json(value);
}

// mass, support_left and support_right are parallel arrays: entry j of each describes one support
// interval, and mass sets the number of entries. An open last interval has a null right end.
Json json_fit(const FitRecord& fit) {
    Json support = Json::array();
    const std::vector<double> survival = survival_after(fit);
    for (std::size_t j = 0; j < fit.mass.size(); ++j) {
        support.push_back(Json{{"left", json_number(fit.support_left[j])},
                               {"right", json_number(fit.support_right[j])},
                               {"mass", fit.mass[j]},
                               {"survival_after", survival[j]}});
    }
    // The ordered JSON type keeps keys in the order written, so the order here is the order in the
    // file. support_intervals is the length of the support array.
    return Json{{"engine", engine_name(fit.engine)},
                {"support_intervals", fit.mass.size()},
                {"em_phase_iterations", fit.em_phase_iterations},
                {"icm_phase_iterations", fit.icm_phase_iterations},
                {"first_phase_converged", fit.first_phase_converged},
                {"converged", fit.converged},
                {"stopped_at_cap", fit.stopped_at_cap},
                {"log_likelihood", fit.log_likelihood},
                {"support", support}};
}

// A p-value and its logarithm, or two nulls where it does not apply.
void add_p(Json* object, const std::string& name, bool applies, double p, double log10_p) {
    (*object)[name] = applies ? json_number(p) : Json(nullptr);
    (*object)["log10_" + name] = applies ? json_number(log10_p) : Json(nullptr);
}

Json json_method(const MethodRecord& m) {
    const std::string bound = bound_name(m);
    // An undefined number becomes null through json_number; this covers sd as well, since the root
    // of a negative or NaN variance is NaN. An empty bound name also becomes null.
    Json object = {{"method", method_code(m)},
                   {"statistic", json_number(m.state.statistic)},
                   {"mean", json_number(m.mean)},
                   {"variance", json_number(m.state.variance)},
                   {"sd", json_number(std::sqrt(m.state.variance))},
                   {"z", json_number(m.state.scaled_statistic)},
                   {"tail", tail_name(m)},
                   {"bound", bound.empty() ? Json(nullptr) : Json(bound)},
                   {"lower_bound", json_number(m.state.lower_bound)},
                   {"upper_bound", json_number(m.state.upper_bound)}};
    // on_bound decides which p-values apply: the Skovgaard and normal ones off the bound, the
    // mid-p ones on it. The others are written as null rather than left out, so these keys exist
    // for every method.
    const bool approximated = !m.on_bound;
    add_p(&object, "skovgaard_one_sided", approximated, m.skovgaard_one_sided,
          m.log10_skovgaard_one_sided);
    add_p(&object, "skovgaard_two_sided", approximated, m.skovgaard_two_sided,
          m.log10_skovgaard_two_sided);
    add_p(&object, "normal_one_sided", approximated, m.normal_one_sided, m.log10_normal_one_sided);
    add_p(&object, "normal_two_sided", approximated, m.normal_two_sided, m.log10_normal_two_sided);
    add_p(&object, "mid_p_one_sided", m.on_bound, m.mid_p_one_sided, m.log10_mid_p_one_sided);
    add_p(&object, "mid_p_two_sided", m.on_bound, m.mid_p_two_sided, m.log10_mid_p_two_sided);
    // Unlike the p-values above, the permutation keys are missing altogether when the method has
    // no permutation result.
    if (m.has_permutation) {
        object["permutation_exact"] = m.permutation_exact;
        object["permutation_draws"] = m.permutation_draws;
        object["permutation_p_one_sided"] = json_number(m.permutation_p_one_sided);
        object["permutation_p_two_sided"] = json_number(m.permutation_p_two_sided);
        object["permutation_mid_p_one_sided"] = json_number(m.permutation_mid_p_one_sided);
        object["permutation_mid_p_two_sided"] = json_number(m.permutation_mid_p_two_sided);
        object["permutation_ci_low"] = json_number(m.permutation_ci_low);
        object["permutation_ci_high"] = json_number(m.permutation_ci_high);
    }
    return object;
}

void append_curve_rows(const Curve& curve, std::string* text) {
    const FitRecord& fit = curve.fit;
    const std::vector<double> survival = survival_after(fit);
    // Quoted once, outside the loop, because the name is repeated on each row of the curve.
    const std::string name = csv_text(curve.name);
    for (std::size_t j = 0; j < fit.mass.size(); ++j) {
        *text += name + "," + csv_number(fit.support_left[j]) + "," +
                 csv_number(fit.support_right[j]) + "," + csv_number(fit.mass[j]) + "," +
                 csv_number(survival[j]) + "\n";
    }
}

}  // namespace

// Entry j is the total mass of the intervals after j. Masses 0.2, 0.3 and 0.5 give 0.8, 0.5 and 0.
// No mass gives an empty vector.
std::vector<double> survival_after(const FitRecord& fit) {
    std::vector<double> survival(fit.mass.size(), 0.0);
    double after = 0.0;
    // The index is unsigned, so it is tested before it is decremented; a condition such as j >= 0
    // would always hold.
    for (std::size_t j = fit.mass.size(); j-- > 0;) {
        // Stored before this interval's own mass is added. Summing from the end makes the last
        // value exactly 0, which subtracting from 1 would not ensure.
        survival[j] = after;
        after += fit.mass[j];
    }
    return survival;
}

// One header line, then one row per method in the order of result.methods. A value that does not
// apply leaves its field empty, so each row has as many fields as the header.
std::string format_csv(const AnalysisResult& result, bool with_permutation) {
    std::string text = CSV_COLUMNS;
    if (with_permutation) text += CSV_PERMUTATION_COLUMNS;
    text += "\n";
    for (const MethodRecord& m : result.methods) {
        const bool approximated = !m.on_bound;
        // The code, tail and bound names go in without csv_text, so they must not contain a comma,
        // a quote or a line end.
        text += method_code(m) + "," + csv_number(m.state.statistic) + "," + csv_number(m.mean) +
                "," + csv_number(m.state.variance) + "," + csv_number(m.state.scaled_statistic) +
                "," + tail_name(m) + "," + bound_name(m);
        const std::string approximations[] = {
            csv_p(m.skovgaard_one_sided, m.log10_skovgaard_one_sided),
            csv_p(m.skovgaard_two_sided, m.log10_skovgaard_two_sided),
            csv_p(m.normal_one_sided, m.log10_normal_one_sided),
            csv_p(m.normal_two_sided, m.log10_normal_two_sided)};
        for (const std::string& value : approximations) {
            // The comma is written in either case; only the value is dropped for a method on its
            // bound. Without it the later columns would shift to the left.
            text += "," + (approximated ? value : std::string());
        }
        text += "," + (m.on_bound ? csv_p(m.mid_p_one_sided, m.log10_mid_p_one_sided) : "");
        text += "," + (m.on_bound ? csv_p(m.mid_p_two_sided, m.log10_mid_p_two_sided) : "");
        // The caller's flag decides, not has_permutation of the method, because the header was
        // chosen by the same flag and rows must agree with it.
        if (with_permutation) {
            const double values[] = {m.permutation_p_one_sided,     m.permutation_p_two_sided,
                                     m.permutation_mid_p_one_sided, m.permutation_mid_p_two_sided,
                                     m.permutation_ci_low,          m.permutation_ci_high};
            for (double value : values) text += "," + csv_number(value);
        }
        text += "\n";
    }
    return text;
}

// Combines three sources: study tells what was read, options what was asked for, and result what
// was computed.
std::string format_json(const Study& study, const TableModeOptions& options,
                        const AnalysisResult& result) {
    const TableSample& table = study.table;
    Json document = {{"program", PROGRAM_NAME},
                     {"version", ICSADDLE_VERSION},
                     {"file", study.file},
                     {"layout", study.layout == StudyLayout::CLASSIC ? "classic" : "table"}};
    // The classic layout has no header row and --sep does not apply to it, so these two keys are
    // left out there.
    if (study.layout == StudyLayout::TABLE) {
        document["separator"] = separator_name(table.separator);
        document["columns"] = Json{
            {"left", table.left.name}, {"right", table.right.name}, {"group", table.group.name}};
    }
    document["n"] = result.n;
    Json groups = Json::array();
    // A study has exactly two groups, and first_group is the index, 0 or 1, of one of them. It
    // marks the entry here and selects the label written as first_group below.
    for (int g = 0; g < 2; ++g) {
        groups.push_back(Json{{"label", table.labels[g]},
                              {"size", table.sizes[g]},
                              {"first", g == table.first_group}});
    }
    document["groups"] = groups;
    document["first_group"] = table.labels[table.first_group];
    // This is the engine requested, which can be "auto"; the engine recorded with the fit is
    // written inside "fit".
    document["engine"] = engine_name(options.engine);
    document["fit"] = json_fit(result.fit);
    if (options.permutation == PermutationMode::NONE) {
        // The key is present even without a permutation run, so a reader can test it for null.
        document["permutation"] = nullptr;
    } else {
        const bool exact = options.permutation == PermutationMode::EXACT;
        Json permutation = {{"mode", exact ? "exact" : "mc"}};
        // Only the settings that apply to the chosen mode are written: the limit for exact
        // enumeration, the draws and seed for Monte Carlo.
        if (exact) {
            permutation["exact_limit"] = options.exact_limit;
        } else {
            permutation["samples"] = options.samples;
            permutation["seed"] = options.seed;
        }
        document["permutation"] = permutation;
    }
    Json methods = Json::array();
    for (const MethodRecord& m : result.methods) methods.push_back(json_method(m));
    document["methods"] = methods;
    // Indents by two blanks and ends with a line feed, which dump does not add. By default dump
    // throws on a string that is not valid UTF-8, and the file name and labels go into the
    // document unchanged.
    return document.dump(2) + "\n";
}

// All curves share one table and are told apart by the first column. An empty list gives the
// header line alone.
std::string format_curves(const std::vector<Curve>& curves) {
    std::string text = std::string(CURVE_COLUMNS) + "\n";
    for (const Curve& curve : curves) append_curve_rows(curve, &text);
    return text;
}

}  // namespace icsaddle

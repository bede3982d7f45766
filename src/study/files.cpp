// The results of a run: the methods' table and its CSV text, the JSON document of the whole
// run, the fit's and the curves' tables.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/output.h"
#include "study/study.h"

namespace icsaddle {

namespace {

using Json = nlohmann::ordered_json;

// A text field of a CSV row, quoted by RFC 4180 when it holds a comma, a quote, a line end or
// blanks at either end.
std::string quoted_field(const std::string& text) {
    // Blanks at the ends force quotes because some CSV readers trim unquoted fields. An empty text
    // counts as plain, and testing for it first keeps front() and back() from being called on an
    // empty string.
    const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' ' &&
                                         text.front() != '\t' && text.back() != '\t'));
    if (plain) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside a quoted field is written twice: the four characters a",b come out as
        // "a"",b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The cell carries the value and its CSV text together, so csv_text needs no number formatting of
// its own.
Cell number_cell(double value) {
    return Cell{CellKind::NUMBER, value, csv_number(value)};
}

// A p-value and its logarithm where it applies (written from the logarithm where it
// underflowed), else empty.
Cell p_cell(bool applies, double p, double log10_p) {
    // The caller's condition decides, not the value of p, so whatever number an inapplicable field
    // holds does not reach the table.
    if (!applies) return Cell{};
    return Cell{CellKind::NUMBER, p, p_value_text(p, log10_p, true)};
}

// A text, or empty for "".
Cell text_cell(const std::string& text) {
    if (text.empty()) return Cell{};
    return Cell{CellKind::TEXT, 0.0, text};
}

// A column of the methods' table: its name, the kind of its cells, and its cell of a record
// (of a study, for the cells that name a group).
struct MethodColumn {
    // The cell functions are plain function pointers, so the lambdas in the tables below cannot
    // capture anything: all they need must come from the study and the record.
    const char* name;
    CellKind kind;
    Cell (*cell)(const Study& study, const MethodRecord& m);
};

// The columns of every run, in the CSV file's order. The approximations apply inside the
// support, the mid-p values on a bound.
const MethodColumn METHOD_COLUMNS[] = {
    {"method", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) { return text_cell(method_code(m)); }},
    {"statistic", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.state.statistic); }},
    {"mean", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.mean); }},
    {"variance", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.state.variance); }},
    {"z", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.state.scaled_statistic); }},
    {"tail", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) { return text_cell(tail_name(m)); }},
    {"bound", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) { return text_cell(bound_name(m)); }},
    {"skovgaard_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         // at_bound splits the columns into two sets: inside the support the four approximation
         // columns are filled and the two mid-p columns are empty, on a bound it is the other way
         // round. The p_value column is filled in both cases.
         return p_cell(!m.at_bound, m.skovgaard_one_sided, m.log10_skovgaard_one_sided);
     }},
    {"skovgaard_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(!m.at_bound, m.skovgaard_two_sided, m.log10_skovgaard_two_sided);
     }},
    {"normal_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(!m.at_bound, m.normal_one_sided, m.log10_normal_one_sided);
     }},
    {"normal_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(!m.at_bound, m.normal_two_sided, m.log10_normal_two_sided);
     }},
    {"mid_p_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(m.at_bound, m.mid_p_one_sided, m.log10_mid_p_one_sided);
     }},
    {"mid_p_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(m.at_bound, m.mid_p_two_sided, m.log10_mid_p_two_sided);
     }},
    {"later_group", CellKind::TEXT,
     [](const Study& study, const MethodRecord& m) { return text_cell(later_label(study, m)); }},
    {"alternative", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) {
         return text_cell(alternative_name(m.alternative));
     }},
    {"p_value", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return p_cell(true, m.p_value, m.log10_p_value); }},
    {"p_source", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) { return text_cell(p_source_name(m.p_source)); }},
    {"first_group", CellKind::TEXT,
     [](const Study& study, const MethodRecord&) {
         // Depends on the study alone, so the same label stands in every row.
         return text_cell(study.table.labels[study.table.first_group]);
     }},
};

// The columns of a run with permutation p-values, after those of every run.
const MethodColumn PERMUTATION_COLUMNS[] = {
    {"permutation_p_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.permutation_p_one_sided); }},
    {"permutation_p_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.permutation_p_two_sided); }},
    {"permutation_mid_p_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return number_cell(m.permutation_mid_p_one_sided);
     }},
    {"permutation_mid_p_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return number_cell(m.permutation_mid_p_two_sided);
     }},
    {"permutation_ci_low", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.permutation_ci_low); }},
    {"permutation_ci_high", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.permutation_ci_high); }},
    {"permutation_method", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) {
         // The engine's name goes through text_cell, so an empty name gives an empty field.
         return text_cell(permutation_engine_name(m.permutation_engine));
     }},
    {"permutation_two_sided_low", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.permutation_two_sided_low); }},
    {"permutation_two_sided_high", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.permutation_two_sided_high); }},
};

// The columns of a test of k groups as a whole, in place of the two-group ones: the k-sample
// statistic, then (with a trend) the trend's; the permutation columns of each with
// --permutation.
const MethodColumn K_SAMPLE_COLUMNS[] = {
    {"method", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) { return text_cell(method_code(m)); }},
    {"k_sample_statistic", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.k_sample.statistic); }},
    {"k_sample_df", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         // The degrees of freedom are converted because number_cell takes a double.
         return number_cell(static_cast<double>(m.k_sample.df));
     }},
    {"k_sample_p_chisq", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         // The chi-squared p-value has no bound condition, unlike the two-group approximations, so
         // it is written for every method.
         return p_cell(true, m.k_sample.p_chisq, m.k_sample.log10_p_chisq);
     }},
};
// method_table puts this column directly after the k-sample ones and before any trend column, so
// the permutation p-value stands next to the statistic it belongs to.
const MethodColumn K_SAMPLE_PERMUTATION_COLUMNS[] = {
    {"k_sample_permutation_p", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.k_sample.permutation_p); }},
};
// Used only when the first method's record has a trend. As in the two-group table, the
// approximations and the mid-p values exclude each other, here by trend.on_bound.
const MethodColumn TREND_COLUMNS[] = {
    {"trend_statistic", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.trend.statistic); }},
    {"trend_mean", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.trend.mean); }},
    {"trend_variance", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.trend.variance); }},
    {"trend_z", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return number_cell(m.trend.z); }},
    {"trend_tail", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) {
         // Taken from the trend's own flag; tail_name works on the record as a whole and serves
         // the two-group column.
         return text_cell(m.trend.upper_tail ? "upper" : "lower");
     }},
    {"trend_skovgaard_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(!m.trend.on_bound, m.trend.skovgaard_one_sided,
                       m.trend.log10_skovgaard_one_sided);
     }},
    {"trend_skovgaard_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(!m.trend.on_bound, m.trend.skovgaard_two_sided,
                       m.trend.log10_skovgaard_two_sided);
     }},
    {"trend_normal_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(!m.trend.on_bound, m.trend.normal_one_sided, m.trend.log10_normal_one_sided);
     }},
    {"trend_normal_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(!m.trend.on_bound, m.trend.normal_two_sided, m.trend.log10_normal_two_sided);
     }},
    {"trend_mid_p_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         // The logarithm is taken here from the mid-p value itself, where the two-group columns
         // pass a stored one. It is computed even off the bound, but p_cell then drops it.
         return p_cell(m.trend.on_bound, m.trend.mid_p_one_sided,
                       std::log10(m.trend.mid_p_one_sided));
     }},
    {"trend_mid_p_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return p_cell(m.trend.on_bound, m.trend.mid_p_two_sided,
                       std::log10(m.trend.mid_p_two_sided));
     }},
};
// Added after TREND_COLUMNS and only when both a trend and permutation columns are wanted.
const MethodColumn TREND_PERMUTATION_COLUMNS[] = {
    {"trend_permutation_p_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return number_cell(m.trend.permutation_p_one_sided);
     }},
    {"trend_permutation_p_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return number_cell(m.trend.permutation_p_two_sided);
     }},
    {"trend_permutation_mid_p_one_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return number_cell(m.trend.permutation_mid_p_one_sided);
     }},
    {"trend_permutation_mid_p_two_sided", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) {
         return number_cell(m.trend.permutation_mid_p_two_sided);
     }},
};

// An estimate or interval end of the time ratio, empty where the data do not determine it.
Cell ratio_cell(double value) {
    // Only NaN stands for undetermined; an infinite interval end is still passed on as a number.
    return std::isnan(value) ? Cell{} : number_cell(value);
}

// The columns of a run whose time ratios were asked for, after all others.
const MethodColumn TIME_RATIO_COLUMNS[] = {
    {"time_ratio", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return ratio_cell(m.time_ratio.estimate); }},
    {"time_ratio_ci_low", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return ratio_cell(m.time_ratio.ci_low); }},
    {"time_ratio_ci_high", CellKind::NUMBER,
     [](const Study&, const MethodRecord& m) { return ratio_cell(m.time_ratio.ci_high); }},
    {"time_ratio_note", CellKind::TEXT,
     [](const Study&, const MethodRecord& m) { return text_cell(m.time_ratio.note); }},
};

// fit_table fills its rows in this order by position, so a change here needs the same change
// there. curve_table uses the same names behind its curve column.
const char* const FIT_COLUMNS[] = {"left", "right", "mass", "survival_after"};
constexpr const char* CURVE_NAME_COLUMN = "curve";

// A text in the JSON document, which must be UTF-8: as it is when it is valid UTF-8, otherwise
// as the diagnostics show it (escape_for_diagnostic: every byte outside printable ASCII as
// \xHH, a backslash as \\), so that a file name in another encoding reads back unambiguously.
Json json_text(const std::string& text) {
    // Valid UTF-8 passes unchanged, backslashes included; the escaping of backslashes applies only
    // to a text that has an invalid byte somewhere.
    if (first_invalid_utf8(text) == std::string::npos) return Json(text);
    return Json(escape_for_diagnostic(text));
}

// A double in the JSON document: non-finite values (an open end, an undefined value) are null.
Json json_number(double value) {
    // JSON has no way to write an infinity or a NaN. Setting null here makes the value a null in
    // the document itself and not just in the written text.
    if (!std::isfinite(value)) return Json(nullptr);
    return Json(value);
}

// Reads the support ends, the masses and the survival values as parallel arrays, with the number
// of masses setting the length. A fit without mass gives an empty support array.
Json json_fit(const FitRecord& fit) {
    Json support = Json::array();
    const std::vector<double> survival = survival_after(fit);
    for (std::size_t j = 0; j < fit.mass.size(); ++j) {
        support.push_back(Json{{"left", json_number(fit.support_left[j])},
                               {"right", json_number(fit.support_right[j])},
                               {"mass", fit.mass[j]},
                               {"survival_after", survival[j]}});
    }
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

// The time ratio of a method: its estimate and interval (null where the data do not determine
// them, or where it was not estimated), the level, whether it was estimated, and the note.
Json json_time_ratio(const TimeRatio& ratio) {
    // The note is null when empty, so a reader can tell by one test whether there is anything to
    // show.
    return Json{{"estimate", json_number(ratio.estimate)},
                {"ci_low", json_number(ratio.ci_low)},
                {"ci_high", json_number(ratio.ci_high)},
                {"level", ratio.level},
                {"estimated", ratio.estimated},
                {"note", ratio.note.empty() ? Json(nullptr) : Json(ratio.note)}};
}

// Builds the object of a two-group test, or a shorter one when the record holds a k-sample test.
// Keys appear in the output in the order they are added, because Json is an ordered_json.
Json json_method(const Study& study, const MethodRecord& m, bool with_time_ratio) {
    const std::string bound = bound_name(m);
    const std::string later = later_label(study, m);
    // Labels come from the input table and may hold any bytes, so the later group goes through
    // json_text.
    Json object = {{"method", method_code(m)},
                   {"name", score_method_name(m.state.k)},
                   {"statistic", json_number(m.state.statistic)},
                   {"mean", json_number(m.mean)},
                   {"variance", json_number(m.state.variance)},
                   {"sd", json_number(std::sqrt(m.state.variance))},
                   {"z", json_number(m.state.scaled_statistic)},
                   {"tail", tail_name(m)},
                   {"bound", bound.empty() ? Json(nullptr) : Json(bound)},
                   {"lower_bound", json_number(m.state.lower_bound)},
                   {"upper_bound", json_number(m.state.upper_bound)},
                   {"later_group", later.empty() ? Json(nullptr) : json_text(later)}};
    // The p-values keep their keys in both cases: add_p writes the approximations as numbers and
    // the mid-p values as nulls inside the support, and the reverse on a bound. Readers therefore
    // find the same keys for every two-group method.
    const bool approximated = !m.at_bound;
    add_p(&object, "skovgaard_one_sided", approximated, m.skovgaard_one_sided,
          m.log10_skovgaard_one_sided);
    add_p(&object, "skovgaard_two_sided", approximated, m.skovgaard_two_sided,
          m.log10_skovgaard_two_sided);
    add_p(&object, "normal_one_sided", approximated, m.normal_one_sided, m.log10_normal_one_sided);
    add_p(&object, "normal_two_sided", approximated, m.normal_two_sided, m.log10_normal_two_sided);
    add_p(&object, "mid_p_one_sided", m.at_bound, m.mid_p_one_sided, m.log10_mid_p_one_sided);
    add_p(&object, "mid_p_two_sided", m.at_bound, m.mid_p_two_sided, m.log10_mid_p_two_sided);
    // Applies to every method, whichever of the approximations or other sources it was taken from;
    // p_source and p_note below go with it.
    add_p(&object, "p_value", true, m.p_value, m.log10_p_value);
    const std::string source = p_source_name(m.p_source);
    object["p_source"] = source.empty() ? Json(nullptr) : Json(source);
    object["p_note"] = m.p_note.empty() ? Json(nullptr) : json_text(m.p_note);
    // Zero or a negative span means there is no span to report; a NaN also fails the comparison
    // and gives null.
    object["lattice_span"] = m.lattice_span > 0.0 ? Json(m.lattice_span) : Json(nullptr);
    // From here a k-group record returns its own object, which repeats only the method and name
    // keys; the two-group object built above is not used for it.
    if (m.k_sample.present) {
        // A test of k groups: the k-sample statistic and the trend in place of the two-group
        // values.
        Json k_group = {{"method", method_code(m)}, {"name", score_method_name(m.state.k)}};
        // The degrees of freedom stay an integer here, while the CSV cell holds them as a double.
        Json k_sample = {{"statistic", json_number(m.k_sample.statistic)}, {"df", m.k_sample.df}};
        add_p(&k_sample, "p_chisq", true, m.k_sample.p_chisq, m.k_sample.log10_p_chisq);
        // The record's own flag decides here, whereas method_table adds its permutation columns by
        // the caller's with_permutation.
        if (m.k_sample.has_permutation) {
            k_sample["permutation_p"] = json_number(m.k_sample.permutation_p);
            k_sample["permutation_exact"] = m.k_sample.permutation_exact;
            k_sample["permutation_draws"] = m.k_sample.permutation_draws;
        }
        k_group["k_sample"] = k_sample;
        if (m.trend.present) {
            const MethodRecord::Trend& t = m.trend;
            // The bound key is a boolean for the trend, while for a two-group method it is a name
            // or null.
            Json trend = {{"statistic", json_number(t.statistic)},    {"mean", json_number(t.mean)},
                          {"variance", json_number(t.variance)},      {"z", json_number(t.z)},
                          {"tail", t.upper_tail ? "upper" : "lower"}, {"bound", t.on_bound}};
            add_p(&trend, "skovgaard_one_sided", !t.on_bound, t.skovgaard_one_sided,
                  t.log10_skovgaard_one_sided);
            add_p(&trend, "skovgaard_two_sided", !t.on_bound, t.skovgaard_two_sided,
                  t.log10_skovgaard_two_sided);
            add_p(&trend, "normal_one_sided", !t.on_bound, t.normal_one_sided,
                  t.log10_normal_one_sided);
            add_p(&trend, "normal_two_sided", !t.on_bound, t.normal_two_sided,
                  t.log10_normal_two_sided);
            // The record's mid-p logarithms are taken on the spot, as in the table. A mid-p value
            // of 0 would give minus infinity, which json_number turns into null.
            add_p(&trend, "mid_p_one_sided", t.on_bound, t.mid_p_one_sided,
                  std::log10(t.mid_p_one_sided));
            add_p(&trend, "mid_p_two_sided", t.on_bound, t.mid_p_two_sided,
                  std::log10(t.mid_p_two_sided));
            // Without permutation results these keys are absent, not null.
            if (t.has_permutation) {
                trend["permutation_p_one_sided"] = json_number(t.permutation_p_one_sided);
                trend["permutation_p_two_sided"] = json_number(t.permutation_p_two_sided);
                trend["permutation_mid_p_one_sided"] = json_number(t.permutation_mid_p_one_sided);
                trend["permutation_mid_p_two_sided"] = json_number(t.permutation_mid_p_two_sided);
            }
            // The trend is copied into the object only after its last key is set; keys added to
            // trend after this line would not appear.
            k_group["trend"] = trend;
        }
        return k_group;
    }
    // Here the keys are left out altogether when there were no permutations, in contrast to the
    // p-values above, which stay as nulls.
    if (m.has_permutation) {
        object["permutation_exact"] = m.permutation_exact;
        object["permutation_draws"] = m.permutation_draws;
        object["permutation_p_one_sided"] = json_number(m.permutation_p_one_sided);
        object["permutation_p_two_sided"] = json_number(m.permutation_p_two_sided);
        object["permutation_mid_p_one_sided"] = json_number(m.permutation_mid_p_one_sided);
        object["permutation_mid_p_two_sided"] = json_number(m.permutation_mid_p_two_sided);
        object["permutation_ci_low"] = json_number(m.permutation_ci_low);
        object["permutation_ci_high"] = json_number(m.permutation_ci_high);
        object["permutation_method"] = permutation_engine_name(m.permutation_engine);
        object["permutation_two_sided_low"] = json_number(m.permutation_two_sided_low);
        object["permutation_two_sided_high"] = json_number(m.permutation_two_sided_high);
    }
    // The key is present in every two-group method. It is null when no method of the run was asked
    // for a time ratio, and an object, possibly with null estimates, when one was.
    object["time_ratio"] = with_time_ratio ? json_time_ratio(m.time_ratio) : Json(nullptr);
    return object;
}

// TABLE leaves the switch and takes the final return. With no default case, a compiler that checks
// enum switches can report a layout added later but not handled here.
const char* layout_name(StudyLayout layout) {
    switch (layout) {
        case StudyLayout::CLASSIC:
            return "classic";
        case StudyLayout::FRAME:
            return "frame";
        case StudyLayout::TABLE:
            break;
    }
    return "table";
}

}  // namespace

// Gives for each support interval the mass that lies after it. Masses 0.2, 0.5, 0.3 give, from the
// back, 0, then 0.3, then 0.3 + 0.5 = 0.8, so the result is 0.8, 0.3, 0. Summing from the end
// makes the last value exactly 0, which 1 minus a running sum might miss by rounding.
std::vector<double> survival_after(const FitRecord& fit) {
    std::vector<double> survival(fit.mass.size(), 0.0);
    double after = 0.0;
    // The index is unsigned, so it is tested before it is decremented: the body runs for size - 1
    // down to 0, and not at all for an empty fit.
    for (std::size_t j = fit.mass.size(); j-- > 0;) {
        // Stored before this interval's own mass is added, since the value is the survival after
        // the interval.
        survival[j] = after;
        after += fit.mass[j];
    }
    return survival;
}

// A positive level is the mark of a request, not a successful estimate: a ratio that was asked for
// but could not be determined still counts. One such method is enough, and a result without
// methods gives false.
bool time_ratios_asked(const AnalysisResult& result) {
    for (const MethodRecord& m : result.methods) {
        if (m.time_ratio.level > 0.0) return true;
    }
    return false;
}

// Chooses the columns once for the whole run, then evaluates each of them for each method, so
// every row has as many cells as there are columns. The pointers refer to the constant tables
// above, which live as long as the program.
ResultTable method_table(const Study& study, const AnalysisResult& result, bool with_permutation) {
    std::vector<const MethodColumn*> columns;
    // The first record speaks for all: the methods of one run are taken to be either all k-sample
    // tests or all two-group tests. Without methods the two-group columns are used and the table
    // has a header but no rows.
    const bool k_group = !result.methods.empty() && result.methods[0].k_sample.present;
    if (k_group) {
        for (const MethodColumn& column : K_SAMPLE_COLUMNS) columns.push_back(&column);
        if (with_permutation) {
            for (const MethodColumn& column : K_SAMPLE_PERMUTATION_COLUMNS) {
                columns.push_back(&column);
            }
        }
        // The trend columns follow the k-sample ones, each set with its permutation columns behind
        // it. With a trend and permutations the order is k-sample, its permutation p-value, trend,
        // trend permutations.
        if (result.methods[0].trend.present) {
            for (const MethodColumn& column : TREND_COLUMNS) columns.push_back(&column);
            if (with_permutation) {
                for (const MethodColumn& column : TREND_PERMUTATION_COLUMNS) {
                    columns.push_back(&column);
                }
            }
        }
    } else {
        for (const MethodColumn& column : METHOD_COLUMNS) columns.push_back(&column);
        if (with_permutation) {
            for (const MethodColumn& column : PERMUTATION_COLUMNS) columns.push_back(&column);
        }
    }
    // Asked for the whole run, so a method without a ratio still gets these columns, and the last
    // ones stay last in both kinds of table.
    if (time_ratios_asked(result)) {
        for (const MethodColumn& column : TIME_RATIO_COLUMNS) columns.push_back(&column);
    }
    ResultTable table;
    for (const MethodColumn* column : columns)
        table.columns.push_back({column->name, column->kind});
    for (const MethodRecord& m : result.methods) {
        std::vector<Cell> row;
        // Cells are made in column order, so position c in a row belongs to column c; csv_text
        // depends on that.
        for (const MethodColumn* column : columns) row.push_back(column->cell(study, m));
        table.rows.push_back(std::move(row));
    }
    return table;
}

// One row per support interval, in the fit's order; a fit without mass gives only the header.
ResultTable fit_table(const FitRecord& fit) {
    ResultTable table;
    for (const char* name : FIT_COLUMNS) table.columns.push_back({name, CellKind::NUMBER});
    const std::vector<double> survival = survival_after(fit);
    for (std::size_t j = 0; j < fit.mass.size(); ++j) {
        // The four cells follow FIT_COLUMNS: left, right, mass, survival after. An open end goes
        // through number_cell as the infinite value it is, where the JSON document has null.
        table.rows.push_back({number_cell(fit.support_left[j]), number_cell(fit.support_right[j]),
                              number_cell(fit.mass[j]), number_cell(survival[j])});
    }
    return table;
}

// Puts the rows of all curves under one header, told apart by the name in the first column. Curves
// keep the order of the list, so the pooled curve comes first when the list comes from
// study_curves or group_curves.
ResultTable curve_table(const std::vector<Curve>& curves) {
    ResultTable table;
    table.columns.push_back({CURVE_NAME_COLUMN, CellKind::TEXT});
    for (const char* name : FIT_COLUMNS) table.columns.push_back({name, CellKind::NUMBER});
    for (const Curve& curve : curves) {
        // The loop holds a reference to a member of the returned table, which keeps that temporary
        // alive until the loop ends. The rows can therefore be changed and moved out without a
        // copy.
        for (std::vector<Cell>& row : fit_table(curve.fit).rows) {
            // The name goes in front to match the header, which has the curve column before those
            // of the fit.
            row.insert(row.begin(), text_cell(curve.name));
            table.rows.push_back(std::move(row));
        }
    }
    return table;
}

// Joins cells with commas and ends every line, the last one included, with a line feed. Column
// names are written as they stand, so a name with a comma or a quote would break the header.
std::string csv_text(const ResultTable& table) {
    std::string text;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        text += (c == 0 ? "" : ",") + table.columns[c].name;
    }
    text += "\n";
    for (const std::vector<Cell>& row : table.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) text += ",";
            // Only text cells are quoted; numbers use the text prepared when the cell was made. An
            // empty cell adds nothing between its commas, so a row keeps its number of fields.
            text += row[c].kind == CellKind::TEXT ? quoted_field(row[c].text) : row[c].text;
        }
        text += "\n";
    }
    return text;
}

// with_permutation should say whether the records hold permutation results, because the columns
// are added without asking the records.
std::string format_csv(const Study& study, const AnalysisResult& result, bool with_permutation) {
    return csv_text(method_table(study, result, with_permutation));
}

// Builds the document in the order its keys are to appear and writes it with an indent of two and
// a final line feed. Some keys exist only for certain runs (separator, columns, strata,
// trend_scores, control, pairwise), while others are always there and become null.
std::string format_json(const Study& study, const AnalysisOptions& options,
                        const AnalysisResult& result, const std::vector<Curve>& curves) {
    const TableSample& table = study.table;
    Json document = {
        {"program", PROGRAM_NAME},
        {"version", ICSADDLE_VERSION},
        {"file", study.layout == StudyLayout::FRAME ? Json(nullptr) : json_text(study.file)},
        {"layout", layout_name(study.layout)}};
    // Only a study read from a table has a separator to report.
    if (study.layout == StudyLayout::TABLE) {
        document["separator"] = separator_name(table.separator);
    }
    // The classic layout has no column names to report. The strata column is listed only when it
    // has a name, so its absence means that none was chosen.
    if (study.layout != StudyLayout::CLASSIC) {
        document["columns"] = Json{{"left", json_text(table.left.name)},
                                   {"right", json_text(table.right.name)},
                                   {"group", json_text(table.group.name)}};
        if (!table.strata.name.empty()) {
            document["columns"]["strata"] = json_text(table.strata.name);
        }
    }
    document["n"] = result.n;
    Json groups = Json::array();
    // The curves are handed over because the medians come from the groups' own fits; with the
    // pooled curve alone there are none.
    for (const GroupSummary& group : group_summaries(study, curves)) {
        const SurvivalMedian& median = group.median;
        // The size and n keys hold the same count. The median needs both a fitted group and a
        // curve that reaches it, and is otherwise null as a whole, never an object with empty
        // ends.
        groups.push_back(Json{{"label", json_text(group.label)},
                              {"size", group.counts.n},
                              {"first", group.first},
                              {"n", group.counts.n},
                              {"exact", group.counts.exact},
                              {"left_censored", group.counts.left_censored},
                              {"interval_censored", group.counts.interval_censored},
                              {"right_censored", group.counts.right_censored},
                              {"median", group.fitted && median.reached
                                             ? Json{{"low", median.low}, {"high", median.high}}
                                             : Json(nullptr)}});
    }
    document["groups"] = groups;
    // Whether each group's own NPMLE was fitted (a median of null then says "not reached").
    document["group_fits"] = curves.size() > 1;
    // A test of k groups as a whole sums no group's scores.
    document["first_group"] =
        result.groups > 0 ? Json(nullptr) : json_text(table.labels[table.first_group]);
    document["alternative"] = alternative_name(options.alternative);
    document["saddlepoint"] = saddlepoint_name(options.saddlepoint);
    document["engine"] = engine_name(options.engine);
    // Set here for every run so that the key has its place; the strata below may replace its value
    // by null.
    document["fit"] = json_fit(result.fit);
    if (!result.strata.empty()) {
        // Each stratum with its own fit; the pooled fit is then that of the only stratum with
        // both groups, or null when several enter the test.
        Json strata = Json::array();
        // Counts the strata that enter the test, which decides whether the pooled fit still
        // describes a single sample.
        int used = 0;
        for (std::size_t h = 0; h < result.strata.size(); ++h) {
            // Labels are matched by position, and a stratum beyond the end of the label list gets
            // null. An unused stratum keeps its counts but has null for its fit.
            const StratumRecord& stratum = result.strata[h];
            used += stratum.used ? 1 : 0;
            strata.push_back(
                Json{{"label", h < table.stratum_labels.size() ? json_text(table.stratum_labels[h])
                                                               : Json(nullptr)},
                     {"n", stratum.n},
                     {"n_first", stratum.n1},
                     {"used", stratum.used},
                     {"fit", stratum.used ? json_fit(stratum.fit) : Json(nullptr)}});
        }
        document["strata"] = strata;
        // Assigning to an existing key changes the value and keeps its place, so fit still stands
        // before strata in the output.
        if (used != 1) document["fit"] = nullptr;
    }
    if (options.permutation == PermutationMode::NONE) {
        document["permutation"] = nullptr;
    } else {
        // The settings written depend on the mode: exact gives exact_limit only, mc gives samples
        // and seed, and auto gives all three, since it may end up either way.
        const bool exact = options.permutation == PermutationMode::EXACT;
        const bool drawn = options.permutation == PermutationMode::MONTE_CARLO;
        Json permutation = {{"mode", exact ? "exact" : drawn ? "mc" : "auto"}};
        if (!drawn) permutation["exact_limit"] = options.exact_limit;
        if (!exact) {
            permutation["samples"] = options.samples;
            permutation["seed"] = options.seed;
        }
        document["permutation"] = permutation;
    }
    Json methods = Json::array();
    // Worked out once over all methods, so that the time_ratio key is treated alike in each of
    // them.
    const bool with_time_ratio = time_ratios_asked(result);
    for (const MethodRecord& m : result.methods) {
        methods.push_back(json_method(study, m, with_time_ratio));
    }
    document["methods"] = methods;
    // Only a test of k groups has these keys; result.groups is 0 for a two-group test.
    if (result.groups > 0) {
        // The function returns a new vector, and binding it to a const reference keeps it alive to
        // the end of this block. The indexes in trend_scores, control and pairs all refer to this
        // label order.
        const std::vector<std::string>& labels = group_labels_of(table);
        if (!result.trend_scores.empty()) {
            Json scores = Json::array();
            for (std::size_t g = 0; g < result.trend_scores.size(); ++g) {
                scores.push_back(Json{{"label", json_text(labels[g])},
                                      {"score", json_number(result.trend_scores[g])}});
            }
            document["trend_scores"] = scores;
        }
        // A negative index means that no control group was named.
        document["control"] = result.control >= 0
                                  ? json_text(labels[static_cast<std::size_t>(result.control)])
                                  : Json(nullptr);
        // One entry for each method and pair, grouped by method: 2 methods and 3 pairs give 6
        // entries, the first three for the first method. Position m in a pair's p_value and
        // p_adjusted belongs to result.methods[m], so both need an entry for every method.
        Json pairwise = Json::array();
        for (std::size_t m = 0; m < result.methods.size(); ++m) {
            for (const PairResult& pair : result.pairs) {
                pairwise.push_back(
                    Json{{"first", json_text(labels[static_cast<std::size_t>(pair.first)])},
                         {"second", json_text(labels[static_cast<std::size_t>(pair.second)])},
                         {"method", method_code(result.methods[m])},
                         {"p_value", json_number(pair.p_value[m])},
                         {"p_adjusted", json_number(pair.p_adjusted[m])}});
            }
        }
        document["pairwise"] = pairwise;
    }
    // Every text went through json_text; the writer's own replacement of a byte that is no UTF-8
    // (by U+FFFD) only makes sure that it never throws.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Gives the same CSV form as the methods' table, with an empty list of curves leaving just the
// header line.
std::string format_curves(const std::vector<Curve>& curves) {
    return csv_text(curve_table(curves));
}

}  // namespace icsaddle

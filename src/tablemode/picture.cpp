// The picture of the curves: the table mode's records turned into the plot's input.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tablemode/steps.h"

namespace icsaddle {

namespace {

// Prepares what the plot draws: plot_input passes each wanted curve through plot_curve, then gives
// each method a p-value text from picture_p_value, with a word in front that tells some sources
// apart. The curves must come with the pooled one at index 0 and group g at index 1 + g, and the
// table must have two groups. The same pass over the methods gathers two flags, which afterwards
// choose the source line that goes with the p-values.
PlotCurve plot_curve(const Curve& curve, std::int64_t size, bool pooled) {
    PlotCurve plotted;
    plotted.label = curve.name;
    plotted.size = static_cast<int>(size);
    plotted.pooled = pooled;
    plotted.support_left = curve.fit.support_left;
    plotted.support_right = curve.fit.support_right;
    plotted.mass = curve.fit.mass;
    return plotted;
}

}  // namespace

std::string picture_p_value(double p, double log10_p) {
    // Written as a negated range so that a NaN p, for which both comparisons are false, is caught
    // too.
    if (!(p >= 0.0 && p <= 1.0)) return "NaN";
    char buffer[64];
    // Below the smallest normal double p has lost digits or become 0, so the text is built from
    // log10_p. For log10_p = -400.5 the floor is -401 and the mantissa 10^0.5, so the text starts
    // 3.16 and ends e-401. A p of 0 with an infinite logarithm falls through to the plain format.
    if (p < std::numeric_limits<double>::min() && std::isfinite(log10_p)) {
        // 10^log10_p as mantissa and exponent; a mantissa that rounds up to 10 carries.
        long long exponent = static_cast<long long>(std::floor(log10_p));
        double mantissa = std::pow(10.0, log10_p - static_cast<double>(exponent));
        std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, mantissa,
                                                  std::chars_format::fixed, PICTURE_P_DIGITS - 1);
        // The mantissa is below 10, so two leading digits "10" can only come from rounding, as
        // when 9.9999999 is written with few decimals.
        if (std::string(buffer, done.ptr).compare(0, 2, "10") == 0) {
            ++exponent;
            mantissa = 1.0;
            done = std::to_chars(buffer, buffer + sizeof buffer, mantissa, std::chars_format::fixed,
                                 PICTURE_P_DIGITS - 1);
        }
        std::string text(buffer, done.ptr);
        while (text.back() == '0') text.pop_back();
        // "2.500" has become "2.5" by now, but "2.000" has become "2." and still has its point to
        // lose.
        if (text.back() == '.') text.pop_back();
        return text + "e" + std::to_string(exponent);
    }
    const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, p,
                                                    std::chars_format::general, PICTURE_P_DIGITS);
    return std::string(buffer, done.ptr);
}

PlotInput plot_input(const Study& study, const TableModeOptions& options,
                     const AnalysisResult& result, const std::vector<Curve>& curves) {
    const TableSample& table = study.table;
    PlotInput input;
    // The curves go in by role, not by index: with first_group 1, curves[2] is added before
    // curves[1].
    const int first = table.first_group;
    const int second = 1 - first;
    input.curves.push_back(plot_curve(curves[1 + first], table.sizes[first], false));
    input.curves.push_back(plot_curve(curves[1 + second], table.sizes[second], false));
    if (options.plot_pooled) {
        input.curves.push_back(plot_curve(curves[0], table.sizes[0] + table.sizes[1], true));
    }
    bool any_approximated = false;
    bool any_on_bound = false;
    for (const MethodRecord& m : result.methods) {
        const std::string value = picture_p_value(m.p_value, m.log10_p_value);
        const std::string p = m.p_source == PSource::MID_P_BOUND ? "mid-p " + value
                              : m.p_source == PSource::EXACT     ? "exact " + value
                                                                 : value;
        input.p_values.push_back({method_code(m), p});
        any_on_bound = any_on_bound || m.at_bound;
        any_approximated = any_approximated || !m.at_bound;
    }
    input.p_value_heading = std::string(alternative_name(options.alternative)) + " p-value";
    input.p_value_source = any_approximated
                               ? (any_on_bound ? PICTURE_SOURCE_BOTH : PICTURE_SOURCE_SKOVGAARD)
                               : PICTURE_SOURCE_MID_P;
    input.time_label = options.time_label;
    input.survival_label = options.survival_label;
    input.log_time = options.log_time;
    if (options.has_title) {
        input.title = options.title;
    } else {
        // Without a title of its own the picture gets the file name without its directories:
        // "data/trial.csv" gives "trial.csv".
        const std::size_t slash = study.file.find_last_of('/');
        input.title = slash == std::string::npos ? study.file : study.file.substr(slash + 1);
    }
    input.width = options.width;
    input.height = options.height;
    return input;
}

}  // namespace icsaddle

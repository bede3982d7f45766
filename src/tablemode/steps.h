// Internal: the steps of the table mode (the report and the picture), each a plain function of
// plain records, so that tests call them one by one. Reading the study, the number texts and
// the files are the study library's (study/study.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "study/study.h"
#include "tablemode/tablemode.h"

namespace icsaddle {

// The report on standard output (the files are study/study.h's format_csv, format_json and
// format_curves).
// `curves` as group_curves gives them: the pooled fit, then each group's own NPMLE.
std::string format_report(const Study& study, const TableModeOptions& options,
                          const AnalysisResult& result, const std::vector<Curve>& curves);

// plot_input: the picture of the curves (`curves` as group_curves gives them: the pooled fit,
// then each group's own NPMLE in label order): the first group's curve, the other group's, and
// the pooled fit when options.plot_pooled, each labelled with its name and size; a p-value row
// per method in result's order, its p_value for the alternative by picture_p_value, after
// "mid-p " for a statistic on a bound and "exact " where the exact law stands in, under the
// heading "<alternative> p-value" and a line naming them (PICTURE_SOURCE_*); the axes' labels,
// the time axis's scale and the size from the options; the options' title, or else the input
// file's name (without its folder).
PlotInput plot_input(const Study& study, const TableModeOptions& options,
                     const AnalysisResult& result, const std::vector<Curve>& curves);

// What the picture's p-values are, under the table's heading: the Skovgaard approximation, or
// the mid-p value of a statistic on a bound of its support (those rows say "mid-p").
constexpr const char* PICTURE_SOURCE_SKOVGAARD = "Skovgaard approximation";
constexpr const char* PICTURE_SOURCE_BOTH = "Skovgaard, or mid-p on a bound";
constexpr const char* PICTURE_SOURCE_MID_P = "mid-p: each on a bound";

// render_program_path: RENDER_PROGRAM in the folder of the running program.
std::string render_program_path();
// renderer_available: whether the renderer can be run (checked before the analysis when a PNG or
// PDF picture is asked for); false with the reason in *message.
bool renderer_available(std::string* message);
// render_with_program: `svg` rendered as `format` (PNG or PDF) by the renderer, its bytes in
// *bytes. False with "cannot render the picture: <the renderer's reason>" in *message.
bool render_with_program(const std::string& svg, PictureFormat format, std::string* bytes,
                         std::string* message);

// Significant digits of a p-value in the picture: enough to compare methods, short enough for
// the table beside the plot (the report and the files carry every digit).
constexpr int PICTURE_P_DIGITS = 4;
// picture_p_value: p with PICTURE_P_DIGITS significant digits ("0.05965", "1.234e-05"); a p
// that underflowed a double written from log10_p ("3.162e-4521"); a value outside [0, 1] (an
// approximation that failed) as "NaN".
std::string picture_p_value(double p, double log10_p);

}  // namespace icsaddle

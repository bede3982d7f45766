// The table mode of icsaddle: `icsaddle FILE [options]`. Reads a study's own delimited table (or
// a file in the classic layout, without the classic capacity), has the analysis library fit the
// pooled NPMLE and run the chosen score methods, prints a report on standard output and writes
// the CSV, JSON and curve files asked for.
//
// Exit statuses (those of the classic mode, driver/driver.h, plus a bad command line):
//   EXIT_STATUS_OK (0)            the report was printed and every file asked for written
//   EXIT_STATUS_DATA_FAULT (1)    a fault of the input file: its message names the file, the
//                                 line, the column and the rule; nothing is written
//   EXIT_STATUS_OUTPUT_FAULT (2)  an output file cannot be written, memory cannot be had, or
//                                 the command line is bad (the command-line library's message)
//   EXIT_STATUS_NUMERIC_FAULT (3) a terminal error of the numerical routines
// Every output is built in memory first; files are written only after the whole analysis ran.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "effect/effect.h"
#include "plot/plot.h"
#include "study/study.h"
#include "table/table.h"

namespace icsaddle {

// The table mode's own program, in the folder of icsaddle, which starts it for any argument.
constexpr const char* TABLE_MODE_PROGRAM = "icsaddle-table";
// The renderer of PNG and PDF pictures, in the same folder, which the table mode starts for them.
constexpr const char* RENDER_PROGRAM = "icsaddle-render";
constexpr int EXIT_STATUS_COMMAND_LINE = EXIT_STATUS_OUTPUT_FAULT;

// Defaults of the permutation options (those of icperm).
constexpr std::uint64_t TABLE_DEFAULT_SAMPLES = 1000000;
constexpr std::uint64_t TABLE_DEFAULT_SEED = 20240611;
constexpr std::uint64_t TABLE_DEFAULT_EXACT_LIMIT = 10000000;
// Largest value accepted for --samples and --exact-limit: counts stay far inside 64 bits.
constexpr std::uint64_t TABLE_MAX_COUNT_OPTION = 1000000000000000000ULL;

struct TableModeOptions {
    std::string file;                         // the input table (or classic-layout file)
    std::string csv_path;                     // empty: no CSV file
    std::string json_path;                    // empty: no JSON file
    std::string curve_path;                   // empty: no curve file
    std::string plot_path;                    // empty: no picture; SVG, PNG or PDF by its extension
    bool plot_pooled = false;                 // the picture shows the pooled fit too
    std::string time_label = "time";          // label of the picture's time axis
    bool log_time = false;                    // the picture's time axis is logarithmic
    bool has_title = false;                   // the picture's title is `title`, not the file's name
    std::string title;                        // the picture's title when has_title ("": none)
    std::string survival_label = "survival";  // label of the picture's survival axis
    int width = static_cast<int>(PLOT_WIDTH);  // the picture's size in pixels
    int height = static_cast<int>(PLOT_HEIGHT);
    std::vector<int> methods;       // method numbers in the order given; empty: all seven
    std::vector<FhWeight> weights;  // the weight of each METHOD_FH entry of methods, in order
    Engine engine = Engine::AUTO;
    PermutationMode permutation = PermutationMode::NONE;
    std::uint64_t samples = TABLE_DEFAULT_SAMPLES;
    std::uint64_t seed = TABLE_DEFAULT_SEED;
    std::uint64_t exact_limit = TABLE_DEFAULT_EXACT_LIMIT;
    bool long_run = false;  // permutation counts beyond MAX_RUN_SECONDS are run, not refused
    TableOptions table;     // separator, column names, first label
    bool quiet = false;     // no progress line on standard error
    // Each group's own NPMLE from GROUP_FITS_ASKED_FROM_SUBJECTS subjects on too (below it, and
    // for --curve and --plot, it is always fitted).
    bool group_fits = false;
    Alternative alternative = Alternative::TWO_SIDED;   // what the p_value column answers
    Saddlepoint saddlepoint = Saddlepoint::CONTINUOUS;  // the approximation's form
    // A trend over the ordered groups (--trend), with the scores of --trend-scores (label and
    // value pairs in the order given; empty: the labels' values when every label is a number,
    // else 1..k in label order).
    bool trend = false;
    std::vector<std::pair<std::string, double>> trend_scores;
    // --control: the pairwise tests each against this group; empty: every pair.
    std::string control;
    // The time ratio of each method: --estimate ALWAYS, --no-estimate NEVER, else AUTO; the
    // level of its interval from --level.
    TimeRatioOptions time_ratio;
};

enum class CommandLineStatus { OK, HELP, VERSION, BAD };

// parse_table_mode_command_line: reads argv[1..argc-1] with the command-line library. On HELP
// and VERSION *text is the text for standard output; on BAD it is the library's message for
// standard error (ending in a line end); on OK *options is filled in.
CommandLineStatus parse_table_mode_command_line(int argc, const char* const* argv,
                                                TableModeOptions* options, std::string* text);

// permutation_mode_name: "exact", "mc", "auto" or "none", as the command line writes the mode.
const char* permutation_mode_name(PermutationMode mode);

// run_table_mode: the whole table mode for the command line argv. The report goes
// to console->out, diagnostics to console->err; returns the exit status. While the analysis
// runs, a progress line goes to standard error when it is a terminal and --quiet is not given
// (progress/progress.h), and SIGINT and SIGTERM only ask the analysis to stop (their
// dispositions are restored at the end): the run then ends with nothing written, "stopped by
// SIGINT; nothing written" and EXIT_STATUS_SIGNAL_BASE (progress/progress.h) + the signal.
int run_table_mode(int argc, const char* const* argv, ConsoleText* console);

}  // namespace icsaddle

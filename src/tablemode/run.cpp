// The run of the table mode: command line, input, output targets, analysis, curves, files and
// report, with the exit status of the first fault.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "output/output.h"
#include "permutation/permutation.h"
#include "progress/progress.h"
#include "tablemode/steps.h"

namespace icsaddle {

namespace {

// The progress watcher of the analysis, ended (its line erased) on every way out of the run,
// before anything is printed.
struct WatchedRun {
    RunControl control;
    ProgressWatcher watcher;
    explicit WatchedRun(bool show) {
        watcher.control = &control;
        watcher.program = PROGRAM_NAME;
        watcher.descriptor = show ? STDERR_FILENO : -1;
        watcher.stop_flag = &stop_signal;
        start_progress(&watcher);
    }
    ~WatchedRun() { finish_progress(&watcher); }
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;
};

int stopped_status(ConsoleText* console) {
    const int signal_number = stop_signal != 0 ? stop_signal : SIGINT;
    console->err += std::string(PROGRAM_NAME) + ": stopped by " +
                    (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") + "; nothing written\n";
    return EXIT_STATUS_SIGNAL_BASE + signal_number;
}

std::string diagnostic(const std::string& text) {
    return std::string(PROGRAM_NAME) + ": " + text + "\n";
}

// Ties an option's name, used in messages, to its path. The path is borrowed from the
// TableModeOptions and must not outlive it; an empty path means that the option was not given.
struct OutputFile {
    const char* option;
    const std::string* path;
};

// The output targets, checked before the analysis: each a place where a file can be made and
// renamed over the target, not the input file, and no two options naming one file (by its
// device and inode, or where it will be made: "x", "./x", "sub/../x" and a link to x are one).
bool check_outputs(const TableModeOptions& options, const std::vector<OutputFile>& outputs,
                   std::string* message) {
    std::vector<OutputTarget> found(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path->empty()) continue;
        const OutputReport report =
            prepare_output_target(*outputs[i].path, {options.file}, &found[i]);
        if (report.status != OutputStatus::OK) {
            *message = report.message;
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[j].path->empty() || !same_output(found[j], found[i])) continue;
            *message = std::string(outputs[j].option) + " and " + outputs[i].option +
                       (*outputs[j].path == *outputs[i].path
                            ? " name the same file " + quote_for_diagnostic(*outputs[i].path)
                            : " name the same file: " + quote_for_diagnostic(*outputs[j].path) +
                                  " and " + quote_for_diagnostic(*outputs[i].path));
            return false;
        }
    }
    return true;
}

// The exact enumeration of k groups' assignments is refused before the analysis when their
// number n! / prod n_g! passes the limit. Two groups, with strata or without, have no such
// limit: the exact law (or a bracket beyond the limit for real-valued scores) takes its place,
// and the analysis estimates its work and refuses it beyond an hour.
bool check_exact_limit(const TableModeOptions& options, const Design& design,
                       std::string* message) {
    if (options.permutation != PermutationMode::EXACT || design.group.empty()) return true;
    const int n = static_cast<int>(design.group.size());
    // n! / prod n_g!, as the product of C(n - n_0 - ... - n_(g-1), n_g).
    std::vector<int> size;
    for (int g : design.group) {
        if (g >= static_cast<int>(size.size())) size.resize(static_cast<std::size_t>(g) + 1, 0);
        ++size[static_cast<std::size_t>(g)];
    }
    std::uint64_t total = 1;
    bool fits = true;
    double approximate = 1.0;
    int rest = n;
    for (int part : size) {
        std::uint64_t c = 0;
        approximate *= choose_double(rest, part);
        if (!fits || !choose_exact(rest, part, &c) || c > UINT64_MAX / total) {
            fits = false;
        } else {
            total *= c;
        }
        rest -= part;
    }
    if (fits && total <= options.exact_limit) return true;
    *message = "--permutation exact: the groups' " + full_number(approximate) +
               " assignments are more than --exact-limit " + std::to_string(options.exact_limit) +
               "; raise the limit or use --permutation mc";
    return false;
}

int status_of(AnalysisStatus status) {
    switch (status) {
        case AnalysisStatus::OK:
            return EXIT_STATUS_OK;
        case AnalysisStatus::INVALID_SAMPLE:
        case AnalysisStatus::NO_SUPPORT:
            return EXIT_STATUS_DATA_FAULT;
        case AnalysisStatus::NUMERIC_FAULT:
            return EXIT_STATUS_NUMERIC_FAULT;
        case AnalysisStatus::PERMUTATION_REFUSED:
            return EXIT_STATUS_COMMAND_LINE;
        case AnalysisStatus::OUT_OF_MEMORY:
        case AnalysisStatus::STOPPED:
            break;
    }
    return EXIT_STATUS_OUTPUT_FAULT;
}

int run_options(const TableModeOptions& options, bool show_progress, ConsoleText* console) {
    std::string message;
    Study study;
    Design design;
    {
        std::string bytes;
        TableOptions table = options.table;
        table.many_groups = true;
        if (!read_input_file(options.file, &bytes, &message) ||
            !read_study(bytes, options.file, table, &study, &message)) {
            console->err += diagnostic(message);
            return EXIT_STATUS_DATA_FAULT;
        }
    }
    GroupDesignOptions grouping;
    grouping.trend = options.trend;
    grouping.trend_scores = options.trend_scores;
    grouping.control = options.control;
    if (!group_design(study, grouping, &design, &message)) {
        console->err += diagnostic(options.file + ": " + message);
        return EXIT_STATUS_DATA_FAULT;
    }
    const std::vector<OutputFile> outputs = {{"--csv", &options.csv_path},
                                             {"--json", &options.json_path},
                                             {"--curve", &options.curve_path},
                                             {"--plot", &options.plot_path}};
    PictureFormat picture_format = PictureFormat::SVG;
    picture_format_of(options.plot_path, &picture_format);  // the command line checked it
    const bool rendered = !options.plot_path.empty() && picture_format != PictureFormat::SVG;
    if (!check_outputs(options, outputs, &message) ||
        !check_exact_limit(options, design, &message) ||
        (rendered && !renderer_available(&message))) {
        console->err += diagnostic(message);
        return EXIT_STATUS_COMMAND_LINE;
    }

    AnalysisOptions analysis;
    analysis.methods = options.methods;
    analysis.weights = options.weights;
    analysis.design = design;
    analysis.engine = options.engine;
    analysis.permutation = options.permutation;
    analysis.samples = options.samples;
    analysis.seed = options.seed;
    analysis.exact_limit = options.exact_limit;
    analysis.alternative = options.alternative;
    analysis.saddlepoint = options.saddlepoint;
    analysis.long_run = options.long_run;
    // The analysis and each group's own NPMLE (its median is in the report, its curve in the
    // files and the picture).
    // The progress of the run and the stop request of a signal.
    WatchedRun watched(show_progress);
    analysis.control = &watched.control;
    StudyRun run;
    const bool group_fits =
        options.group_fits || !options.curve_path.empty() || !options.plot_path.empty() ||
        study.table.sample.left.size() < static_cast<std::size_t>(GROUP_FITS_ASKED_FROM_SUBJECTS);
    const AnalysisStatus status = run_study(study, analysis, &run, options.time_ratio, group_fits);
    analysis.control = nullptr;
    // A signal after the last look of the computation stops the run as well: nothing is written.
    if (status == AnalysisStatus::STOPPED || stop_signal != 0) return stopped_status(console);
    if (status == AnalysisStatus::PERMUTATION_REFUSED) {
        console->err += diagnostic(
            "--permutation " + std::string(permutation_mode_name(options.permutation)) + ": " +
            run.result.message +
            (run.result.long_run_lifts
                 ? "; use --permutation auto (exact only where it is quick) or mc, fewer "
                   "--samples, or --long-run to run a long one anyway"
                 : "; use --permutation auto (exact only where it is quick) or mc"));
        return status_of(status);
    }
    if (status != AnalysisStatus::OK) {
        const bool of_data =
            status == AnalysisStatus::INVALID_SAMPLE || status == AnalysisStatus::NO_SUPPORT;
        if (!run.fit_message.empty()) {
            console->err += diagnostic(run.fit_message);
        } else {
            console->err +=
                diagnostic(of_data ? escape_for_diagnostic(options.file) + ": " + run.result.message
                                   : run.result.message);
        }
        return status_of(status);
    }
    const AnalysisResult& result = run.result;
    const std::vector<Curve>& curves = run.curves;

    std::string picture;
    if (!options.plot_path.empty()) {
        const PlotInput input = plot_input(study, options, result, curves);
        if (check_plot_input(input, &message) != PlotStatus::OK) {
            console->err += diagnostic("cannot draw the curves: " + message);
            return EXIT_STATUS_NUMERIC_FAULT;
        }
        picture = render_survival_svg(input);
        if (rendered) {
            std::string bytes;
            if (!render_with_program(picture, picture_format, &bytes, &message)) {
                console->err += diagnostic(message);
                return EXIT_STATUS_OUTPUT_FAULT;
            }
            picture.swap(bytes);
        }
    }
    const bool with_permutation = options.permutation != PermutationMode::NONE;
    const std::string texts[] = {
        options.csv_path.empty() ? std::string() : format_csv(study, result, with_permutation),
        options.json_path.empty() ? std::string() : format_json(study, analysis, result, curves),
        options.curve_path.empty() ? std::string() : format_curves(curves), picture};
    const std::string report = format_report(study, options, result, curves);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path->empty()) continue;
        const OutputReport written =
            write_file_atomically(*outputs[i].path, texts[i], {options.file});
        if (written.status != OutputStatus::OK) {
            console->err += diagnostic(written.message);
            return EXIT_STATUS_OUTPUT_FAULT;
        }
    }
    console->out += report;
    return EXIT_STATUS_OK;
}

}  // namespace

int run_table_mode(int argc, const char* const* argv, ConsoleText* console) {
    try {
        TableModeOptions options;
        std::string text;
        switch (parse_table_mode_command_line(argc, argv, &options, &text)) {
            case CommandLineStatus::HELP:
            case CommandLineStatus::VERSION:
                console->out += text;
                return EXIT_STATUS_OK;
            case CommandLineStatus::BAD:
                console->err += text;
                return EXIT_STATUS_COMMAND_LINE;
            case CommandLineStatus::OK:
                break;
        }
        const StopSignals signals;
        return run_options(options, !options.quiet && isatty(STDERR_FILENO) == 1, console);
    } catch (...) {
        // Straight to standard error (a message built here could need the memory that ran out):
        // out of memory, or an internal fault, exit status 2.
        return escaped_exception_status(PROGRAM_NAME);
    }
}

}  // namespace icsaddle

// The run of the table mode: command line, input, output targets, analysis, curves, files and
// report, with the exit status of the first fault.
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "numeric/numeric.h"
#include "output/output.h"
#include "permutation/permutation.h"
#include "tablemode/steps.h"

namespace icsaddle {

namespace {

std::string diagnostic(const std::string& text) {
    return std::string(PROGRAM_NAME) + ": " + text + "\n";
}

// The groups' own fits run beside the pooled analysis from CONCURRENT_GROUP_FITS_MIN_SUBJECTS
// subjects (below it they take a few milliseconds, about what starting a thread costs) up to
// GROUP_FITS_BESIDE_MAX_SUBJECTS: beside it they hold some 120 bytes per subject at once with
// the analysis, which at a million subjects would take the peak past 250 bytes per subject.
constexpr int CONCURRENT_GROUP_FITS_MIN_SUBJECTS = 2000;
constexpr int GROUP_FITS_BESIDE_MAX_SUBJECTS = 500000;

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

// The exact enumeration is refused before the analysis when it would pass the limit.
bool check_exact_limit(const TableModeOptions& options, int n, int n1, std::string* message) {
    if (options.permutation != PermutationMode::EXACT) return true;
    std::uint64_t total = 0;
    if (choose_exact(n, n1, &total) && total <= options.exact_limit) return true;
    *message = "--permutation exact: C(" + std::to_string(n) + ", " + std::to_string(n1) +
               ") = " + full_number(choose_double(n, n1)) + " assignments are more than " +
               "--exact-limit " + std::to_string(options.exact_limit) +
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
        case AnalysisStatus::OUT_OF_MEMORY:
            break;
    }
    return EXIT_STATUS_OUTPUT_FAULT;
}

// Both groups' own NPMLEs, one after the other, on `threads` threads each (0: one per
// processor); the first fault wins. An exception (out of memory) is kept for the caller's
// thread.
struct GroupFits {
    AnalysisStatus status = AnalysisStatus::OK;
    std::string message;
    std::vector<Curve> curves;
};

GroupFits group_fits(const Study& study, const TableModeOptions& options, int threads) {
    GroupFits fits;
    fits.curves.resize(2);
    for (int g = 0; g < 2 && fits.status == AnalysisStatus::OK; ++g) {
        fits.status =
            group_curve(study, options.engine, g, threads, &fits.curves[g], &fits.message);
    }
    return fits;
}

int run_options(const TableModeOptions& options, ConsoleText* console) {
    std::string message;
    Study study;
    {
        std::string bytes;
        if (!read_input_file(options.file, &bytes, &message) ||
            !read_study(bytes, options.file, options.table, &study, &message)) {
            console->err += diagnostic(message);
            return EXIT_STATUS_DATA_FAULT;
        }
    }
    const std::vector<OutputFile> outputs = {{"--csv", &options.csv_path},
                                             {"--json", &options.json_path},
                                             {"--curve", &options.curve_path},
                                             {"--plot", &options.plot_path}};
    const int n = static_cast<int>(study.table.sample.left.size());
    const int n1 = static_cast<int>(study.table.sizes[study.table.first_group]);
    if (!check_outputs(options, outputs, &message) ||
        !check_exact_limit(options, n, n1, &message)) {
        console->err += diagnostic(message);
        return EXIT_STATUS_COMMAND_LINE;
    }

    AnalysisOptions analysis;
    analysis.methods = options.methods;
    analysis.weights = options.weights;
    analysis.engine = options.engine;
    analysis.permutation = options.permutation;
    analysis.samples = options.samples;
    analysis.seed = options.seed;
    analysis.exact_limit = options.exact_limit;
    // Each group's own NPMLE (its median is in the report, its curve in the files and the
    // picture). In a sample of some thousands of subjects the two fits run beside the pooled
    // analysis on half of the processors, which the large-sample engine cannot keep busy;
    // from GROUP_FITS_BESIDE_MAX_SUBJECTS on, where their storage would add to the analysis's,
    // they run after it on every processor, in the storage the methods' scores leave.
    const int processors = threads_to_use(0);
    const bool beside = n >= CONCURRENT_GROUP_FITS_MIN_SUBJECTS &&
                        n < GROUP_FITS_BESIDE_MAX_SUBJECTS && processors > 1;
    GroupFits fits;
    std::exception_ptr fits_fault;
    std::thread fitter;
    if (beside) {
        const int group_threads = processors / 2;
        try {
            fitter = std::thread([&]() {
                try {
                    fits = group_fits(study, options, group_threads);
                } catch (...) {
                    fits_fault = std::current_exception();
                }
            });
            analysis.threads = processors - group_threads;
        } catch (const std::system_error&) {
            // No thread to spare: the fits run after the analysis.
        }
    }
    AnalysisResult result;
    AnalysisStatus status = AnalysisStatus::OK;
    try {
        status = analyse(study.table.sample, analysis, &result);
    } catch (...) {
        if (fitter.joinable()) fitter.join();
        throw;
    }
    const bool fitted = fitter.joinable();
    if (fitted) fitter.join();
    if (fits_fault) std::rethrow_exception(fits_fault);
    if (status != AnalysisStatus::OK) {
        const bool of_data =
            status == AnalysisStatus::INVALID_SAMPLE || status == AnalysisStatus::NO_SUPPORT;
        console->err += diagnostic(
            of_data ? escape_for_diagnostic(options.file) + ": " + result.message : result.message);
        return status_of(status);
    }
    if (!fitted) {
        // The methods' scores are no longer needed: their storage goes to the fits.
        for (MethodRecord& m : result.methods) std::vector<double>().swap(m.state.scores);
        fits = group_fits(study, options, 0);
    }
    if (fits.status != AnalysisStatus::OK) {
        console->err += diagnostic(fits.message);
        return status_of(fits.status);
    }
    std::vector<Curve> curves = {Curve{POOLED_CURVE_NAME, result.fit}};
    for (Curve& curve : fits.curves) curves.push_back(std::move(curve));

    std::string picture;
    if (!options.plot_path.empty()) {
        const PlotInput input = plot_input(study, options, result, curves);
        if (check_plot_input(input, &message) != PlotStatus::OK) {
            console->err += diagnostic("cannot draw the curves: " + message);
            return EXIT_STATUS_NUMERIC_FAULT;
        }
        picture = render_survival_svg(input);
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
        return run_options(options, console);
    } catch (...) {
        // Straight to standard error (a message built here could need the memory that ran out):
        // out of memory, or an internal fault, exit status 2.
        return escaped_exception_status(PROGRAM_NAME);
    }
}

}  // namespace icsaddle

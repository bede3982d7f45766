// The run of icperm: the analysis of icsaddle, then the permutation counts and the output file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>

#include "icperm/icperm.h"

namespace icsaddle {

namespace {

constexpr const char* ICPERM_NAME = "icperm";
// Steps between two looks at the progress line: enumeration steps and Monte Carlo draws.
constexpr std::uint64_t EXACT_CHUNK = 1ULL << 20;
constexpr std::uint64_t MONTE_CARLO_CHUNK = 1ULL << 13;

// Shows "icperm: <what> <percent>%" on a terminal line, rewritten in place when it changes.
struct Progress {
    std::ostream* stream = nullptr;
    int shown = -1;
};

void show_progress_line(const char* what, double done, double total, Progress* progress) {
    if (progress->stream == nullptr) return;
    const int percent = static_cast<int>(100.0 * done / total);
    if (percent == progress->shown) return;
    progress->shown = percent;
    *progress->stream << "\r" << ICPERM_NAME << ": " << what << " " << percent << "%" << std::flush;
}

void clear_progress(Progress* progress) {
    if (progress->stream == nullptr || progress->shown < 0) return;
    *progress->stream << "\r" << std::string(40, ' ') << "\r" << std::flush;
    progress->shown = -1;
}

bool finite_method(const PermutationProblem& problem, int m) {
    if (!std::isfinite(problem.statistic[m])) return false;
    for (int j = 0; j < problem.n; ++j) {
        if (!std::isfinite(problem.scores[static_cast<std::size_t>(j) * problem.methods + m])) {
            return false;
        }
    }
    return true;
}

// Writes `text` to `path`; false with errno's reason in *reason when it cannot.
bool write_whole_file(const std::string& path, const std::string& text, std::string* reason) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        const int error = !written ? write_error : errno;
        *reason = error != 0 ? std::strerror(error) : "write error";
        return false;
    }
    return true;
}

int run_analysis(const IcpermOptions& options, std::ostream& err, bool show_progress) {
    IntervalSample sample;
    const InputReport input = read_data_file(options.data_path, &sample);
    if (input.status != InputStatus::OK) {
        err << ICPERM_NAME << ": " << input.message << "\n";
        return EXIT_STATUS_DATA_FAULT;
    }
    // Checked before the long computation, without truncating: a file that cannot be created
    // ends the run at once.
    {
        errno = 0;
        std::FILE* file = std::fopen(options.output_path.c_str(), "ab");
        if (file == nullptr) {
            err << ICPERM_NAME << ": cannot create \"" << options.output_path
                << "\": " << std::strerror(errno) << "\n";
            return EXIT_STATUS_OUTPUT_FILE;
        }
        std::fclose(file);
    }
    AnalysisOptions analysis_options;
    analysis_options.classic_limits = true;
    analysis_options.engine = Engine::CLASSIC;
    AnalysisResult result;
    const AnalysisStatus status = analyse(classic_sample(sample), analysis_options, &result);
    if (status == AnalysisStatus::OUT_OF_MEMORY) throw std::bad_alloc();
    if (status == AnalysisStatus::NUMERIC_FAULT) {
        err << ICPERM_NAME << ": " << result.message << "\n";
        return EXIT_STATUS_NUMERIC_FAULT;
    }
    if (status != AnalysisStatus::OK) {
        err << ICPERM_NAME << ": " << options.data_path << ": " << result.message << "\n";
        return EXIT_STATUS_DATA_FAULT;
    }

    PermutationProblem problem;
    problem.n = result.n;
    problem.n1 = result.n1;
    problem.methods = SCORE_METHOD_COUNT;
    problem.scores.assign(static_cast<std::size_t>(result.n) * SCORE_METHOD_COUNT, 0.0);
    problem.statistic.assign(SCORE_METHOD_COUNT, 0.0);

    PermutationReport report;
    report.data_path = options.data_path;
    report.n = result.n;
    report.n1 = result.n1;
    report.samples = options.samples;
    report.seed = options.seed;
    report.exact_limit = options.exact_limit;
    report.methods.resize(SCORE_METHOD_COUNT);
    for (int m = 0; m < SCORE_METHOD_COUNT; ++m) {
        const MethodRecord& record = result.methods[m];
        for (int j = 0; j < result.n; ++j) {
            problem.scores[static_cast<std::size_t>(j) * SCORE_METHOD_COUNT + m] = record.scores[j];
        }
        problem.statistic[m] = record.statistic;
        MethodPermutation& method = report.methods[m];
        method.code = record.code;
        method.statistic = record.statistic;
        method.tail = tail_of(record.statistic);
        method.ending = record.ending;
        // As icsaddle prints it: a Skovgaard value outside [0, 1] is no probability.
        method.skovgaard_p = skovgaard_is_valid(record.skovgaard_one_sided)
                                 ? record.skovgaard_one_sided
                                 : std::nan("");
        method.normal_p = record.normal_one_sided;
        method.record_mid_p = record.record_mid_p;
    }
    set_tolerances(&problem);

    compute_permutation(problem, options, show_progress ? &err : nullptr, &report);

    const std::string text =
        options.csv ? format_permutation_csv(report) : format_permutation_table(report);
    std::string reason;
    if (!write_whole_file(options.output_path, text, &reason)) {
        err << ICPERM_NAME << ": cannot write \"" << options.output_path << "\": " << reason
            << "\n";
        return EXIT_STATUS_OUTPUT_FILE;
    }
    return EXIT_STATUS_OK;
}

}  // namespace

void compute_permutation(const PermutationProblem& problem, const IcpermOptions& options,
                         std::ostream* progress_stream, PermutationReport* report) {
    const int methods = problem.methods;
    report->assignments = choose_double(problem.n, problem.n1);
    std::uint64_t total = 0;
    const bool fits = choose_exact(problem.n, problem.n1, &total);
    report->enumerated = fits && total <= options.exact_limit;

    std::vector<bool> finite(static_cast<std::size_t>(methods));
    for (int m = 0; m < methods; ++m) {
        MethodPermutation& method = report->methods[m];
        method.tolerance = problem.tolerance[m];
        finite[m] = finite_method(problem, m);
        method.boundary =
            finite[m] ? boundary_count(problem.scores.data() + m, methods, problem.n, problem.n1,
                                       problem.statistic[m], problem.tolerance[m])
                      : BoundaryCount();
    }

    Progress progress;
    progress.stream = progress_stream;
    std::vector<TailCounts> counts;
    std::uint64_t trials = 0;
    if (report->enumerated) {
        ExactEnumeration run;
        exact_start(problem, &run);
        while (!exact_advance(problem, EXACT_CHUNK, &run)) {
            show_progress_line("exact enumeration", static_cast<double>(run.visited),
                               static_cast<double>(total), &progress);
        }
        counts = run.counts;
        trials = run.visited;
    } else {
        MonteCarlo run;
        monte_carlo_start(problem, options.seed, &run);
        while (run.drawn < options.samples) {
            const std::uint64_t left = options.samples - run.drawn;
            monte_carlo_advance(problem, left < MONTE_CARLO_CHUNK ? left : MONTE_CARLO_CHUNK, &run);
            show_progress_line("Monte Carlo", static_cast<double>(run.drawn),
                               static_cast<double>(options.samples), &progress);
        }
        counts = run.counts;
        trials = run.drawn;
    }
    clear_progress(&progress);

    for (int m = 0; m < methods; ++m) {
        MethodPermutation& method = report->methods[m];
        if (!finite[m]) {
            method.kind = PValueKind::UNDEFINED;
        } else if (report->enumerated) {
            method.kind = PValueKind::EXACT;
            set_p_values(counts[m], trials, &method);
        } else if (method.boundary.end != SupportEnd::NONE) {
            set_end_p_values(&method);
        } else {
            method.kind = PValueKind::MONTE_CARLO;
            set_p_values(counts[m], trials, &method);
        }
    }
}

int run_icperm(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
               bool show_progress) {
    IcpermOptions options;
    std::string message;
    switch (parse_icperm_options(argc, argv, &options, &message)) {
        case OptionStatus::BAD:
            err << ICPERM_NAME << ": " << message << "\n" << icperm_usage();
            return EXIT_STATUS_USAGE;
        case OptionStatus::HELP:
            out << icperm_usage();
            return EXIT_STATUS_OK;
        case OptionStatus::VERSION:
            out << ICPERM_NAME << " " << ICPERM_VERSION << "\n";
            return EXIT_STATUS_OK;
        case OptionStatus::OK:
            break;
    }
    try {
        return run_analysis(options, err, show_progress);
    } catch (const std::bad_alloc&) {
        err << ICPERM_NAME << ": out of memory\n";
        return EXIT_STATUS_OUTPUT_FILE;
    }
}

}  // namespace icsaddle

// The run of icperm: the analysis of icsaddle, then the permutation counts and the output file.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <ostream>
#include <system_error>
#include <thread>

#include "icperm/icperm.h"
#include "output/output.h"
#include "progress/progress.h"

namespace icsaddle {

namespace {

// While the worker threads count, the calling thread looks this often at their progress, the
// time limit and the stop flag.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
// The environment variable that sets the number of threads (all cores when unset), and its
// largest value.
constexpr const char* THREADS_VARIABLE = "ICPERM_THREADS";
constexpr int MAX_THREADS = 1024;
// The advice after a run refused as too long or too large, by the engine of its largest part.
std::string refusal_message(const PermutationReport& report) {
    const char* advice = "--permutation mc gives Monte Carlo draws instead";
    if (report.refused_engine == PermutationEngine::ENUMERATION) {
        advice = "a lower --exact-limit gives Monte Carlo draws instead";
    } else if (report.refused_engine == PermutationEngine::MONTE_CARLO) {
        advice = "give fewer --samples";
    }
    return report.refusal + "; " + advice + ", or --long-run to run it anyway";
}

bool stop_asked(const volatile std::sig_atomic_t* stop) {
    return stop != nullptr && *stop != 0;
}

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

// The counting of compute_permutation and what the calling thread sees of it.
struct CountRun {
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> halt{false};  // set by the calling thread: interrupted
    std::vector<ColumnOutcome> outcomes;
    bool whole = false;  // every column counted
    bool out_of_memory = false;
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;
};

// The planned engines of every column on `threads` threads, all of them inside the call.
void count_in_this_thread(const PermutationProblem& problem, const PermutationRequest& request,
                          PermutationPlan* plan, CountRun* run) {
    CountControl control;
    control.done = &run->done;
    control.stop = &run->halt;
    try {
        run->whole = run_permutation(problem, request, plan, control, &run->outcomes);
    } catch (const std::bad_alloc&) {
        run->out_of_memory = true;
    }
}

const char* progress_name(PermutationEngine engine) {
    switch (engine) {
        case PermutationEngine::LAW:
            return "exact law";
        case PermutationEngine::ENUMERATION:
            return "exact enumeration";
        case PermutationEngine::BRACKET:
            return "bracket";
        default:
            break;
    }
    return "Monte Carlo";
}

// The counts, started from a thread of their own while this one shows the progress and watches
// *stop, every POLL_INTERVAL and as soon as the counting ends. On INTERRUPTED the counting
// threads are stopped (within a stage or a few thousand steps each) before it returns.
// std::bad_alloc in any of them is thrown again here.
PermutationOutcome count_and_watch(const PermutationProblem& problem,
                                   const PermutationRequest& request, PermutationPlan* plan,
                                   std::ostream* progress_stream,
                                   const volatile std::sig_atomic_t* stop, CountRun* run) {
    Progress progress;
    progress.stream = progress_stream;
    const char* what = progress_name(plan->largest);
    PermutationOutcome outcome = PermutationOutcome::COMPLETE;
    // The counting threads start with SIGINT and SIGTERM blocked (a new thread inherits the
    // mask), so the handler runs on this thread, the one that reads its flag.
    sigset_t stop_set;
    sigset_t saved_mask;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_set, &saved_mask);
    std::thread counter;
    bool started = true;
    try {
        counter = std::thread([&] {
            count_in_this_thread(problem, request, plan, run);
            const std::lock_guard<std::mutex> lock(run->mutex);
            run->ended = true;
            run->ended_signal.notify_one();
        });
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    if (!started) {
        // No thread to spare: the counts run here, without progress or a stop before the end.
        count_in_this_thread(problem, request, plan, run);
        run->ended = true;
    }
    const double total = static_cast<double>(std::max<std::uint64_t>(plan->work, 1));
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(run->mutex);
            if (run->ended_signal.wait_for(lock, POLL_INTERVAL, [run] { return run->ended; })) {
                break;
            }
        }
        if (stop_asked(stop)) {
            outcome = PermutationOutcome::INTERRUPTED;
            break;
        }
        const double done = std::min(static_cast<double>(run->done.load()), 0.99 * total);
        show_progress_line(what, done, total, &progress);
    }
    run->halt = true;
    if (counter.joinable()) counter.join();
    clear_progress(&progress);
    if (run->out_of_memory) throw std::bad_alloc();
    return outcome;
}

// The number of threads that ICPERM_THREADS asks for (*threads untouched when it is unset);
// false with *message when it is not a whole number from 1 to MAX_THREADS.
bool threads_from_environment(int* threads, std::string* message) {
    const char* text = std::getenv(THREADS_VARIABLE);
    if (text == nullptr) return true;
    int value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9' && value <= MAX_THREADS; ++c) value = 10 * value + (*c - '0');
    if (c == text || *c != '\0' || value < 1 || value > MAX_THREADS) {
        *message = std::string(THREADS_VARIABLE) + "=" + quote_for_diagnostic(text) +
                   ": the number of threads must be a whole number from 1 to " +
                   std::to_string(MAX_THREADS);
        return false;
    }
    *threads = value;
    return true;
}

int run_analysis(const IcpermOptions& options, std::ostream& err, bool show_progress) {
    IntervalSample sample;
    const InputReport input = read_data_file(options.data_path, &sample);
    if (input.status != InputStatus::OK) {
        err << ICPERM_NAME << ": " << input.message << "\n";
        return EXIT_STATUS_DATA_FAULT;
    }
    // Checked before the long computation, with nothing created: a target that may not or
    // cannot be written ends the run at once.
    const std::vector<std::string> protected_paths = {options.data_path};
    const OutputReport target =
        prepare_output_target(options.output_path, protected_paths, nullptr);
    if (target.status != OutputStatus::OK) {
        err << ICPERM_NAME << ": " << target.message << "\n";
        return EXIT_STATUS_OUTPUT_FILE;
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
        err << ICPERM_NAME << ": " << escape_for_diagnostic(options.data_path) << ": "
            << result.message << "\n";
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
            problem.scores[static_cast<std::size_t>(j) * SCORE_METHOD_COUNT + m] =
                record.state.scores[j];
        }
        problem.statistic[m] = record.state.statistic;
        MethodPermutation& method = report.methods[m];
        method.code = record.state.code;
        method.statistic = record.state.statistic;
        method.tail = tail_of(record.state.statistic);
        method.ending = record.ending;
        // As icsaddle prints it: a Skovgaard value outside [0, 1] is no probability.
        method.skovgaard_p =
            skovgaard_is_valid(record.state.skovgaard_p) ? record.state.skovgaard_p : std::nan("");
        method.normal_p = record.state.normal_p;
        method.record_mid_p = record.record_mid_p;
    }
    set_tolerances(&problem);

    const PermutationOutcome outcome = compute_permutation(
        problem, options, show_progress ? &err : nullptr, &stop_signal, &report);
    // A signal during the last steps, which no step looked at, stops the run as well.
    if (outcome == PermutationOutcome::INTERRUPTED || stop_signal != 0) {
        const int signal_number = stop_signal;
        err << ICPERM_NAME << ": stopped by " << (signal_number == SIGINT ? "SIGINT" : "SIGTERM")
            << "; " << quote_for_diagnostic(options.output_path) << " not written\n";
        return EXIT_STATUS_SIGNAL_BASE + signal_number;
    }
    if (outcome == PermutationOutcome::TOO_LONG) {
        err << ICPERM_NAME << ": " << refusal_message(report) << "\n";
        return EXIT_STATUS_USAGE;
    }

    const std::string text =
        options.csv ? format_permutation_csv(report) : format_permutation_table(report);
    const OutputReport written = write_file_atomically(options.output_path, text, protected_paths);
    if (written.status != OutputStatus::OK) {
        err << ICPERM_NAME << ": " << written.message << "\n";
        return EXIT_STATUS_OUTPUT_FILE;
    }
    return EXIT_STATUS_OK;
}

}  // namespace

PermutationRequest icperm_request(const PermutationProblem& problem, const IcpermOptions& options) {
    PermutationRequest request;
    std::uint64_t total = 0;
    const bool small = choose_exact(problem.n, problem.n1, &total) && total <= options.exact_limit;
    request.choice = options.exact_limit == 0 ? PermutationChoice::MONTE_CARLO
                     : small                  ? PermutationChoice::EXACT
                                              : PermutationChoice::AUTO;
    if (options.permutation == "exact") request.choice = PermutationChoice::EXACT;
    if (options.permutation == "mc") request.choice = PermutationChoice::MONTE_CARLO;
    if (options.permutation == "auto") request.choice = PermutationChoice::AUTO;
    request.samples = options.samples;
    request.seed = options.seed;
    request.exact_limit = options.exact_limit;
    request.threads = threads_to_use(options.threads);
    request.long_run = options.long_run;
    return request;
}

PermutationOutcome compute_permutation(const PermutationProblem& problem,
                                       const IcpermOptions& options, std::ostream* progress_stream,
                                       const volatile std::sig_atomic_t* stop,
                                       PermutationReport* report) {
    const int methods = problem.methods;
    report->assignments = choose_double(problem.n, problem.n1);
    const PermutationRequest request = icperm_request(problem, options);
    PermutationPlan plan;
    if (plan_permutation(problem, request, &plan, &report->refusal) != PlanStatus::OK) {
        report->estimated_seconds = plan.seconds;
        report->refused_engine = plan.largest;
        return PermutationOutcome::TOO_LONG;
    }
    report->estimated_seconds = plan.seconds;
    CountRun run;
    const PermutationOutcome outcome =
        count_and_watch(problem, request, &plan, progress_stream, stop, &run);
    if (outcome != PermutationOutcome::COMPLETE) return outcome;
    if (!run.whole) return PermutationOutcome::INTERRUPTED;
    for (int m = 0; m < methods; ++m) {
        MethodPermutation& method = report->methods[m];
        method.tolerance = problem.tolerance[m];
        method.boundary = plan.boundary[m];
        set_outcome_p_values(run.outcomes[m], &method);
    }
    return PermutationOutcome::COMPLETE;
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
    if (!threads_from_environment(&options.threads, &message)) {
        err << ICPERM_NAME << ": " << message << "\n";
        return EXIT_STATUS_USAGE;
    }
    const StopSignals signals;
    int status = EXIT_STATUS_OK;
    try {
        status = run_analysis(options, err, show_progress && !options.quiet);
    } catch (const std::bad_alloc&) {
        // Raised before the output file is touched: an old one stays as it was.
        err << ICPERM_NAME << ": out of memory\n";
        status = EXIT_STATUS_OUTPUT_FILE;
    }
    return status;
}

}  // namespace icsaddle

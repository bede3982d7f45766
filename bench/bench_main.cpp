// icsaddle_bench: times icsaddle on generated samples of four kinds at several sizes.
//
// For every sample it reports, as medians of repeated runs on a noisy shared machine:
//   - the whole computation in process (transform, EM-ICM, the seven methods with their
//     p-values) and each phase on its own (support, EM phase, ICM phase, scores, tail);
//   - the iteration counts of both EM-ICM phases and the number of support intervals;
//   - the whole process: the built icsaddle run by fork/exec on the sample's data.txt in a
//     scratch folder, with the peak resident memory of that process;
//   - the straightforward dense forms of the same computation (dense incidence EM-ICM, direct
//     cubic rank-range scores) measured in the same run, and the speed-up of the fast forms.
// Then how the process time grows from the smallest to the largest n, and the targets.
//
// The samples come from generate_sample with a fixed seed per kind and size, n1 = n / 2.
//
// Usage: icsaddle_bench [--reps N] [--process-runs N] [--dense-reps N] [--no-dense]
//            [--sizes 100,300,1000]
//            [--kinds visit_months,inspection_times,current_status,exact_times] [--seed S]
//            [--binary PATH]   (another build of icsaddle for the whole-process runs)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/steps.h"
#include "driver/driver.h"
#include "npmle/steps.h"
#include "reference/dense_npmle.h"
#include "reference/direct_scores.h"
#include "reference/sample_generators.h"
#include "saddlepoint/saddlepoint.h"
#include "scores/scores.h"

namespace icsaddle {
namespace {

// Default repetitions: in-process medians, whole-process medians, dense medians. The dense
// forms are slow at n = 1000, so they get one run there (LARGE_N_DENSE_REPS).
constexpr int DEFAULT_REPS = 15;
constexpr int DEFAULT_PROCESS_RUNS = 21;
// Whole-process runs of each sample made before the counted ones and not counted (the first runs
// find the data file, the result file and the processor in another state).
constexpr int PROCESS_WARMUP_RUNS = 3;
constexpr int DEFAULT_DENSE_REPS = 3;
constexpr int LARGE_N = 1000;
constexpr int LARGE_N_DENSE_REPS = 1;
constexpr std::uint64_t DEFAULT_SEED = 20240611;

// Targets for the whole process, milliseconds and megabytes.
constexpr double TARGET_LARGE_N_MS = 100.0;
constexpr double TARGET_VISITS_LARGE_N_MS = 20.0;
constexpr int TARGET_SMALL_N = 100;
constexpr double TARGET_SMALL_N_MS = 2.0;
constexpr double TARGET_SPEEDUP = 5.0;
constexpr double TARGET_PEAK_MB = 20.0;

struct Options {
    int reps = DEFAULT_REPS;
    int process_runs = DEFAULT_PROCESS_RUNS;
    int dense_reps = DEFAULT_DENSE_REPS;
    bool dense = true;
    std::vector<int> sizes = {100, 300, 1000};
    std::vector<SampleKind> kinds = {SampleKind::VISIT_MONTHS, SampleKind::INSPECTION_TIMES,
                                     SampleKind::CURRENT_STATUS, SampleKind::EXACT_TIMES};
    std::uint64_t seed = DEFAULT_SEED;
    std::string binary = ICSADDLE_BINARY;  // the program run as a whole process
};

// One line of the result table; times in milliseconds, NAN where not measured.
struct Row {
    SampleKind kind = SampleKind::VISIT_MONTHS;
    int n = 0;
    int distinct_endpoints = 0;  // K: distinct values among the 2n endpoints
    EmicmReport report;
    double support_ms = NAN;
    double em_ms = NAN;
    double icm_ms = NAN;
    double finish_ms = NAN;
    bool phases_identical = true;  // the phases run one by one give EMICM's fit and counts
    double npmle_ms = NAN;
    double scores_ms = NAN;
    double tail_ms = NAN;
    double whole_ms = NAN;
    double process_ms = NAN;
    double peak_mb = NAN;
    int process_failures = 0;
    double dense_npmle_ms = NAN;
    double direct_scores_ms = NAN;
    double dense_whole_ms = NAN;
    bool fit_identical = true;       // dense EM-ICM gave the same doubles as EMICM
    bool scores_identical = true;    // direct scores and statistics equal the fast ones
    std::vector<bool> tail_methods;  // [k]: method k ends in the tail procedure
};

volatile double g_sink = 0.0;  // keeps timed results alive

double now_ms() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t half = values.size() / 2;
    if (values.size() % 2 == 1) return values[half];
    return 0.5 * (values[half - 1] + values[half]);
}

// The median wall time of `reps` runs of body().
template <typename Body>
double median_ms(int reps, Body body) {
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
        double start = now_ms();
        body();
        times.push_back(now_ms() - start);
    }
    return median(times);
}

IntervalSample transformed(const IntervalSample& raw) {
    IntervalSample sample = raw;
    transform_sample(&sample);
    return sample;
}

// The whole computation as the driver runs it, from the raw sample to the seventh method.
void run_whole(const IntervalSample& raw) {
    IntervalSample sample = transformed(raw);
    AnalysisRun run;
    prepare_analysis(sample, &run);
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        MethodResult result = run_method(&run, k);
        g_sink = g_sink + result.state.statistic;
    }
}

// --- whole-process runs -------------------------------------------------------------------

// The sample as the text of a data.txt file: n, n1, then one "left right group" line per
// subject, each endpoint with 17 significant digits so the reader gets back the same doubles.
std::string data_text(const IntervalSample& sample) {
    std::string text = std::to_string(sample.n) + "\n" + std::to_string(sample.n1) + "\n";
    char line[128];
    for (int i = 0; i < sample.n; ++i) {
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", sample.left[i], sample.right[i],
                      sample.group[i]);
        text += line;
    }
    return text;
}

struct ProcessRun {
    double ms = 0.0;
    double max_rss_mb = 0.0;
    bool ok = false;
};

// The whole-process runs are started by a launcher, a child forked when the benchmark begins,
// while it is still small. A run started from the benchmark itself would be charged for it: a
// fork copies the page tables of the benchmark (grown to some 16 MB by the dense forms), and
// the peak memory the kernel reports for a process includes that of the process image it
// replaced at exec, so it would be the benchmark's. One request makes the launcher run a
// sample's runs back to back, so no run waits on a round trip to the benchmark between them.
struct Launcher {
    pid_t pid = -1;
    int request = -1;  // benchmark -> launcher
    int reply = -1;    // launcher -> benchmark
};
Launcher g_launcher;

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_text(int fd, const std::string& text) {
    const size_t size = text.size();
    return write_all(fd, &size, sizeof size) && write_all(fd, text.data(), size);
}

bool read_text(int fd, std::string* text) {
    size_t size = 0;
    if (!read_all(fd, &size, sizeof size) || size > (1u << 20)) return false;
    text->assign(size, '\0');
    return read_all(fd, &(*text)[0], size);
}

// One run in the launcher: fork, exec of the binary in dir with its output thrown away, wait.
// The result file is removed before the run, so a run counts only if it wrote one itself.
ProcessRun launch(const std::string& binary, const std::string& dir) {
    ProcessRun outcome;
    const std::string result_path = dir + "/" + RESULT_FILE_NAME;
    std::remove(result_path.c_str());
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (chdir(dir.c_str()) != 0 || null_fd < 0) _exit(126);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execl(binary.c_str(), "icsaddle", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return outcome;
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    if (wait4(pid, &status, 0, &usage) != pid) return outcome;
    outcome.ms = now_ms() - start;
    outcome.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    struct stat info;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == EXIT_STATUS_OK &&
                 stat(result_path.c_str(), &info) == 0;
    return outcome;
}

// Forks the launcher; it serves requests (binary, folder, count of runs) until its request
// pipe closes, answering each with the outcomes of its runs.
void start_launcher() {
    int to_launcher[2], from_launcher[2];
    if (pipe(to_launcher) != 0) return;
    if (pipe(from_launcher) != 0) {
        close(to_launcher[0]);
        close(to_launcher[1]);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(to_launcher[1]);
        close(from_launcher[0]);
        std::string binary, dir;
        int count = 0;
        std::vector<ProcessRun> outcomes;
        while (read_text(to_launcher[0], &binary) && read_text(to_launcher[0], &dir) &&
               read_all(to_launcher[0], &count, sizeof count) && count >= 0) {
            outcomes.clear();
            for (int r = 0; r < count; ++r) outcomes.push_back(launch(binary, dir));
            if (!write_all(from_launcher[1], outcomes.data(),
                           outcomes.size() * sizeof(ProcessRun))) {
                break;
            }
        }
        _exit(0);
    }
    close(to_launcher[0]);
    close(from_launcher[1]);
    if (pid < 0) {
        close(to_launcher[1]);
        close(from_launcher[0]);
        return;
    }
    g_launcher.pid = pid;
    g_launcher.request = to_launcher[1];
    g_launcher.reply = from_launcher[0];
}

void stop_launcher() {
    if (g_launcher.pid < 0) return;
    close(g_launcher.request);
    close(g_launcher.reply);
    waitpid(g_launcher.pid, nullptr, 0);
    g_launcher.pid = -1;
}

// count runs of the binary in dir, one after another; a run the launcher could not make comes
// back with ok false.
std::vector<ProcessRun> run_processes(const std::string& binary, const std::string& dir,
                                      int count) {
    std::vector<ProcessRun> outcomes(static_cast<size_t>(count));
    if (g_launcher.pid < 0 || count == 0) return outcomes;
    if (!write_text(g_launcher.request, binary) || !write_text(g_launcher.request, dir) ||
        !write_all(g_launcher.request, &count, sizeof count) ||
        !read_all(g_launcher.reply, outcomes.data(), outcomes.size() * sizeof(ProcessRun))) {
        return std::vector<ProcessRun>(static_cast<size_t>(count));
    }
    return outcomes;
}

void measure_process(const IntervalSample& raw, const Options& options, Row* row) {
    int runs = options.process_runs;
    char dir_template[] = "/tmp/icsaddle-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        row->process_failures = runs;
        return;
    }
    std::string dir = dir_template;
    std::string data_path = dir + "/" + DATA_FILE_NAME;
    std::string result_path = dir + "/" + RESULT_FILE_NAME;
    {
        std::ofstream data(data_path, std::ios::binary);
        data << data_text(raw);
    }
    run_processes(options.binary, dir, PROCESS_WARMUP_RUNS);
    std::vector<double> times;
    double peak = 0.0;
    for (const ProcessRun& outcome : run_processes(options.binary, dir, runs)) {
        if (!outcome.ok) {
            ++row->process_failures;
            continue;
        }
        times.push_back(outcome.ms);
        peak = std::max(peak, outcome.max_rss_mb);
    }
    if (!times.empty()) {
        row->process_ms = median(times);
        row->peak_mb = peak;
    }
    std::remove(data_path.c_str());
    std::remove(result_path.c_str());
    rmdir(dir.c_str());
}

// --- phases ---------------------------------------------------------------------------------

int distinct_endpoints(const IntervalSample& sample) {
    std::vector<double> values(sample.left);
    values.insert(values.end(), sample.right.begin(), sample.right.end());
    std::sort(values.begin(), values.end());
    return static_cast<int>(std::unique(values.begin(), values.end()) - values.begin());
}

// Bit-for-bit equality of two vectors of doubles (NaNs with the same bits count as equal).
bool same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_double(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The estimation phase by phase, with the routines EMICM runs in its order: the support set and
// workspace, the first phase of EM steps, the second phase of ICM step + EM step, the finished
// fit. times[0..3] receive the four phase times.
void run_npmle_phases(const IntervalSample& sample, NpmleFit* fit, EmicmReport* report,
                      double times[4]) {
    int n = sample.n;
    *report = EmicmReport();
    double start = now_ms();
    SupportSet support;
    BUILD_SUPPORT(n, sample.left.data(), sample.right.data(), &support);
    int m = support.support_count;
    report->support_count = m;
    if (m == 0) {
        times[0] = now_ms() - start;
        times[1] = times[2] = times[3] = 0.0;
        return;
    }
    EmicmWorkspace work;
    prepare_workspace(support, &work);
    std::vector<double> p(m, 1.0 / m);
    double support_end = now_ms();

    bool converged = em_phase(support, &p, &work, report);
    report->first_phase_converged = converged;
    double em_end = now_ms();

    if (!converged) converged = icm_phase(support, &p, &work, report);
    report->converged = converged;
    double icm_end = now_ms();

    FINISH_FIT(support, work.mass_next.data(), fit, &work);
    double finish_end = now_ms();
    times[0] = support_end - start;
    times[1] = em_end - support_end;
    times[2] = icm_end - em_end;
    times[3] = finish_end - icm_end;
}

void measure_phases(const IntervalSample& raw, int reps, Row* row) {
    IntervalSample sample = transformed(raw);
    int n = sample.n;
    row->distinct_endpoints = distinct_endpoints(sample);

    row->npmle_ms = median_ms(reps, [&] {
        NpmleFit fit = cleared_fit(n);
        EmicmReport report;
        EMICM(n, sample.n1, sample.left.data(), sample.right.data(), sample.group.data(), &fit,
              &report);
        g_sink = g_sink + fit.logrank_score[0];
    });

    AnalysisRun run;
    prepare_analysis(sample, &run);
    row->report = run.emicm;

    std::vector<double> phase_times[4];
    for (int r = 0; r < reps; ++r) {
        NpmleFit fit = cleared_fit(n);
        EmicmReport report;
        double times[4];
        run_npmle_phases(sample, &fit, &report, times);
        for (int phase = 0; phase < 4; ++phase) phase_times[phase].push_back(times[phase]);
        row->phases_identical = row->phases_identical && same_doubles(fit.cdf, run.fit.cdf) &&
                                same_doubles(fit.logrank_score, run.fit.logrank_score) &&
                                report.em_phase_iterations == run.emicm.em_phase_iterations &&
                                report.icm_phase_iterations == run.emicm.icm_phase_iterations;
    }
    row->support_ms = median(phase_times[0]);
    row->em_ms = median(phase_times[1]);
    row->icm_ms = median(phase_times[2]);
    row->finish_ms = median(phase_times[3]);

    row->scores_ms = median_ms(reps, [&] {
        for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
            run_score_method(k, run.sample, run.fit, run.constants, &run.rank_range, &run.state);
        }
        g_sink = g_sink + run.state.statistic;
    });
    // The tail procedure runs only for the methods whose statistic lies strictly inside its
    // support; keep each such method's state as the driver hands it over.
    std::vector<MethodState> tail_states;
    row->tail_methods.assign(SCORE_METHOD_COUNT + 1, false);
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        MethodResult result = run_method(&run, k);
        if (result.ending == BlockEnding::SADDLEPOINT || result.ending == BlockEnding::T_HAT_ZERO) {
            tail_states.push_back(run.state);
            row->tail_methods[k] = true;
        }
    }
    row->tail_ms = median_ms(reps, [&] {
        for (MethodState& state : tail_states) TAIL_PROCEDURE(run.constants, &state);
        g_sink = g_sink + (tail_states.empty() ? 0.0 : tail_states[0].s_hat);
    });

    row->whole_ms = median_ms(reps, [&] { run_whole(raw); });
}

// --- straightforward dense forms ----------------------------------------------------------

// What one run of the straightforward computation gives: its fit, the state of every method
// after its scores (before the tail procedure) and the times of the estimation, the
// scores and the whole.
struct DenseRun {
    NpmleFit fit;
    std::vector<MethodState> method_states;  // [k - 1]
    double npmle_ms = 0.0;
    double scores_ms = 0.0;
    double whole_ms = 0.0;
};

// The same computation as run_whole with the straightforward forms: the dense EM-ICM, the direct
// score rules, the sort of the scores and the tail procedure for the methods that need it.
void run_dense_whole(const IntervalSample& raw, const std::vector<bool>& tail_methods,
                     DenseRun* dense) {
    double start = now_ms();
    IntervalSample sample = transformed(raw);
    int n = sample.n;
    dense->fit = cleared_fit(n);
    EmicmReport report;
    double npmle_start = now_ms();
    dense_emicm(n, sample.n1, sample.left.data(), sample.right.data(), sample.group.data(),
                &dense->fit, &report);
    dense->npmle_ms = now_ms() - npmle_start;
    const RunConstants constants = run_constants(n, sample.n1);
    MethodState state;
    state.s_null = 0.0;
    std::vector<int> rank_range(2 * static_cast<size_t>(n), 0);
    std::vector<double> sorted(n, 0.0);
    std::vector<int> perm(n, 0);
    dense->method_states.clear();
    dense->scores_ms = 0.0;
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        state.k = k;
        double scores_start = now_ms();
        direct_run_score_method(k, sample, dense->fit, constants, &rank_range, &state);
        dense->scores_ms += now_ms() - scores_start;
        dense->method_states.push_back(state);
        for (int i = 0; i < n; ++i) perm[i] = i + 1;
        DSVRGP(n, state.scores.data(), sorted.data(), perm.data());
        if (tail_methods[k]) TAIL_PROCEDURE(constants, &state);
        g_sink = g_sink + state.statistic + sorted[0];
    }
    dense->whole_ms = now_ms() - start;
}

bool same_method_fields(const MethodState& a, const MethodState& b) {
    return same_doubles(a.scores, b.scores) && same_double(a.variance, b.variance) &&
           same_double(a.statistic, b.statistic) &&
           same_double(a.scaled_statistic, b.scaled_statistic);
}

// Runs the straightforward computation `reps` times (medians of its three times) and compares
// its fit and scores with the fast ones, double for double.
void measure_dense(const IntervalSample& raw, int reps, Row* row) {
    AnalysisRun fast;
    prepare_analysis(transformed(raw), &fast);
    std::vector<double> npmle_times, scores_times, whole_times;
    DenseRun dense;
    for (int r = 0; r < reps; ++r) {
        run_dense_whole(raw, row->tail_methods, &dense);
        npmle_times.push_back(dense.npmle_ms);
        scores_times.push_back(dense.scores_ms);
        whole_times.push_back(dense.whole_ms);
    }
    row->dense_npmle_ms = median(npmle_times);
    row->direct_scores_ms = median(scores_times);
    row->dense_whole_ms = median(whole_times);
    row->fit_identical = same_doubles(dense.fit.cdf, fast.fit.cdf) &&
                         same_doubles(dense.fit.survival, fast.fit.survival) &&
                         same_doubles(dense.fit.logrank_score, fast.fit.logrank_score);
    row->scores_identical = true;
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        run_score_method(k, fast.sample, fast.fit, fast.constants, &fast.rank_range, &fast.state);
        row->scores_identical =
            row->scores_identical && same_method_fields(fast.state, dense.method_states[k - 1]);
    }
}

// --- printing -------------------------------------------------------------------------------

std::string ms_text(double ms) {
    if (std::isnan(ms)) return "n/a";
    char text[32];
    if (ms >= 1000.0) {
        std::snprintf(text, sizeof text, "%.0f", ms);
    } else if (ms >= 10.0) {
        std::snprintf(text, sizeof text, "%.1f", ms);
    } else if (ms >= 0.1) {
        std::snprintf(text, sizeof text, "%.3f", ms);
    } else {
        std::snprintf(text, sizeof text, "%.4f", ms);
    }
    return text;
}

std::string ratio_text(double slow, double fast) {
    if (std::isnan(slow) || std::isnan(fast) || fast <= 0.0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", slow / fast);
    return text;
}

void print_phase_table(const std::vector<Row>& rows) {
    std::printf(
        "\nIn process, median milliseconds. K distinct endpoints, m support intervals, iterations "
        "of the EM and ICM phases; support, EM phase, ICM phase and finish are the estimation "
        "run step by step (\"same\": it gave EMICM's doubles and counts), EM-ICM the call of "
        "EMICM, scores the seven methods, tail the saddlepoint procedures, whole = transform, "
        "EM-ICM, seven methods with p-values:\n\n");
    std::printf(
        "| kind | n | K | m | EM it | ICM it | support | EM phase | ICM phase | finish | same | "
        "EM-ICM | scores | tail | whole |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        std::printf(
            "| %s | %d | %d | %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
            sample_kind_name(row.kind), row.n, row.distinct_endpoints, row.report.support_count,
            row.report.em_phase_iterations, row.report.icm_phase_iterations,
            ms_text(row.support_ms).c_str(), ms_text(row.em_ms).c_str(),
            ms_text(row.icm_ms).c_str(), ms_text(row.finish_ms).c_str(),
            row.phases_identical ? "yes" : "NO", ms_text(row.npmle_ms).c_str(),
            ms_text(row.scores_ms).c_str(), ms_text(row.tail_ms).c_str(),
            ms_text(row.whole_ms).c_str());
    }
}

const char* identity_text(double measured_ms, bool identical) {
    if (std::isnan(measured_ms)) return "n/a";
    return identical ? "yes" : "NO";
}

void print_dense_table(const std::vector<Row>& rows) {
    std::printf(
        "\nStraightforward forms in the same run (dense incidence EM-ICM; direct scores, "
        "cubic for SGE/SGL), median milliseconds, and the speed-up of the fast forms; "
        "\"same\" = identical doubles:\n\n");
    std::printf(
        "| kind | n | dense EM-ICM | speed-up | same fit | direct scores | speed-up | "
        "same scores | dense whole | speed-up |\n");
    std::printf("|---|---:|---:|---:|---|---:|---:|---|---:|---:|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    sample_kind_name(row.kind), row.n, ms_text(row.dense_npmle_ms).c_str(),
                    ratio_text(row.dense_npmle_ms, row.npmle_ms).c_str(),
                    identity_text(row.dense_npmle_ms, row.fit_identical),
                    ms_text(row.direct_scores_ms).c_str(),
                    ratio_text(row.direct_scores_ms, row.scores_ms).c_str(),
                    identity_text(row.direct_scores_ms, row.scores_identical),
                    ms_text(row.dense_whole_ms).c_str(),
                    ratio_text(row.dense_whole_ms, row.whole_ms).c_str());
    }
}

// The start-up floor: the process on a two-subject sample, where the computation costs nothing.
double measure_floor(const Options& options) {
    IntervalSample tiny;
    tiny.n = 2;
    tiny.n1 = 1;
    tiny.left = {1.0, 1.5};
    tiny.right = {2.0, 3.0};
    tiny.group = {1.0, 0.0};
    Row row;
    measure_process(tiny, options, &row);
    return row.process_ms;
}

void print_process_table(const std::vector<Row>& rows, double floor_ms) {
    std::printf(
        "\nWhole process (fork/exec of icsaddle on data.txt), median milliseconds and peak "
        "resident memory:\n\n");
    std::printf("| kind | n | process | peak MB | failed runs |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %d | %s | %.1f | %d |\n", sample_kind_name(row.kind), row.n,
                    ms_text(row.process_ms).c_str(), row.peak_mb, row.process_failures);
    }
    std::printf("\nStart-up floor (the same process on a two-subject sample): %s ms\n",
                ms_text(floor_ms).c_str());
}

const Row* find_row(const std::vector<Row>& rows, SampleKind kind, int n) {
    for (const Row& row : rows) {
        if (row.kind == kind && row.n == n) return &row;
    }
    return nullptr;
}

void print_growth(const std::vector<Row>& rows, const Options& options) {
    int smallest = *std::min_element(options.sizes.begin(), options.sizes.end());
    int largest = *std::max_element(options.sizes.begin(), options.sizes.end());
    if (smallest == largest) return;
    std::printf(
        "\nGrowth from n = %d to n = %d (exponent = log(time ratio) / log(size ratio)):"
        "\n\n",
        smallest, largest);
    std::printf(
        "| kind | whole %d | whole %d | ratio | exponent | process %d | process %d | "
        "ratio | exponent |\n",
        smallest, largest, smallest, largest);
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    double size_ratio = static_cast<double>(largest) / smallest;
    for (SampleKind kind : options.kinds) {
        const Row* small = find_row(rows, kind, smallest);
        const Row* large = find_row(rows, kind, largest);
        if (small == nullptr || large == nullptr) continue;
        double whole_ratio = large->whole_ms / small->whole_ms;
        double process_ratio = large->process_ms / small->process_ms;
        std::printf("| %s | %s | %s | %.1f | %.2f | %s | %s | %.1f | %.2f |\n",
                    sample_kind_name(kind), ms_text(small->whole_ms).c_str(),
                    ms_text(large->whole_ms).c_str(), whole_ratio,
                    std::log(whole_ratio) / std::log(size_ratio),
                    ms_text(small->process_ms).c_str(), ms_text(large->process_ms).c_str(),
                    process_ratio, std::log(process_ratio) / std::log(size_ratio));
    }
}

const char* verdict(bool measured, bool met) {
    if (!measured) return "n/a";
    return met ? "met" : "MISSED";
}

void print_targets(const std::vector<Row>& rows) {
    std::printf(
        "\nTargets: whole process under %s ms at n = %d, under %s ms at n = %d (%s ms for "
        "visit_months), peak memory under %s MB, at least %.0fx faster than the dense form:\n\n",
        ms_text(TARGET_SMALL_N_MS).c_str(), TARGET_SMALL_N, ms_text(TARGET_LARGE_N_MS).c_str(),
        LARGE_N, ms_text(TARGET_VISITS_LARGE_N_MS).c_str(), ms_text(TARGET_PEAK_MB).c_str(),
        TARGET_SPEEDUP);
    std::printf(
        "| kind | n | process ms | bound ms | time | peak MB | memory | speed-up | speed |\n");
    std::printf("|---|---:|---:|---:|---|---:|---|---:|---|\n");
    for (const Row& row : rows) {
        double bound = NAN;
        if (row.n == TARGET_SMALL_N) bound = TARGET_SMALL_N_MS;
        if (row.n == LARGE_N) {
            bound =
                row.kind == SampleKind::VISIT_MONTHS ? TARGET_VISITS_LARGE_N_MS : TARGET_LARGE_N_MS;
        }
        bool timed = !std::isnan(row.process_ms);
        bool dense = !std::isnan(row.dense_whole_ms);
        std::printf("| %s | %d | %s | %s | %s | %.1f | %s | %s | %s |\n",
                    sample_kind_name(row.kind), row.n, ms_text(row.process_ms).c_str(),
                    std::isnan(bound) ? "-" : ms_text(bound).c_str(),
                    std::isnan(bound) ? "-" : verdict(timed, row.process_ms < bound), row.peak_mb,
                    verdict(timed, row.peak_mb < TARGET_PEAK_MB),
                    ratio_text(row.dense_whole_ms, row.whole_ms).c_str(),
                    verdict(dense, row.dense_whole_ms >= TARGET_SPEEDUP * row.whole_ms));
    }
}

// --- options --------------------------------------------------------------------------------

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

bool parse_options(int argc, char** argv, Options* options) {
    for (int a = 1; a < argc; ++a) {
        std::string flag = argv[a];
        bool has_value = a + 1 < argc;
        if (flag == "--no-dense") {
            options->dense = false;
        } else if (flag == "--reps" && has_value) {
            options->reps = std::max(1, std::atoi(argv[++a]));
        } else if (flag == "--process-runs" && has_value) {
            options->process_runs = std::max(1, std::atoi(argv[++a]));
        } else if (flag == "--dense-reps" && has_value) {
            options->dense_reps = std::max(1, std::atoi(argv[++a]));
        } else if (flag == "--binary" && has_value) {
            // Made absolute: the child changes into the scratch folder before the exec.
            char* absolute = realpath(argv[++a], nullptr);
            if (absolute == nullptr) return false;
            options->binary = absolute;
            std::free(absolute);
        } else if (flag == "--seed" && has_value) {
            options->seed = std::strtoull(argv[++a], nullptr, 10);
        } else if (flag == "--sizes" && has_value) {
            options->sizes.clear();
            for (const std::string& part : split(argv[++a])) {
                int n = std::atoi(part.c_str());
                if (n < 2 || n > MAX_SCORES) return false;
                options->sizes.push_back(n);
            }
            if (options->sizes.empty()) return false;
        } else if (flag == "--kinds" && has_value) {
            options->kinds.clear();
            for (const std::string& part : split(argv[++a])) {
                bool known = false;
                for (int k = 0; k < SAMPLE_KIND_COUNT; ++k) {
                    SampleKind kind = static_cast<SampleKind>(k);
                    if (part == sample_kind_name(kind)) {
                        options->kinds.push_back(kind);
                        known = true;
                    }
                }
                if (!known) return false;
            }
            if (options->kinds.empty()) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace icsaddle

using namespace icsaddle;

int main(int argc, char** argv) {
    start_launcher();
    Options options;
    if (!parse_options(argc, argv, &options)) {
        std::fprintf(
            stderr,
            "usage: icsaddle_bench [--reps N] [--process-runs N] [--dense-reps N] "
            "[--no-dense] [--sizes 100,300,1000] "
            "[--kinds visit_months,inspection_times,current_status,exact_times] [--seed S] "
            "[--binary PATH]\n");
        return 2;
    }
    std::printf("icsaddle_bench: seed %llu, %d in-process runs, %d process runs, dense %s\n",
                static_cast<unsigned long long>(options.seed), options.reps, options.process_runs,
                options.dense ? "on" : "off");
    std::printf("process: %s\n", options.binary.c_str());
    // The whole-process runs of every sample come first, with the start-up floor: the heavy
    // in-process and straightforward runs that follow would otherwise leave the processor in
    // another state (caches, clock) for the short processes measured after them.
    std::vector<Row> rows;
    std::vector<IntervalSample> samples;
    for (SampleKind kind : options.kinds) {
        for (int n : options.sizes) {
            // One seed per kind and size, so adding a size does not change the other samples.
            std::uint64_t seed = options.seed * 1000003ULL +
                                 static_cast<std::uint64_t>(kind) * 7919ULL +
                                 static_cast<std::uint64_t>(n);
            samples.push_back(generate_sample(kind, n, n / 2, seed));
            Row row;
            row.kind = kind;
            row.n = n;
            measure_process(samples.back(), options, &row);
            rows.push_back(row);
        }
    }
    const double floor_ms = measure_floor(options);
    for (size_t r = 0; r < rows.size(); ++r) {
        Row& row = rows[r];
        const IntervalSample& raw = samples[r];
        measure_phases(raw, options.reps, &row);
        if (options.dense) {
            int dense_reps = row.n >= LARGE_N ? std::min(options.dense_reps, LARGE_N_DENSE_REPS)
                                              : options.dense_reps;
            measure_dense(raw, dense_reps, &row);
        }
        std::fprintf(stderr, "  %s n=%d: whole %s ms, process %s ms, dense whole %s ms\n",
                     sample_kind_name(row.kind), row.n, ms_text(row.whole_ms).c_str(),
                     ms_text(row.process_ms).c_str(), ms_text(row.dense_whole_ms).c_str());
    }
    print_phase_table(rows);
    print_dense_table(rows);
    print_process_table(rows, floor_ms);
    print_growth(rows, options);
    print_targets(rows);
    stop_launcher();
    struct rusage self;
    getrusage(RUSAGE_SELF, &self);
    std::printf("\nPeak resident memory of this benchmark process: %.1f MB\n",
                static_cast<double>(self.ru_maxrss) / 1024.0);
    return 0;
}

// The run: estimation once, the loop over the seven score methods with their support bounds
// and p-values, and the writing of "result.txt".
#include "driver/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver/result_file.h"

namespace icsaddle {

namespace {

// True when every first-group score is at most every second-group score; false when a score
// is NaN. `sign` -1 turns the test into "at least".
bool first_group_at_most(int n, const double* scores, const double* group, double sign) {
    bool seen_first = false;
    bool seen_second = false;
    double first_max = 0.0;
    double second_min = 0.0;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(scores[i])) return false;
        const double a = sign * scores[i];
        if (group[i] == FIRST_GROUP) {
            if (!seen_first || a > first_max) first_max = a;
            seen_first = true;
        } else {
            if (!seen_second || a < second_min) second_min = a;
            seen_second = true;
        }
    }
    return !seen_first || !seen_second || first_max <= second_min;
}

// The open result file, how many bytes the run has written to it and whether a write has
// failed.
struct ResultWriter {
    std::FILE* file = nullptr;
    long long written = 0;
    bool failed = false;
    int error = 0;  // errno of the first failing write
};

void write_record(ResultWriter* writer, const std::string& text) {
    if (writer->failed) return;
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), writer->file) == text.size() &&
                    std::fputs(RECORD_END, writer->file) != EOF;
    if (!ok) {
        writer->failed = true;
        writer->error = errno;
        return;
    }
    writer->written += static_cast<long long>(text.size() + std::strlen(RECORD_END));
}

// Opens the result file for writing from its start, creating it when it is missing (mode 0666
// less the umask, as a new file of the program always was). An existing file is not truncated
// here: cutting a file to length 0 costs the file system far more than the whole run of a small
// sample, so close_result_file cuts it to the run's own bytes once they are written.
std::FILE* open_result_file(const std::string& path) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

// Flushes and closes the result file. A regular file then holds exactly the bytes the run wrote,
// nothing of an earlier, longer file after them; after a failed write it is cut to length 0, so
// that no mixture of an earlier result and this run's records is left behind. Other files (a
// device such as /dev/null) cannot be cut and are closed as they are.
void close_result_file(ResultWriter* writer) {
    errno = 0;
    if (std::fflush(writer->file) != 0 && !writer->failed) {
        writer->failed = true;
        writer->error = errno;
    }
    const int descriptor = fileno(writer->file);
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t length = writer->failed ? 0 : static_cast<off_t>(writer->written);
        errno = 0;
        if (ftruncate(descriptor, length) != 0 && !writer->failed) {
            writer->failed = true;
            writer->error = errno;
        }
    }
    errno = 0;
    if (std::fclose(writer->file) != 0 && !writer->failed) {
        writer->failed = true;
        writer->error = errno;
    }
    writer->file = nullptr;
}

// A field's text without the blanks that align it.
std::string without_leading_blanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// One console diagnostic for a record whose fields could not all be shown as numbers.
void report_fields(const FieldReport& report, const std::string& where,
                   const std::string& result_path, std::string* err) {
    if (report.empty()) return;
    *err += std::string(PROGRAM_NAME) + ": output conversion error on \"" + result_path +
            "\": " + where;
    const char* separator = ": ";
    for (const FieldIssue& issue : report) {
        *err += separator + issue.field +
                (issue.problem == FieldProblem::TOO_WIDE ? " does not fit its field"
                                                         : " is not finite") +
                ", written as \"" + without_leading_blanks(issue.shown) + "\"";
        separator = "; ";
    }
    *err += "\n";
}

std::string method_name(const std::string& code) {
    return "method \"" + code + "\"";
}

// The run from the open result file on: clock, transform, estimation, methods, elapsed time.
int run_analysis(IntervalSample* sample, const std::string& data_path,
                 const std::string& result_path, ResultWriter* writer, ConsoleText* console) {
    ElapsedClock clock;
    ELAPSED_SECONDS(&clock);
    transform_sample(sample);
    AnalysisRun run;
    if (prepare_analysis(*sample, &run) == EmicmStatus::NO_SUPPORT) {
        console->err += std::string(PROGRAM_NAME) + ": " + data_path +
                        ": the sample has no support interval (no left endpoint is followed, "
                        "among the sorted endpoints, directly by a right endpoint); the estimate "
                        "cannot be computed\n";
        return EXIT_STATUS_DATA_FAULT;
    }
    if (run.emicm.first_phase_converged) write_record(writer, convergence_record());

    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        const MethodResult result = run_method(&run, k);
        std::vector<std::string> records;
        const int status =
            method_block_records(run.state.n, run.state.n1, result, result_path, &records, console);
        for (const std::string& record : records) write_record(writer, record);
        if (status != EXIT_STATUS_OK) return status;
    }

    const double seconds = ELAPSED_SECONDS(&clock);
    FieldReport report;
    write_record(writer, elapsed_record(seconds, &report));
    report_fields(report, "elapsed record", result_path, &console->err);
    return EXIT_STATUS_OK;
}

}  // namespace

int method_block_records(int n, int n1, const MethodResult& result, const std::string& result_path,
                         std::vector<std::string>* records, ConsoleText* console) {
    const std::string method = method_name(result.code);
    if (result.sort_status != NumericStatus::OK) {
        console->out += numeric_message(result.sort_status, n) + "\n";
        return EXIT_STATUS_NUMERIC_FAULT;
    }
    FieldReport report;
    records->push_back(method_header_record(result.code, n, n1, result.statistic, &report));
    records->push_back("");
    report_fields(report, method + ", method header record", result_path, &console->err);

    switch (result.ending) {
        case BlockEnding::LOWER_BOUND:
        case BlockEnding::UPPER_BOUND: {
            records->push_back(result.ending == BlockEnding::LOWER_BOUND
                                   ? lower_bound_record(result.code)
                                   : upper_bound_record(result.code));
            if (result.mid_p.status != NumericStatus::OK) {
                console->out +=
                    numeric_message(result.mid_p.status, result.mid_p.failing_argument) + "\n";
                return EXIT_STATUS_NUMERIC_FAULT;
            }
            report.clear();
            records->push_back(result.mid_p.is_single
                                   ? mid_p_record(result.mid_p.value_single, &report)
                                   : mid_p_record_double(result.mid_p.value_double, &report));
            report_fields(report, method + ", mid-p record", result_path, &console->err);
            records->push_back(blank_record());
            break;
        }
        case BlockEnding::T_HAT_ZERO:
            records->push_back(t_hat_zero_record());
            records->push_back(blank_record());
            break;
        case BlockEnding::SADDLEPOINT: {
            // A Skovgaard value outside [0, 1] is no probability: shown as NaN, with its own
            // diagnostic in place of the field report.
            const double skovgaard = result.skovgaard_p;
            const bool is_probability = skovgaard >= 0.0 && skovgaard <= 1.0;
            report.clear();
            records->push_back(
                skovgaard_record(is_probability ? skovgaard : std::nan(""), &report));
            if (is_probability) {
                report_fields(report, method + ", Skovgaard record", result_path, &console->err);
            } else {
                console->err += std::string(PROGRAM_NAME) + ": " + method +
                                ": the Skovgaard p-value " + diagnostic_value(skovgaard) +
                                " is not a number in [0, 1]; written as \"NaN\" in \"" +
                                result_path + "\"\n";
            }
            report.clear();
            records->push_back(normal_record(result.normal_p, &report));
            records->push_back("");
            records->push_back("");
            report_fields(report, method + ", normal record", result_path, &console->err);
            break;
        }
    }
    return EXIT_STATUS_OK;
}

void support_bounds(int n, int n1, const double* sorted, double* lower, double* upper) {
    double lower_sum = 0.0;
    double upper_sum = 0.0;
    for (int i = 0; i < n1; ++i) {
        lower_sum += sorted[i];
        upper_sum += sorted[n - 1 - i];
    }
    *lower = lower_sum;
    *upper = upper_sum;
}

SupportPosition support_position(int n, int n1, const double* scores, const double* group,
                                 double statistic, double lower, double upper) {
    // With n1 == n the statistic and both bounds add the same n scores in three orders.
    if (n1 == 0 || n1 == n) return SupportPosition::LOWER_BOUND;
    if (statistic == lower) return SupportPosition::LOWER_BOUND;
    if (statistic == upper) return SupportPosition::UPPER_BOUND;
    if (first_group_at_most(n, scores, group, 1.0)) return SupportPosition::LOWER_BOUND;
    if (first_group_at_most(n, scores, group, -1.0)) return SupportPosition::UPPER_BOUND;
    return SupportPosition::INSIDE;
}

EmicmStatus prepare_analysis(const IntervalSample& transformed, AnalysisRun* run) {
    const int n = transformed.n;
    const std::size_t size = static_cast<std::size_t>(n);
    run->sample = transformed;
    run->state = TestState{};
    run->state.n = n;
    run->state.n1 = transformed.n1;
    run->state.n2 = n - transformed.n1;
    run->fit.cdf.assign(2 * size, 0.0);
    run->fit.survival.assign(2 * size, 0.0);
    run->fit.logrank_score.assign(size, 0.0);
    run->rank_range.assign(2 * size, 0);
    run->sort_in.assign(size, 0.0);
    run->sorted.assign(size, 0.0);
    run->perm.assign(size, 0);
    run->emicm = EmicmReport{};
    const IntervalSample& sample = run->sample;
    return EMICM(n, sample.n1, sample.left.data(), sample.right.data(), sample.group.data(),
                 &run->fit, &run->emicm);
}

MethodResult run_method(AnalysisRun* run, int k) {
    run->state.k = k;
    run_score_method(k, run->sample, run->fit, &run->rank_range, &run->state);
    return finish_method(run);
}

MethodResult finish_method(AnalysisRun* run) {
    TestState& state = run->state;
    const IntervalSample& sample = run->sample;
    const int n = state.n;
    const int n1 = state.n1;

    MethodResult result;
    result.k = state.k;
    result.code = state.code;
    result.scores.assign(state.scores.begin(), state.scores.begin() + n);
    result.statistic = state.statistic;

    for (int i = 0; i < n; ++i) {
        run->sort_in[i] = state.scores[i];
        run->perm[i] = i + 1;
    }
    result.sort_status = DSVRGP(n, run->sort_in.data(), run->sorted.data(), run->perm.data());
    if (result.sort_status != NumericStatus::OK) return result;

    state.p = static_cast<double>(n1) / static_cast<double>(n);
    state.s_null = 0.0;
    support_bounds(n, n1, run->sorted.data(), &state.lower_bound, &state.upper_bound);
    result.lower_bound = state.lower_bound;
    result.upper_bound = state.upper_bound;

    const SupportPosition position =
        support_position(n, n1, state.scores.data(), sample.group.data(), state.statistic,
                         state.lower_bound, state.upper_bound);
    if (position != SupportPosition::INSIDE) {
        result.ending = position == SupportPosition::LOWER_BOUND ? BlockEnding::LOWER_BOUND
                                                                 : BlockEnding::UPPER_BOUND;
        result.mid_p = mid_p_value(n, n1);
        return result;
    }
    const TailOutcome outcome = TAIL_PROCEDURE(&state);
    result.ending =
        outcome == TailOutcome::T_HAT_ZERO ? BlockEnding::T_HAT_ZERO : BlockEnding::SADDLEPOINT;
    result.s_hat = state.s_hat;
    result.t_hat = state.t_hat;
    result.skovgaard_p = state.skovgaard_p;
    result.normal_p = state.normal_p;
    return result;
}

int run_icsaddle(const std::string& data_path, const std::string& result_path,
                 ConsoleText* console) {
    ResultWriter writer;
    int status = EXIT_STATUS_OK;
    try {
        IntervalSample sample;
        const InputReport input = read_data_file(data_path, &sample);
        if (input.status != InputStatus::OK) {
            console->err += std::string(PROGRAM_NAME) + ": " + input.message + "\n";
            return EXIT_STATUS_DATA_FAULT;
        }
        // Opened only now, so that a fault of the data file leaves an old result file as it was.
        writer.file = open_result_file(result_path);
        if (writer.file == nullptr) {
            console->err += std::string(PROGRAM_NAME) + ": cannot create \"" + result_path +
                            "\": " + std::strerror(errno) + "\n";
            return EXIT_STATUS_OUTPUT_FAULT;
        }
        status = run_analysis(&sample, data_path, result_path, &writer, console);
    } catch (const std::bad_alloc&) {
        console->err += std::string(PROGRAM_NAME) + ": out of memory\n";
        status = EXIT_STATUS_OUTPUT_FAULT;
    }
    if (writer.file != nullptr) close_result_file(&writer);
    if (writer.failed) {
        console->err += std::string(PROGRAM_NAME) + ": cannot write \"" + result_path +
                        "\": " + (writer.error != 0 ? std::strerror(writer.error) : "write error") +
                        "\n";
        return EXIT_STATUS_OUTPUT_FAULT;
    }
    return status;
}

}  // namespace icsaddle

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
#include <limits>
#include <new>

#include "driver/result_file.h"

namespace icsaddle {

namespace {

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

// The run from the open result file on: clock, analysis, records, elapsed time. The console
// notes of the fit and the methods are added to *notes.
int run_analysis(const IntervalSample& read, const std::string& data_path,
                 const std::string& result_path, ResultWriter* writer, ConsoleText* console,
                 std::string* notes) {
    ElapsedClock clock;
    ELAPSED_SECONDS(&clock);
    AnalysisOptions options;
    options.classic_limits = true;
    options.engine = Engine::CLASSIC;
    AnalysisResult result;
    const AnalysisStatus status = analyse(classic_sample(read), options, &result);
    if (status == AnalysisStatus::OUT_OF_MEMORY) throw std::bad_alloc();
    if (status == AnalysisStatus::NO_SUPPORT || status == AnalysisStatus::INVALID_SAMPLE) {
        console->err += std::string(PROGRAM_NAME) + ": " + data_path + ": " + result.message + "\n";
        return EXIT_STATUS_DATA_FAULT;
    }
    if (result.fit.first_phase_converged) write_record(writer, convergence_record());
    *notes += fit_note(result.fit);

    for (const MethodRecord& method : result.methods) {
        std::vector<std::string> records;
        const int block =
            method_block_records(result.n, result.n1, method, result_path, &records, console);
        for (const std::string& record : records) write_record(writer, record);
        if (block != EXIT_STATUS_OK) return block;
        *notes += bound_note(result.n, result.n1, method, result_path);
    }

    const double seconds = ELAPSED_SECONDS(&clock);
    FieldReport report;
    write_record(writer, elapsed_record(seconds, &report));
    report_fields(report, "elapsed record", result_path, &console->err);
    return EXIT_STATUS_OK;
}

}  // namespace

Sample classic_sample(const IntervalSample& read) {
    Sample sample;
    const std::size_t n = static_cast<std::size_t>(read.n);
    sample.left.assign(read.left.begin(), read.left.begin() + n);
    sample.right.resize(n);
    sample.first.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        sample.right[i] =
            read.right[i] == OPEN_RIGHT ? std::numeric_limits<double>::infinity() : read.right[i];
        sample.first[i] = read.group[i] == FIRST_GROUP ? 1 : 0;
    }
    return sample;
}

int method_block_records(int n, int n1, const MethodRecord& result, const std::string& result_path,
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
            if (result.record_mid_p.status != NumericStatus::OK) {
                console->out += numeric_message(result.record_mid_p.status,
                                                result.record_mid_p.failing_argument) +
                                "\n";
                return EXIT_STATUS_NUMERIC_FAULT;
            }
            report.clear();
            records->push_back(
                result.record_mid_p.is_single
                    ? mid_p_record(result.record_mid_p.value_single, &report)
                    : mid_p_record_double(result.record_mid_p.value_double, &report));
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
            const double skovgaard = result.skovgaard_one_sided;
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
            records->push_back(normal_record(result.normal_one_sided, &report));
            records->push_back("");
            records->push_back("");
            report_fields(report, method + ", normal record", result_path, &console->err);
            break;
        }
    }
    return EXIT_STATUS_OK;
}

int run_icsaddle(const std::string& data_path, const std::string& result_path,
                 ConsoleText* console) {
    ResultWriter writer;
    int status = EXIT_STATUS_OK;
    // Printed after everything else, and only when the run ends normally.
    std::string notes;
    try {
        IntervalSample sample;
        const InputReport input = read_data_file(data_path, &sample);
        if (input.status != InputStatus::OK) {
            console->err += std::string(PROGRAM_NAME) + ": " + input.message + "\n";
            return EXIT_STATUS_DATA_FAULT;
        }
        for (const std::string& note : input.notes) {
            notes += std::string(PROGRAM_NAME) + ": " + note + "\n";
        }
        // Opened only now, so that a fault of the data file leaves an old result file as it was.
        writer.file = open_result_file(result_path);
        if (writer.file == nullptr) {
            console->err += std::string(PROGRAM_NAME) + ": cannot create \"" + result_path +
                            "\": " + std::strerror(errno) + "\n";
            return EXIT_STATUS_OUTPUT_FAULT;
        }
        status = run_analysis(sample, data_path, result_path, &writer, console, &notes);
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
    if (status == EXIT_STATUS_OK) console->err += notes;
    return status;
}

}  // namespace icsaddle

// The run: estimation once, the loop over the seven score methods with their support bounds
// and p-values, and the writing of "result.txt".
#include "driver/driver.h"

#include <cmath>
#include <limits>
#include <new>

#include "driver/result_file.h"
#include "output/output.h"

namespace icsaddle {

namespace {

// The records of the run, built in memory: the result file is written once, whole, when the
// run has ended (output/output.h), so that no kill, limit or fault can leave a part of it.
struct ResultWriter {
    std::string text;
};

void write_record(ResultWriter* writer, const std::string& record) {
    writer->text += record;
    writer->text += RECORD_END;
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

// The run from the checked result file on: clock, analysis, records, elapsed time. The console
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
    const std::string method = method_name(result.state.code);
    if (result.sort_status != NumericStatus::OK) {
        console->out += numeric_message(result.sort_status, n) + "\n";
        return EXIT_STATUS_NUMERIC_FAULT;
    }
    FieldReport report;
    records->push_back(
        method_header_record(result.state.code, n, n1, result.state.statistic, &report));
    records->push_back("");
    report_fields(report, method + ", method header record", result_path, &console->err);

    switch (result.ending) {
        case BlockEnding::LOWER_BOUND:
        case BlockEnding::UPPER_BOUND: {
            records->push_back(result.ending == BlockEnding::LOWER_BOUND
                                   ? lower_bound_record(result.state.code)
                                   : upper_bound_record(result.state.code));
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
            const double skovgaard = result.state.skovgaard_p;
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
            records->push_back(normal_record(result.state.normal_p, &report));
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
        // Checked only now, so that a fault of the data file is the one reported; nothing is
        // written before the run has ended.
        const std::vector<std::string> protected_paths = {data_path};
        const OutputReport target = prepare_output_target(result_path, protected_paths, nullptr);
        if (target.status != OutputStatus::OK) {
            console->err += std::string(PROGRAM_NAME) + ": " + target.message + "\n";
            return EXIT_STATUS_OUTPUT_FAULT;
        }
        ResultWriter writer;
        const int status = run_analysis(sample, data_path, result_path, &writer, console, &notes);
        // A sample without support leaves the result file as it was, as every fault of the data
        // does; the records of a run that stopped at a numerical fault are what it has to show.
        if (status == EXIT_STATUS_DATA_FAULT) return status;
        const OutputReport written =
            write_file_atomically(result_path, writer.text, protected_paths);
        if (written.status != OutputStatus::OK) {
            console->err += std::string(PROGRAM_NAME) + ": " + written.message + "\n";
            return EXIT_STATUS_OUTPUT_FAULT;
        }
        if (status == EXIT_STATUS_OK) console->err += notes;
        return status;
    } catch (const std::bad_alloc&) {
        // Raised before the result file is touched: the old one stays as it was.
        console->err += std::string(PROGRAM_NAME) + ": out of memory\n";
        return EXIT_STATUS_OUTPUT_FAULT;
    }
}

}  // namespace icsaddle

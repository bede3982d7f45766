// libFuzzer target: the input bytes are a "data.txt". Every input goes through the reader and
// the checks of the sample; a sample that passes runs through the transform, the estimation and
// the seven methods step by step, with the records built from each method's outcome, and then
// once more as a whole run that writes a result file. Besides the sanitizers' own faults, the
// target stops on any broken promise of the driver:
// - an accepted sample lies inside the data model, and its transform leaves left < right;
// - every method gives n scores and the ending its statistic and support bounds call for;
// - every record keeps its length, and the whole run writes a well-formed result file, exits
//   with status 0 and prints nothing on standard output;
// - a rejected input gives exit status 1, a diagnostic naming "data.txt", and leaves an
//   existing result file byte for byte as it was.
// An input whose first byte is STRUCTURED_MARK is not taken as text: its other bytes are decoded
// into a valid sample on a small grid of endpoints (ties, exact times, open ends, values below
// 1 and near the ends of the double range), written as text, and go the same way. Such inputs
// reach the estimation and the methods far more often than mutated text does.
// The two files live in a private temporary folder of the fuzzing process.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "analysis/steps.h"
#include "driver/driver.h"
#include "driver/result_file.h"
#include "reference/result_form.h"

namespace icsaddle {
namespace {

// First byte of an input that describes a sample by its bytes.
constexpr std::uint8_t STRUCTURED_MARK = 0xA5;
// Largest n of a structured sample (each subject takes three bytes).
constexpr int STRUCTURED_MAX_N = 300;

// Endpoint grid of the structured samples; index 0 is the open left end, the last the open
// right end.
const char* const GRID[] = {
    "0",   "1e-300", "0.25", "0.5", "1",  "1.5", "2",  "2",   "3",     "4",
    "5",   "6.25",   "7",    "8",   "10", "12",  "20", "999", "1e300", "1.7976931348623157e308",
    "1000"};
constexpr int GRID_SIZE = sizeof(GRID) / sizeof(GRID[0]);

// The text of a valid sample described by bytes: n from the first byte, then per subject a
// left grid index, a width (0 gives an exact time, the largest values an open right end) and
// the group in the low bit of the third byte.
std::string structured_text(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return "";
    int n = 2 + data[0] % (STRUCTURED_MAX_N - 1);
    int available = static_cast<int>((size - 1) / 3);
    if (n > available) n = available < 2 ? 2 : available;
    std::string triples;
    int n1 = 0;
    for (int i = 0; i < n; ++i) {
        std::size_t at = 1 + 3 * static_cast<std::size_t>(i);
        std::uint8_t a = at < size ? data[at] : 0;
        std::uint8_t b = at + 1 < size ? data[at + 1] : 1;
        std::uint8_t g = at + 2 < size ? data[at + 2] : static_cast<std::uint8_t>(i);
        int left = a % (GRID_SIZE - 1);
        int right = b >= 0xF0 ? GRID_SIZE - 1 : left + b % 4;
        if (right == 0) right = 1;
        if (right > GRID_SIZE - 2) right = GRID_SIZE - 1;
        int group = g & 1;
        n1 += group;
        triples += std::string(GRID[left]) + " " + GRID[right] + " " + std::to_string(group) + "\n";
    }
    return std::to_string(n) + "\n" + std::to_string(n1) + "\n" + triples;
}

// What a rejected run must leave in place of the result file.
const char* const PREVIOUS_RESULT = "result of an earlier run\r\n";

std::string g_folder;
std::string g_data_path;
std::string g_result_path;

void remove_folder() {
    std::remove(g_data_path.c_str());
    std::remove(g_result_path.c_str());
    rmdir(g_folder.c_str());
}

[[noreturn]] void broken(const std::string& what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_icsaddle: %s\n%s\n", what.c_str(), detail.c_str());
    std::abort();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) broken("cannot write " + path, "");
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The data model an accepted sample must satisfy.
void check_accepted_sample(const IntervalSample& s) {
    std::ostringstream why;
    if (s.n < 2 || s.n > MAX_SCORES) why << "n = " << s.n;
    if (s.n1 < 0 || s.n1 > s.n) why << " n1 = " << s.n1;
    std::size_t n = static_cast<std::size_t>(s.n < 0 ? 0 : s.n);
    if (s.left.size() != n || s.right.size() != n || s.group.size() != n) why << " array sizes";
    int ones = 0;
    for (std::size_t i = 0; why.str().empty() && i < n; ++i) {
        double l = s.left[i], r = s.right[i], g = s.group[i];
        bool left_ok = l == OPEN_LEFT || (l > 0.0 && std::isfinite(l));
        bool right_ok = r == OPEN_RIGHT || (r > 0.0 && std::isfinite(r));
        bool order_ok = r == OPEN_RIGHT || l <= r;
        if (!left_ok || !right_ok || !order_ok || (g != 0.0 && g != 1.0)) {
            why << " subject " << i + 1 << ": " << l << ' ' << r << ' ' << g;
        }
        if (g == 1.0) ++ones;
    }
    if (why.str().empty() && ones != s.n1) why << " " << ones << " ones for n1 = " << s.n1;
    if (!why.str().empty()) broken("accepted sample outside the data model", why.str());
}

void check_transformed_sample(const IntervalSample& s) {
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        if (!(s.left[i] < s.right[i])) {
            std::ostringstream why;
            why.precision(17);
            why << "subject " << i + 1 << ": left " << s.left[i] << " right " << s.right[i];
            broken("transformed subject without left < right", why.str());
        }
    }
}

void check_length(const std::string& record, std::size_t length, const char* name) {
    if (record.size() != length) broken(std::string(name) + " record of wrong length", record);
}

bool one_point(const AnalysisRun& run) {
    return run.sample.n1 == 0 || run.sample.n1 == run.sample.n;
}

// Every first-group score (times sign) at most every second-group score; false with a NaN.
bool groups_apart(const AnalysisRun& run, const MethodResult& m, double sign) {
    for (std::size_t i = 0; i < m.state.scores.size(); ++i) {
        for (std::size_t j = 0; j < m.state.scores.size(); ++j) {
            if (run.sample.group[i] == 1.0 && run.sample.group[j] == 0.0 &&
                !(sign * m.state.scores[i] <= sign * m.state.scores[j])) {
                return false;
            }
        }
    }
    return true;
}

void check_method(const AnalysisRun& run, const MethodResult& m) {
    int n = run.sample.n;
    int n1 = run.sample.n1;
    std::ostringstream why;
    why.precision(17);
    why << "method " << m.state.k << " statistic " << m.state.statistic << " bounds "
        << m.state.lower_bound << ' ' << m.state.upper_bound;
    if (static_cast<int>(m.state.scores.size()) != n)
        broken("score count differs from n", why.str());
    if (m.state.code != score_method_code(m.state.k)) broken("method code", why.str());
    // A statistic is on a bound when it equals the bound's sum exactly, or when the first
    // group's scores lie all below (all above) the second group's, whatever the rounding of
    // the three sums; the lower end first.
    bool on_lower =
        one_point(run) || m.state.statistic == m.state.lower_bound || groups_apart(run, m, 1.0);
    bool on_upper =
        !on_lower && (m.state.statistic == m.state.upper_bound || groups_apart(run, m, -1.0));
    if ((m.ending == BlockEnding::LOWER_BOUND) != on_lower) {
        broken("lower-bound ending does not match the statistic", why.str());
    }
    if ((m.ending == BlockEnding::UPPER_BOUND) != on_upper) {
        broken("upper-bound ending does not match the statistic", why.str());
    }
    FieldReport report;
    check_length(method_header_record(m.state.code, n, n1, m.state.statistic, &report), 51,
                 "header");
    if (m.ending == BlockEnding::LOWER_BOUND || m.ending == BlockEnding::UPPER_BOUND) {
        if (m.mid_p.status != NumericStatus::OK) broken("mid-p value failed", why.str());
        if (m.mid_p.is_single != (n <= FACTORIAL_MAX_ARGUMENT))
            broken("mid-p precision", why.str());
        double value = m.mid_p.is_single ? m.mid_p.value_single : m.mid_p.value_double;
        if (!(value > 0.0 && value <= 0.5)) broken("mid-p value outside (0, 0.5]", why.str());
        std::string record = m.mid_p.is_single ? mid_p_record(m.mid_p.value_single, &report)
                                               : mid_p_record_double(m.mid_p.value_double, &report);
        check_length(record, 51, "mid-p");
    } else if (m.ending == BlockEnding::SADDLEPOINT) {
        check_length(skovgaard_record(m.state.skovgaard_p, &report), 61, "Skovgaard");
        check_length(normal_record(m.state.normal_p, &report), 51, "normal");
        if (!(m.state.normal_p >= 0.0 && m.state.normal_p <= 1.0) &&
            !std::isnan(m.state.normal_p)) {
            broken("normal p-value outside [0, 1]", why.str());
        }
    }
}

void run_steps(const IntervalSample& accepted) {
    IntervalSample sample = accepted;
    transform_sample(&sample);
    check_transformed_sample(sample);
    AnalysisRun run;
    if (prepare_analysis(sample, &run) != EmicmStatus::OK) {
        broken("accepted sample without a support interval", "");
    }
    std::size_t n = static_cast<std::size_t>(sample.n);
    if (run.fit.cdf.size() != 2 * n || run.fit.survival.size() != 2 * n ||
        run.fit.logrank_score.size() != n) {
        broken("fit arrays not sized from n", "");
    }
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) check_method(run, run_method(&run, k));
}

void run_whole(const std::string& bytes, bool accepted, int n, int n1) {
    write_file(g_result_path, PREVIOUS_RESULT);
    ConsoleText console;
    int status = run_icsaddle(g_data_path, g_result_path, &console);
    const std::string& out = console.out;
    const std::string& err = console.err;
    if (read_file(g_data_path) != bytes) broken("the run changed data.txt", "");
    std::string result = read_file(g_result_path);
    if (!accepted) {
        if (status != EXIT_STATUS_DATA_FAULT) broken("rejected input: exit status", err);
        if (result != PREVIOUS_RESULT) broken("rejected input changed result.txt", result);
        if (err.find(DATA_FILE_NAME) == std::string::npos) {
            broken("rejected input: diagnostic does not name data.txt", err);
        }
        return;
    }
    if (status != EXIT_STATUS_OK) broken("valid sample: exit status", err + out);
    if (!out.empty()) broken("valid sample: output on standard output", out);
    std::string form = check_result_form(result, n, n1);
    if (!form.empty()) broken("malformed result file: " + form, result);
}

}  // namespace
}  // namespace icsaddle

using namespace icsaddle;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/icsaddle-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) broken("cannot create a temporary folder", pattern);
    g_folder = pattern;
    g_data_path = g_folder + "/" + DATA_FILE_NAME;
    g_result_path = g_folder + "/" + RESULT_FILE_NAME;
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes = size > 0 && data[0] == STRUCTURED_MARK
                            ? structured_text(data + 1, size - 1)
                            : std::string(reinterpret_cast<const char*>(data), size);
    write_file(g_data_path, bytes);
    IntervalSample sample;
    InputReport report = read_data_file(g_data_path, &sample);
    bool accepted = report.status == InputStatus::OK;
    if (accepted) {
        check_accepted_sample(sample);
        run_steps(sample);
    } else if (report.message.empty()) {
        broken("rejected input without a diagnostic", "");
    }
    run_whole(bytes, accepted, accepted ? sample.n : RESULT_FORM_ANY,
              accepted ? sample.n1 : RESULT_FORM_ANY);
    return 0;
}

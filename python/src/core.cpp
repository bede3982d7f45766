// The compiled part of the Python package: the study library's reading of a study (from
// columns or from a file), the analysis library's run, and the study library's tables and JSON
// document, handed to Python as they are. The Python side (icsaddle/__init__.py) only shapes
// them into pandas objects.
//
// Faults come back as Python exceptions, raised while this thread holds the interpreter lock:
// a fault of the input or of the options as ValueError (the library's message, which names the
// row or subject and the rule), memory that cannot be had as MemoryError, a terminal error of
// the numerical routines as icsaddle.NumericError (an ArithmeticError). The analysis runs on a
// thread of its own with the interpreter lock released; this thread wakes every
// SIGNAL_POLL_INTERVAL to let Python run its signal handlers, so that Ctrl-C raises
// KeyboardInterrupt.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "common/run_control.h"
#include "effect/effect.h"
#include "progress/progress.h"
#include "study/study.h"
#include "table/table.h"

namespace py = pybind11;

namespace icsaddle {

namespace {

constexpr std::chrono::milliseconds SIGNAL_POLL_INTERVAL(50);

// A terminal error of the numerical routines, raised as icsaddle.NumericError.
struct NumericFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Raises the Python exception of a library status other than OK.
[[noreturn]] void raise_status(AnalysisStatus status, const std::string& message) {
    switch (status) {
        case AnalysisStatus::OUT_OF_MEMORY:
            throw std::bad_alloc();
        case AnalysisStatus::NUMERIC_FAULT:
            throw NumericFault(message);
        case AnalysisStatus::STOPPED:
            // Stopped without a raised interrupt (it was raised already when there was one).
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        case AnalysisStatus::OK:
        case AnalysisStatus::INVALID_SAMPLE:
        case AnalysisStatus::NO_SUPPORT:
        case AnalysisStatus::PERMUTATION_REFUSED:
            break;
    }
    throw py::value_error(message);
}

// Runs `work` on a thread of its own while this thread, without the interpreter lock, waits for
// it and every SIGNAL_POLL_INTERVAL lets Python run its signal handlers and, when `progress` is
// not None, calls progress(stage, done, total) with the control's stage (its name as the
// command line shows it) whenever that changed. A handler or a progress call that raises
// (KeyboardInterrupt above all) sets the control's stop request, which ends the work soon; the
// exception is raised once the work has returned. An exception of the work is thrown again
// here. When no thread can be started, the work runs on this thread, still without the lock.
template <typename Work>
void run_released(Work work, RunControl* control, const py::object& progress) {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::exception_ptr fault;
    auto body = [&] {
        try {
            work();
        } catch (...) {
            fault = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_signal.notify_all();
    };
    std::thread worker;
    try {
        worker = std::thread(body);
    } catch (const std::system_error&) {
        py::gil_scoped_release release;
        body();
    }
    std::unique_ptr<py::error_already_set> raised;
    int shown_stage = -1;
    std::uint64_t shown_done = 0;
    while (worker.joinable()) {
        {
            py::gil_scoped_release release;
            std::unique_lock<std::mutex> lock(mutex);
            if (done_signal.wait_for(lock, SIGNAL_POLL_INTERVAL, [&] { return done; })) {
                lock.unlock();
                worker.join();
                break;
            }
        }
        if (raised) continue;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            const int stage = control->stage.load(std::memory_order_acquire);
            const std::uint64_t so_far = control->done.load(std::memory_order_relaxed);
            if (!progress.is_none() && stage != static_cast<int>(RunStage::NONE) &&
                (stage != shown_stage || so_far != shown_done)) {
                const std::uint64_t total = control->total.load(std::memory_order_relaxed);
                progress(stage_name(static_cast<RunStage>(stage)),
                         std::min(so_far, total == 0 ? so_far : total), total);
                shown_stage = stage;
                shown_done = so_far;
            }
        } catch (py::error_already_set& e) {
            raised = std::make_unique<py::error_already_set>(std::move(e));
            control->stop.store(true);
        }
    }
    if (raised) throw std::move(*raised);
    if (fault) std::rethrow_exception(fault);
}

// A numeric column of a study as doubles (any array-like pandas or numpy hands over).
std::vector<double> doubles_of(const py::array_t<double, py::array::forcecast>& values) {
    const py::buffer_info info = values.request();
    if (info.ndim != 1) throw py::value_error("a column of times must be one-dimensional");
    const py::ssize_t n = info.shape[0];
    std::vector<double> out(static_cast<std::size_t>(n));
    auto view = values.unchecked<1>();
    for (py::ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = view(i);
    return out;
}

std::vector<std::int64_t> codes_of(const py::array_t<std::int64_t, py::array::forcecast>& codes) {
    const py::buffer_info info = codes.request();
    if (info.ndim != 1) throw py::value_error("the group codes must be one-dimensional");
    const py::ssize_t n = info.shape[0];
    std::vector<std::int64_t> out(static_cast<std::size_t>(n));
    auto view = codes.unchecked<1>();
    for (py::ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = view(i);
    return out;
}

// A study held in columns: left and right ends, each subject's index into `labels` (-1 for no
// label; none at all for a study without groups), the same for strata (none: no strata), the
// four columns' names, and the first group's label ("" for the one that sorts first).
std::shared_ptr<Study> study_from_columns(
    const py::array_t<double, py::array::forcecast>& left,
    const py::array_t<double, py::array::forcecast>& right,
    const py::array_t<std::int64_t, py::array::forcecast>& codes,
    const std::vector<std::string>& labels,
    const py::array_t<std::int64_t, py::array::forcecast>& strata_codes,
    const std::vector<std::string>& strata_labels, const std::vector<std::string>& names,
    const std::string& first) {
    TableColumns columns;
    columns.left = doubles_of(left);
    columns.right = doubles_of(right);
    columns.group = codes_of(codes);
    columns.group_labels = labels;
    columns.stratum = codes_of(strata_codes);
    columns.stratum_labels = strata_labels;
    if (names.size() == 4) {
        columns.left_name = names[0];
        columns.right_name = names[1];
        columns.group_name = names[2];
        columns.strata_name = names[3];
    }
    TableOptions options;
    options.first_label = first;
    options.many_groups = true;  // three or more groups: a test of k groups
    auto study = std::make_shared<Study>();
    TableReport report;
    {
        py::gil_scoped_release release;
        report = frame_study(columns, options, study.get());
    }
    if (report.status == TableStatus::OUT_OF_MEMORY) throw std::bad_alloc();
    if (report.status != TableStatus::OK) throw py::value_error(report.message);
    return study;
}

// A study read from a file by the table mode's rules: a delimited table, or the classic layout.
std::shared_ptr<Study> study_from_file(const std::string& path, const std::string& separator,
                                       const std::string& left, const std::string& right,
                                       const std::string& group, const std::string& strata,
                                       const std::string& first) {
    TableOptions options;
    if (!separator.empty() && !parse_separator(separator, &options.separator)) {
        throw py::value_error("sep must be auto, comma, semicolon, tab or blanks, not \"" +
                              separator + "\"");
    }
    options.left_column = left;
    options.right_column = right;
    options.group_column = group;
    options.strata_column = strata;
    options.first_label = first;
    options.many_groups = true;  // three or more groups: a test of k groups
    auto study = std::make_shared<Study>();
    std::string message;
    bool read = false;
    {
        py::gil_scoped_release release;
        std::string bytes;
        read = read_input_file(path, &bytes, &message) &&
               read_study(bytes, path, options, study.get(), &message);
    }
    if (!read) throw py::value_error(message);
    return study;
}

// A name in lower case, as the table mode's options are matched in any case.
std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Engine engine_of(const std::string& name) {
    for (Engine engine : {Engine::AUTO, Engine::CLASSIC, Engine::FAST}) {
        if (lower_case(name) == engine_name(engine)) return engine;
    }
    throw py::value_error("engine must be \"auto\", \"classic\" or \"fast\", not \"" + name + "\"");
}

Alternative alternative_of(const std::string& name) {
    for (Alternative alternative :
         {Alternative::TWO_SIDED, Alternative::LESS, Alternative::GREATER}) {
        if (lower_case(name) == alternative_name(alternative)) return alternative;
    }
    throw py::value_error("alternative must be \"two-sided\", \"less\" or \"greater\", not \"" +
                          name + "\"");
}

Saddlepoint saddlepoint_of(const std::string& name) {
    for (Saddlepoint form : {Saddlepoint::CONTINUOUS, Saddlepoint::LATTICE}) {
        if (lower_case(name) == saddlepoint_name(form)) return form;
    }
    throw py::value_error("saddlepoint must be \"continuous\" or \"lattice\", not \"" + name +
                          "\"");
}

PermutationMode permutation_of(const std::string& given) {
    const std::string name = lower_case(given);
    if (name.empty() || name == "none") return PermutationMode::NONE;
    if (name == "exact") return PermutationMode::EXACT;
    if (name == "mc") return PermutationMode::MONTE_CARLO;
    if (name == "auto") return PermutationMode::AUTO;
    throw py::value_error("permutation must be None, \"exact\", \"mc\" or \"auto\", not \"" +
                          given + "\"");
}

// One run of a study (the analysis and the groups' own fits), with what the Python side reads
// of it.
struct Run {
    std::shared_ptr<Study> study;
    AnalysisOptions options;
    StudyRun run;
};

// The options of a run, each as the table mode's option of the same name takes it.
struct RunArguments {
    std::vector<std::string> methods;
    std::string engine = "auto";
    std::string alternative = "two-sided";
    std::string saddlepoint = "continuous";
    std::string permutation;
    std::uint64_t samples = AnalysisOptions().samples;
    std::uint64_t seed = AnalysisOptions().seed;
    std::uint64_t exact_limit = AnalysisOptions().exact_limit;
    int threads = 0;
    py::object progress = py::none();  // None, or called with (stage, done, total)
    bool trend = false;
    std::vector<std::pair<std::string, double>> trend_scores;
    std::string control;
    // The time ratios: "auto", "always" or "never" (the table mode's default, --estimate and
    // --no-estimate), and the level of their intervals (--level).
    bool long_run = false;  // permutation counts estimated beyond an hour run all the same
    std::string estimate = "auto";
    double level = TIME_RATIO_DEFAULT_LEVEL;
};

TimeRatioRequest request_of(const std::string& given) {
    const std::string name = lower_case(given);
    if (name == "auto") return TimeRatioRequest::AUTO;
    if (name == "always") return TimeRatioRequest::ALWAYS;
    if (name == "never") return TimeRatioRequest::NEVER;
    throw py::value_error("estimate must be None, True or False, not \"" + given + "\"");
}

std::shared_ptr<Run> analyse_study(const std::shared_ptr<Study>& study, const RunArguments& a) {
    auto run = std::make_shared<Run>();
    run->study = study;
    AnalysisOptions& options = run->options;
    std::string message;
    if (!method_list(a.methods, &options.methods, &options.weights, &message)) {
        throw py::value_error("methods: " + message);
    }
    options.engine = engine_of(a.engine);
    options.alternative = alternative_of(a.alternative);
    options.saddlepoint = saddlepoint_of(a.saddlepoint);
    options.permutation = permutation_of(a.permutation);
    if (a.samples < 1) throw py::value_error("samples must be at least 1");
    if (a.threads < 0) throw py::value_error("threads must be 0 (every processor) or more");
    GroupDesignOptions grouping;
    grouping.trend = a.trend;
    grouping.trend_scores = a.trend_scores;
    grouping.control = a.control;
    grouping.trend_scores_name = "trend_scores";
    grouping.control_name = "control";
    std::string design_message;
    if (!group_design(*study, grouping, &options.design, &design_message)) {
        throw py::value_error(design_message);
    }
    options.samples = a.samples;
    options.seed = a.seed;
    options.exact_limit = a.exact_limit;
    options.threads = a.threads;
    options.long_run = a.long_run;
    TimeRatioOptions ratio;
    ratio.request = request_of(a.estimate);
    if (!(a.level > 0.0 && a.level < 1.0)) throw py::value_error("level must be between 0 and 1");
    ratio.level = a.level;
    RunControl control;
    options.control = &control;
    AnalysisStatus status = AnalysisStatus::OK;
    run_released([&] { status = run_study(*study, options, &run->run, ratio); }, &control,
                 a.progress);
    options.control = nullptr;
    if (status != AnalysisStatus::OK) {
        const std::string& message =
            run->run.fit_message.empty() ? run->run.result.message : run->run.fit_message;
        raise_status(status, message);
    }
    return run;
}

// A result table as Python takes it: a list of (name, values) in column order; the values of a
// NUMBER column a float64 array with NaN where a cell is empty, of a TEXT column a list of str
// with None where a cell is empty.
py::list table_to_python(const ResultTable& table) {
    py::list columns;
    const std::size_t rows = table.rows.size();
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        if (table.columns[c].kind == CellKind::NUMBER) {
            py::array_t<double> values(static_cast<py::ssize_t>(rows));
            auto view = values.mutable_unchecked<1>();
            for (std::size_t r = 0; r < rows; ++r) {
                const Cell& cell = table.rows[r][c];
                view(static_cast<py::ssize_t>(r)) =
                    cell.kind == CellKind::NUMBER ? cell.number : std::nan("");
            }
            columns.append(py::make_tuple(table.columns[c].name, values));
        } else {
            py::list values;
            for (std::size_t r = 0; r < rows; ++r) {
                const Cell& cell = table.rows[r][c];
                if (cell.kind == CellKind::TEXT) {
                    values.append(py::str(cell.text));
                } else {
                    values.append(py::none());
                }
            }
            columns.append(py::make_tuple(table.columns[c].name, values));
        }
    }
    return columns;
}

// The curves alone of a study, without an analysis (study_curves): the curve table, the
// pooled fit and, with_groups, each group's.
py::list curves_of_study(const std::shared_ptr<Study>& study, const std::string& engine,
                         int threads, bool with_groups, const py::object& progress) {
    const Engine chosen = engine_of(engine);
    if (threads < 0) throw py::value_error("threads must be 0 (every processor) or more");
    std::vector<Curve> curves;
    std::string message;
    RunControl control;
    AnalysisStatus status = AnalysisStatus::OK;
    run_released(
        [&] {
            status =
                study_curves(*study, chosen, threads, with_groups, &curves, &message, &control);
        },
        &control, progress);
    if (status != AnalysisStatus::OK) raise_status(status, message);
    return table_to_python(curve_table(curves));
}

}  // namespace

}  // namespace icsaddle

PYBIND11_MODULE(_core, m) {
    using namespace icsaddle;
    m.doc() = "The compiled core of icsaddle: the study and analysis libraries.";
    py::register_exception<NumericFault>(m, "NumericError", PyExc_ArithmeticError);

    m.attr("VERSION") = ICSADDLE_VERSION;
    m.attr("DEFAULT_SAMPLES") = AnalysisOptions().samples;
    m.attr("DEFAULT_SEED") = AnalysisOptions().seed;
    m.attr("DEFAULT_EXACT_LIMIT") = AnalysisOptions().exact_limit;

    py::class_<Study, std::shared_ptr<Study>>(m, "Study")
        .def_property_readonly(
            "n",
            [](const Study& s) { return static_cast<std::int64_t>(s.table.sample.left.size()); })
        .def_property_readonly("labels",
                               [](const Study& s) {
                                   return std::vector<std::string>(s.table.labels.begin(),
                                                                   s.table.labels.end());
                               })
        .def_property_readonly("first_group", [](const Study& s) { return s.table.first_group; });

    py::class_<Run, std::shared_ptr<Run>>(m, "Run")
        .def("results",
             [](const Run& r) {
                 const bool with_permutation = r.options.permutation != PermutationMode::NONE;
                 return table_to_python(method_table(*r.study, r.run.result, with_permutation));
             })
        .def("fit", [](const Run& r) { return table_to_python(fit_table(r.run.result.fit)); })
        .def("curves", [](const Run& r) { return table_to_python(curve_table(r.run.curves)); })
        .def("json",
             [](const Run& r) {
                 return format_json(*r.study, r.options, r.run.result, r.run.curves);
             })
        .def_property_readonly("study", [](const Run& run) { return run.study; });

    m.def("study_from_columns", &study_from_columns, py::arg("left"), py::arg("right"),
          py::arg("codes"), py::arg("labels"), py::arg("strata_codes"), py::arg("strata_labels"),
          py::arg("names"), py::arg("first"));
    m.def("study_from_file", &study_from_file, py::arg("path"), py::arg("sep"), py::arg("left"),
          py::arg("right"), py::arg("group"), py::arg("strata"), py::arg("first"));
    m.def(
        "analyse",
        [](const std::shared_ptr<Study>& study, const std::vector<std::string>& methods,
           const std::string& engine, const std::string& permutation, std::uint64_t samples,
           std::uint64_t seed, std::uint64_t exact_limit, int threads, py::object progress,
           const std::string& alternative, bool trend,
           const std::vector<std::pair<std::string, double>>& trend_scores,
           const std::string& control, const std::string& saddlepoint, const std::string& estimate,
           double level, bool long_run) {
            RunArguments a;
            a.long_run = long_run;
            a.saddlepoint = saddlepoint;
            a.progress = progress;
            a.alternative = alternative;
            a.trend = trend;
            a.trend_scores = trend_scores;
            a.control = control;
            a.estimate = estimate;
            a.level = level;
            a.methods = methods;
            a.engine = engine;
            a.permutation = permutation;
            a.samples = samples;
            a.seed = seed;
            a.exact_limit = exact_limit;
            a.threads = threads;
            return analyse_study(study, a);
        },
        py::arg("study"), py::arg("methods"), py::arg("engine"), py::arg("permutation"),
        py::arg("samples"), py::arg("seed"), py::arg("exact_limit"), py::arg("threads"),
        py::arg("progress") = py::none(), py::arg("alternative") = "two-sided",
        py::arg("trend") = false,
        py::arg("trend_scores") = std::vector<std::pair<std::string, double>>(),
        py::arg("control") = "", py::arg("saddlepoint") = "continuous",
        py::arg("estimate") = "auto", py::arg("level") = TIME_RATIO_DEFAULT_LEVEL,
        py::arg("long_run") = false);
    m.def("curves", &curves_of_study, py::arg("study"), py::arg("engine"), py::arg("threads"),
          py::arg("with_groups"), py::arg("progress") = py::none());
}

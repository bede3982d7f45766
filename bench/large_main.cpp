// icsaddle_large: one analysis of a table-mode file as a process of its own, for the benchmark
// of large samples (the whole process: read, transform, fit, the seven methods with their
// p-values), and the generator of the benchmark's files.
//
// Usage: icsaddle_large FILE [--engine auto|classic|fast] [--threads N] [--phases | --fit-only]
//        icsaddle_large --write KIND N FILE      (a generated sample as a table-mode file)
//        icsaddle_large --read FILE [THREADS]    (the table read alone)
//        icsaddle_large --passes FILE [THREADS] [REPEATS]  (the fit's passes timed one by one)
// Prints one line: n, m, the engine, the iterations of both phases, whether the fit converged,
// the seconds of reading and of the analysis, the peak resident memory. With --phases the fit
// is first run alone and timed (the analysis then fits again); with --fit-only the fit alone is
// timed and the analysis left out (for profiles of the fit). With --read, the file's bytes
// are loaded first and only read_table_text is timed, on THREADS threads (0, the default: the
// processor count); it prints n and the seconds. With --passes, the large-sample engine's
// support set is built and each kind of pass of an iteration is run REPEATS times (default 20)
// from the F of the uniform masses, on THREADS threads (0: one per processor): the median
// milliseconds of each, a profile of one iteration that does not depend on the fit's path.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/steps.h"
#include "npmle/fast_internal.h"
#include "reference/sample_generators.h"
#include "table/table.h"

namespace icsaddle {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int write_sample(const char* kind_name, int n, const char* path) {
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        if (std::strcmp(sample_kind_name(static_cast<SampleKind>(kind)), kind_name) != 0) continue;
        const IntervalSample s =
            generate_sample(static_cast<SampleKind>(kind), n, n / 2, 20240611 + n);
        std::ofstream out(path, std::ios::binary);
        out << table_text(s);
        return out ? 0 : 1;
    }
    std::fprintf(stderr, "unknown kind %s\n", kind_name);
    return 2;
}

// The whole file in *bytes; false (with a message on standard error) when it cannot be read.
bool file_bytes(const char* path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) {
        std::fprintf(stderr, "icsaddle_large: cannot read \"%s\"\n", path);
        return false;
    }
    bytes->assign(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(&(*bytes)[0], static_cast<std::streamsize>(bytes->size()));
    return true;
}

int time_read(const char* path, int threads) {
    std::string bytes;
    if (!file_bytes(path, &bytes)) return 1;
    TableOptions options;
    options.threads = threads;
    TableSample table;
    const auto start = std::chrono::steady_clock::now();
    const TableReport report = read_table_text(bytes, path, options, &table);
    const double seconds = seconds_since(start);
    if (report.status != TableStatus::OK) {
        std::fprintf(stderr, "%s\n", report.message.c_str());
        return 1;
    }
    std::printf("n %zu read %.6f\n", table.sample.left.size(), seconds);
    return 0;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median milliseconds of `repeats` calls of body().
template <class Body>
double median_ms(int repeats, const Body& body) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(1000.0 * seconds_since(start));
    }
    return median_of(times);
}

int time_passes(const char* path, int threads, int repeats) {
    std::string bytes;
    if (!file_bytes(path, &bytes)) return 1;
    TableSample table;
    const TableReport report = read_table_text(bytes, path, TableOptions{}, &table);
    if (report.status != TableStatus::OK) {
        std::fprintf(stderr, "%s\n", report.message.c_str());
        return 1;
    }
    IntervalSample sample;
    transform_endpoints(table.sample, &sample);
    const int n = sample.n;
    FastWorkspace work;
    work.threads = fast_thread_count(threads, n);
    work.pool.reset(new FastPool);
    fast_pool_start(work.pool.get(), work.threads);
    FastSupport support;
    const double build_ms = median_ms(1, [&] {
        fast_build_support(n, sample.left.data(), sample.right.data(), &support, work.pool.get());
    });
    const int m = support.support_count;
    const double prepare_ms =
        median_ms(1, [&] { fast_prepare_workspace(support, threads, &work); });
    // The uniform masses and their F, as the fit starts.
    TwoDouble total;
    for (int j = 0; j < m; ++j) {
        work.mass_hi[j] = 1.0 / m;
        total = add(total, work.mass_hi[j]);
        const TwoDouble f = j < m - 1 ? total : TwoDouble{1.0, 0.0};
        work.selected_hi[j] = f.hi;
        work.selected_lo[j] = f.lo;
    }
    const double* sel_hi = work.selected_hi.data();
    const double* sel_lo = work.selected_lo.data();
    const double scatter_ms =
        median_ms(repeats, [&] { fast_scatter(support, sel_hi, sel_lo, false, &work); });
    const double scatter_den_ms =
        median_ms(repeats, [&] { fast_scatter(support, sel_hi, sel_lo, true, &work); });
    const double em_ms = median_ms(repeats, [&] {
        fast_em_update(support, work.mass_hi.data(), work.mass_lo.data(), work.next_hi.data(),
                       work.next_lo.data(), work.cdf_hi.data(), work.cdf_lo.data(), &work);
    });
    const double check_ms = median_ms(repeats, [&] {
        fast_gradient_check(support, work.cdf_hi.data(), work.cdf_lo.data(), true, &work);
    });
    const double gradient_ms =
        median_ms(repeats, [&] { fast_gradient_and_curvature(support, &work); });
    std::vector<double> out_hi(m);
    std::vector<double> out_lo(m);
    const double icm_ms =
        median_ms(repeats,
                  [&] {
                      fast_gradient_check(support, work.cdf_hi.data(), work.cdf_lo.data(), true,
                                          &work);
                      fast_icm_step(support, work.cdf_hi.data(), work.cdf_lo.data(), out_hi.data(),
                                    out_lo.data(), &work);
                  }) -
        check_ms;
    std::vector<double> W(m);
    std::vector<double> V(m);
    cumulative_sum_diagram(m, work.gradient.data(), work.curvature.data(), work.cdf_hi.data(),
                           W.data(), V.data());
    const double diagram_ms = median_ms(repeats, [&] {
        cumulative_sum_diagram(m, work.gradient.data(), work.curvature.data(), work.cdf_hi.data(),
                               W.data(), V.data());
    });
    const double minorant_ms = median_ms(repeats, [&] {
        fast_convex_minorant(m, W.data(), V.data(), work.hull.data(), work.pool.get());
    });
    std::printf(
        "n %d m %d runs %zu threads %d build %.1f prepare %.1f scatter %.2f "
        "scatter_den %.2f em_update %.2f check %.2f gradient %.2f icm_step %.2f "
        "(diagram %.2f minorant %.2f) ms\n",
        n, m, support.run_first.size(), work.pool->threads, build_ms, prepare_ms, scatter_ms,
        scatter_den_ms, em_ms, check_ms, gradient_ms, icm_ms, diagram_ms, minorant_ms);
    return 0;
}

int run(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--write") == 0) {
        return write_sample(argv[2], std::atoi(argv[3]), argv[4]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--passes") == 0) {
        return time_passes(argv[2], argc >= 4 ? std::atoi(argv[3]) : 0,
                           argc >= 5 ? std::atoi(argv[4]) : 20);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--read") == 0) {
        return time_read(argv[2], argc >= 4 ? std::atoi(argv[3]) : 0);
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: icsaddle_large FILE [--engine auto|classic|fast] "
                     "[--threads N] [--phases | --fit-only]\n"
                     "       icsaddle_large --write KIND N FILE\n"
                     "       icsaddle_large --passes FILE [THREADS [REPEATS]]\n"
                     "       icsaddle_large --read FILE [THREADS]\n");
        return 2;
    }
    AnalysisOptions options;
    bool phases = false;
    bool fit_only = false;
    for (int a = 2; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--engine" && a + 1 < argc) {
            const std::string e = argv[++a];
            options.engine = e == "classic" ? Engine::CLASSIC
                             : e == "fast"  ? Engine::FAST
                                            : Engine::AUTO;
        } else if (arg == "--threads" && a + 1 < argc) {
            options.threads = std::atoi(argv[++a]);
        } else if (arg == "--phases") {
            phases = true;
        } else if (arg == "--fit-only") {
            phases = true;
            fit_only = true;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    TableSample table;
    {
        // The file's bytes and the rows' line numbers are let go before the analysis.
        std::string bytes;
        if (!file_bytes(argv[1], &bytes)) return 1;
        const TableReport report = read_table_text(bytes, argv[1], TableOptions{}, &table);
        if (report.status != TableStatus::OK) {
            std::fprintf(stderr, "%s\n", report.message.c_str());
            return 1;
        }
        std::vector<std::int64_t>().swap(table.lines);
    }
    const double read_seconds = seconds_since(start);
    double fit_seconds = -1.0;
    if (phases) {
        const auto fit_start = std::chrono::steady_clock::now();
        FitRecord fit;
        std::string message;
        fit_npmle(table.sample, -1, options.engine, &fit, &message, options.threads);
        fit_seconds = seconds_since(fit_start);
        if (fit_only) {
            struct rusage usage;
            getrusage(RUSAGE_SELF, &usage);
            std::printf(
                "n %zu m %zu engine %s em %d icm %d converged %s read %.3f fit %.3f "
                "peak_mb %.1f\n",
                table.sample.left.size(), fit.mass.size(),
                fit.engine == Engine::FAST ? "fast" : "classic", fit.em_phase_iterations,
                fit.icm_phase_iterations, fit.converged ? "yes" : "no", read_seconds, fit_seconds,
                usage.ru_maxrss / 1024.0);
            return 0;
        }
    }
    const auto analysis_start = std::chrono::steady_clock::now();
    AnalysisResult result;
    const AnalysisStatus status = analyse(table.sample, options, &result);
    const double analysis_seconds = seconds_since(analysis_start);
    if (status != AnalysisStatus::OK) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("n %d m %zu engine %s em %d icm %d converged %s read %.3f", result.n,
                result.fit.mass.size(), result.fit.engine == Engine::FAST ? "fast" : "classic",
                result.fit.em_phase_iterations, result.fit.icm_phase_iterations,
                result.fit.converged ? "yes" : "no", read_seconds);
    if (phases) std::printf(" fit %.3f", fit_seconds);
    std::printf(" analysis %.3f peak_mb %.1f\n", analysis_seconds, usage.ru_maxrss / 1024.0);
    for (const MethodRecord& method : result.methods) {
        std::printf("  %s S %.10g z %.6g p %.6g\n", method.state.code.c_str(),
                    method.state.statistic, method.state.scaled_statistic,
                    method.skovgaard_two_sided);
    }
    return 0;
}

}  // namespace
}  // namespace icsaddle

int main(int argc, char** argv) {
    return icsaddle::run(argc, argv);
}

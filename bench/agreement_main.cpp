// icsaddle_agreement: how closely the large-sample estimation engine agrees with the classic one.
//
// The first table, samples of at most 1000 subjects (the real studies given on the command line, in
// the classic format, and generated samples of the four kinds): the whole analysis run with each
// engine, and per sample the relative difference of the log-likelihoods at the final masses
// (before the floor, by direct sums over the subjects), the largest difference
// of a method's statistic in units of its standard deviation, and the largest relative
// difference of a p-value (one- and two-sided, saddlepoint and normal; a p-value below 1e-12 is
// compared absolutely). Limits: 1e-9, 1e-6, 1e-4 (or 1e-12 absolute).
// The second table, larger generated samples: the fit's optimality conditions at the returned
// masses by sums over the subjects in long double (each den(i) a difference of prefix sums of the
// masses), M = max_l t(l) and S = sum_j F(j) g(j) (both must be below the convergence tolerance),
// for the large-sample engine and, up to --classic-limit subjects, the classic one.
//
// Usage: icsaddle_agreement [--large 10000,100000] [--classic-limit 10000] [data.txt files...]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/steps.h"
#include "driver/driver.h"
#include "npmle/npmle.h"
#include "reference/dense_npmle.h"
#include "reference/sample_generators.h"

namespace icsaddle {
namespace {

constexpr double LOG_LIKELIHOOD_LIMIT = 1e-9;
constexpr double STATISTIC_LIMIT = 1e-6;
constexpr double P_RELATIVE_LIMIT = 1e-4;
constexpr double P_ABSOLUTE_LIMIT = 1e-12;
constexpr int GENERATED_SIZES[] = {50, 200, 1000};
constexpr int GENERATED_SEEDS = 3;

// A generated sample (classic layout) on the analysis library's original scale.
Sample library_sample(const IntervalSample& s) {
    Sample out;
    out.left = s.left;
    out.right = s.right;
    out.first.resize(s.n);
    for (int i = 0; i < s.n; ++i) {
        if (out.right[i] == OPEN_RIGHT) out.right[i] = HUGE_VAL;
        out.first[i] = s.group[i] == 1.0 ? 1 : 0;
    }
    return out;
}

struct Agreement {
    double log_likelihood = 0.0;  // relative difference
    double statistic = 0.0;       // largest |difference| / standard deviation
    double p_relative = 0.0;      // largest relative difference of a p-value >= 1e-12
    double p_absolute = 0.0;      // largest absolute difference of the others
    int m = 0;
    int classic_iterations = 0;  // EM + ICM
    int fast_iterations = 0;
    bool classic_converged = false;
    bool fast_converged = false;
    bool ok = false;
};

void compare_p(double c, double f, Agreement* a) {
    if (std::isnan(c) && std::isnan(f)) return;
    if (std::fabs(c) < P_ABSOLUTE_LIMIT && std::fabs(f) < P_ABSOLUTE_LIMIT) {
        a->p_absolute = std::max(a->p_absolute, std::fabs(f - c));
    } else {
        a->p_relative = std::max(a->p_relative, std::fabs(f - c) / std::fabs(c));
    }
}

// l at one engine's final masses before the floor, by direct sums over the subjects.
double log_likelihood_before_floor(const IntervalSample& s, bool fast) {
    NpmleFit fit;
    fit.cdf.assign(2 * static_cast<size_t>(s.n), 0.0);
    fit.survival.assign(2 * static_cast<size_t>(s.n), 0.0);
    fit.logrank_score.assign(s.n, 0.0);
    EmicmReport report;
    std::vector<double> mass, q, pr;
    if (fast) {
        FastFitDetail detail;
        emicm_fast(s.n, s.left.data(), s.right.data(), 1, &fit, &report, &detail);
        mass = detail.mass;
        q = detail.support_left;
        pr = detail.support_right;
    } else {
        emicm_with_masses(s.n, s.left.data(), s.right.data(), &fit, &report, &mass, &q, &pr);
    }
    return direct_log_likelihood(s, q, pr, mass);
}

bool agree(const Sample& sample, Agreement* a) {
    AnalysisOptions options;
    options.threads = 1;
    AnalysisResult classic, fast;
    options.engine = Engine::CLASSIC;
    if (analyse(sample, options, &classic) != AnalysisStatus::OK) return false;
    options.engine = Engine::FAST;
    if (analyse(sample, options, &fast) != AnalysisStatus::OK) return false;
    a->m = static_cast<int>(classic.fit.mass.size());
    a->classic_iterations = classic.fit.em_phase_iterations + classic.fit.icm_phase_iterations;
    a->fast_iterations = fast.fit.em_phase_iterations + fast.fit.icm_phase_iterations;
    a->classic_converged = classic.fit.converged;
    a->fast_converged = fast.fit.converged;
    // The log-likelihoods at the final masses before the floor (the floor moves l by the
    // masses it removes, which can lie just above it in one fit and just below in the other).
    IntervalSample t;
    transform_endpoints(sample, &t);
    const double lc = log_likelihood_before_floor(t, false);
    const double lf = log_likelihood_before_floor(t, true);
    a->log_likelihood = std::fabs(lf - lc) / std::fabs(lc);
    for (size_t k = 0; k < classic.methods.size(); ++k) {
        const MethodRecord& c = classic.methods[k];
        const MethodRecord& f = fast.methods[k];
        const double sd = std::sqrt(c.state.variance);
        if (sd > 0.0)
            a->statistic =
                std::max(a->statistic, std::fabs(f.state.statistic - c.state.statistic) / sd);
        compare_p(c.skovgaard_one_sided, f.skovgaard_one_sided, a);
        compare_p(c.normal_one_sided, f.normal_one_sided, a);
        compare_p(c.skovgaard_two_sided, f.skovgaard_two_sided, a);
        compare_p(c.normal_two_sided, f.normal_two_sided, a);
    }
    a->ok = a->log_likelihood <= LOG_LIKELIHOOD_LIMIT && a->statistic <= STATISTIC_LIMIT &&
            a->p_relative <= P_RELATIVE_LIMIT && a->p_absolute <= P_ABSOLUTE_LIMIT;
    return true;
}

void print_row(const std::string& name, int n, const Agreement& a) {
    std::printf("| %s | %d | %d | %d / %d | %s / %s | %.1e | %.1e | %.1e | %.1e | %s |\n",
                name.c_str(), n, a.m, a.classic_iterations, a.fast_iterations,
                a.classic_converged ? "yes" : "no", a.fast_converged ? "yes" : "no",
                a.log_likelihood, a.statistic, a.p_relative, a.p_absolute, a.ok ? "yes" : "NO");
}

// M and S of the convergence test at masses p by direct sums over the subjects (long double).
void optimality(const IntervalSample& s, const std::vector<double>& q,
                const std::vector<double>& pr, const std::vector<double>& p, double* M, double* S) {
    const int m = static_cast<int>(p.size());
    // den(i) from prefix sums in long double (11 more bits than the masses carry).
    std::vector<long double> prefix(m + 1, 0.0L);
    for (int j = 0; j < m; ++j) prefix[j + 1] = prefix[j] + p[j];
    std::vector<long double> covering(m + 1, 0.0L);
    for (int i = 0; i < s.n; ++i) {
        const int a = static_cast<int>(std::lower_bound(q.begin(), q.end(), s.left[i]) - q.begin());
        const int b =
            static_cast<int>(std::upper_bound(pr.begin(), pr.end(), s.right[i]) - pr.begin()) - 1;
        if (a > b) continue;
        const long double den = prefix[b + 1] - prefix[a];
        if (den == 0.0L) continue;
        covering[a] += 1.0L / den;
        covering[b + 1] -= 1.0L / den;
    }
    for (int j = 1; j <= m; ++j) covering[j] += covering[j - 1];
    long double largest = -1e300L;
    long double orthogonality = 0.0L;
    long double F = 0.0L;
    for (int l = 0; l < m - 1; ++l) {
        F += p[l];
        orthogonality += F * (covering[l] - covering[l + 1]);
        largest = std::max(largest, covering[l] - covering[m - 1]);
    }
    *M = m > 1 ? static_cast<double>(largest) : -HUGE_VAL;
    *S = static_cast<double>(orthogonality);
}

void large_row(SampleKind kind, int n, bool classic) {
    IntervalSample s = generate_sample(kind, n, n / 2, 20240611);
    transform_sample(&s);
    for (int engine = 0; engine < (classic ? 2 : 1); ++engine) {
        NpmleFit fit;
        fit.cdf.assign(2 * static_cast<size_t>(n), 0.0);
        fit.survival.assign(2 * static_cast<size_t>(n), 0.0);
        fit.logrank_score.assign(n, 0.0);
        EmicmReport report;
        std::vector<double> mass, q, pr;
        const auto start = std::chrono::steady_clock::now();
        if (engine == 0) {
            FastFitDetail detail;
            emicm_fast(n, s.left.data(), s.right.data(), 0, &fit, &report, &detail);
            mass = detail.mass;
            q = detail.support_left;
            pr = detail.support_right;
        } else {
            emicm_with_masses(n, s.left.data(), s.right.data(), &fit, &report, &mass, &q, &pr);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double M, S;
        optimality(s, q, pr, mass, &M, &S);
        const bool met = M < CONVERGENCE_TOLERANCE && std::fabs(S) < CONVERGENCE_TOLERANCE;
        std::printf("| %s | %d | %s | %d | %d + %d | %s | %.2e | %.2e | %s | %.2f s |\n",
                    sample_kind_name(kind), n, engine == 0 ? "fast" : "classic",
                    report.support_count, report.em_phase_iterations, report.icm_phase_iterations,
                    report.converged ? "yes" : "no", M, S, met ? "yes" : "NO", seconds);
        std::fflush(stdout);
    }
}

std::vector<int> parse_sizes(const char* text) {
    std::vector<int> sizes;
    for (const char* p = text; *p;) {
        sizes.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return sizes;
}

int run(int argc, char** argv) {
    std::vector<int> large = {10000, 100000};
    int classic_limit = 10000;
    std::vector<std::string> files;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--large" && a + 1 < argc) {
            large = parse_sizes(argv[++a]);
        } else if (arg == "--classic-limit" && a + 1 < argc) {
            classic_limit = std::atoi(argv[++a]);
        } else {
            files.push_back(arg);
        }
    }
    std::printf(
        "Samples of at most 1000 subjects: classic engine against the large-sample one\n\n");
    std::printf(
        "| sample | n | m | iterations (classic / fast) | converged | rel. diff. "
        "log-lik. | max diff. statistic / sd | max rel. diff. p | max abs. diff. p "
        "(p < 1e-12) | within limits |\n|---|---:|---:|---:|---|---:|---:|---:|---:|---|\n");
    bool all = true;
    for (const std::string& path : files) {
        IntervalSample read;
        const InputReport report = read_data_file(path, &read);
        if (report.status != InputStatus::OK) {
            std::fprintf(stderr, "%s\n", report.message.c_str());
            continue;
        }
        Agreement a;
        std::string name = path.substr(path.find_last_of('/') + 1);
        name = name.substr(0, name.find(".data.txt"));
        if (!agree(classic_sample(read), &a)) {
            std::printf("| %s | %d | analysis failed |\n", name.c_str(), read.n);
            continue;
        }
        print_row(name, read.n, a);
        all = all && a.ok;
    }
    for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
        for (int n : GENERATED_SIZES) {
            for (int seed = 1; seed <= GENERATED_SEEDS; ++seed) {
                const IntervalSample s =
                    generate_sample(static_cast<SampleKind>(kind), n, n / 2, seed);
                Agreement a;
                if (!agree(library_sample(s), &a)) continue;
                print_row(std::string(sample_kind_name(static_cast<SampleKind>(kind))) + " seed " +
                              std::to_string(seed),
                          n, a);
                all = all && a.ok;
            }
        }
    }
    std::printf("\nAll within limits: %s\n\n", all ? "yes" : "NO");
    std::printf(
        "Larger samples: the optimality conditions at the returned masses, by direct "
        "sums (limit %.4g)\n\n",
        CONVERGENCE_TOLERANCE);
    std::printf(
        "| kind | n | engine | m | iterations (EM + ICM) | test met | M | S | "
        "conditions met | fit time |\n|---|---:|---|---:|---:|---|---:|---:|---|---:|\n");
    for (int n : large) {
        for (int kind = 0; kind < SAMPLE_KIND_COUNT; ++kind) {
            large_row(static_cast<SampleKind>(kind), n, n <= classic_limit);
        }
    }
    return all ? 0 : 1;
}

}  // namespace
}  // namespace icsaddle

int main(int argc, char** argv) {
    return icsaddle::run(argc, argv);
}

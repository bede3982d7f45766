// icsaddle_time_ratio: how often the time ratio's intervals cover the true ratio, measured on
// simulated studies with a known accelerated-failure-time shift, and what the estimates cost.
//
// Each study has n subjects, n / 2 in each group. Event times of the second group are Weibull
// (shape 1.3, scale 20); those of the first group the same times multiplied by the true ratio
// theta (--theta, default 1.5), so that dividing the first group's times by theta makes the two
// groups alike in law. How the times are seen (the censoring scheme):
//   scaled-visits   visits every U(1, 6) time units up to 60, on each group's own time scale
//                   (the first group's visit times multiplied by theta too): the observed
//                   intervals themselves follow the shift, and the test at the true ratio is
//                   an exact permutation test
//   common-visits   the same visit scheme for both groups (the usual clinical study): the
//                   first group's intervals divided by theta are seen through a visit scheme
//                   shrunk by theta, unlike the second group's
//   current-status  one inspection per subject at U(0, 60) for both groups: (0, c] or (c, inf)
//   right-censored  exact event times, right-censored at U(0, 60) for both groups
// Per scheme and n, --reps studies (seeded by scheme, n and replication: the same studies on
// every run and machine), each analysed with all seven methods and their time ratios at level
// 0.95; the table gives per method the share of intervals that hold theta (an end the data do
// not determine counts as unbounded on its side; an empty interval as not covering), with its
// binomial standard error, the median estimate, and the median of log(ci_high / ci_low).
// The replications run side by side, one thread each (--threads, default all processors).
//
// Usage: icsaddle_time_ratio [--sizes 50,200,1000] [--reps 1000] [--large-reps 400]
//                            [--schemes scaled-visits,common-visits,...] [--theta 1.5]
//                            [--threads N]
// --large-reps replaces --reps from 1000 subjects on. The output is a Markdown table.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "effect/effect.h"
#include "numeric/numeric.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double WEIBULL_SHAPE = 1.3;
constexpr double WEIBULL_SCALE = 20.0;
constexpr double VISIT_MIN = 1.0;
constexpr double VISIT_MAX = 6.0;
constexpr double FOLLOW_UP = 60.0;
constexpr double LEVEL = 0.95;
constexpr std::uint32_t SEED_SEQUENCE_TAG = 12345;
const char* const METHOD_CODES[] = {"SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ"};

enum class Scheme { SCALED_VISITS, COMMON_VISITS, CURRENT_STATUS, RIGHT_CENSORED };
const char* const SCHEME_NAMES[] = {"scaled-visits", "common-visits", "current-status",
                                    "right-censored"};

// A uniform double in (0, 1) from 53 random bits (mt19937_64's output is fixed by the standard,
// and so is this transform: the same studies on every platform).
double uniform(std::mt19937_64* engine) {
    return (static_cast<double>((*engine)() >> 11) + 0.5) * 0x1.0p-53;
}

double weibull(std::mt19937_64* engine) {
    return WEIBULL_SCALE * std::pow(-std::log(uniform(engine)), 1.0 / WEIBULL_SHAPE);
}

// The interval of visits every U(VISIT_MIN, VISIT_MAX) (times `scale`) up to FOLLOW_UP (times
// `scale`) that holds the event time t: (last visit before, first visit at or after], open
// below before the first visit, open above after the last.
void visits(double t, double scale, std::mt19937_64* engine, double* left, double* right) {
    double visit = 0.0;
    for (;;) {
        const double next = visit + scale * (VISIT_MIN + (VISIT_MAX - VISIT_MIN) * uniform(engine));
        if (next > scale * FOLLOW_UP) {
            *left = visit;
            *right = INF;
            return;
        }
        if (t <= next) {
            *left = visit;
            *right = next;
            return;
        }
        visit = next;
    }
}

Sample study(Scheme scheme, int n, double theta, std::uint64_t seed) {
    // Seeded through std::seed_seq (whose algorithm the standard fixes): mt19937_64 seeded with
    // consecutive integers directly gives draws that are not independent enough across the
    // replications (the null rejection rate of every test came out near 7% instead of 5%).
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           SEED_SEQUENCE_TAG};
    std::mt19937_64 engine(sequence);
    Sample sample;
    for (int i = 0; i < n; ++i) {
        const bool first = i < n / 2;
        const double t = weibull(&engine) * (first ? theta : 1.0);
        double left = 0.0;
        double right = INF;
        switch (scheme) {
            case Scheme::SCALED_VISITS:
                visits(t, first ? theta : 1.0, &engine, &left, &right);
                break;
            case Scheme::COMMON_VISITS:
                visits(t, 1.0, &engine, &left, &right);
                break;
            case Scheme::CURRENT_STATUS: {
                const double c = FOLLOW_UP * uniform(&engine);
                left = t <= c ? 0.0 : c;
                right = t <= c ? c : INF;
                break;
            }
            case Scheme::RIGHT_CENSORED: {
                const double c = FOLLOW_UP * uniform(&engine);
                left = t <= c ? t : c;
                right = t <= c ? t : INF;
                break;
            }
        }
        sample.left.push_back(left);
        sample.right.push_back(right);
        sample.first.push_back(first ? 1 : 0);
    }
    return sample;
}

struct Outcome {
    bool ok = false;
    double seconds = 0.0;
    std::vector<TimeRatio> ratios;
};

Outcome replicate(Scheme scheme, int n, double theta, int rep) {
    const std::uint64_t seed = 1000003ULL * static_cast<std::uint64_t>(scheme) +
                               7919ULL * static_cast<std::uint64_t>(n) +
                               static_cast<std::uint64_t>(rep);
    const Sample sample = study(scheme, n, theta, seed);
    AnalysisOptions options;
    options.threads = 1;
    AnalysisResult result;
    Outcome outcome;
    if (analyse(sample, options, &result) != AnalysisStatus::OK) return outcome;
    TimeRatioOptions ratio_options;
    ratio_options.level = LEVEL;
    ratio_options.request = TimeRatioRequest::ALWAYS;
    std::string message;
    const auto start = std::chrono::steady_clock::now();
    if (estimate_time_ratios(sample, options, ratio_options, &result, &message) !=
        AnalysisStatus::OK) {
        return outcome;
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const MethodRecord& m : result.methods) outcome.ratios.push_back(m.time_ratio);
    outcome.ok = true;
    return outcome;
}

bool covers(const TimeRatio& ratio, double theta) {
    if (ratio.note.find("no interval") != std::string::npos) return false;
    const bool above_low = std::isnan(ratio.ci_low) || ratio.ci_low <= theta;
    const bool below_high = std::isnan(ratio.ci_high) || theta <= ratio.ci_high;
    return above_low && below_high;
}

double median(std::vector<double> values) {
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t h = values.size() / 2;
    return values.size() % 2 == 1 ? values[h] : 0.5 * (values[h - 1] + values[h]);
}

std::vector<int> int_list(const char* text) {
    std::vector<int> values;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        values.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
    }
    return values;
}

void run(Scheme scheme, int n, int reps, double theta, int threads) {
    std::vector<Outcome> outcomes(static_cast<std::size_t>(reps));
    std::atomic<int> next{0};
    const auto work = [&]() {
        for (int r = next++; r < reps; r = next++) outcomes[r] = replicate(scheme, n, theta, r);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();

    std::vector<double> seconds;
    int failed = 0;
    for (const Outcome& o : outcomes) {
        if (o.ok) {
            seconds.push_back(o.seconds);
        } else {
            ++failed;
        }
    }
    std::printf("| %s | %d | %d |", SCHEME_NAMES[static_cast<int>(scheme)], n, reps - failed);
    for (std::size_t m = 0; m < 7; ++m) {
        int covered = 0;
        int total = 0;
        std::vector<double> estimates;
        std::vector<double> widths;
        for (const Outcome& o : outcomes) {
            if (!o.ok) continue;
            const TimeRatio& ratio = o.ratios[m];
            ++total;
            covered += covers(ratio, theta) ? 1 : 0;
            estimates.push_back(ratio.estimate);
            widths.push_back(std::isnan(ratio.ci_low) || std::isnan(ratio.ci_high)
                                 ? INF
                                 : std::log(ratio.ci_high / ratio.ci_low));
        }
        const double share = total > 0 ? static_cast<double>(covered) / total : std::nan("");
        const double error = std::sqrt(share * (1.0 - share) / std::max(total, 1));
        std::printf(" %.1f (%.1f) %.3g %.2f |", 100.0 * share, 100.0 * error, median(estimates),
                    median(widths));
    }
    std::printf(" %.3g |\n", median(seconds));
    std::fflush(stdout);
}

int main_of(int argc, char** argv) {
    std::vector<int> sizes = {50, 200, 1000};
    int reps = 1000;
    int large_reps = 400;
    double theta = 1.5;
    int threads = 0;
    std::vector<Scheme> schemes = {Scheme::SCALED_VISITS, Scheme::COMMON_VISITS,
                                   Scheme::CURRENT_STATUS, Scheme::RIGHT_CENSORED};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sizes") {
            sizes = int_list(argv[i + 1]);
        } else if (option == "--reps") {
            reps = std::atoi(argv[i + 1]);
        } else if (option == "--large-reps") {
            large_reps = std::atoi(argv[i + 1]);
        } else if (option == "--theta") {
            theta = std::atof(argv[i + 1]);
        } else if (option == "--threads") {
            threads = std::atoi(argv[i + 1]);
        } else if (option == "--schemes") {
            schemes.clear();
            for (int s = 0; s < 4; ++s) {
                if (std::strstr(argv[i + 1], SCHEME_NAMES[s]) != nullptr) {
                    schemes.push_back(static_cast<Scheme>(s));
                }
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    threads = threads_to_use(threads);
    std::printf(
        "Coverage of the %g%% time-ratio intervals, true ratio %g; per method: covered %% "
        "(its standard error), median estimate, median log(ci_high / ci_low); the last "
        "column the median seconds of one study's estimates (all seven methods, one "
        "thread)\n\n",
        100.0 * LEVEL, theta);
    std::printf("| scheme | n | studies |");
    for (const char* code : METHOD_CODES) std::printf(" %s |", code);
    std::printf(" seconds |\n|---|---|---|");
    for (int m = 0; m < 7; ++m) std::printf("---|");
    std::printf("---|\n");
    for (Scheme scheme : schemes) {
        for (int n : sizes) run(scheme, n, n >= 1000 ? large_reps : reps, theta, threads);
    }
    return 0;
}

}  // namespace
}  // namespace icsaddle

int main(int argc, char** argv) {
    return icsaddle::main_of(argc, argv);
}

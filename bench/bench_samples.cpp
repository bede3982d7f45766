#include "bench_samples.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Mean event time of the second group; the first group's hazard is HAZARD_RATIO times larger.
constexpr double MEAN_EVENT_TIME = 20.0;
constexpr double HAZARD_RATIO = 1.5;
// VISIT_MONTHS: last scheduled month and the chance that a scheduled visit takes place.
constexpr int LAST_VISIT_MONTH = 60;
constexpr double VISIT_ATTENDANCE = 0.4;
// CONTINUOUS: first inspection in (0, FIRST_INSPECTION_MAX), later gaps in
// (GAP_MIN, GAP_MAX), inspections stop after FOLLOW_UP_END.
constexpr double FIRST_INSPECTION_MAX = 4.0;
constexpr double GAP_MIN = 1.0;
constexpr double GAP_MAX = 12.0;
constexpr double FOLLOW_UP_END = 80.0;
// CURRENT_STATUS: the inspection time is uniform on (0, STATUS_INSPECTION_MAX).
constexpr double STATUS_INSPECTION_MAX = 50.0;
// EXACT_TIMES: share of the subjects whose event time is observed exactly.
constexpr double EXACT_SHARE = 0.5;

// splitmix64: a complete, fully specified 64-bit generator.
struct Rng {
    std::uint64_t state;
};

std::uint64_t next_u64(Rng* rng) {
    std::uint64_t z = (rng->state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uniform on the open interval (0, 1): the top 53 bits, offset by half a unit.
double next_uniform(Rng* rng) {
    return (static_cast<double>(next_u64(rng) >> 11) + 0.5) * 0x1.0p-53;
}

double uniform_between(Rng* rng, double low, double high) {
    return low + (high - low) * next_uniform(rng);
}

double event_time(Rng* rng, bool first_group) {
    double mean = first_group ? MEAN_EVENT_TIME / HAZARD_RATIO : MEAN_EVENT_TIME;
    return -mean * std::log(next_uniform(rng));
}

// Exactly n1 indicators 1, placed by a Fisher-Yates shuffle driven by the generator.
std::vector<double> shuffled_groups(Rng* rng, int n, int n1) {
    std::vector<double> group(n, 0.0);
    for (int i = 0; i < n1; ++i) group[i] = 1.0;
    for (int i = n - 1; i > 0; --i) {
        int j = static_cast<int>(next_u64(rng) % static_cast<std::uint64_t>(i + 1));
        double kept = group[i];
        group[i] = group[j];
        group[j] = kept;
    }
    return group;
}

// The interval between the last inspection before t and the first at or after it, for
// inspections drawn as in CONTINUOUS.
void inspected_interval(Rng* rng, double t, double* left, double* right) {
    double last_before = OPEN_LEFT;
    double inspection = uniform_between(rng, 0.0, FIRST_INSPECTION_MAX);
    while (inspection <= FOLLOW_UP_END) {
        if (inspection >= t) {
            *left = last_before;
            *right = inspection;
            return;
        }
        last_before = inspection;
        inspection += uniform_between(rng, GAP_MIN, GAP_MAX);
    }
    *left = last_before;
    *right = OPEN_RIGHT;
}

void visit_interval(Rng* rng, double t, double* left, double* right) {
    double last_before = OPEN_LEFT;
    for (int month = 1; month <= LAST_VISIT_MONTH; ++month) {
        if (next_uniform(rng) >= VISIT_ATTENDANCE) continue;
        if (month >= t) {
            *left = last_before;
            *right = month;
            return;
        }
        last_before = month;
    }
    *left = last_before;
    *right = OPEN_RIGHT;
}

}  // namespace

const char* BENCH_KIND_NAME(BenchKind kind) {
    switch (kind) {
        case BenchKind::VISIT_MONTHS:
            return "visits";
        case BenchKind::CONTINUOUS:
            return "continuous";
        case BenchKind::CURRENT_STATUS:
            return "current";
        case BenchKind::EXACT_TIMES:
            return "exact";
    }
    return "?";
}

IntervalSample GENERATE_BENCH_SAMPLE(BenchKind kind, int n, std::uint64_t seed) {
    Rng rng{seed};
    IntervalSample sample;
    sample.n = n;
    sample.n1 = n / 2;
    sample.group = shuffled_groups(&rng, n, sample.n1);
    sample.left.assign(n, 0.0);
    sample.right.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        double t = event_time(&rng, sample.group[i] == 1.0);
        double* left = &sample.left[i];
        double* right = &sample.right[i];
        switch (kind) {
            case BenchKind::VISIT_MONTHS:
                visit_interval(&rng, t, left, right);
                break;
            case BenchKind::CONTINUOUS:
                inspected_interval(&rng, t, left, right);
                break;
            case BenchKind::CURRENT_STATUS: {
                double c = uniform_between(&rng, 0.0, STATUS_INSPECTION_MAX);
                *left = t <= c ? OPEN_LEFT : c;
                *right = t <= c ? c : OPEN_RIGHT;
                break;
            }
            case BenchKind::EXACT_TIMES:
                if (next_uniform(&rng) < EXACT_SHARE) {
                    *left = t;
                    *right = t;
                } else {
                    inspected_interval(&rng, t, left, right);
                }
                break;
        }
    }
    return sample;
}

std::string BENCH_DATA_TEXT(const IntervalSample& sample) {
    std::string text = std::to_string(sample.n) + "\n" + std::to_string(sample.n1) + "\n";
    char line[128];
    for (int i = 0; i < sample.n; ++i) {
        std::snprintf(line, sizeof line, "%.17g %.17g %d\n", sample.left[i], sample.right[i],
                      static_cast<int>(sample.group[i]));
        text += line;
    }
    return text;
}

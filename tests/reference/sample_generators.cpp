/*
 * Simulates censored survival data from one seeded random stream. generate_sample first fixes the
 * groups, then gives each subject a latent event time and hides it behind an inspection scheme, so
 * that only the interval holding it is stored. The helpers share a Mixer passed by pointer, and
 * every draw advances it, so adding, dropping or reordering a draw changes all later values.
 * table_text expects the sample as generated, whereas apply_driver_transform overwrites it with
 * log-scale endpoints.
 */
#include "reference/sample_generators.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace icsaddle {

namespace {

constexpr double WEIBULL_SHAPE = 1.3;
constexpr double WEIBULL_SCALE = 20.0;
constexpr double FIRST_GROUP_HAZARD_RATIO = 1.5;
constexpr int LAST_VISIT_MONTH = 60;
constexpr double EXACT_FRACTION = 0.4;
constexpr double GRID_STEP = 0.1;

// splitmix64: a fixed, portable sequence for a given seed.
struct Mixer {
    std::uint64_t state;
};

std::uint64_t next_bits(Mixer* g) {
    std::uint64_t z = (g->state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uniform on (0, 1): never exactly 0, so its logarithm is finite.
double uniform(Mixer* g) {
    // The shift keeps 53 bits, as many as a double's significand holds. The smallest result is 0.5
    // * 2^-53 = 2^-54, which bounds -log at about 37.4 and event times at about 324, well below
    // OPEN_RIGHT.
    return (static_cast<double>(next_bits(g) >> 11) + 0.5) * 0x1.0p-53;
}

double uniform_between(Mixer* g, double lo, double hi) {
    return lo + (hi - lo) * uniform(g);
}

int uniform_int(Mixer* g, int lo, int hi) {
    // Both ends are included: for 1 to 6 the remainder 0..5 is shifted to 1..6. Needs hi >= lo,
    // since hi = lo - 1 would divide by zero.
    return lo + static_cast<int>(next_bits(g) % static_cast<std::uint64_t>(hi - lo + 1));
}

double event_time(Mixer* g, bool first_group) {
    double hazard = first_group ? FIRST_GROUP_HAZARD_RATIO : 1.0;
    // Inverts the Weibull survival function. A uniform draw of 0.5 gives about 15.1 in the second
    // group and 11.0 in the first, whose higher hazard shortens times.
    return WEIBULL_SCALE * std::pow(-std::log(uniform(g)) / hazard, 1.0 / WEIBULL_SHAPE);
}

double on_grid(double t) {
    double v = std::round(t / GRID_STEP) * GRID_STEP;
    // A time such as 0.04 rounds to 0, which as a left endpoint would mean "no lower bound", so it
    // is lifted to the first grid point.
    return v < GRID_STEP ? GRID_STEP : v;
}

// Brackets t by an inspection sequence: left the last inspection before t (0 if none), right
// the first at or after t (OPEN_RIGHT if none up to the end of follow-up).
void bracket(const std::vector<double>& visits, double t, double* left, double* right) {
    *left = 0.0;
    *right = OPEN_RIGHT;
    // Visits must be in ascending order, because the scan stops at the first one not before t.
    // With visits 3, 7, 12 and t = 7 the result is (3, 7].
    for (double v : visits) {
        if (v < t) {
            *left = v;
        } else {
            *right = v;
            return;
        }
    }
}

void visit_months(Mixer* g, std::vector<double>* visits) {
    int month = uniform_int(g, 1, 3);
    // About a fifth of the subjects leave early, but not before month 6; the first visit is at
    // month 3 at the latest, so the list is never empty.
    int end = uniform(g) < 0.2 ? uniform_int(g, 6, LAST_VISIT_MONTH) : LAST_VISIT_MONTH;
    while (month <= end) {
        visits->push_back(month);
        month += uniform_int(g, 1, 6);
    }
}

void inspection_times(Mixer* g, std::vector<double>* visits) {
    double follow_up = uniform_between(g, 10.0, 60.0);
    double v = uniform_between(g, 0.2, 3.0);
    while (v <= follow_up) {
        visits->push_back(v);
        // The logarithm adds an exponential gap with mean 3 to a minimum of 0.1, so visits
        // strictly increase.
        v += 0.1 - 3.0 * std::log(uniform(g));
    }
}

}  // namespace

const char* sample_kind_name(SampleKind kind) {
    switch (kind) {
        case SampleKind::VISIT_MONTHS:
            return "visit_months";
        case SampleKind::INSPECTION_TIMES:
            return "inspection_times";
        case SampleKind::CURRENT_STATUS:
            return "current_status";
        case SampleKind::EXACT_TIMES:
            return "exact_times";
    }
    return "unknown";
}

IntervalSample generate_sample(SampleKind kind, int n, int n1, std::uint64_t seed) {
    Mixer g{seed * 0x2545F4914F6CDD1DULL + static_cast<std::uint64_t>(kind) * 7919u + 1u};
    IntervalSample s;
    s.n = n;
    s.n1 = n1;
    s.left.assign(n, 0.0);
    s.right.assign(n, OPEN_RIGHT);
    s.group.assign(n, 0.0);
    // n1 first-group members chosen uniformly (selection sampling keeps the count exact).
    int still_needed = n1;
    for (int i = 0; i < n; ++i) {
        // Accepts with probability still_needed / (n - i): for n = 4, n1 = 2 the first subject has
        // chance 2/4, and the second 1/3 if the first was taken.
        if (uniform(&g) * (n - i) < still_needed) {
            s.group[i] = 1.0;
            --still_needed;
        }
    }
    std::vector<double> visits;
    for (int i = 0; i < n; ++i) {
        double t = event_time(&g, s.group[i] == 1.0);
        visits.clear();
        switch (kind) {
            case SampleKind::VISIT_MONTHS:
                visit_months(&g, &visits);
                bracket(visits, t, &s.left[i], &s.right[i]);
                break;
            case SampleKind::INSPECTION_TIMES:
                inspection_times(&g, &visits);
                bracket(visits, t, &s.left[i], &s.right[i]);
                break;
            case SampleKind::CURRENT_STATUS: {
                double c = uniform_between(&g, 1.0, 50.0);
                if (t <= c) {
                    s.left[i] = 0.0;
                    s.right[i] = c;
                } else {
                    s.left[i] = c;
                    s.right[i] = OPEN_RIGHT;
                }
                break;
            }
            case SampleKind::EXACT_TIMES: {
                double follow_up = on_grid(uniform_between(&g, 15.0, 60.0));
                // The draw stands left of && so that it is spent whatever t is; swapping the
                // operands would change the random sequence.
                if (uniform(&g) < EXACT_FRACTION && t <= follow_up) {
                    s.left[i] = on_grid(t);
                    s.right[i] = s.left[i];
                } else {
                    inspection_times(&g, &visits);
                    // Visits and event time are rounded alike before bracketing, so a visit at
                    // 7.04 and an event at 7.01 meet at 7.0, which becomes the right endpoint.
                    for (double& v : visits) v = on_grid(v);
                    bracket(visits, on_grid(t), &s.left[i], &s.right[i]);
                }
                break;
            }
        }
    }
    return s;
}

// Call once per sample: a second call would take logarithms of logarithms.
void apply_driver_transform(IntervalSample* sample) {
    const int n = sample->n;
    const double minus_infinity = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) {
        sample->left[i] = sample->left[i] == 0.0 ? minus_infinity : std::log(sample->left[i]);
        if (sample->right[i] != OPEN_RIGHT) sample->right[i] = std::log(sample->right[i]);
    }
    // Every endpoint before the exact-time device moves any of them.
    std::vector<double> all(sample->left);
    all.insert(all.end(), sample->right.begin(), sample->right.end());
    for (int i = 0; i < n; ++i) {
        double t = sample->right[i];
        if (sample->left[i] != t) continue;
        bool found = false;
        double prev = minus_infinity;
        for (double v : all) {
            // The !found test lets minus infinity be accepted as the first candidate, which v >
            // prev alone would refuse.
            if (v < t && (!found || v > prev)) {
                prev = v;
                found = true;
            }
        }
        // On the original scale the midpoint is a geometric mean: t = log 8 with prev = log 2
        // gives log 4.
        double moved = (!found || prev == minus_infinity) ? t - 1.0 : (prev + t) / 2.0;
        // Between neighbouring doubles the midpoint rounds onto one of them; the step down from t
        // still keeps left strictly below right.
        if (!(moved < t && (!found || moved > prev))) moved = std::nextafter(t, minus_infinity);
        sample->left[i] = moved;
    }
}

std::string table_text(const IntervalSample& sample) {
    std::string text = "left,right,group\n";
    text.reserve(text.size() + 48 * static_cast<std::size_t>(sample.n));
    // The longest "%.17g" output of a double has 24 characters, so 40 leaves room for the
    // terminator.
    char field[40];
    for (int i = 0; i < sample.n; ++i) {
        if (sample.left[i] != 0.0) {
            std::snprintf(field, sizeof field, "%.17g", sample.left[i]);
            text += field;
        }
        text += ',';
        if (sample.right[i] == OPEN_RIGHT) {
            text += "Inf";
        } else {
            std::snprintf(field, sizeof field, "%.17g", sample.right[i]);
            text += field;
        }
        text += sample.group[i] == 1.0 ? ",1\n" : ",2\n";
    }
    return text;
}

}  // namespace icsaddle

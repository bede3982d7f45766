// icsaddle_second_phase_search: finds the generated samples whose second EM-ICM phase runs
// longest, the worst cases of the program's run time that tests/driver/worst_case_test.cpp runs.
// It fits every sample kind at several sizes and two group splits, SEEDS seeds each, and small
// samples on a coarse grid (few endpoints: many ties and nested intervals), and prints for each
// kind and size the longest second phase with its n1 and seed (the samples of n <= 12 in full),
// how many reached the iteration limit, and the longest grid sample.
//
// Usage: icsaddle_second_phase_search [SEEDS]   (default 150; the grid tries 20 * SEEDS samples)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/steps.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

constexpr int DEFAULT_SEARCH_SEEDS = 150;

void search_longest_second_phase(int seeds) {
    const int sizes[] = {8, 12, 20, 40, 100, 300, 1000};
    struct Found {
        int iterations = -1;
        SampleKind kind = SampleKind::VISIT_MONTHS;
        int n = 0;
        int n1 = 0;
        std::uint64_t seed = 0;
    };
    for (int kind_number = 0; kind_number < SAMPLE_KIND_COUNT; ++kind_number) {
        const SampleKind kind = static_cast<SampleKind>(kind_number);
        for (int n : sizes) {
            Found longest;
            int limit_reached = 0;
            for (int n1 : {n / 2, n / 5 + 1}) {
                for (int seed = 1; seed <= seeds; ++seed) {
                    IntervalSample sample = generate_sample(kind, n, n1, seed);
                    transform_sample(&sample);
                    AnalysisRun run;
                    if (prepare_analysis(sample, &run) != EmicmStatus::OK) continue;
                    const int iterations = run.emicm.icm_phase_iterations;
                    if (iterations >= EMICM_PHASE_ITERATIONS) ++limit_reached;
                    if (iterations > longest.iterations) {
                        longest = {iterations, kind, n, n1, static_cast<std::uint64_t>(seed)};
                    }
                }
            }
            std::printf(
                "%s n=%d: longest second phase %d iterations (n1=%d seed=%llu), %d at "
                "the limit\n",
                sample_kind_name(kind), n, longest.iterations, longest.n1,
                static_cast<unsigned long long>(longest.seed), limit_reached);
            if (n <= 12) {
                IntervalSample sample = generate_sample(kind, n, longest.n1, longest.seed);
                for (int i = 0; i < n; ++i) {
                    std::printf("  %.17g %.17g %d\n", sample.left[i], sample.right[i],
                                static_cast<int>(sample.group[i]));
                }
            }
        }
    }
    // Small samples on a coarse grid, where few endpoints make many ties and nested intervals.
    std::uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>(state >> 33);
    };
    int most = -1;
    std::string most_text;
    for (int trial = 0; trial < 20 * seeds; ++trial) {
        const int n = 4 + next() % 9;
        IntervalSample sample;
        sample.n = n;
        for (int i = 0; i < n; ++i) {
            double a = next() % 7;
            double b = next() % 5 == 0 ? OPEN_RIGHT : a + next() % 4;
            if (b == 0.0) b = 1.0;
            sample.left.push_back(a);
            sample.right.push_back(b);
            sample.group.push_back(i % 2);
            sample.n1 += i % 2;
        }
        IntervalSample transformed = sample;
        transform_sample(&transformed);
        AnalysisRun run;
        if (prepare_analysis(transformed, &run) != EmicmStatus::OK) continue;
        if (run.emicm.icm_phase_iterations <= most) continue;
        most = run.emicm.icm_phase_iterations;
        most_text.clear();
        for (int i = 0; i < n; ++i) {
            most_text += "  " + std::to_string(sample.left[i]) + " " +
                         std::to_string(sample.right[i]) + " " +
                         std::to_string(static_cast<int>(sample.group[i])) + "\n";
        }
    }
    std::printf("grid samples: longest second phase %d iterations\n%s", most, most_text.c_str());
}

}  // namespace

}  // namespace icsaddle

int main(int argc, char** argv) {
    const int seeds = argc == 2 ? std::atoi(argv[1]) : icsaddle::DEFAULT_SEARCH_SEEDS;
    if (argc > 2 || seeds < 1) {
        std::fprintf(stderr, "usage: icsaddle_second_phase_search [SEEDS]  (SEEDS >= 1)\n");
        return 2;
    }
    icsaddle::search_longest_second_phase(seeds);
    return 0;
}

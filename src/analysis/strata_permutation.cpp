// Permutation p-values of a stratified statistic: assignments permuted within strata, exactly
// over every combination of the strata's assignments or by Monte Carlo draws.
#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/designs.h"
#include "analysis/tails.h"
#include "permutation/permutation.h"

namespace icsaddle {

namespace {

// One stratum's scores of every method, subject-major (a[j * methods + m]), and its counts.
struct StratumScores {
    int n = 0;
    int n1 = 0;
    std::vector<double> a;
};

std::vector<StratumScores> strata_scores(const std::vector<AnalysisResult>& parts,
                                         const std::vector<int>& used, std::size_t methods) {
    std::vector<StratumScores> strata;
    for (int h : used) {
        const AnalysisResult& part = parts[static_cast<std::size_t>(h)];
        StratumScores s;
        s.n = part.n;
        s.n1 = part.n1;
        s.a.assign(static_cast<std::size_t>(s.n) * methods, 0.0);
        for (std::size_t m = 0; m < methods; ++m) {
            for (int j = 0; j < s.n; ++j) s.a[j * methods + m] = part.methods[m].state.scores[j];
        }
        strata.push_back(std::move(s));
    }
    return strata;
}

// The tie tolerance of method m: TIE_RELATIVE_TOLERANCE times the sum over strata of the n1
// largest |a|, the scale of the stratified sums.
double stratified_tolerance(const std::vector<StratumScores>& strata, std::size_t methods,
                            std::size_t m) {
    double scale = 0.0;
    for (const StratumScores& s : strata) {
        std::vector<double> magnitude(static_cast<std::size_t>(s.n));
        for (int j = 0; j < s.n; ++j) magnitude[j] = std::fabs(s.a[j * methods + m]);
        std::sort(magnitude.begin(), magnitude.end());
        for (int j = 0; j < s.n1; ++j) scale += magnitude[static_cast<std::size_t>(s.n - 1 - j)];
    }
    return TIE_RELATIVE_TOLERANCE * scale;
}

// Every sum of n1 of a stratum's scores of method m, one per subset, sorted.
std::vector<double> subset_sums(const StratumScores& s, std::size_t methods, std::size_t m) {
    std::vector<double> sums;
    RevolvingDoor door;
    revolving_door_start(s.n, s.n1, &door);
    for (;;) {
        double sum = 0.0;
        for (int j = 1; j <= s.n1; ++j)
            sum += s.a[static_cast<std::size_t>(door.c[j]) * methods + m];
        sums.push_back(sum);
        int out = 0;
        int in = 0;
        if (!revolving_door_next(&door, &out, &in)) break;
    }
    std::sort(sums.begin(), sums.end());
    return sums;
}

// The counts against S and its mirror over every combination: the partial sums of all strata
// but the last by recursion, the last stratum's sorted sums by binary search.
struct ExactCount {
    const std::vector<std::vector<double>>* sums = nullptr;
    double statistic = 0.0;
    double mirror = 0.0;
    double tolerance = 0.0;
    TailCounts at_s;
    TailCounts at_mirror;
};

void add_against(const std::vector<double>& last, double partial, double target, double tol,
                 TailCounts* counts) {
    const auto low = std::lower_bound(last.begin(), last.end(), target - tol - partial);
    const auto high = std::upper_bound(last.begin(), last.end(), target + tol - partial);
    counts->less += static_cast<std::uint64_t>(low - last.begin());
    counts->tied += static_cast<std::uint64_t>(high - low);
    counts->greater += static_cast<std::uint64_t>(last.end() - high);
}

void count_combinations(ExactCount* run, std::size_t h, double partial) {
    const std::vector<std::vector<double>>& sums = *run->sums;
    if (h + 1 == sums.size()) {
        add_against(sums[h], partial, run->statistic, run->tolerance, &run->at_s);
        add_against(sums[h], partial, run->mirror, run->tolerance, &run->at_mirror);
        return;
    }
    for (double s : sums[h]) count_combinations(run, h + 1, partial + s);
}

}  // namespace

AnalysisStatus stratified_permutation_values(const AnalysisOptions& options,
                                             const std::vector<AnalysisResult>& parts,
                                             const std::vector<int>& used, AnalysisResult* result) {
    const std::size_t methods = result->methods.size();
    const std::vector<StratumScores> strata = strata_scores(parts, used, methods);
    const bool exact = options.permutation == PermutationMode::EXACT;
    std::uint64_t total = 1;
    bool fits = true;
    for (const StratumScores& s : strata) {
        std::uint64_t c = 0;
        if (!choose_exact(s.n, s.n1, &c) || (total > 0 && c > UINT64_MAX / total)) {
            fits = false;
            break;
        }
        total *= c;
    }
    if (exact && (!fits || total > options.exact_limit)) {
        result->message = "exact enumeration of the strata's combined assignments (" +
                          std::string(fits ? std::to_string(total) : "more than 2^64") +
                          ") exceeds the exact limit of " + std::to_string(options.exact_limit) +
                          "; raise the limit or use Monte Carlo";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    // Estimated before anything is counted, as the plain design's engines are: every
    // combination of the strata's assignments, or the draws, on this one thread.
    int subjects = 0;
    int drawn = 0;
    for (const StratumScores& s : strata) {
        subjects += s.n;
        drawn += s.n1;
    }
    const double seconds =
        exact ? enumeration_seconds(fits ? static_cast<double>(total) : HUGE_VAL,
                                    static_cast<int>(methods), 1)
              : monte_carlo_seconds(options.samples, subjects, drawn, static_cast<int>(methods), 1);
    if (seconds > MAX_RUN_SECONDS && !options.long_run) {
        result->message =
            (exact ? "the enumeration of the strata's " + std::to_string(total) +
                         " combined assignments"
                   : std::to_string(options.samples) + " Monte Carlo draws within the strata") +
            " would take about " + run_duration_text(seconds) + ", more than the limit of " +
            run_duration_text(MAX_RUN_SECONDS) + " for a run";
        return AnalysisStatus::PERMUTATION_REFUSED;
    }
    std::vector<TailCounts> at_s(methods);
    std::vector<TailCounts> at_mirror(methods);
    std::vector<double> tolerance(methods);
    for (std::size_t m = 0; m < methods; ++m) {
        tolerance[m] = stratified_tolerance(strata, methods, m);
    }
    if (exact) {
        for (std::size_t m = 0; m < methods; ++m) {
            std::vector<std::vector<double>> sums;
            for (const StratumScores& s : strata) sums.push_back(subset_sums(s, methods, m));
            ExactCount run;
            run.sums = &sums;
            run.statistic = result->methods[m].state.statistic;
            run.mirror = 2.0 * result->methods[m].mean - run.statistic;
            run.tolerance = tolerance[m];
            count_combinations(&run, 0, 0.0);
            at_s[m] = run.at_s;
            at_mirror[m] = run.at_mirror;
        }
    } else {
        // Each draw shuffles the first n1 places of each stratum's subjects (partial
        // Fisher-Yates) and sums their scores, stratum after stratum.
        Xoshiro256 rng;
        xoshiro_seed(options.seed, &rng);
        std::vector<std::vector<int>> index;
        for (const StratumScores& s : strata) {
            std::vector<int> order(static_cast<std::size_t>(s.n));
            for (int j = 0; j < s.n; ++j) order[j] = j;
            index.push_back(std::move(order));
        }
        std::vector<double> sums(methods);
        for (std::uint64_t draw = 0; draw < options.samples; ++draw) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (std::size_t h = 0; h < strata.size(); ++h) {
                const StratumScores& s = strata[h];
                std::vector<int>& order = index[h];
                for (int j = 0; j < s.n1; ++j) {
                    const std::uint64_t pick =
                        static_cast<std::uint64_t>(j) +
                        uniform_below(static_cast<std::uint64_t>(s.n - j), &rng);
                    std::swap(order[j], order[pick]);
                    const double* row = &s.a[static_cast<std::size_t>(order[j]) * methods];
                    for (std::size_t m = 0; m < methods; ++m) sums[m] += row[m];
                }
            }
            for (std::size_t m = 0; m < methods; ++m) {
                const MethodRecord& record = result->methods[m];
                count_sum(sums[m], record.state.statistic, tolerance[m], &at_s[m]);
                count_sum(sums[m], 2.0 * record.mean - record.state.statistic, tolerance[m],
                          &at_mirror[m]);
            }
        }
        total = options.samples;
    }
    for (std::size_t m = 0; m < methods; ++m) {
        MethodRecord& record = result->methods[m];
        record.has_permutation = true;
        if (!exact && record.at_bound) {
            // The other end's probability is not counted here: a mirror image on it is drawn.
            set_from_end(at_mirror[m], total, tolerance[m], -1.0, &record);
            continue;
        }
        set_from_counts(at_s[m], at_mirror[m], total, !exact, tolerance[m], &record);
        record.permutation_exact = exact;
        record.permutation_engine =
            exact ? PermutationEngine::ENUMERATION : PermutationEngine::MONTE_CARLO;
        record.permutation_draws = exact ? 0 : total;
        if (exact) {
            record.permutation_ci_low = record.permutation_p_one_sided;
            record.permutation_ci_high = record.permutation_p_one_sided;
        } else {
            // The interval of (b + 1) / (B + 1): the observed assignment counted as a draw.
            const TailCounts& c = at_s[m];
            wilson_interval((record.upper_tail ? c.greater : c.less) + c.tied + 1, total + 1,
                            &record.permutation_ci_low, &record.permutation_ci_high);
        }
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle

// Permutation p-values of a stratified statistic, assignments permuted within strata: the exact
// law of the strata's common lattice (each stratum's law by the shift recursion, convolved),
// every combination of the strata's assignments, a rigorous bracket from laws on a common grid,
// or Monte Carlo draws; each method's engine chosen from the work, as the planner chooses the
// plain test's.
#include <algorithm>
#include <atomic>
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

// The product of the strata's C(n_h, n1_h), when it fits 64 bits.
bool combined_assignments(const std::vector<StratumScores>& strata, std::uint64_t* total) {
    *total = 1;
    for (const StratumScores& s : strata) {
        std::uint64_t c = 0;
        if (!choose_exact(s.n, s.n1, &c) || c > UINT64_MAX / *total) return false;
        *total *= c;
    }
    return true;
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
    const std::atomic<bool>* stop = nullptr;  // the front end's stop request, may be null
    bool stopped = false;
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
    if (run->stopped) return;
    if (h + 1 == sums.size()) {
        // Two searches of the last stratum's sums a call: a look at the stop request costs less.
        if (run->stop != nullptr && run->stop->load(std::memory_order_relaxed)) {
            run->stopped = true;
            return;
        }
        add_against(sums[h], partial, run->statistic, run->tolerance, &run->at_s);
        add_against(sums[h], partial, run->mirror, run->tolerance, &run->at_mirror);
        return;
    }
    for (double s : sums[h]) count_combinations(run, h + 1, partial + s);
}

// The four probabilities of exact counts out of `total`.
ColumnOutcome counted_outcome(const TailCounts& k, std::uint64_t total) {
    ColumnOutcome outcome;
    outcome.engine = PermutationEngine::ENUMERATION;
    outcome.counted = true;
    outcome.counts = k;
    outcome.trials = total;
    const double b = static_cast<double>(total);
    const auto exact = [](double p) {
        LawProbability value;
        value.low = value.high = p;
        value.exact = true;
        return value;
    };
    outcome.below = exact(static_cast<double>(k.less) / b);
    outcome.at_most = exact(static_cast<double>(k.less + k.tied) / b);
    outcome.at_least = exact(static_cast<double>(k.greater + k.tied) / b);
    outcome.above = exact(static_cast<double>(k.greater) / b);
    return outcome;
}

// The strata of method m as the law takes them.
std::vector<LawStratum> law_strata(const std::vector<StratumScores>& strata, std::size_t methods,
                                   std::size_t m) {
    std::vector<LawStratum> out;
    for (const StratumScores& s : strata) {
        out.push_back(LawStratum{s.a.data() + m, static_cast<int>(methods), s.n, s.n1});
    }
    return out;
}

// A bracket's grids of `steps` steps over the widest stratum's range of scores.
void bracket_grids(const std::vector<LawStratum>& strata, std::int64_t steps,
                   std::vector<LawGrid>* grids) {
    double widest = 0.0;
    for (const LawStratum& s : strata) {
        double low = s.a[0];
        double high = low;
        for (int j = 1; j < s.n; ++j) {
            low = std::min(low, s.a[static_cast<std::size_t>(j) * s.stride]);
            high = std::max(high, s.a[static_cast<std::size_t>(j) * s.stride]);
        }
        widest = std::max(widest, high - low);
    }
    const double step = widest > 0.0 ? widest / static_cast<double>(steps) : 1.0;
    step_grids(strata, step, grids);
}

// What counts one method's stratified statistic and its mirror image, and its work.
struct MethodCount {
    PermutationEngine engine = PermutationEngine::NONE;
    std::vector<LawGrid> grids;  // LAW: the strata's common lattice
    LawWork work;                // LAW; BRACKET: its first grid
};

// The engine of method m by the work: the law of a common lattice within `cells` cells (and
// LAW_MAX_BYTES), else every combination within `assignments`, else (scores with no lattice,
// where `bracket` allows it) a bracket whose first grid is within `cells`; else, with
// `large_law`, the law of a lattice beyond LAW_MAX_BYTES (which the run then refuses with its
// size, as for two groups); else NONE.
MethodCount method_engine(const std::vector<StratumScores>& strata, std::size_t methods,
                          std::size_t m, double cells, std::uint64_t assignments, bool bracket,
                          bool large_law) {
    MethodCount count;
    const std::vector<LawStratum> s = law_strata(strata, methods, m);
    const bool lattice = lattice_grids(s, &count.grids);
    if (lattice) {
        count.work = stratified_law_work(count.grids, s);
        if (count.work.cells <= cells && 8.0 * count.work.peak_cells <= LAW_MAX_BYTES) {
            count.engine = PermutationEngine::LAW;
            return count;
        }
    }
    std::uint64_t total = 0;
    if (combined_assignments(strata, &total) && total <= assignments) {
        count.engine = PermutationEngine::ENUMERATION;
    } else if (bracket && !lattice) {
        std::vector<LawGrid> first;
        bracket_grids(s, BRACKET_FIRST_STEPS, &first);
        count.work = stratified_law_work(first, s);
        if (count.work.cells <= cells) count.engine = PermutationEngine::BRACKET;
    } else if (large_law && lattice && count.work.cells <= cells) {
        count.engine = PermutationEngine::LAW;
        return count;
    }
    count.grids.clear();
    return count;
}

// Counts method m by its engine against S and the mirror image M: *at_s and *at_mirror. A
// bracket is refined 16-fold at a time while wider than BRACKET_TARGET, within `budget` cells;
// a column marked known (s_known, mirror_known: on an end of the support, exact beforehand)
// keeps its outcome and takes no part in the width. False when stopped.
bool count_method(const MethodCount& count, const std::vector<StratumScores>& strata,
                  std::size_t methods, std::size_t m, double S, double M, double tol, double budget,
                  int threads, const CountControl& control, bool s_known, bool mirror_known,
                  ColumnOutcome* at_s, ColumnOutcome* at_mirror) {
    if (count.engine == PermutationEngine::ENUMERATION) {
        std::vector<std::vector<double>> sums;
        for (const StratumScores& s : strata) sums.push_back(subset_sums(s, methods, m));
        ExactCount run;
        run.sums = &sums;
        run.statistic = S;
        run.mirror = M;
        run.tolerance = tol;
        run.stop = control.stop;
        count_combinations(&run, 0, 0.0);
        if (run.stopped) return false;
        std::uint64_t total = 0;
        combined_assignments(strata, &total);
        *at_s = counted_outcome(run.at_s, total);
        *at_mirror = counted_outcome(run.at_mirror, total);
        return true;
    }
    if (s_known && mirror_known) return true;
    const std::vector<LawStratum> s = law_strata(strata, methods, m);
    std::vector<LawGrid> grids = count.grids;
    std::int64_t steps = BRACKET_FIRST_STEPS;
    double cells_left = budget;
    for (;;) {
        if (count.engine == PermutationEngine::BRACKET) bracket_grids(s, steps, &grids);
        SumLaw law;
        if (stratified_law(grids, s, threads, control, &law) == LawStatus::STOPPED) return false;
        double width = 0.0;
        for (ColumnOutcome* outcome : {at_s, at_mirror}) {
            if (outcome == at_s ? s_known : mirror_known) continue;
            *outcome = ColumnOutcome();
            outcome->engine = count.engine;
            outcome->grid_steps = count.engine == PermutationEngine::BRACKET ? steps : 0;
            law_outcome(law, outcome == at_s ? S : M, tol, outcome);
            width = std::max(width, bracket_width(*outcome));
        }
        if (count.engine == PermutationEngine::LAW || width <= BRACKET_TARGET) return true;
        cells_left -= stratified_law_work(grids, s).cells;
        const std::int64_t next = next_bracket_steps(steps, cells_left, [&](std::int64_t finer) {
            std::vector<LawGrid> g;
            bracket_grids(s, finer, &g);
            return stratified_law_work(g, s);
        });
        if (next == steps) return true;
        steps = next;
    }
}

// On an end of the support the bracket's grids cannot decide the ties of the end (its
// probability would stay within [0, twice the end's]): a statistic there, and a mirror image on
// or beyond the other end, take the exact probabilities of the ends instead, as END_COUNT gives
// them for two groups; *s_known and *mirror_known say which of *at_s and *at_mirror were set.
void known_ends(const std::vector<AnalysisResult>& parts, const std::vector<int>& used,
                std::size_t m, const MethodRecord& record, double tol, bool* s_known,
                bool* mirror_known, ColumnOutcome* at_s, ColumnOutcome* at_mirror) {
    *s_known = *mirror_known = false;
    if (!record.at_bound) return;
    const bool lower = record.at_lower_bound;
    BoundaryCount end;
    end.end = lower ? SupportEnd::LOWER : SupportEnd::UPPER;
    end.fraction = stratified_end_fraction(parts, used, m, lower);
    end_outcome(end, at_s);
    *s_known = true;
    const double mirror = 2.0 * record.mean - record.state.statistic;
    const double other_end = lower ? record.state.upper_bound : record.state.lower_bound;
    if (std::fabs(mirror - other_end) <= tol) {
        BoundaryCount other;
        other.end = lower ? SupportEnd::UPPER : SupportEnd::LOWER;
        other.fraction = stratified_end_fraction(parts, used, m, !lower);
        end_outcome(other, at_mirror);
        *mirror_known = true;
    } else if (lower ? mirror > other_end : mirror < other_end) {
        // Beyond the other end: every assignment lies on the statistic's side of it.
        BoundaryCount beyond;
        beyond.end = lower ? SupportEnd::UPPER : SupportEnd::LOWER;
        beyond.fraction = 0.0;
        end_outcome(beyond, at_mirror);
        *mirror_known = true;
    }
}

}  // namespace

bool stratified_exact(const std::vector<AnalysisResult>& parts, const std::vector<int>& used,
                      std::size_t m, double statistic, double mirror, double cells,
                      std::uint64_t assignments, int threads, ColumnOutcome* at_s,
                      ColumnOutcome* at_mirror, double* tolerance) {
    // Method m's scores alone, as a problem of one method.
    std::vector<StratumScores> strata;
    for (int h : used) {
        const AnalysisResult& part = parts[static_cast<std::size_t>(h)];
        strata.push_back(StratumScores{part.n, part.n1, part.methods[m].state.scores});
    }
    *tolerance = stratified_tolerance(strata, 1, 0);
    const MethodCount count = method_engine(strata, 1, 0, cells, assignments, false, false);
    if (count.engine == PermutationEngine::NONE) return false;
    return count_method(count, strata, 1, 0, statistic, mirror, *tolerance, 0.0, threads,
                        CountControl(), false, false, at_s, at_mirror);
}

AnalysisStatus stratified_permutation_values(const AnalysisOptions& options,
                                             const std::vector<AnalysisResult>& parts,
                                             const std::vector<int>& used, AnalysisResult* result) {
    const std::size_t methods = result->methods.size();
    const std::vector<StratumScores> strata = strata_scores(parts, used, methods);
    const PermutationChoice choice =
        options.permutation == PermutationMode::EXACT  ? PermutationChoice::EXACT
        : options.permutation == PermutationMode::AUTO ? PermutationChoice::AUTO
                                                       : PermutationChoice::MONTE_CARLO;
    const bool exact = choice == PermutationChoice::EXACT;
    const int threads = threads_to_use(options.threads);
    std::vector<double> tolerance(methods);
    for (std::size_t m = 0; m < methods; ++m) {
        tolerance[m] = stratified_tolerance(strata, methods, m);
    }
    // Each method's engine from its work, as plan_permutation chooses the plain test's: EXACT
    // takes the law, every combination within the exact limit, else a bracket; AUTO each within
    // about a second of work, else draws.
    std::uint64_t total = 0;
    const bool fits = combined_assignments(strata, &total);
    std::vector<MethodCount> counts(methods);
    double seconds = 0.0;
    double bytes = 0.0;
    int drawn = 0;
    for (std::size_t m = 0; m < methods; ++m) {
        MethodCount& count = counts[m];
        if (choice != PermutationChoice::MONTE_CARLO) {
            const double cells = exact ? HUGE_VAL : AUTO_LAW_CELLS;
            const std::uint64_t assignments =
                exact ? options.exact_limit
                      : std::min(options.exact_limit,
                                 static_cast<std::uint64_t>(AUTO_ENUMERATION_SUBSETS));
            count = method_engine(strata, methods, m, cells, assignments, true, exact);
        }
        switch (count.engine) {
            case PermutationEngine::LAW:
                seconds += law_seconds(count.work, threads);
                bytes = std::max(bytes, 8.0 * count.work.peak_cells);
                break;
            case PermutationEngine::ENUMERATION:
                seconds += enumeration_seconds(static_cast<double>(total), 1, 1);
                break;
            case PermutationEngine::BRACKET: {
                LawWork budget;
                budget.cells = std::max(count.work.cells, bracket_cells(choice));
                seconds += law_seconds(budget, threads);
                bytes = std::max(bytes, 8.0 * count.work.peak_cells);
                // AUTO redoes a bracket that stays too wide by draws.
                if (!exact) ++drawn;
                break;
            }
            default:
                count.engine = PermutationEngine::MONTE_CARLO;
                ++drawn;
                break;
        }
    }
    int subjects = 0;
    int first = 0;
    for (const StratumScores& s : strata) {
        subjects += s.n;
        first += s.n1;
    }
    if (drawn > 0) seconds += monte_carlo_seconds(options.samples, subjects, first, drawn, 1);
    if (bytes > LAW_MAX_BYTES) {
        result->message =
            "the exact permutation law of the strata would need about " +
            std::to_string(static_cast<long long>(bytes / (1024.0 * 1024.0))) +
            " MiB of memory, more than the limit of " +
            std::to_string(static_cast<long long>(LAW_MAX_BYTES / (1024.0 * 1024.0))) +
            " MiB, which no long run lifts";
        return AnalysisStatus::PERMUTATION_REFUSED;
    }
    if (seconds > MAX_RUN_SECONDS && !options.long_run) {
        result->message =
            (drawn > 0 && choice == PermutationChoice::MONTE_CARLO
                 ? std::to_string(options.samples) + " Monte Carlo draws within the strata"
                 : std::string("the permutation counts within the strata") +
                       (fits ? " (" + std::to_string(total) + " combined assignments)" : "")) +
            " would take about " + run_duration_text(seconds) + ", more than the limit of " +
            run_duration_text(MAX_RUN_SECONDS) + " for a run";
        result->long_run_lifts = true;
        return AnalysisStatus::PERMUTATION_REFUSED;
    }
    CountControl control;
    if (options.control != nullptr) control.stop = &options.control->stop;
    std::vector<ColumnOutcome> at_s(methods);
    std::vector<ColumnOutcome> at_mirror(methods);
    // The laws and combinations count in units of their own: the stage alone is shown.
    const bool counted = std::any_of(counts.begin(), counts.end(), [](const MethodCount& c) {
        return c.engine != PermutationEngine::MONTE_CARLO;
    });
    if (counted) enter_stage(options.control, RunStage::EXACT_COUNTS, 0);
    for (std::size_t m = 0; m < methods; ++m) {
        MethodCount& count = counts[m];
        if (count.engine == PermutationEngine::MONTE_CARLO) continue;
        const MethodRecord& record = result->methods[m];
        const double S = record.state.statistic;
        bool s_known = false;
        bool mirror_known = false;
        if (count.engine == PermutationEngine::BRACKET) {
            known_ends(parts, used, m, record, tolerance[m], &s_known, &mirror_known, &at_s[m],
                       &at_mirror[m]);
        }
        if (!count_method(count, strata, methods, m, S, 2.0 * record.mean - S, tolerance[m],
                          bracket_cells(choice), threads, control, s_known, mirror_known, &at_s[m],
                          &at_mirror[m])) {
            result->message = ANALYSIS_STOPPED_MESSAGE;
            return AnalysisStatus::STOPPED;
        }
        if (count.engine == PermutationEngine::BRACKET && !exact &&
            std::max(bracket_width(at_s[m]), bracket_width(at_mirror[m])) > AUTO_BRACKET_WIDTH) {
            count.engine = PermutationEngine::MONTE_CARLO;
        }
    }
    std::vector<std::size_t> draw;
    for (std::size_t m = 0; m < methods; ++m) {
        if (counts[m].engine == PermutationEngine::MONTE_CARLO) draw.push_back(m);
    }
    std::vector<TailCounts> drawn_s(methods);
    std::vector<TailCounts> drawn_mirror(methods);
    if (!draw.empty()) {
        // Each draw shuffles the first n1 places of each stratum's subjects (partial
        // Fisher-Yates) and sums their scores, stratum after stratum: the same draws whichever
        // methods take them.
        Xoshiro256 rng;
        xoshiro_seed(options.seed, &rng);
        std::vector<std::vector<int>> index;
        for (const StratumScores& s : strata) {
            std::vector<int> order(static_cast<std::size_t>(s.n));
            for (int j = 0; j < s.n; ++j) order[j] = j;
            index.push_back(std::move(order));
        }
        std::vector<double> sums(methods);
        enter_stage(options.control, RunStage::MONTE_CARLO, options.samples);
        for (std::uint64_t d = 0; d < options.samples; ++d) {
            // A look at the stop request (and the progress) a block of draws, as the two-group
            // draws.
            if (d % MONTE_CARLO_BLOCK == 0 && options.control != nullptr) {
                options.control->done.store(d, std::memory_order_relaxed);
                if (stop_requested(options.control)) {
                    result->message = ANALYSIS_STOPPED_MESSAGE;
                    return AnalysisStatus::STOPPED;
                }
            }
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
                    for (std::size_t m : draw) sums[m] += row[m];
                }
            }
            for (std::size_t m : draw) {
                const MethodRecord& record = result->methods[m];
                count_sum(sums[m], record.state.statistic, tolerance[m], &drawn_s[m]);
                count_sum(sums[m], 2.0 * record.mean - record.state.statistic, tolerance[m],
                          &drawn_mirror[m]);
            }
        }
        if (options.control != nullptr) {
            options.control->done.store(options.samples, std::memory_order_relaxed);
        }
    }
    for (std::size_t m = 0; m < methods; ++m) {
        MethodRecord& record = result->methods[m];
        record.has_permutation = true;
        if (counts[m].engine != PermutationEngine::MONTE_CARLO) {
            set_from_exact_outcomes(at_s[m], at_mirror[m], tolerance[m], &record);
            continue;
        }
        if (record.at_bound) {
            // The other end's probability is not counted here: a mirror image on it is drawn.
            set_from_end(drawn_mirror[m], options.samples, tolerance[m], -1.0, &record);
            continue;
        }
        set_from_counts(drawn_s[m], drawn_mirror[m], options.samples, true, tolerance[m], &record);
        record.permutation_exact = false;
        record.permutation_engine = PermutationEngine::MONTE_CARLO;
        record.permutation_draws = options.samples;
        // The interval of (b + 1) / (B + 1): the observed assignment counted as a draw.
        const TailCounts& c = drawn_s[m];
        wilson_interval((record.upper_tail ? c.greater : c.less) + c.tied + 1, options.samples + 1,
                        &record.permutation_ci_low, &record.permutation_ci_high);
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle

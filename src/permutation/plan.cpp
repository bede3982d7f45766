// The engine of each column, the estimates of its time and memory, and the run of all columns.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "permutation/permutation.h"

namespace icsaddle {

namespace {

// The scores of statistic k: its column, read with the problem's stride.
const double* scores_of(const PermutationProblem& problem, int k) {
    return problem.scores.data() + score_column_of(problem, k);
}

// Tests the observed statistic and all n of its scores. A column that fails keeps engine NONE in
// the plan: it gets no boundary count, shares no law and leaves run_permutation with its default
// outcome.
bool finite_column(const PermutationProblem& problem, int k) {
    if (!std::isfinite(problem.statistic[k])) return false;
    const double* a = scores_of(problem, k);
    for (int j = 0; j < problem.n; ++j) {
        if (!std::isfinite(a[static_cast<std::size_t>(j) * problem.methods])) return false;
    }
    return true;
}

// Two statistics may point at the same column or at columns with equal contents. The comparison is
// on the bytes, so it is stricter than ==: 0.0 and -0.0 count as different, which costs a second
// computation but never merges unlike columns.
bool same_scores(const PermutationProblem& problem, int k, int l) {
    const int c = score_column_of(problem, k);
    const int d = score_column_of(problem, l);
    if (c == d) return true;
    for (int j = 0; j < problem.n; ++j) {
        const double* row = &problem.scores[static_cast<std::size_t>(j) * problem.methods];
        if (std::memcmp(&row[c], &row[d], sizeof(double)) != 0) return false;
    }
    return true;
}

// The estimates assume that speed grows with the square root of the threads: 4 threads count as 2
// times faster, 16 as 4 times. Zero or negative requests count as one thread, so the divisors
// built on this are at least 1 times the rate.
double thread_speedup(int threads) {
    return std::sqrt(static_cast<double>(std::max(threads, 1)));
}

// The statistics listed, as a problem of their own over the same columns of scores.
PermutationProblem statistics_of(const PermutationProblem& problem,
                                 const std::vector<int>& listed) {
    // Entry i of the result is statistic listed[i], so whoever reads results of the sub-problem
    // must map index i back through the same list. The column indices stay valid because all score
    // columns are kept.
    PermutationProblem sub;
    sub.n = problem.n;
    sub.n1 = problem.n1;
    sub.methods = problem.methods;
    sub.scores = problem.scores;
    for (int k : listed) {
        sub.statistic.push_back(problem.statistic[k]);
        sub.tolerance.push_back(problem.tolerance[k]);
        sub.column.push_back(score_column_of(problem, k));
    }
    return sub;
}

// A known probability is an interval of width zero. run_permutation also fills the Monte Carlo
// estimates this way and then clears the exact flag itself.
LawProbability exact_probability(double p) {
    LawProbability value;
    value.low = value.high = p;
    value.exact = true;
    return value;
}

constexpr double PICOSECONDS = 1e12;

// Work in the units of the progress counter: picoseconds on one thread, kept inside 64 bits.
std::uint64_t progress_units(double seconds) {
    // The cap comes before the conversion because turning a double beyond the range of the integer
    // type is undefined. For instance 2.5 seconds give 2.5e12 units, and anything above 4e6
    // seconds stays at 4e18.
    return static_cast<std::uint64_t>(std::min(seconds * PICOSECONDS, 4e18));
}

// The picoseconds of one unit of each engine on one thread.
std::uint64_t law_unit() {
    // The floor of 1 keeps progress moving when one unit takes less than a picosecond, which would
    // truncate to 0. The two functions below do the same.
    return std::max<std::uint64_t>(1, progress_units(1.0 / LAW_CELLS_PER_SECOND));
}
std::uint64_t enumeration_unit(int columns) {
    return std::max<std::uint64_t>(1, progress_units(enumeration_seconds(1.0, columns, 1)));
}
std::uint64_t monte_carlo_unit(int n, int n1, int columns) {
    return std::max<std::uint64_t>(1, progress_units(monte_carlo_seconds(1, n, n1, columns, 1)));
}

// Prints whole numbers in full below 1e15 and three significant digits from there on, so 2e15
// becomes 2e+15.
std::string number_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, value < 1e15 ? "%.0f" : "%.3g", value);
    return buffer;
}

}  // namespace

// Fills the four probabilities from the share f of assignments that lie on the end where the
// statistic sits. At the lower end with f = 0.05, below is 0, at_most 0.05, at_least 1 and above
// 0.95; the upper end mirrors this. No law, enumeration or draw is needed.
void end_outcome(const BoundaryCount& end, ColumnOutcome* outcome) {
    const double f = end.fraction;
    double below = 0.0;
    double at_most = 1.0;
    double at_least = 1.0;
    double above = 0.0;
    if (end.end == SupportEnd::LOWER) {
        at_most = f;
        above = 1.0 - f;
    } else if (end.end == SupportEnd::UPPER) {
        below = 1.0 - f;
        at_least = f;
    }
    outcome->engine = PermutationEngine::END_COUNT;
    outcome->below = exact_probability(below);
    outcome->at_most = exact_probability(at_most);
    outcome->at_least = exact_probability(at_least);
    outcome->above = exact_probability(above);
}

// The additions one score column may spend on its bracket. The plan uses this for its estimate and
// run_permutation for its refinement, so both must take it from here or the estimate no longer
// bounds the run.
double bracket_cells(PermutationChoice choice) {
    return choice == PermutationChoice::EXACT ? BRACKET_CELLS : AUTO_LAW_CELLS;
}

// Keeps doubling the steps while the grid fits the remaining work, the memory limit and both caps
// on steps, and returns the finest that did. If 2000 steps fit after 1000 but 4000 do not, it
// returns 2000. If even the first doubling fails it returns steps unchanged, which the caller
// reads as the signal to stop refining.
std::int64_t next_bracket_steps(std::int64_t steps, double cells_left,
                                const std::function<LawWork(std::int64_t)>& work_of) {
    std::int64_t finest = steps;
    for (std::int64_t next = 2 * steps;
         next <= std::min(BRACKET_MAX_STEPS, steps * BRACKET_REFINEMENT); next *= 2) {
        const LawWork work = work_of(next);
        // Peak cells are counted at 8 bytes each. The search ends at the first grid that does not
        // fit, on the premise that finer ones cost more.
        if (work.cells > cells_left || 8.0 * work.peak_cells > BRACKET_MAX_BYTES) break;
        finest = next;
    }
    return finest;
}

// Values within tol of the statistic count as ties, so the cut points move outwards or inwards by
// relation. With statistic 3 and tol 0.1, below asks for values under 2.9, at_most for values up
// to 3.1, at_least for 2.9 and more, and above for more than 3.1.
void law_outcome(const SumLaw& law, double statistic, double tol, ColumnOutcome* outcome) {
    outcome->below = law_probability(law, statistic - tol, LawRelation::BELOW);
    outcome->at_most = law_probability(law, statistic + tol, LawRelation::AT_MOST);
    outcome->at_least = law_probability(law, statistic - tol, LawRelation::AT_LEAST);
    outcome->above = law_probability(law, statistic + tol, LawRelation::ABOVE);
    // Whole counts are not available from every law; trials stays 0 without them, so read counts
    // and trials only when counted is set.
    outcome->counted = law_tail_counts(law, statistic, tol, &outcome->counts);
    outcome->trials = outcome->counted ? law.total : 0;
}

// Measures the uncertainty of the smaller tail, relative to its upper bound, and returns the worse
// of the tail with ties and the tail without. With at_least in [0.010, 0.012] and above in [0.009,
// 0.010] the widths are 0.167 and 0.1, so the result is 0.167. A tail whose upper bound is 0 is
// settled and adds nothing.
double bracket_width(const ColumnOutcome& outcome) {
    const bool upper = outcome.at_least.high <= outcome.at_most.high;
    const LawProbability& wide = upper ? outcome.at_least : outcome.at_most;
    const LawProbability& narrow = upper ? outcome.above : outcome.below;
    double width = 0.0;
    for (const LawProbability* p : {&wide, &narrow}) {
        if (p->high > 0.0) width = std::max(width, (p->high - p->low) / p->high);
    }
    return width;
}

const char* permutation_engine_name(PermutationEngine engine) {
    switch (engine) {
        case PermutationEngine::LAW:
            return "law";
        case PermutationEngine::ENUMERATION:
            return "enumeration";
        case PermutationEngine::BRACKET:
            return "bracket";
        case PermutationEngine::MONTE_CARLO:
            return "monte_carlo";
        case PermutationEngine::END_COUNT:
            return "end_count";
        // NONE leaves the switch and yields the empty name. Without a default label, compilers
        // that check enum switches can report an engine added later but not named here.
        case PermutationEngine::NONE:
            break;
    }
    return "";
}

// Uses the largest unit that fits at least once, so 5400 seconds read as 1.5 hours. The table must
// stay sorted from long to short.
std::string run_duration_text(double seconds) {
    static const struct {
        const char* unit;
        double seconds;
    } units[] = {{"year", 365.25 * 86400.0},
                 {"day", 86400.0},
                 {"hour", 3600.0},
                 {"minute", 60.0},
                 {"second", 1.0}};
    for (const auto& u : units) {
        // The second test makes the last row accept everything, including durations under one
        // second.
        if (seconds >= u.seconds || u.seconds == 1.0) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.3g", seconds / u.seconds);
            const std::string amount = buffer;
            // The plural follows the rounded text rather than the number: 1.001 seconds print as 1
            // and so take the singular.
            return amount + " " + u.unit + (amount == "1" ? "" : "s");
        }
    }
    return "";
}

// Uses the thread count that law_thread_count grants for this work, which is also what
// run_permutation passes to sum_law, not the raw request.
double law_seconds(const LawWork& work, int threads) {
    const int used = law_thread_count(work, threads);
    return work.cells / (LAW_CELLS_PER_SECOND * thread_speedup(used));
}

// Charges one pass over the subsets for each started group of eight columns: 8 columns cost one
// pass, 9 cost two. Zero columns are charged as one.
double enumeration_seconds(double subsets, int columns, int threads) {
    const double passes = std::ceil(static_cast<double>(std::max(columns, 1)) / 8.0);
    return subsets * passes / (ENUMERATION_SUBSETS_PER_SECOND * thread_speedup(threads));
}

// Charges each draw for the smaller of the two groups, so n = 20 and n1 = 14 count 6 subjects.
// Each subject costs one fixed block plus one for every started group of MONTE_CARLO_LANES
// columns.
double monte_carlo_seconds(std::uint64_t draws, int n, int n1, int columns, int threads) {
    const double drawn = static_cast<double>(std::min(n1, n - n1));
    const double blocks = 1.0 + std::ceil(static_cast<double>(std::max(columns, 1)) /
                                          static_cast<double>(MONTE_CARLO_LANES));
    return static_cast<double>(draws) * drawn * blocks /
           (MONTE_CARLO_SUBJECT_BLOCKS_PER_SECOND * thread_speedup(threads));
}

// Works in two passes: the first links columns with equal scores and finds statistics on an end of
// the support, the second picks one engine per distinct score column and hands it to the columns
// linked to it. The estimates are then summed and held against the limits. On TOO_LARGE or
// TOO_LONG the plan is already filled in and message explains the refusal; on OK message is left
// alone.
PlanStatus plan_permutation(const PermutationProblem& problem, const PermutationRequest& request,
                            PermutationPlan* plan, std::string* message) {
    const int n = problem.n;
    const int n1 = problem.n1;
    const int columns = statistic_count(problem);
    const int stride = problem.methods;
    *plan = PermutationPlan();
    plan->engine.assign(static_cast<std::size_t>(columns), PermutationEngine::NONE);
    plan->source.resize(static_cast<std::size_t>(columns));
    plan->grid.resize(static_cast<std::size_t>(columns));
    plan->boundary.resize(static_cast<std::size_t>(columns));
    plan->bracket_steps.assign(static_cast<std::size_t>(columns), 0);
    std::uint64_t total = 0;
    const bool fits = choose_exact(n, n1, &total);
    // The total is used only after choose_exact has reported success, so the order of this test
    // matters.
    const bool enumerable = fits && total <= request.exact_limit;
    std::vector<bool> finite(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        finite[c] = finite_column(problem, c);
        plan->source[c] = c;
        for (int d = 0; d < c && finite[c]; ++d) {
            // Only a column that is its own source can be linked to, so links are one step long:
            // three equal columns get sources 0, 0, 0, not 0, 0, 1. The source is therefore always
            // the lowest index of its group.
            if (finite[d] && plan->source[d] == d && same_scores(problem, c, d)) {
                plan->source[c] = d;
                break;
            }
        }
        // Done for each column, linked or not, since columns with equal scores can still differ in
        // statistic and tolerance.
        if (finite[c]) {
            plan->boundary[c] = boundary_count(scores_of(problem, c), stride, n, n1,
                                               problem.statistic[c], problem.tolerance[c]);
        }
    }
    const bool exact = request.choice == PermutationChoice::EXACT;
    const bool auto_choice = request.choice == PermutationChoice::AUTO;
    double largest_law = 0.0;
    int enumerated = 0;
    int drawn = 0;
    for (int c = 0; c < columns; ++c) {
        if (!finite[c] || plan->source[c] != c) continue;
        // The engine of the scores of column c: LAW, ENUMERATION, BRACKET or MONTE_CARLO.
        PermutationEngine engine = PermutationEngine::MONTE_CARLO;
        if (request.choice != PermutationChoice::MONTE_CARLO) {
            const double* a = scores_of(problem, c);
            LawGrid grid;
            // Scores that fit a lattice get an exact law. AUTO gives it up for draws when it costs
            // too much work or memory; EXACT keeps it here and leaves any refusal to the limits at
            // the end.
            if (lattice_grid(a, stride, n, n1, &grid)) {
                const LawWork work = law_work(grid.q, n1);
                const double bytes = 8.0 * work.peak_cells;
                if (auto_choice && (work.cells > AUTO_LAW_CELLS || bytes > LAW_MAX_BYTES)) {
                    engine = PermutationEngine::MONTE_CARLO;
                } else {
                    engine = PermutationEngine::LAW;
                    plan->grid[c] = grid;
                    plan->law_seconds += law_seconds(work, request.threads);
                    // Times add up but memory takes the maximum, because run_permutation holds one
                    // law at a time.
                    plan->bytes = std::max(plan->bytes, bytes);
                    largest_law = std::max(largest_law, work.cells);
                }
            } else if (enumerable &&
                       (exact || static_cast<double>(total) <= AUTO_ENUMERATION_SUBSETS)) {
                // EXACT enumerates up to the request's exact_limit, while AUTO must also stay
                // within AUTO_ENUMERATION_SUBSETS.
                engine = PermutationEngine::ENUMERATION;
            } else {
                const double budget = bracket_cells(request.choice);
                // With neither a lattice nor a feasible enumeration, the scores go on a uniform
                // grid and the law yields bounds instead of values. Only this first grid is
                // costed; AUTO turns to draws if it alone exceeds the budget.
                uniform_grid(a, stride, n, n1, BRACKET_FIRST_STEPS, &grid);
                const LawWork work = law_work(grid.q, n1);
                if (auto_choice && work.cells > budget) {
                    engine = PermutationEngine::MONTE_CARLO;
                } else {
                    engine = PermutationEngine::BRACKET;
                    plan->bracket_steps[c] = BRACKET_FIRST_STEPS;
                    // At most the budget in all, or the first grid where that is more.
                    LawWork spent;
                    spent.cells = std::max(work.cells, budget);
                    plan->bracket_seconds += law_seconds(spent, request.threads);
                    // Finer grids do not enter this figure, as next_bracket_steps holds them under
                    // BRACKET_MAX_BYTES.
                    plan->bytes = std::max(plan->bytes, 8.0 * work.peak_cells);
                    largest_law = std::max(largest_law, spent.cells);
                    // AUTO redoes a bracket that stays too wide by draws.
                    if (auto_choice) ++drawn;
                }
            }
        }
        for (int d = c; d < columns; ++d) {
            if (plan->source[d] != c) continue;
            // A lattice law also serves statistics on an end. Under the other engines such a
            // column takes the end count, which is exact and spares it the enumeration or the
            // draws.
            const bool on_end = plan->boundary[d].end != SupportEnd::NONE;
            if (engine == PermutationEngine::LAW) {
                plan->engine[d] = engine;
            } else if (on_end) {
                plan->engine[d] = PermutationEngine::END_COUNT;
            } else {
                plan->engine[d] = engine;
                enumerated += engine == PermutationEngine::ENUMERATION ? 1 : 0;
                drawn += engine == PermutationEngine::MONTE_CARLO ? 1 : 0;
            }
        }
    }
    if (enumerated > 0) {
        // The enumerated columns are costed together, because run_permutation counts them in one
        // call; the same holds for the drawn ones.
        plan->enumeration_seconds =
            enumeration_seconds(static_cast<double>(total), enumerated, request.threads);
    }
    if (drawn > 0) {
        plan->monte_carlo_seconds =
            monte_carlo_seconds(request.samples, n, n1, drawn, request.threads);
    }
    plan->seconds = plan->law_seconds + plan->enumeration_seconds + plan->bracket_seconds +
                    plan->monte_carlo_seconds;
    const double speedup = thread_speedup(request.threads);
    // Multiplying by the speedup turns elapsed time back into work on one thread: 10 seconds on 4
    // threads become 20 thread-seconds, or 2e13 units.
    plan->work = progress_units(plan->seconds * speedup);
    {
        const double parts[] = {plan->law_seconds, plan->enumeration_seconds, plan->bracket_seconds,
                                plan->monte_carlo_seconds};
        const PermutationEngine engines[] = {PermutationEngine::LAW, PermutationEngine::ENUMERATION,
                                             PermutationEngine::BRACKET,
                                             PermutationEngine::MONTE_CARLO};
        const int largest = static_cast<int>(std::max_element(parts, parts + 4) - parts);
        // With nothing to compute, as when all statistics lie on an end, largest keeps its initial
        // value. Equal parts go to the one listed first.
        if (parts[largest] > 0.0) plan->largest = engines[largest];
    }
    // Progress in the engine's own units when one engine counts everything: assignments of
    // the enumeration, draws; else the estimated picoseconds of all of them.
    const bool only_enumeration =
        enumerated > 0 && plan->law_seconds == 0.0 && plan->bracket_seconds == 0.0 && drawn == 0;
    const bool only_draws =
        drawn > 0 && enumerated == 0 && plan->law_seconds == 0.0 && plan->bracket_seconds == 0.0;
    // LAW here stands for the picosecond scale, even for a mix of enumeration and draws without
    // any law. run_permutation chooses its units by this field, so it and work must change
    // together.
    plan->progress = PermutationEngine::LAW;
    if (only_enumeration) {
        plan->progress = PermutationEngine::ENUMERATION;
        plan->work = total;
    } else if (only_draws) {
        plan->progress = PermutationEngine::MONTE_CARLO;
        plan->work = request.samples;
    }
    // Tested before the time limit because long_run waives only that one.
    if (plan->bytes > LAW_MAX_BYTES) {
        *message = "the exact permutation law would need about " +
                   number_text(plan->bytes / (1024.0 * 1024.0)) +
                   " MiB of memory, more than the "
                   "limit of " +
                   number_text(LAW_MAX_BYTES / (1024.0 * 1024.0)) + " MiB, which no long run lifts";
        return PlanStatus::TOO_LARGE;
    }
    if (plan->seconds > MAX_RUN_SECONDS && !request.long_run) {
        std::string what;
        if (plan->largest == PermutationEngine::LAW ||
            plan->largest == PermutationEngine::BRACKET) {
            // The additions quoted are those of the largest single law, while the duration in the
            // message covers the whole run.
            what = "the exact permutation law (" + number_text(largest_law) + " additions)";
        } else if (plan->largest == PermutationEngine::ENUMERATION) {
            what = "the enumeration of C(" + std::to_string(n) + ", " + std::to_string(n1) +
                   ") = " + number_text(static_cast<double>(total)) + " assignments";
        } else {
            what = number_text(static_cast<double>(request.samples)) + " Monte Carlo draws";
        }
        *message = what + " would take about " + run_duration_text(plan->seconds) +
                   ", more than the limit of " + run_duration_text(MAX_RUN_SECONDS) + " for a run";
        return PlanStatus::TOO_LONG;
    }
    return PlanStatus::OK;
}

// Carries out a plan made by plan_permutation for the same problem and request. Laws and brackets
// come first, since under AUTO a bracket that stays wide changes its column's engine in the plan
// to draws; end counts, enumeration and draws follow. Returns false when stopped, and the outcomes
// are then incomplete.
bool run_permutation(const PermutationProblem& problem, const PermutationRequest& request,
                     PermutationPlan* plan, const CountControl& control,
                     std::vector<ColumnOutcome>* outcomes) {
    const int columns = statistic_count(problem);
    const int stride = problem.methods;
    outcomes->assign(static_cast<std::size_t>(columns), ColumnOutcome());
    bool stopped = false;
    CountControl inner = control;
    // The counting functions report a stop into this local flag, so it can be read here even if
    // the caller passed no flag. The caller's own flag is written once, by finish.
    inner.stopped = &stopped;
    auto stop_asked = [&] { return stopped || (control.stop != nullptr && control.stop->load()); };
    auto finish = [&](bool whole) {
        if (control.stopped != nullptr) *control.stopped = !whole;
        return whole;
    };
    // The laws, one per source column.
    for (int c = 0; c < columns && !stop_asked(); ++c) {
        const PermutationEngine engine = plan->engine[c];
        if (plan->source[c] != c ||
            (engine != PermutationEngine::LAW && engine != PermutationEngine::BRACKET)) {
            continue;
        }
        const double* a = scores_of(problem, c);
        SumLaw law;
        LawGrid grid = plan->grid[c];
        std::int64_t steps = plan->bracket_steps[c];
        // The budget starts afresh for each score column.
        double cells_left = bracket_cells(request.choice);
        for (;;) {
            if (engine == PermutationEngine::BRACKET) {
                uniform_grid(a, stride, problem.n, problem.n1, steps, &grid);
            }
            const LawWork work = law_work(grid.q, problem.n1);
            inner.unit = plan->progress == PermutationEngine::LAW ? law_unit() : 1;
            if (sum_law(grid, problem.n1, law_thread_count(work, request.threads), inner, &law) ==
                LawStatus::STOPPED) {
                return finish(false);
            }
            double width = 0.0;
            for (int d = c; d < columns; ++d) {
                // One law answers the columns that share its scores and engine, each with its own
                // statistic and tolerance. The widest of their brackets decides whether the grid
                // is refined.
                if (plan->source[d] != c || plan->engine[d] != engine) continue;
                ColumnOutcome& outcome = (*outcomes)[d];
                outcome.engine = engine;
                outcome.grid_steps = engine == PermutationEngine::BRACKET ? steps : 0;
                law_outcome(law, problem.statistic[d], problem.tolerance[d], &outcome);
                width = std::max(width, bracket_width(outcome));
            }
            // A lattice law is final after one round; a bracket ends once its widest relative
            // width reaches the target.
            if (engine == PermutationEngine::LAW || width <= BRACKET_TARGET) break;
            // Each round is charged to the budget. With a budget of 100 and a first grid of 30,
            // the next may cost at most 70, which keeps the total within what the plan estimated.
            cells_left -= work.cells;
            const std::int64_t next =
                next_bracket_steps(steps, cells_left, [&](std::int64_t finer_steps) {
                    LawGrid finer;
                    uniform_grid(a, stride, problem.n, problem.n1, finer_steps, &finer);
                    return law_work(finer.q, problem.n1);
                });
            // No finer grid fits, so the outcomes of the current one stand.
            if (next == steps) break;
            steps = next;
        }
        // Decided per column, so columns sharing a law can part here. Under EXACT a wide bracket
        // is kept as the answer.
        if (engine == PermutationEngine::BRACKET && request.choice == PermutationChoice::AUTO) {
            for (int d = c; d < columns; ++d) {
                if (plan->source[d] == c && plan->engine[d] == engine &&
                    bracket_width((*outcomes)[d]) > AUTO_BRACKET_WIDTH) {
                    plan->engine[d] = PermutationEngine::MONTE_CARLO;
                }
            }
        }
    }
    if (stop_asked()) return finish(false);
    std::vector<int> enumerated;
    std::vector<int> drawn;
    // The groups are gathered only now because the loop above may have moved columns to
    // MONTE_CARLO.
    for (int c = 0; c < columns; ++c) {
        if (plan->engine[c] == PermutationEngine::ENUMERATION) enumerated.push_back(c);
        if (plan->engine[c] == PermutationEngine::MONTE_CARLO) drawn.push_back(c);
        if (plan->engine[c] == PermutationEngine::END_COUNT) {
            end_outcome(plan->boundary[c], &(*outcomes)[c]);
        }
    }
    std::uint64_t total = 0;
    // The result needs no check: the total is used only for enumeration, which the plan picks only
    // when this call succeeded.
    choose_exact(problem.n, problem.n1, &total);
    const struct {
        const std::vector<int>* columns;
        PermutationEngine engine;
    } counted[] = {{&enumerated, PermutationEngine::ENUMERATION},
                   {&drawn, PermutationEngine::MONTE_CARLO}};
    for (const auto& group : counted) {
        if (group.columns->empty()) continue;
        const PermutationProblem sub = statistics_of(problem, *group.columns);
        const bool enumerate = group.engine == PermutationEngine::ENUMERATION;
        const int count = static_cast<int>(group.columns->size());
        // When progress runs in assignments or draws each counts 1; otherwise each is worth its
        // estimated picoseconds, which depend on how many columns are counted together.
        inner.unit = plan->progress != PermutationEngine::LAW ? 1
                     : enumerate                              ? enumeration_unit(count)
                                 : monte_carlo_unit(problem.n, problem.n1, count);
        const std::vector<TailCounts> counts =
            enumerate ? exact_counts(sub, std::max(request.threads, 1), inner)
                      : monte_carlo_counts(sub, request.seed, request.samples,
                                           std::max(request.threads, 1), inner);
        // Must come before the counts are read, since a stopped count does not cover all trials.
        if (stopped) return finish(false);
        const std::uint64_t trials = enumerate ? total : request.samples;
        for (std::size_t i = 0; i < group.columns->size(); ++i) {
            ColumnOutcome& outcome = (*outcomes)[(*group.columns)[i]];
            // Clears what an abandoned bracket may have left, such as its grid_steps.
            outcome = ColumnOutcome();
            outcome.engine = group.engine;
            outcome.counted = true;
            outcome.counts = counts[i];
            outcome.trials = trials;
            const double b = static_cast<double>(trials);
            const TailCounts& k = counts[i];
            // Ties belong to both inclusive tails. With 950 less, 10 tied and 40 greater in 1000
            // trials, below is 0.95, at_most 0.96, at_least 0.05 and above 0.04, so at_most and
            // at_least add up to more than 1.
            outcome.below = exact_probability(static_cast<double>(k.less) / b);
            outcome.at_most = exact_probability(static_cast<double>(k.less + k.tied) / b);
            outcome.at_least = exact_probability(static_cast<double>(k.greater + k.tied) / b);
            outcome.above = exact_probability(static_cast<double>(k.greater) / b);
            // Draws give estimates: low and high still coincide, so only the cleared flag tells
            // them from exact values.
            if (!enumerate) {
                outcome.below.exact = outcome.at_most.exact = false;
                outcome.at_least.exact = outcome.above.exact = false;
            }
        }
    }
    return finish(true);
}

}  // namespace icsaddle

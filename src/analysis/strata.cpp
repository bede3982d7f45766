// The stratified two-group test: each stratum analysed as its own two-group problem, the
// statistic summed over the strata, its law the conditional saddlepoint given every stratum's
// count, and the permutation p-values of assignments permuted within strata.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/designs.h"
#include "analysis/method_runs.h"
#include "analysis/tails.h"
#include "numeric/numeric.h"
#include "permutation/permutation.h"

namespace icsaddle {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

std::string stratum_text(int h) {
    return "stratum " + std::to_string(h + 1);
}

// The subjects of each stratum, in subject order.
std::vector<std::vector<std::size_t>> stratum_members(const std::vector<int>& stratum, int H) {
    std::vector<std::vector<std::size_t>> members(static_cast<std::size_t>(H));
    for (std::size_t i = 0; i < stratum.size(); ++i) {
        members[static_cast<std::size_t>(stratum[i])].push_back(i);
    }
    return members;
}

Sample part_of(const Sample& sample, const std::vector<std::size_t>& subjects) {
    Sample part;
    part.left.reserve(subjects.size());
    part.right.reserve(subjects.size());
    part.first.reserve(subjects.size());
    for (std::size_t i : subjects) {
        part.left.push_back(sample.left[i]);
        part.right.push_back(sample.right[i]);
        part.first.push_back(sample.first[i]);
    }
    return part;
}

// The used strata's scores of method m in stratum order (the design's subject order), and the
// design of their counts.
struct StratifiedScores {
    CountDesign design;
    std::vector<double> scores;
};

StratifiedScores stratified_scores(const std::vector<AnalysisResult>& parts,
                                   const std::vector<int>& used, std::size_t m) {
    StratifiedScores out;
    out.design.categories = 2;
    out.design.value = {0.0, 1.0};
    out.design.start.push_back(0);
    for (int h : used) {
        const AnalysisResult& part = parts[static_cast<std::size_t>(h)];
        const std::vector<double>& a = part.methods[m].state.scores;
        out.scores.insert(out.scores.end(), a.begin(), a.end());
        out.design.start.push_back(static_cast<int>(out.scores.size()));
        out.design.count.push_back(part.n - part.n1);
        out.design.count.push_back(part.n1);
    }
    return out;
}

}  // namespace

double stratified_end_fraction(const std::vector<AnalysisResult>& parts,
                               const std::vector<int>& used, std::size_t m, bool lower) {
    double fraction = 1.0;
    for (int h : used) {
        const AnalysisResult& part = parts[static_cast<std::size_t>(h)];
        const MethodState& state = part.methods[m].state;
        const double end = lower ? state.lower_bound : state.upper_bound;
        const double tol = tie_tolerance(state.scores.data(), 1, part.n, part.n1);
        const BoundaryCount count =
            boundary_count(state.scores.data(), 1, part.n, part.n1, end, tol);
        fraction *=
            count.end == SupportEnd::NONE ? bound_fraction(1, 1, part.n, part.n1) : count.fraction;
    }
    return fraction;
}

namespace {

// The exact mid-p tail beyond the mirror image M of a statistic on its lower (or upper) end,
// away from that end: P(S' > M) + P(S' = M) / 2 (or below), from the exact counts or the law's
// probabilities.
double exact_tail_beyond(const ColumnOutcome& at_mirror, bool lower) {
    if (at_mirror.counted) {
        const TailCounts& c = at_mirror.counts;
        const double beyond = static_cast<double>(lower ? c.greater : c.less);
        return (beyond + 0.5 * static_cast<double>(c.tied)) / static_cast<double>(at_mirror.trials);
    }
    return lower ? at_mirror.above.low + 0.5 * (at_mirror.at_least.low - at_mirror.above.low)
                 : at_mirror.below.low + 0.5 * (at_mirror.at_most.low - at_mirror.below.low);
}

// On an end of the support: every used stratum on the same end. The exact mid-p values from
// the product of the strata's tie-aware fractions C(t, r) / C(n, n1); the two-sided value adds
// the tail beyond the mirror image 2E - S: 0 beyond the other end, half the other end's
// probability on it, inside an exact count where it is cheap (the strata's lattice law within
// CHEAP_LAW_CELLS, or at most CHEAP_EXACT_ASSIGNMENTS combinations within the exact limit), as
// for two groups, else the conditional saddlepoint's tail.
void set_stratified_bound(const std::vector<AnalysisResult>& parts, const std::vector<int>& used,
                          std::size_t m, const std::vector<const MethodRecord*>& records,
                          bool lower, std::uint64_t exact_limit, MethodRecord* record) {
    record->ending = lower ? BlockEnding::LOWER_BOUND : BlockEnding::UPPER_BOUND;
    record->on_bound = true;
    record->at_bound = true;
    record->at_lower_bound = lower;
    record->p_source = PSource::MID_P_BOUND;
    double fraction = 1.0;
    double log10_fraction = 0.0;
    double assignments = 1.0;
    double total = 1.0;
    const double log10_half = std::log10(0.5);
    for (const MethodRecord* part : records) {
        fraction *= 2.0 * part->mid_p_one_sided;
        log10_fraction += part->log10_mid_p_one_sided - log10_half;
        assignments *= part->bound_assignments;
        total *= part->total_assignments;
    }
    record->bound_assignments = assignments;
    record->total_assignments = total;
    record->mid_p_one_sided = 0.5 * fraction;
    record->log10_mid_p_one_sided = log10_half + log10_fraction;
    const double away = 1.0 - record->mid_p_one_sided;
    record->p_less = lower ? record->mid_p_one_sided : away;
    record->p_greater = lower ? away : record->mid_p_one_sided;
    record->log10_p_less = std::log10(record->p_less);
    record->log10_p_greater = std::log10(record->p_greater);
    record->skovgaard_one_sided = record->skovgaard_two_sided = NOT_A_NUMBER;
    record->log10_skovgaard_one_sided = record->log10_skovgaard_two_sided = NOT_A_NUMBER;
    record->record_mid_p.is_single = false;
    record->record_mid_p.value_double = record->mid_p_one_sided;

    const MethodState& state = record->state;
    const double mirror = 2.0 * record->mean - state.statistic;
    const double other_end = lower ? state.upper_bound : state.lower_bound;
    const double tol = record->sum_tolerance;
    double far = 0.0;
    if (std::fabs(state.upper_bound - state.lower_bound) <= tol) {
        // Every assignment gives S (all scores tie): each is as far from the mean, counted half
        // once, not once for each end.
        far = 0.0;
    } else if (std::fabs(mirror - other_end) <= tol) {
        far = 0.5 * stratified_end_fraction(parts, used, m, !lower);
    } else if (lower ? mirror < other_end : mirror > other_end) {
        ColumnOutcome at_s;
        ColumnOutcome at_mirror;
        double count_tol = 0.0;
        if (stratified_exact(parts, used, m, state.statistic, mirror, CHEAP_LAW_CELLS,
                             std::min(exact_limit, CHEAP_EXACT_ASSIGNMENTS), 1, &at_s, &at_mirror,
                             &count_tol)) {
            far = exact_tail_beyond(at_mirror, lower);
            record->mid_p_two_sided = std::min(1.0, record->mid_p_one_sided + far);
            record->log10_mid_p_two_sided = std::log10(record->mid_p_two_sided);
            return;
        }
        const StratifiedScores scores = stratified_scores(parts, used, m);
        const ConditionalTail tail = conditional_tail(scores.design, scores.scores.data(), mirror,
                                                      /*upper=*/lower);
        far = tail.status == ConditionalStatus::OK && tail.p >= 0.0 && tail.p <= 1.0 ? tail.p
                                                                                     : NOT_A_NUMBER;
        if (std::isnan(far)) {
            record->p_note =
                "the saddlepoint approximation of the tail beyond the mirror image gives no "
                "probability; --permutation exact counts the strata's assignments";
        }
    }
    record->mid_p_two_sided = std::min(1.0, record->mid_p_one_sided + far);
    record->log10_mid_p_two_sided = std::log10(record->mid_p_two_sided);
}

// Inside the support: the conditional saddlepoint given every stratum's count, and the normal
// approximation from the exact moments.
void set_stratified_tails(const StratifiedScores& parts, MethodRecord* record) {
    MethodState& state = record->state;
    const double S = state.statistic;
    const bool upper = S > 0.0;
    const ConditionalProblem problem = conditional_problem(parts.design, parts.scores.data());
    const ConditionalTail one = conditional_tail(problem, S, upper);
    record->ending = BlockEnding::SADDLEPOINT;
    state.t_hat = one.terms.t_hat;
    state.skovgaard_p = one.p;
    record->skovgaard_one_sided = one.p;
    record->log10_skovgaard_one_sided = one.log10_p;

    const double z = state.scaled_statistic;
    state.normal_p =
        upper ? 0.5 * std::erfc(z / std::sqrt(2.0)) : 0.5 * std::erfc(-z / std::sqrt(2.0));
    record->normal_one_sided = state.normal_p;
    record->log10_normal_one_sided = log10_upper_normal(upper ? z : -z);
    record->normal_two_sided = std::min(1.0, std::erfc(std::fabs(z) / std::sqrt(2.0)));
    record->log10_normal_two_sided =
        std::min(0.0, std::log10(2.0) + log10_upper_normal(std::fabs(z)));

    // Away from the mean on S's side, and beyond the mirror image 2E - S on the other.
    const double E = record->mean;
    const bool away_upper = S >= E;
    // The tail away from the mean is the one-sided tail when they are the same tail.
    const ConditionalTail near =
        away_upper == upper ? one : conditional_tail(problem, S, away_upper);
    const double mirror = 2.0 * E - S;
    double far_p = 0.0;
    double far_log = -std::numeric_limits<double>::infinity();
    if (mirror > state.lower_bound && mirror < state.upper_bound) {
        const ConditionalTail far = conditional_tail(problem, mirror, !away_upper);
        far_p = far.p;
        far_log = far.log10_p;
    }
    const bool probabilities = near.p >= 0.0 && near.p <= 1.0 && far_p >= 0.0 && far_p <= 1.0 &&
                               one.p >= 0.0 && one.p <= 1.0;
    if (!probabilities) {
        // No value outside [0, 1] leaves the library: the exact law stands in for these (see
        // analyse_stratified), or they stay NaN.
        record->skovgaard_one_sided = record->skovgaard_two_sided = NOT_A_NUMBER;
        record->log10_skovgaard_one_sided = record->log10_skovgaard_two_sided = NOT_A_NUMBER;
        record->p_less = record->p_greater = NOT_A_NUMBER;
        record->log10_p_less = record->log10_p_greater = NOT_A_NUMBER;
        record->p_source = PSource::NONE;
        record->exact_law = ExactLaw::STATISTIC_AND_MIRROR;
        return;
    }
    record->p_source = near.central ? PSource::CENTRAL : PSource::SKOVGAARD;
    // The tail beyond S away from the mean and its complement, as a continuous law.
    const double beyond = near.p;
    record->p_greater = away_upper ? beyond : 1.0 - beyond;
    record->p_less = away_upper ? 1.0 - beyond : beyond;
    record->log10_p_greater = away_upper ? near.log10_p : std::log10(record->p_greater);
    record->log10_p_less = away_upper ? std::log10(record->p_less) : near.log10_p;
    record->skovgaard_two_sided = std::min(1.0, near.p + far_p);
    const double larger = std::max(near.log10_p, far_log);
    const double smaller = std::min(near.log10_p, far_log);
    const double log_total = std::isfinite(smaller)
                                 ? larger + std::log10(1.0 + std::pow(10.0, smaller - larger))
                                 : larger;
    record->log10_skovgaard_two_sided = std::min(0.0, log_total);
}

// The exact mid-p values of the stratified records whose saddlepoint failed (exact_law
// STATISTIC_AND_MIRROR), as for two groups: from the law of the strata's common lattice within
// STAND_IN_LAW_CELLS, else from every combination of the strata's assignments within the exact
// limit; NaN and a note beyond both.
void set_stratified_exact(const AnalysisOptions& options, const std::vector<AnalysisResult>& parts,
                          const std::vector<int>& used, AnalysisResult* result) {
    for (std::size_t m = 0; m < result->methods.size(); ++m) {
        MethodRecord& record = result->methods[m];
        if (record.exact_law != ExactLaw::STATISTIC_AND_MIRROR) continue;
        const double S = record.state.statistic;
        ColumnOutcome at_s;
        ColumnOutcome at_mirror;
        double tol = 0.0;
        if (!stratified_exact(parts, used, m, S, 2.0 * record.mean - S, STAND_IN_LAW_CELLS,
                              options.exact_limit, threads_to_use(options.threads), &at_s,
                              &at_mirror, &tol)) {
            record.exact_law = ExactLaw::NONE;
            record.p_note =
                "the saddlepoint approximation gives no probability here, and the strata's "
                "combined assignments are more than the exact limit of " +
                std::to_string(options.exact_limit) +
                " (nor do their scores make a lattice whose exact law is cheap)";
            continue;
        }
        MethodRecord counted = record;
        set_from_exact_outcomes(at_s, at_mirror, tol, &counted);
        const double one = counted.permutation_mid_p_one_sided;
        record.p_source = PSource::EXACT;
        record.skovgaard_one_sided = one;
        record.log10_skovgaard_one_sided = std::log10(one);
        record.p_greater = record.upper_tail ? one : 1.0 - one;
        record.p_less = record.upper_tail ? 1.0 - one : one;
        record.log10_p_greater = std::log10(record.p_greater);
        record.log10_p_less = std::log10(record.p_less);
        record.skovgaard_two_sided = counted.permutation_mid_p_two_sided;
        record.log10_skovgaard_two_sided = std::log10(counted.permutation_mid_p_two_sided);
    }
}

// The stratified record of method m from the used strata's records of it.
MethodRecord stratified_record(const std::vector<AnalysisResult>& parts,
                               const std::vector<int>& used,
                               const std::vector<std::vector<std::size_t>>& members, std::size_t n,
                               std::size_t m, std::uint64_t exact_limit) {
    std::vector<const MethodRecord*> records;
    for (int h : used) records.push_back(&parts[static_cast<std::size_t>(h)].methods[m]);
    MethodRecord record;
    MethodState& state = record.state;
    const MethodState& first = records.front()->state;
    state.k = first.k;
    state.code = first.code;
    state.rho = first.rho;
    state.gamma = first.gamma;
    state.scores.assign(n, 0.0);
    bool all_lower = true;
    bool all_upper = true;
    for (std::size_t u = 0; u < used.size(); ++u) {
        const MethodRecord& part = *records[u];
        const std::vector<std::size_t>& subjects = members[static_cast<std::size_t>(used[u])];
        for (std::size_t j = 0; j < subjects.size(); ++j) {
            state.scores[subjects[j]] = part.state.scores[j];
        }
        state.statistic += part.state.statistic;
        state.variance += part.state.variance;
        state.lower_bound += part.state.lower_bound;
        state.upper_bound += part.state.upper_bound;
        record.mean += part.mean;
        // A stratum whose support is one point (its scores all tie) is on both of its ends,
        // though its record names the lower one.
        const double S_h = part.state.statistic;
        all_lower =
            all_lower && (part.ending == BlockEnding::LOWER_BOUND || S_h == part.state.lower_bound);
        all_upper =
            all_upper && (part.ending == BlockEnding::UPPER_BOUND || S_h == part.state.upper_bound);
    }
    // As the plain test's: S / sd (the strata's scores average 0, so the mean is 0 to rounding).
    state.scaled_statistic = state.statistic / std::sqrt(state.variance);
    record.upper_tail = state.statistic > 0.0;
    set_direction(&record);
    if (all_lower || all_upper) {
        set_stratified_bound(parts, used, m, records, all_lower, exact_limit, &record);
    } else {
        set_stratified_tails(stratified_scores(parts, used, m), &record);
    }
    return record;
}

// Every used stratum's own analysis into (*parts)[h], (*statuses)[h]: several strata at a time,
// each on its share of the processors (at least one). The same doubles however many run at
// once: each analysis reads only its own rows.
void analyse_strata(const Sample& sample, const AnalysisOptions& plain,
                    const std::vector<std::vector<std::size_t>>& members,
                    const std::vector<int>& used, std::vector<AnalysisResult>* parts,
                    std::vector<AnalysisStatus>* statuses) {
    const int processors = threads_to_use(plain.threads);
    const std::size_t workers =
        std::min<std::size_t>(used.size(), static_cast<std::size_t>(processors));
    AnalysisOptions each = plain;
    each.threads = std::max(1, processors / static_cast<int>(workers));
    run_on_threads(used.size(), workers, [&](std::size_t u) {
        const std::size_t h = static_cast<std::size_t>(used[u]);
        (*statuses)[h] = analyse(part_of(sample, members[h]), each, &(*parts)[h]);
    });
}

}  // namespace

AnalysisStatus analyse_stratified(const Sample& sample, const AnalysisOptions& options,
                                  AnalysisResult* result) {
    const std::vector<int>& stratum = options.design.stratum;
    const std::size_t n = sample.left.size();
    int H = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (stratum[i] < 0) {
            result->message = "subject " + std::to_string(i + 1) + ": stratum " +
                              std::to_string(stratum[i]) + " is not a stratum number 0, 1, ...";
            return AnalysisStatus::INVALID_SAMPLE;
        }
        H = std::max(H, stratum[i] + 1);
    }
    const std::vector<std::vector<std::size_t>> members = stratum_members(stratum, H);
    result->n = static_cast<int>(n);
    for (unsigned char f : sample.first) result->n1 += f;
    result->strata.assign(static_cast<std::size_t>(H), StratumRecord{});
    std::vector<int> used;
    for (int h = 0; h < H; ++h) {
        StratumRecord& record = result->strata[static_cast<std::size_t>(h)];
        record.n = static_cast<int>(members[static_cast<std::size_t>(h)].size());
        for (std::size_t i : members[static_cast<std::size_t>(h)]) record.n1 += sample.first[i];
        record.used = record.n1 > 0 && record.n1 < record.n;
        if (!record.used) continue;
        if (options.engine == Engine::CLASSIC && record.n > CLASSIC_STRATUM_LIMIT) {
            result->message = stratum_text(h) + " has " + std::to_string(record.n) +
                              " subjects; the classic engine takes at most " +
                              std::to_string(CLASSIC_STRATUM_LIMIT) +
                              " in a stratum (use the engine auto or fast)";
            return AnalysisStatus::INVALID_SAMPLE;
        }
        used.push_back(h);
    }
    if (used.empty()) {
        result->message =
            "no stratum holds subjects of both groups; a stratified test compares "
            "the groups within strata";
        return AnalysisStatus::INVALID_SAMPLE;
    }

    AnalysisOptions plain = options;
    plain.design = Design{};
    plain.permutation = PermutationMode::NONE;
    std::vector<AnalysisResult> parts(static_cast<std::size_t>(H));
    std::vector<AnalysisStatus> statuses(static_cast<std::size_t>(H), AnalysisStatus::OK);
    analyse_strata(sample, plain, members, used, &parts, &statuses);
    for (int h : used) {
        const AnalysisResult& part = parts[static_cast<std::size_t>(h)];
        const AnalysisStatus status = statuses[static_cast<std::size_t>(h)];
        if (status != AnalysisStatus::OK) {
            result->message = status == AnalysisStatus::STOPPED
                                  ? part.message
                                  : stratum_text(h) + ": " + part.message;
            return status;
        }
        result->strata[static_cast<std::size_t>(h)].fit = part.fit;
    }

    if (used.size() == 1) {
        // One stratum left: its own two-group analysis, every double of it, with the scores in
        // the whole sample's subject order (0 in the strata left out).
        AnalysisResult& only = parts[static_cast<std::size_t>(used[0])];
        if (options.permutation != PermutationMode::NONE) {
            const AnalysisStatus status = permutation_values(options, &only);
            if (status != AnalysisStatus::OK) {
                result->message = only.message;
                result->long_run_lifts = only.long_run_lifts;
                return status;
            }
        }
        const std::vector<std::size_t>& subjects = members[static_cast<std::size_t>(used[0])];
        result->fit = only.fit;
        result->methods = std::move(only.methods);
        for (MethodRecord& record : result->methods) {
            std::vector<double> scores(n, 0.0);
            for (std::size_t j = 0; j < subjects.size(); ++j) {
                scores[subjects[j]] = record.state.scores[j];
            }
            record.state.scores = std::move(scores);
        }
        return AnalysisStatus::OK;
    }

    // The methods' stratified records side by side: each reads the strata's records only.
    const std::size_t methods = parts[static_cast<std::size_t>(used[0])].methods.size();
    result->methods.resize(methods);
    run_on_threads(
        methods, static_cast<std::size_t>(threads_to_use(options.threads)), [&](std::size_t m) {
            result->methods[m] = stratified_record(parts, used, members, n, m, options.exact_limit);
        });
    set_stratified_exact(options, parts, used, result);
    for (MethodRecord& record : result->methods) choose_p_value(options.alternative, &record);
    if (options.permutation != PermutationMode::NONE) {
        return stratified_permutation_values(options, parts, used, result);
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle

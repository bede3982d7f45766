// A test of k groups as a whole: the scores from the pooled NPMLE of all subjects, the k-sample
// statistic with its chi-square and permutation p-values, the trend over the ordered groups by
// the conditional saddlepoint given the k group counts, and the pairwise two-group tests with
// Holm's adjustment.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "analysis/designs.h"
#include "analysis/method_runs.h"
#include "analysis/steps.h"
#include "analysis/tails.h"
#include "numeric/numeric.h"
#include "permutation/permutation.h"

namespace icsaddle {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// log(exp(a) + exp(b)).
double log_add(double a, double b) {
    if (a == -std::numeric_limits<double>::infinity()) return b;
    const double larger = std::max(a, b);
    return larger + std::log1p(std::exp(std::min(a, b) - larger));
}

// log N! by a sum of logarithms (exact enough for the counts here, and free of lgamma's global).
double log_factorial(std::int64_t N) {
    double sum = 0.0;
    for (std::int64_t i = 2; i <= N; ++i) sum += std::log(static_cast<double>(i));
    return sum;
}

// log of the multinomial coefficient N! / prod n_j!.
double log_multinomial(const std::vector<std::int64_t>& parts) {
    std::int64_t N = 0;
    double sum = 0.0;
    for (std::int64_t part : parts) {
        N += part;
        sum -= log_factorial(part);
    }
    return sum + log_factorial(N);
}

// ---- The checks of a k-group design ----

bool check_groups(const Sample& sample, const Design& design, int* k, std::string* message) {
    const std::size_t n = sample.left.size();
    if (!design.stratum.empty()) {
        *message = "a test of several groups as a whole takes no strata";
        return false;
    }
    if (design.group.size() != n) {
        *message = "the groups are given for " + std::to_string(design.group.size()) +
                   " subjects, the sample has " + std::to_string(n);
        return false;
    }
    *k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (design.group[i] < 0 || design.group[i] >= MAX_DESIGN_GROUPS) {
            *message = "subject " + std::to_string(i + 1) + ": group " +
                       std::to_string(design.group[i]) + " is not a group number 0 to " +
                       std::to_string(MAX_DESIGN_GROUPS - 1);
            return false;
        }
        *k = std::max(*k, design.group[i] + 1);
    }
    std::vector<int> size(static_cast<std::size_t>(*k), 0);
    for (int g : design.group) ++size[static_cast<std::size_t>(g)];
    for (int g = 0; g < *k; ++g) {
        if (size[g] == 0) {
            *message = "group " + std::to_string(g + 1) + " has no subjects";
            return false;
        }
    }
    if (*k < 2) {
        *message = "a test of groups needs two groups or more";
        return false;
    }
    if (!design.trend_scores.empty()) {
        if (static_cast<int>(design.trend_scores.size()) != *k) {
            *message = std::to_string(design.trend_scores.size()) + " trend scores are given for " +
                       std::to_string(*k) + " groups";
            return false;
        }
        bool distinct = false;
        for (double c : design.trend_scores) {
            if (!std::isfinite(c)) {
                *message = "a trend score is not a finite number";
                return false;
            }
            distinct = distinct || c != design.trend_scores[0];
        }
        if (!distinct) {
            *message = "the trend scores are all the same; a trend needs two values or more";
            return false;
        }
    }
    if (design.control < -1 || design.control >= *k) {
        *message = "the control group " + std::to_string(design.control) +
                   " is not one of the groups 0 to " + std::to_string(*k - 1);
        return false;
    }
    return true;
}

// ---- The statistics of one method ----

// The group sums of a method's scores and what the k-sample and trend statistics need.
struct GroupSums {
    double mean = 0.0;      // abar
    double spread = 0.0;    // s^2 = sum (a - abar)^2 / (n - 1)
    std::vector<double> S;  // per group: sum of its scores
};

GroupSums group_sums(const std::vector<double>& a, const std::vector<int>& group, int k) {
    GroupSums sums;
    sums.S.assign(static_cast<std::size_t>(k), 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        total += a[i];
        sums.S[static_cast<std::size_t>(group[i])] += a[i];
    }
    const double n = static_cast<double>(a.size());
    sums.mean = total / n;
    double squares = 0.0;
    for (double x : a) squares += (x - sums.mean) * (x - sums.mean);
    sums.spread = squares / (n - 1.0);
    return sums;
}

// sum_g U_g^2 / (n_g s^2), U_g = S_g - n_g abar; 0 when s^2 is 0.
double k_sample_statistic(const std::vector<double>& S, const std::vector<int>& size, double mean,
                          double spread) {
    if (!(spread > 0.0)) return 0.0;
    double sum = 0.0;
    for (std::size_t g = 0; g < S.size(); ++g) {
        const double U = S[g] - size[g] * mean;
        sum += U * U / size[g];
    }
    return sum / spread;
}

// T = sum_g c_g U_g.
double trend_statistic(const std::vector<double>& S, const std::vector<int>& size, double mean,
                       const std::vector<double>& c) {
    double T = 0.0;
    for (std::size_t g = 0; g < S.size(); ++g) T += c[g] * (S[g] - size[g] * mean);
    return T;
}

// ---- The trend's ends of support ----

// The ends of S_T = sum_i c_g(i) a_i over the assignments, and log of the share of assignments
// that reach an end: the groups of equal score form classes, the classes in order of their
// score take the sorted scores in runs (the largest scores to the largest score of the upper
// end), and a run of tied scores (within tol) that spans classes can be shared among them in
// multinomial ways; within a class the groups share their subjects freely.
struct TrendEnds {
    double lower = 0.0;
    double upper = 0.0;
    double log_share_lower = 0.0;
    double log_share_upper = 0.0;
};

TrendEnds trend_ends(const std::vector<double>& a, const std::vector<int>& size,
                     const std::vector<double>& c, double tol) {
    std::vector<double> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    // Classes of equal c, ascending.
    std::vector<double> values = c;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<std::int64_t> class_size(values.size(), 0);
    double log_within = 0.0;
    for (std::size_t v = 0; v < values.size(); ++v) {
        std::vector<std::int64_t> members;
        for (std::size_t g = 0; g < c.size(); ++g) {
            if (c[g] == values[v]) {
                class_size[v] += size[g];
                members.push_back(size[g]);
            }
        }
        log_within += log_multinomial(members);
    }
    std::vector<std::int64_t> all(size.begin(), size.end());
    const double log_total = log_multinomial(all);
    TrendEnds ends;
    for (int side = 0; side < 2; ++side) {
        // side 0: the smallest scores to the largest value (the lower end); side 1: to the
        // smallest value (the upper end).
        std::vector<int> owner(sorted.size());
        std::size_t at = 0;
        for (std::size_t v = 0; v < values.size(); ++v) {
            const std::size_t cls = side == 0 ? values.size() - 1 - v : v;
            for (std::int64_t j = 0; j < class_size[cls]; ++j) owner[at++] = static_cast<int>(cls);
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < sorted.size(); ++i) sum += values[owner[i]] * sorted[i];
        double log_ways = 0.0;
        for (std::size_t start = 0; start < sorted.size();) {
            std::size_t end = start + 1;
            while (end < sorted.size() && sorted[end] - sorted[start] <= tol) ++end;
            std::vector<std::int64_t> counts(values.size(), 0);
            for (std::size_t i = start; i < end; ++i) ++counts[static_cast<std::size_t>(owner[i])];
            log_ways += log_multinomial(counts);
            start = end;
        }
        const double log_share = log_ways + log_within - log_total;
        if (side == 0) {
            ends.lower = sum;
            ends.log_share_lower = log_share;
        } else {
            ends.upper = sum;
            ends.log_share_upper = log_share;
        }
    }
    return ends;
}

// ---- The trend record of one method ----

double exact_trend_two_sided_mid_p(const std::vector<double>& a, double mean,
                                   const std::vector<int>& size, const std::vector<double>& c,
                                   double T, double tol);

void set_trend(const std::vector<double>& a, const std::vector<int>& group,
               const std::vector<int>& size, const std::vector<double>& c,
               std::uint64_t exact_limit, MethodRecord::Trend* trend) {
    const int k = static_cast<int>(size.size());
    const GroupSums sums = group_sums(a, group, k);
    trend->present = true;
    trend->statistic = trend_statistic(sums.S, size, sums.mean, c);
    trend->mean = 0.0;
    const double n = static_cast<double>(a.size());
    double weighted = 0.0;
    double squares = 0.0;
    for (int g = 0; g < k; ++g) {
        weighted += size[g] * c[g];
        squares += size[g] * c[g] * c[g];
    }
    trend->variance = sums.spread * (squares - weighted * weighted / n);
    trend->z = trend->statistic / std::sqrt(trend->variance);
    trend->upper_tail = trend->statistic > 0.0;
    const double T = trend->statistic;
    const double z = trend->z;
    trend->normal_one_sided = 0.5 * std::erfc((T > 0.0 ? z : -z) / std::sqrt(2.0));
    trend->log10_normal_one_sided = log10_upper_normal(T > 0.0 ? z : -z);
    trend->normal_two_sided = std::min(1.0, std::erfc(std::fabs(z) / std::sqrt(2.0)));
    trend->log10_normal_two_sided =
        std::min(0.0, std::log10(2.0) + log10_upper_normal(std::fabs(z)));

    // The design: one block, the groups as categories valued c_g; S_T = T + E.
    CountDesign design;
    design.categories = k;
    design.value = c;
    design.start = {0, static_cast<int>(a.size())};
    design.count.assign(size.begin(), size.end());
    const DesignMoments moments = design_moments(design, a.data());
    const double S_T = T + moments.mean;
    double scale = 0.0;
    double largest_c = 0.0;
    for (double x : a) scale += std::fabs(x);
    for (double v : c) largest_c = std::max(largest_c, std::fabs(v));
    const double tol = SUM_NOISE_FRACTION * scale * largest_c;
    const TrendEnds ends = trend_ends(a, size, c, SUM_NOISE_FRACTION * scale);
    const bool at_lower = S_T <= ends.lower + tol;
    const bool at_upper = S_T >= ends.upper - tol;
    const double E = moments.mean;
    const double mirror = 2.0 * E - S_T;
    const ConditionalProblem problem = conditional_problem(design, a.data());
    // The tail beyond the mirror image 2E - S_T on the side away from S_T: 0 beyond that end
    // of the support, half the end's probability on it, the conditional saddlepoint inside
    // (NaN where it gives no probability).
    const auto mirror_tail = [&](bool upper_side, double* log10_p) {
        const double end = upper_side ? ends.upper : ends.lower;
        *log10_p = -std::numeric_limits<double>::infinity();
        if (std::fabs(mirror - end) <= tol) {
            const double log_share = upper_side ? ends.log_share_upper : ends.log_share_lower;
            *log10_p = (log_share + std::log(0.5)) / LN_10;
            return 0.5 * std::exp(log_share);
        }
        if (upper_side ? mirror > end : mirror < end) return 0.0;
        const ConditionalTail far = conditional_tail(problem, mirror, upper_side);
        if (far.status != ConditionalStatus::OK || !(far.p >= 0.0 && far.p <= 1.0)) {
            *log10_p = NOT_A_NUMBER;
            return NOT_A_NUMBER;
        }
        *log10_p = far.log10_p;
        return far.p;
    };
    if (!(trend->variance > 0.0) || (at_lower && at_upper)) {
        // Every assignment gives the same T: as far from the mean as S_T, all counted half.
        trend->on_bound = true;
        trend->mid_p_one_sided = trend->mid_p_two_sided = 0.5;
        trend->skovgaard_one_sided = trend->skovgaard_two_sided = NOT_A_NUMBER;
        trend->log10_skovgaard_one_sided = trend->log10_skovgaard_two_sided = NOT_A_NUMBER;
        return;
    }
    if (at_lower || at_upper) {
        // The exact tie-aware mid-p at the end; the two-sided value adds the mirror's tail.
        trend->on_bound = true;
        const double log_share = at_upper ? ends.log_share_upper : ends.log_share_lower;
        trend->mid_p_one_sided = 0.5 * std::exp(log_share);
        double far_log = 0.0;
        const double far_p = mirror_tail(/*upper_side=*/at_lower, &far_log);
        const double mirror_end = at_lower ? ends.upper : ends.lower;
        const bool inside = at_lower ? mirror < mirror_end - tol : mirror > mirror_end + tol;
        std::vector<std::int64_t> parts(size.begin(), size.end());
        const double cheap = static_cast<double>(std::min(exact_limit, CHEAP_EXACT_ASSIGNMENTS));
        if (inside && log_multinomial(parts) <= std::log(cheap) + 1e-9) {
            // As for two groups: a mirror inside the support is counted exactly where cheap.
            trend->mid_p_two_sided =
                std::min(1.0, exact_trend_two_sided_mid_p(a, sums.mean, size, c, T, tol));
        } else {
            trend->mid_p_two_sided = std::min(1.0, trend->mid_p_one_sided + far_p);
        }
        trend->skovgaard_one_sided = trend->skovgaard_two_sided = NOT_A_NUMBER;
        trend->log10_skovgaard_one_sided = trend->log10_skovgaard_two_sided = NOT_A_NUMBER;
        return;
    }
    const bool upper = T > 0.0;
    const ConditionalTail one = conditional_tail(problem, S_T, upper);
    trend->skovgaard_one_sided = one.p;
    trend->log10_skovgaard_one_sided = one.log10_p;
    const bool away_upper = S_T >= E;
    // The tail away from the mean is the one-sided tail when they are the same tail.
    const ConditionalTail near =
        away_upper == upper ? one : conditional_tail(problem, S_T, away_upper);
    double far_log = 0.0;
    const double far_p = mirror_tail(!away_upper, &far_log);
    const bool one_sided_ok = one.status == ConditionalStatus::OK && one.p >= 0.0 && one.p <= 1.0;
    if (!one_sided_ok) {
        // No value outside [0, 1] leaves the library.
        trend->skovgaard_one_sided = trend->log10_skovgaard_one_sided = NOT_A_NUMBER;
    }
    if (!one_sided_ok || near.status != ConditionalStatus::OK ||
        !(near.p >= 0.0 && near.p <= 1.0 && far_p >= 0.0 && far_p <= 1.0)) {
        trend->skovgaard_two_sided = trend->log10_skovgaard_two_sided = NOT_A_NUMBER;
        return;
    }
    trend->skovgaard_two_sided = std::min(1.0, near.p + far_p);
    trend->log10_skovgaard_two_sided = std::min(
        0.0, std::isfinite(far_log) ? log_add(near.log10_p * LN_10, far_log * LN_10) / LN_10
                                    : near.log10_p);
}

// ---- Permutation p-values of the k-sample and trend statistics ----

struct GroupCounts {
    std::uint64_t at_least = 0;       // k-sample statistic >= the observed (within tolerance)
    std::uint64_t trend_beyond = 0;   // trend beyond T in its tail (strictly)
    std::uint64_t trend_tied = 0;     // within tolerance of T
    std::uint64_t trend_farther = 0;  // |T'| > |T| (strictly)
    std::uint64_t trend_as_far = 0;   // ||T'| - |T|| within tolerance
};

struct GroupProblem {
    int k = 0;
    std::size_t methods = 0;
    std::vector<double> a;  // n * methods, subject-major
    std::vector<int> size;
    std::vector<double> mean;
    std::vector<double> spread;
    std::vector<double> statistic;  // observed k-sample statistic per method
    std::vector<double> trend;      // observed T per method (when c given)
    std::vector<double> trend_tol;
    std::vector<double> c;
};

// Counts one assignment's group sums (sums[m * k + g]).
void count_assignment(const GroupProblem& p, const std::vector<double>& sums,
                      std::vector<GroupCounts>* counts) {
    std::vector<double> S(static_cast<std::size_t>(p.k));
    for (std::size_t m = 0; m < p.methods; ++m) {
        for (int g = 0; g < p.k; ++g) S[g] = sums[m * p.k + g];
        GroupCounts& c = (*counts)[m];
        const double X = k_sample_statistic(S, p.size, p.mean[m], p.spread[m]);
        if (X >= p.statistic[m] - TIE_RELATIVE_TOLERANCE * (1.0 + p.statistic[m])) ++c.at_least;
        if (p.c.empty()) continue;
        const double T = trend_statistic(S, p.size, p.mean[m], p.c);
        const double observed = p.trend[m];
        const double tol = p.trend_tol[m];
        if (std::fabs(T - observed) <= tol) {
            ++c.trend_tied;
        } else if (observed > 0.0 ? T > observed : T < observed) {
            ++c.trend_beyond;
        }
        if (std::fabs(std::fabs(T) - std::fabs(observed)) <= tol) {
            ++c.trend_as_far;
        } else if (std::fabs(T) > std::fabs(observed)) {
            ++c.trend_farther;
        }
    }
}

// Every assignment of the subjects to groups with the groups' sizes, by recursion over the
// subjects.
// control, when given, is looked at before each assignment: a stop request ends the
// enumeration early (the counts then incomplete); its done follows the assignments counted.
void enumerate_assignments(const GroupProblem& p, std::size_t i, std::vector<int>* left,
                           std::vector<double>* sums, std::vector<GroupCounts>* counts,
                           std::uint64_t* visited, RunControl* control = nullptr) {
    const std::size_t n = p.a.size() / p.methods;
    if (stop_requested(control)) return;
    if (i == n) {
        count_assignment(p, *sums, counts);
        ++*visited;
        if (control != nullptr && *visited % MONTE_CARLO_BLOCK == 0) {
            control->done.store(*visited, std::memory_order_relaxed);
        }
        return;
    }
    for (int g = 0; g < p.k; ++g) {
        if ((*left)[g] == 0) continue;
        --(*left)[g];
        for (std::size_t m = 0; m < p.methods; ++m) (*sums)[m * p.k + g] += p.a[i * p.methods + m];
        enumerate_assignments(p, i + 1, left, sums, counts, visited, control);
        for (std::size_t m = 0; m < p.methods; ++m) (*sums)[m * p.k + g] -= p.a[i * p.methods + m];
        ++(*left)[g];
    }
}

// The exact two-sided mid-p of the trend T of one method's scores a (their mean as group_sums
// gives it) over every assignment of the groups: P(|T'| > |T|) + P(|T'| = |T|) / 2, ties within
// tol.
double exact_trend_two_sided_mid_p(const std::vector<double>& a, double mean,
                                   const std::vector<int>& size, const std::vector<double>& c,
                                   double T, double tol) {
    GroupProblem p;
    p.k = static_cast<int>(size.size());
    p.methods = 1;
    p.a = a;
    p.size = size;
    p.mean = {mean};
    p.spread = {1.0};
    p.statistic = {std::numeric_limits<double>::infinity()};  // the k-sample count is not read
    p.trend = {T};
    p.trend_tol = {tol};
    p.c = c;
    std::vector<int> left = size;
    std::vector<double> sums(static_cast<std::size_t>(p.k), 0.0);
    std::vector<GroupCounts> counts(1);
    std::uint64_t total = 0;
    enumerate_assignments(p, 0, &left, &sums, &counts, &total);
    return (static_cast<double>(counts[0].trend_farther) +
            0.5 * static_cast<double>(counts[0].trend_as_far)) /
           static_cast<double>(total);
}

AnalysisStatus group_permutation_values(const AnalysisOptions& options, const GroupProblem& p,
                                        AnalysisResult* result) {
    const std::size_t n = p.a.size() / p.methods;
    std::vector<std::int64_t> parts(p.size.begin(), p.size.end());
    const double log_total = log_multinomial(parts);
    const bool exact = options.permutation == PermutationMode::EXACT;
    std::vector<GroupCounts> counts(p.methods);
    std::uint64_t total = 0;
    // The user's limit on the assignments first, as the strata's enumeration has it; then the
    // time, estimated before anything is counted, as the two-group engines do: every
    // assignment, or the draws (each shuffles and sums all n subjects), on this one thread.
    if (exact && log_total > std::log(static_cast<double>(options.exact_limit)) + 1e-9) {
        result->message = "exact enumeration of the " + std::to_string(std::exp(log_total)) +
                          " assignments of the groups exceeds the exact limit of " +
                          std::to_string(options.exact_limit) +
                          "; raise the limit or use Monte Carlo";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    const int columns = static_cast<int>(p.methods);
    const double seconds = exact ? enumeration_seconds(std::exp(log_total), columns, 1)
                                 : monte_carlo_seconds(options.samples, 2 * static_cast<int>(n),
                                                       static_cast<int>(n), columns, 1);
    if (seconds > MAX_RUN_SECONDS && !options.long_run) {
        result->message =
            (exact ? "the enumeration of the groups' assignments"
                   : std::to_string(options.samples) + " Monte Carlo draws of the groups") +
            " would take about " + run_duration_text(seconds) + ", more than the limit of " +
            run_duration_text(MAX_RUN_SECONDS) + " for a run";
        result->long_run_lifts = true;
        return AnalysisStatus::PERMUTATION_REFUSED;
    }
    if (exact) {
        std::vector<int> left = p.size;
        std::vector<double> sums(p.methods * p.k, 0.0);
        enter_stage(options.control, RunStage::EXACT_COUNTS,
                    static_cast<std::uint64_t>(std::min(std::exp(log_total), 1e19)));
        enumerate_assignments(p, 0, &left, &sums, &counts, &total, options.control);
    } else {
        Xoshiro256 rng;
        xoshiro_seed(options.seed, &rng);
        std::vector<int> labels;
        for (int g = 0; g < p.k; ++g) labels.insert(labels.end(), p.size[g], g);
        std::vector<double> sums(p.methods * p.k);
        enter_stage(options.control, RunStage::MONTE_CARLO, options.samples);
        for (std::uint64_t draw = 0; draw < options.samples; ++draw) {
            // A look at the stop request (and the progress) a block of draws, as the two-group
            // draws.
            if (draw % MONTE_CARLO_BLOCK == 0 && options.control != nullptr) {
                options.control->done.store(draw, std::memory_order_relaxed);
                if (stop_requested(options.control)) break;
            }
            for (std::size_t i = n - 1; i > 0; --i) {
                const std::size_t j = uniform_below(i + 1, &rng);
                std::swap(labels[i], labels[j]);
            }
            std::fill(sums.begin(), sums.end(), 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                const int g = labels[i];
                for (std::size_t m = 0; m < p.methods; ++m)
                    sums[m * p.k + g] += p.a[i * p.methods + m];
            }
            count_assignment(p, sums, &counts);
        }
        total = options.samples;
    }
    if (stop_requested(options.control)) {
        result->message = ANALYSIS_STOPPED_MESSAGE;
        return AnalysisStatus::STOPPED;
    }
    // Monte Carlo values as (b + 1) / (B + 1): the observed assignment is one of those drawn
    // from, so that no value is 0.
    const double extra = exact ? 0.0 : 1.0;
    const double b = static_cast<double>(total) + extra;
    for (std::size_t m = 0; m < p.methods; ++m) {
        MethodRecord& record = result->methods[m];
        const GroupCounts& c = counts[m];
        record.k_sample.has_permutation = true;
        record.k_sample.permutation_exact = exact;
        record.k_sample.permutation_draws = exact ? 0 : total;
        record.k_sample.permutation_p = (static_cast<double>(c.at_least) + extra) / b;
        if (!record.trend.present) continue;
        MethodRecord::Trend& t = record.trend;
        t.has_permutation = true;
        t.permutation_p_one_sided =
            (static_cast<double>(c.trend_beyond + c.trend_tied) + extra) / b;
        t.permutation_mid_p_one_sided = (static_cast<double>(c.trend_beyond) +
                                         0.5 * static_cast<double>(c.trend_tied) + 0.5 * extra) /
                                        b;
        t.permutation_p_two_sided =
            std::min(1.0, (static_cast<double>(c.trend_farther + c.trend_as_far) + extra) / b);
        t.permutation_mid_p_two_sided =
            std::min(1.0, (static_cast<double>(c.trend_farther) +
                           0.5 * static_cast<double>(c.trend_as_far) + 0.5 * extra) /
                              b);
    }
    return AnalysisStatus::OK;
}

}  // namespace

double chi_square_upper(double x, int df, double* log10_p) {
    if (!(x > 0.0)) {
        *log10_p = 0.0;
        return x <= 0.0 ? 1.0 : NOT_A_NUMBER;
    }
    double log_p = 0.0;
    if (df % 2 == 0) {
        // exp(-x/2) sum_(j < df/2) (x/2)^j / j!, the terms' logarithms added up.
        const double half = 0.5 * x;
        double log_term = 0.0;
        double log_sum = 0.0;
        for (int j = 1; j < df / 2; ++j) {
            log_term += std::log(half) - std::log(static_cast<double>(j));
            log_sum = log_add(log_sum, log_term);
        }
        log_p = -half + log_sum;
    } else {
        // 2 phi(r) (M(r) + sum_(j=1)^((df-1)/2) x^(j-1/2) / (2j-1)!!), r = sqrt(x).
        const double r = std::sqrt(x);
        // log M(r) = log Q(r) - log phi(r), Q from normal_upper_tail (no underflow in the log).
        double log_sum = normal_upper_tail(r).log10_p * LN_10 + 0.5 * x + LOG_SQRT_2PI;
        double log_term = std::log(r);
        for (int j = 1; j <= (df - 1) / 2; ++j) {
            if (j > 1) log_term += std::log(x) - std::log(2.0 * j - 1.0);
            log_sum = log_add(log_sum, log_term);
        }
        log_p = LN_2 - 0.5 * x - LOG_SQRT_2PI + log_sum;
    }
    log_p = std::min(0.0, log_p);
    *log10_p = log_p / LN_10;
    return std::exp(log_p);
}

double pair_p_value(const MethodRecord& record) {
    // At an end as the permutation counts take it (on it, or within the tie tolerance).
    if (record.at_bound) return record.mid_p_two_sided;
    if (record.ending == BlockEnding::T_HAT_ZERO) return 1.0;
    return record.skovgaard_two_sided;
}

std::vector<double> holm_adjusted(const std::vector<double>& p) {
    std::vector<std::size_t> order;
    for (std::size_t j = 0; j < p.size(); ++j) {
        if (!std::isnan(p[j])) order.push_back(j);
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return p[a] < p[b] || (p[a] == p[b] && a < b); });
    std::vector<double> adjusted(p.size(), NOT_A_NUMBER);
    const double m = static_cast<double>(order.size());
    double running = 0.0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        running = std::max(running, std::min(1.0, (m - static_cast<double>(i)) * p[order[i]]));
        adjusted[order[i]] = running;
    }
    return adjusted;
}

AnalysisStatus analyse_groups(const Sample& sample, const AnalysisOptions& options,
                              AnalysisResult* result) {
    const Design& design = options.design;
    int k = 0;
    if (!check_groups(sample, design, &k, &result->message)) {
        return AnalysisStatus::INVALID_SAMPLE;
    }
    const std::size_t n = sample.left.size();
    std::vector<int> size(static_cast<std::size_t>(k), 0);
    for (int g : design.group) ++size[static_cast<std::size_t>(g)];
    result->n = static_cast<int>(n);
    result->n1 = size[0];
    result->groups = k;
    result->group_sizes = size;
    result->trend_scores = design.trend_scores;
    result->control = design.control;

    // The pooled fit of all subjects and each method's scores from it.
    Sample pooled = sample;
    pooled.first.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) pooled.first[i] = design.group[i] == 0 ? 1 : 0;
    IntervalSample transformed;
    transform_endpoints(pooled, &transformed);
    NpmleFit fit;
    const AnalysisStatus fitted =
        fit_transformed_sample(pooled, transformed, options, &fit, &result->fit, &result->message);
    if (fitted != AnalysisStatus::OK) return fitted;
    const RunConstants constants = run_constants(transformed.n, transformed.n1);
    const std::vector<MethodChoice> choices = method_choices(options);
    GroupProblem problem;
    problem.k = k;
    problem.methods = choices.size();
    problem.size = size;
    problem.c = design.trend_scores;
    const std::size_t methods = choices.size();
    const bool permutation = options.permutation != PermutationMode::NONE;
    if (permutation) problem.a.assign(n * methods, 0.0);
    problem.mean.assign(methods, 0.0);
    problem.spread.assign(methods, 0.0);
    problem.statistic.assign(methods, 0.0);
    problem.trend.assign(methods, 0.0);
    problem.trend_tol.assign(methods, 0.0);
    result->methods.resize(methods);
    const int processors = threads_to_use(options.threads);
    // The methods side by side: each writes only its own record and its own entries.
    run_on_threads(methods, static_cast<std::size_t>(processors), [&](std::size_t m) {
        MethodRecord& record = result->methods[m];
        MethodState& state = record.state;
        state.rho = choices[m].weight.rho;
        state.gamma = choices[m].weight.gamma;
        std::vector<int> rank_range;
        run_score_method(choices[m].k, transformed, fit, constants, &rank_range, &state);
        // Only the scores and the method belong to a k-group record.
        state.variance = state.statistic = state.scaled_statistic = 0.0;
        const GroupSums sums = group_sums(state.scores, design.group, k);
        record.k_sample.present = true;
        record.k_sample.df = k - 1;
        record.k_sample.statistic = k_sample_statistic(sums.S, size, sums.mean, sums.spread);
        record.k_sample.p_chisq =
            chi_square_upper(record.k_sample.statistic, k - 1, &record.k_sample.log10_p_chisq);
        if (!design.trend_scores.empty()) {
            set_trend(state.scores, design.group, size, design.trend_scores, options.exact_limit,
                      &record.trend);
        }
        if (permutation) {
            for (std::size_t i = 0; i < n; ++i) problem.a[i * methods + m] = state.scores[i];
        }
        problem.mean[m] = sums.mean;
        problem.spread[m] = sums.spread;
        problem.statistic[m] = record.k_sample.statistic;
        problem.trend[m] = record.trend.statistic;
        double scale = 0.0;
        double largest_c = 0.0;
        for (double x : state.scores) scale += std::fabs(x);
        for (double v : design.trend_scores) largest_c = std::max(largest_c, std::fabs(v));
        problem.trend_tol[m] = SUM_NOISE_FRACTION * scale * largest_c;
    });
    if (options.permutation != PermutationMode::NONE) {
        const AnalysisStatus status = group_permutation_values(options, problem, result);
        if (status != AnalysisStatus::OK) return status;
    }

    // The pairwise two-group tests: each the plain analysis of the pair's rows, several at a
    // time, each on its share of the processors.
    std::vector<std::pair<int, int>> pairs;
    for (int g = 0; g < k; ++g) {
        for (int h = g + 1; h < k; ++h) {
            if (design.control >= 0 && g != design.control && h != design.control) continue;
            pairs.emplace_back(g, h);
        }
    }
    AnalysisOptions plain = options;
    plain.design = Design{};
    // From MANY_SUBJECTS on at most MAX_CONCURRENT_METHODS pairs at a time: each holds a pair's
    // sample, fit and scores of its own.
    const std::size_t most = n >= static_cast<std::size_t>(MANY_SUBJECTS)
                                 ? static_cast<std::size_t>(MAX_CONCURRENT_METHODS)
                                 : static_cast<std::size_t>(processors);
    const std::size_t pair_workers =
        std::min({pairs.size(), most, static_cast<std::size_t>(processors)});
    plain.threads =
        std::max(1, processors / static_cast<int>(std::max<std::size_t>(1, pair_workers)));
    std::vector<AnalysisResult> pair_results(pairs.size());
    std::vector<AnalysisStatus> pair_statuses(pairs.size(), AnalysisStatus::OK);
    run_on_threads(pairs.size(), pair_workers, [&](std::size_t j) {
        const auto [g, h] = pairs[j];
        Sample rows;
        for (std::size_t i = 0; i < n; ++i) {
            const int group = design.group[i];
            if (group != g && group != h) continue;
            rows.left.push_back(sample.left[i]);
            rows.right.push_back(sample.right[i]);
            rows.first.push_back(group == g ? 1 : 0);
        }
        pair_statuses[j] = analyse(rows, plain, &pair_results[j]);
    });
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        AnalysisResult& pair = pair_results[j];
        if (pair_statuses[j] != AnalysisStatus::OK) {
            result->message = pair_statuses[j] == AnalysisStatus::STOPPED
                                  ? pair.message
                                  : "the pair of groups " + std::to_string(pairs[j].first + 1) +
                                        " and " + std::to_string(pairs[j].second + 1) + ": " +
                                        pair.message;
            result->long_run_lifts = pair.long_run_lifts;
            return pair_statuses[j];
        }
        PairResult compared;
        compared.first = pairs[j].first;
        compared.second = pairs[j].second;
        compared.n = pair.n;
        compared.n1 = pair.n1;
        compared.fit = std::move(pair.fit);
        compared.methods = std::move(pair.methods);
        for (const MethodRecord& record : compared.methods) {
            compared.p_value.push_back(pair_p_value(record));
        }
        result->pairs.push_back(std::move(compared));
    }
    for (std::size_t m = 0; m < choices.size(); ++m) {
        std::vector<double> p;
        for (const PairResult& pair : result->pairs) p.push_back(pair.p_value[m]);
        const std::vector<double> adjusted = holm_adjusted(p);
        for (std::size_t j = 0; j < result->pairs.size(); ++j) {
            result->pairs[j].p_adjusted.push_back(adjusted[j]);
        }
    }
    return AnalysisStatus::OK;
}

}  // namespace icsaddle

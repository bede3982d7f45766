// The p-values of a method other than result.txt's: the accurate tails at the statistic and at
// its mirror image, the bound's mid-p values, the normal values, the choice of the alternative,
// and the exact law where the approximation fails.
#include "analysis/tails.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

namespace icsaddle {

namespace {

// A p-value below this is taken from its logarithm's formula rather than from its double.
constexpr double SMALLEST_DIRECT_P = 1e-300;
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
const TailProbability NO_TAIL{NOT_A_NUMBER, NOT_A_NUMBER};
const TailProbability ZERO_TAIL{0.0, -std::numeric_limits<double>::infinity()};

// std::lgamma stores the sign of Gamma in a global of the C library (signgam), so calls on two
// threads at once, from methods that run side by side, race on it; one at a time instead.
std::mutex log_gamma_lock;

// log C(t, r) - log C(n, n1) by log-gamma.
double log_bound_fraction(int t, int r, int n, int n1) {
    const std::lock_guard<std::mutex> hold(log_gamma_lock);
    return std::lgamma(t + 1.0) - std::lgamma(r + 1.0) - std::lgamma(t - r + 1.0) -
           std::lgamma(n + 1.0) + std::lgamma(n1 + 1.0) + std::lgamma(n - n1 + 1.0);
}

TailProbability probability_of(double p) {
    return TailProbability{p, std::log10(p)};
}

TailProbability complement_of(const TailProbability& tail) {
    return TailProbability{1.0 - tail.p, std::log1p(-tail.p) / LN_10};
}

TailProbability sum_of(const TailProbability& a, const TailProbability& b) {
    return tail_sum(a, b);
}

TailProbability scaled(const TailProbability& tail, double factor) {
    return TailProbability{factor * tail.p, std::log10(factor) + tail.log10_p};
}

// The probability C(t, r) / C(n, n1) of an end of the support that `count` describes.
TailProbability end_probability(const BoundaryCount& count, int n, int n1) {
    if (count.end == SupportEnd::BOTH) return TailProbability{1.0, 0.0};
    if (count.end == SupportEnd::NONE) {
        return TailProbability{bound_fraction(1, 1, n, n1), log10_bound_fraction(1, 1, n, n1)};
    }
    return TailProbability{bound_fraction(count.t, count.r, n, n1),
                           log10_bound_fraction(count.t, count.r, n, n1)};
}

// The tie tolerance of the permutation counts (tie_tolerance: TIE_RELATIVE_TOLERANCE times the
// sum of the n1 largest |a_i|) from the scores sorted ascending: the largest magnitudes are at
// the two ends, so a merge from both ends takes them in tie_tolerance's descending order, term
// for term the same sum.
double tolerance_of_sorted(const double* sorted, int n, int n1) {
    int low = 0;
    int high = n - 1;
    double scale = 0.0;
    for (int taken = 0; taken < n1; ++taken) {
        if (std::fabs(sorted[low]) > std::fabs(sorted[high])) {
            scale += std::fabs(sorted[low++]);
        } else {
            scale += std::fabs(sorted[high--]);
        }
    }
    return TIE_RELATIVE_TOLERANCE * scale;
}

// Two scores closer than this are one value to the lattice: the tie tolerance's fraction of the
// largest score's size.
double value_tolerance(const ScoreSet& scores) {
    const double largest =
        std::max(std::fabs(scores.value.front()), std::fabs(scores.value.back()));
    return TIE_RELATIVE_TOLERANCE * largest;
}

bool finite_scores(const MethodState& state) {
    if (!std::isfinite(state.statistic)) return false;
    for (double a : state.scores) {
        if (!std::isfinite(a)) return false;
    }
    return true;
}

bool fits_exact_limit(int n, int n1, std::uint64_t limit) {
    std::uint64_t total = 0;
    return choose_exact(n, n1, &total) && total <= limit;
}

// The cells of the exact law of the n scores a when they lie on a lattice, else infinity. The
// recursion updates at least one cell of each of its m (n - m + 1) row updates (m the smaller
// group), so a sample too large for `most` cells is not looked at.
double lattice_law_cells(const std::vector<double>& a, int n1, double most) {
    const int n = static_cast<int>(a.size());
    const double m = static_cast<double>(std::min(n1, n - n1));
    if (m * (n - m + 1.0) > most) return HUGE_VAL;
    LawGrid grid;
    if (!lattice_grid(a.data(), 1, n, n1, &grid)) return HUGE_VAL;
    return law_work(grid.q, n1).cells;
}

// Whether the exact law of a method's scores can be had within `cells` cells of the law
// (scores on a lattice) or `assignments` assignments (any scores).
bool exact_law_within(const std::vector<double>& a, int n1, double cells,
                      std::uint64_t assignments) {
    const int n = static_cast<int>(a.size());
    return fits_exact_limit(n, n1, assignments) || lattice_law_cells(a, n1, cells) <= cells;
}

void set_approximations_unknown(MethodRecord* record) {
    record->skovgaard_one_sided = record->skovgaard_two_sided = NOT_A_NUMBER;
    record->log10_skovgaard_one_sided = record->log10_skovgaard_two_sided = NOT_A_NUMBER;
    record->p_less = record->p_greater = NOT_A_NUMBER;
    record->log10_p_less = record->log10_p_greater = NOT_A_NUMBER;
}

void set_undefined(MethodRecord* record, const std::string& why) {
    set_approximations_unknown(record);
    record->mid_p_one_sided = record->mid_p_two_sided = NOT_A_NUMBER;
    record->log10_mid_p_one_sided = record->log10_mid_p_two_sided = NOT_A_NUMBER;
    record->p_source = PSource::NONE;
    record->exact_law = ExactLaw::NONE;
    record->p_note = why;
}

// Why the exact law does not stand in for a failed approximation: its lattice law is too large,
// or (no lattice) its assignments pass the exact limit.
std::string exact_limit_note(const std::vector<double>& a, int n1, std::uint64_t limit) {
    const int n = static_cast<int>(a.size());
    char text[240];
    const double cells = lattice_law_cells(a, n1, HUGE_VAL);
    if (std::isfinite(cells)) {
        std::snprintf(text, sizeof text,
                      "the saddlepoint approximation gives no probability here, and the exact law "
                      "of these lattice scores would take %.3g additions, more than the %.3g it "
                      "may take in place of the approximation",
                      cells, STAND_IN_LAW_CELLS);
        return text;
    }
    std::snprintf(text, sizeof text,
                  "the saddlepoint approximation gives no probability here, and the C(%d, %d) = "
                  "%.6g assignments of the exact law are more than the exact limit of %llu",
                  n, n1, choose_double(n, n1), static_cast<unsigned long long>(limit));
    return text;
}

// The normal values from z = S / sd: Q(z) and Q(-z) in their own forms, 2 Q(|z|) capped at 1.
void set_normal_values(const MethodRecord& record, MethodRecord* out) {
    const double z = record.state.scaled_statistic;
    const TailProbability one = normal_upper_tail(record.upper_tail ? z : -z);
    out->normal_one_sided = one.p;
    out->log10_normal_one_sided = one.log10_p;
    const TailProbability far = normal_upper_tail(std::fabs(z));
    out->normal_two_sided = std::min(1.0, std::erfc(std::fabs(z) / std::sqrt(2.0)));
    out->log10_normal_two_sided = std::min(0.0, std::log10(2.0) + far.log10_p);
}

}  // namespace

void choose_p_value(Alternative alternative, MethodRecord* record) {
    record->alternative = alternative;
    switch (alternative) {
        case Alternative::LESS:
            record->p_value = record->p_less;
            record->log10_p_value = record->log10_p_less;
            return;
        case Alternative::GREATER:
            record->p_value = record->p_greater;
            record->log10_p_value = record->log10_p_greater;
            return;
        case Alternative::TWO_SIDED:
            break;
    }
    record->p_value = record->at_bound ? record->mid_p_two_sided : record->skovgaard_two_sided;
    record->log10_p_value =
        record->at_bound ? record->log10_mid_p_two_sided : record->log10_skovgaard_two_sided;
}

namespace {

void set_p_value(Alternative alternative, MethodRecord* record) {
    choose_p_value(alternative, record);
}

// Where the mirror image 2E - S lies against the end of the support on its side.
enum class MirrorPlace { BEYOND_END, AT_END, INSIDE };

MirrorPlace mirror_place(double mirror, double end, bool end_is_lower, double tol) {
    if (std::fabs(mirror - end) <= tol) return MirrorPlace::AT_END;
    const bool beyond = end_is_lower ? mirror < end : mirror > end;
    return beyond ? MirrorPlace::BEYOND_END : MirrorPlace::INSIDE;
}

// The mid-p tail beyond a mirror image on an end of the support: half that end's probability.
TailProbability half_end_at(const MethodRecord& record, int n, int n1, double end, double tol) {
    const BoundaryCount count = boundary_count(record.state.scores.data(), 1, n, n1, end, tol);
    return scaled(end_probability(count, n, n1), 0.5);
}

// A statistic on an end of its support: the end's tie-aware mid-p, and the two-sided value
// with the tail beyond the mirror image. False when the tie-aware count finds S on no end after
// all (a statistic within the tolerance of an end by the sorted sums only).
bool set_bound_p_values(const RunConstants& constants, const AnalysisOptions& options, int threads,
                        double tol, bool at_lower, std::vector<double>* sorted,
                        MethodRecord* record) {
    const int n = constants.n;
    const int n1 = constants.n1;
    const MethodState& state = record->state;
    const BoundaryCount count = boundary_count(state.scores.data(), 1, n, n1, state.statistic, tol);
    if (count.end == SupportEnd::NONE && !record->on_bound) return false;
    if (count.end == SupportEnd::LOWER || count.end == SupportEnd::UPPER) {
        at_lower = count.end == SupportEnd::LOWER;
    }
    record->at_bound = true;
    record->at_lower_bound = at_lower;
    set_approximations_unknown(record);
    record->p_source = PSource::MID_P_BOUND;
    record->bound_assignments = count.end == SupportEnd::NONE   ? 1.0
                                : count.end == SupportEnd::BOTH ? record->total_assignments
                                                                : count.assignments;
    const TailProbability half = scaled(end_probability(count, n, n1), 0.5);
    record->mid_p_one_sided = half.p;
    record->log10_mid_p_one_sided = half.log10_p;
    const TailProbability away = complement_of(half);
    record->p_less = at_lower ? half.p : away.p;
    record->log10_p_less = at_lower ? half.log10_p : away.log10_p;
    record->p_greater = at_lower ? away.p : half.p;
    record->log10_p_greater = at_lower ? away.log10_p : half.log10_p;
    if (count.end == SupportEnd::BOTH) {
        // Every assignment is as far from the mean as S: the two-sided mid-p is one half.
        record->mid_p_two_sided = half.p;
        record->log10_mid_p_two_sided = half.log10_p;
        return true;
    }
    const double mirror = 2.0 * record->mean - state.statistic;
    const double other_end = at_lower ? state.upper_bound : state.lower_bound;
    TailProbability far = ZERO_TAIL;
    switch (mirror_place(mirror, other_end, !at_lower, tol)) {
        case MirrorPlace::BEYOND_END:
            break;
        case MirrorPlace::AT_END:
            far = half_end_at(*record, n, n1, other_end, tol);
            break;
        case MirrorPlace::INSIDE: {
            if (exact_law_within(state.scores, n1, CHEAP_LAW_CELLS,
                                 std::min(options.exact_limit, CHEAP_EXACT_ASSIGNMENTS))) {
                record->exact_law = ExactLaw::MIRROR;
                far = NO_TAIL;
                break;
            }
            ScoreSet scores = score_set(n, n1, std::move(*sorted));
            scores.threads = threads;
            const double span = options.saddlepoint == Saddlepoint::LATTICE
                                    ? lattice_span(scores, value_tolerance(scores))
                                    : 0.0;
            record->lattice_span = span;
            const SkovgaardTails tails =
                span > 0.0 ? skovgaard_lattice_tails(scores, mirror, state.statistic, span, tol)
                           : skovgaard_tails(scores, mirror, 0.0, 0.0);
            if (tails.status != TailStatus::FAILED) {
                far = at_lower ? tails.upper : tails.lower;
            } else if (exact_law_within(state.scores, n1, STAND_IN_LAW_CELLS,
                                        options.exact_limit)) {
                record->exact_law = ExactLaw::MIRROR;
                far = NO_TAIL;
            } else {
                far = NO_TAIL;
                record->p_note = exact_limit_note(state.scores, n1, options.exact_limit);
            }
            break;
        }
    }
    const TailProbability two = sum_of(half, far);
    record->mid_p_two_sided = std::isnan(far.p) ? NOT_A_NUMBER : two.p;
    record->log10_mid_p_two_sided = std::isnan(far.p) ? NOT_A_NUMBER : two.log10_p;
    return true;
}

// A statistic inside its support: Skovgaard's tails at S and at 2E - S.
void set_inside_p_values(const RunConstants& constants, const AnalysisOptions& options, int threads,
                         double tol, std::vector<double>* sorted, MethodRecord* record) {
    const int n = constants.n;
    const int n1 = constants.n1;
    const MethodState& state = record->state;
    const double S = state.statistic;
    ScoreSet scores = score_set(n, n1, std::move(*sorted));
    scores.threads = threads;
    const ScoreMoments& moments = scores.moments;
    // TAIL_PROCEDURE's root, in the centred form eta = s + t b of skovgaard_tails.
    const bool solved = record->ending == BlockEnding::SADDLEPOINT;
    const double start_t = solved && std::isfinite(state.t_hat) ? state.t_hat : 0.0;
    const double start_s =
        solved && std::isfinite(state.s_hat) ? state.s_hat + start_t * moments.mean_score : 0.0;
    // The lattice form where asked for and the scores make a lattice.
    const double span = options.saddlepoint == Saddlepoint::LATTICE
                            ? lattice_span(scores, value_tolerance(scores))
                            : 0.0;
    record->lattice_span = span;
    const SkovgaardTails at = span > 0.0 ? skovgaard_lattice_tails(scores, S, S, span, tol)
                                         : skovgaard_tails(scores, S, start_s, start_t);

    const bool away_upper = S >= record->mean;
    const double mirror = 2.0 * record->mean - S;
    const double other_end = away_upper ? state.lower_bound : state.upper_bound;
    TailProbability far = ZERO_TAIL;
    bool failed = at.status == TailStatus::FAILED;
    switch (mirror_place(mirror, other_end, away_upper, tol)) {
        case MirrorPlace::BEYOND_END:
            break;
        case MirrorPlace::AT_END:
            far = half_end_at(*record, n, n1, other_end, tol);
            break;
        case MirrorPlace::INSIDE: {
            const SkovgaardTails image = span > 0.0
                                             ? skovgaard_lattice_tails(scores, mirror, S, span, tol)
                                             : skovgaard_tails(scores, mirror, 0.0, -at.t);
            failed = failed || image.status == TailStatus::FAILED;
            far = away_upper ? image.lower : image.upper;
            break;
        }
    }
    if (failed) {
        set_approximations_unknown(record);
        if (exact_law_within(state.scores, n1, STAND_IN_LAW_CELLS, options.exact_limit)) {
            record->exact_law = ExactLaw::STATISTIC_AND_MIRROR;
            record->p_source = PSource::EXACT;
        } else {
            record->p_source = PSource::NONE;
            record->p_note = exact_limit_note(state.scores, n1, options.exact_limit);
        }
        return;
    }
    record->p_source = at.status == TailStatus::CENTRAL ? PSource::CENTRAL : PSource::SKOVGAARD;
    record->p_less = at.lower.p;
    record->log10_p_less = at.lower.log10_p;
    record->p_greater = at.upper.p;
    record->log10_p_greater = at.upper.log10_p;
    const TailProbability& one = record->upper_tail ? at.upper : at.lower;
    record->skovgaard_one_sided = one.p;
    record->log10_skovgaard_one_sided = one.log10_p;
    const TailProbability two = sum_of(away_upper ? at.upper : at.lower, far);
    record->skovgaard_two_sided = two.p;
    record->log10_skovgaard_two_sided = two.log10_p;
}

// The exact values' fields of a record from its mid-p values P(S' < S) + P(S' = S) / 2 (less),
// the same above (greater) and the two-sided one.
void set_exact_fields(double less, double greater, double two, MethodRecord* record) {
    record->p_less = less;
    record->log10_p_less = std::log10(less);
    record->p_greater = greater;
    record->log10_p_greater = std::log10(greater);
    record->skovgaard_one_sided = record->upper_tail ? greater : less;
    record->log10_skovgaard_one_sided = std::log10(record->skovgaard_one_sided);
    record->skovgaard_two_sided = two;
    record->log10_skovgaard_two_sided = std::log10(two);
}

// The exact mid-p values of one method from its counts at S and at 2E - S out of `total`.
void set_exact_values(const TailCounts& at_s, const TailCounts& at_mirror, double total, double tol,
                      MethodRecord* record) {
    const double tied = static_cast<double>(at_s.tied);
    const double less = (static_cast<double>(at_s.less) + 0.5 * tied) / total;
    const double greater = (static_cast<double>(at_s.greater) + 0.5 * tied) / total;
    double two = 0.0;
    if (std::fabs(record->state.statistic - record->mean) <= tol) {
        two = 1.0 - 0.5 * tied / total;
    } else {
        const bool away_upper = record->state.statistic > record->mean;
        const double near = static_cast<double>(away_upper ? at_s.greater : at_s.less);
        const double far = static_cast<double>(away_upper ? at_mirror.less : at_mirror.greater);
        two = std::min(1.0,
                       (near + far + 0.5 * (tied + static_cast<double>(at_mirror.tied))) / total);
    }
    set_exact_fields(less, greater, two, record);
}

// The same from the law's probabilities, where its counts pass 64 bits: each tail and its ties
// from its own side of the law (P(S' > t + tol) and P(S' >= t - tol) - P(S' > t + tol) for the
// upper tail), so that a small tail keeps its digits.
struct TailMasses {
    double below = 0.0;       // P(S' < t - tol)
    double below_tied = 0.0;  // P(S' <= t + tol) - P(S' < t - tol)
    double above = 0.0;       // P(S' > t + tol)
    double above_tied = 0.0;  // P(S' >= t - tol) - P(S' > t + tol)
};

TailMasses masses_of(const ColumnOutcome& outcome) {
    TailMasses m;
    m.below = outcome.below.low;
    m.below_tied = std::max(0.0, outcome.at_most.low - outcome.below.low);
    m.above = outcome.above.low;
    m.above_tied = std::max(0.0, outcome.at_least.low - outcome.above.low);
    return m;
}

void set_exact_probabilities(const TailMasses& at_s, const TailMasses& at_mirror, double tol,
                             MethodRecord* record) {
    const double less = at_s.below + 0.5 * at_s.below_tied;
    const double greater = at_s.above + 0.5 * at_s.above_tied;
    double two = 0.0;
    if (std::fabs(record->state.statistic - record->mean) <= tol) {
        two = 1.0 - 0.5 * at_s.below_tied;
    } else if (record->state.statistic > record->mean) {
        two = std::min(
            1.0, at_s.above + at_mirror.below + 0.5 * (at_s.above_tied + at_mirror.below_tied));
    } else {
        two = std::min(
            1.0, at_s.below + at_mirror.above + 0.5 * (at_s.below_tied + at_mirror.above_tied));
    }
    set_exact_fields(less, greater, two, record);
}

bool decided(const ColumnOutcome& outcome) {
    return outcome.below.exact && outcome.at_most.exact && outcome.at_least.exact &&
           outcome.above.exact;
}

}  // namespace

const char* alternative_name(Alternative alternative) {
    switch (alternative) {
        case Alternative::TWO_SIDED:
            return "two-sided";
        case Alternative::LESS:
            return "less";
        case Alternative::GREATER:
            return "greater";
    }
    return "";
}

const char* saddlepoint_name(Saddlepoint saddlepoint) {
    return saddlepoint == Saddlepoint::LATTICE ? "lattice" : "continuous";
}

const char* p_source_name(PSource source) {
    switch (source) {
        case PSource::NONE:
            return "";
        case PSource::SKOVGAARD:
            return "skovgaard";
        case PSource::CENTRAL:
            return "central";
        case PSource::MID_P_BOUND:
            return "mid_p_bound";
        case PSource::EXACT:
            return "exact";
    }
    return "";
}

double log10_upper_normal(double x) {
    return normal_upper_tail(x).log10_p;
}

double bound_fraction(int t, int r, int n, int n1) {
    const double direct = choose_ratio(t, r, n, n1);
    if (std::isfinite(direct) && direct > 0.0) return direct;
    const double log_value = log_bound_fraction(t, r, n, n1);
    return std::exp(log_value);
}

double log10_bound_fraction(int t, int r, int n, int n1) {
    const double direct = choose_ratio(t, r, n, n1);
    if (std::isfinite(direct) && direct > SMALLEST_DIRECT_P) return std::log10(direct);
    const double log_value = log_bound_fraction(t, r, n, n1);
    return log_value / LN_10;
}

void set_p_values(const RunConstants& constants, const AnalysisOptions& options,
                  std::vector<double>* sorted, MethodRecord* record, int threads) {
    const int n = constants.n;
    const int n1 = constants.n1;
    const MethodState& state = record->state;
    record->total_assignments = choose_double(n, n1);
    record->exact_law = ExactLaw::NONE;
    record->p_note.clear();
    record->at_bound = false;
    record->lattice_span = 0.0;
    if (!finite_scores(state)) {
        set_undefined(record, "a score or the statistic is not a finite number");
        record->normal_one_sided = record->normal_two_sided = NOT_A_NUMBER;
        record->log10_normal_one_sided = record->log10_normal_two_sided = NOT_A_NUMBER;
        set_p_value(options.alternative, record);
        return;
    }
    set_normal_values(*record, record);
    const double tol = tolerance_of_sorted(sorted->data(), n, n1);
    const double S = state.statistic;
    bool at_bound = record->on_bound;
    bool at_lower = record->ending == BlockEnding::LOWER_BOUND;
    if (!at_bound) {
        if (std::fabs(S - state.lower_bound) <= tol) {
            at_bound = true;
            at_lower = true;
        } else if (std::fabs(S - state.upper_bound) <= tol) {
            at_bound = true;
            at_lower = false;
        }
    }
    if (!at_bound ||
        !set_bound_p_values(constants, options, threads, tol, at_lower, sorted, record)) {
        record->at_bound = false;
        record->mid_p_one_sided = record->mid_p_two_sided = 0.0;
        record->log10_mid_p_one_sided = record->log10_mid_p_two_sided = 0.0;
        set_inside_p_values(constants, options, threads, tol, sorted, record);
    }
    set_p_value(options.alternative, record);
}

void resolve_exact_laws(const AnalysisOptions& options, AnalysisResult* result) {
    std::vector<std::size_t> wanting;
    for (std::size_t m = 0; m < result->methods.size(); ++m) {
        if (result->methods[m].exact_law != ExactLaw::NONE) wanting.push_back(m);
    }
    if (wanting.empty()) return;
    const int n = result->n;
    const int n1 = result->n1;
    // A column of scores a method, counted against its statistic and its mirror image.
    const int columns = static_cast<int>(wanting.size());
    PermutationProblem problem;
    problem.n = n;
    problem.n1 = n1;
    problem.methods = columns;
    problem.scores.assign(static_cast<std::size_t>(n) * columns, 0.0);
    for (int w = 0; w < columns; ++w) {
        const MethodRecord& record = result->methods[wanting[w]];
        for (int j = 0; j < n; ++j) {
            problem.scores[static_cast<std::size_t>(j) * columns + w] = record.state.scores[j];
        }
        problem.statistic.push_back(record.state.statistic);
        problem.column.push_back(w);
    }
    for (int w = 0; w < columns; ++w) {
        const MethodRecord& record = result->methods[wanting[w]];
        problem.statistic.push_back(2.0 * record.mean - record.state.statistic);
        problem.column.push_back(w);
    }
    set_tolerances(&problem);
    // The exact engines of the planner: the law of lattice scores (a method asks for it only
    // within STAND_IN_LAW_CELLS), every assignment of the others (only within the exact limit).
    PermutationRequest request;
    request.choice = PermutationChoice::EXACT;
    request.exact_limit = options.exact_limit;
    request.threads = threads_to_use(options.threads);
    request.long_run = true;
    PermutationPlan plan;
    std::string message;
    std::vector<ColumnOutcome> outcomes;
    const bool counted = plan_permutation(problem, request, &plan, &message) == PlanStatus::OK &&
                         run_permutation(problem, request, &plan, CountControl(), &outcomes);
    const double total = choose_double(n, n1);
    for (int w = 0; w < columns; ++w) {
        MethodRecord& record = result->methods[wanting[w]];
        if (!counted || !decided(outcomes[w]) || !decided(outcomes[columns + w])) {
            // Not reached: a method asks for the exact law only where an exact engine counts it.
            record.p_note = exact_limit_note(record.state.scores, n1, options.exact_limit);
            record.mid_p_two_sided = record.log10_mid_p_two_sided = NOT_A_NUMBER;
            if (record.exact_law == ExactLaw::STATISTIC_AND_MIRROR) record.p_source = PSource::NONE;
            record.exact_law = ExactLaw::NONE;
            set_p_value(options.alternative, &record);
            continue;
        }
        const ColumnOutcome& s = outcomes[w];
        const ColumnOutcome& mirror = outcomes[columns + w];
        const bool counts = s.counted && mirror.counted;
        const double tol = problem.tolerance[w];
        if (record.exact_law == ExactLaw::STATISTIC_AND_MIRROR) {
            if (counts) {
                set_exact_values(s.counts, mirror.counts, total, tol, &record);
            } else {
                set_exact_probabilities(masses_of(s), masses_of(mirror), tol, &record);
            }
        } else {
            // The tail beyond the mirror image of a statistic on an end, away from that end.
            double far = 0.0;
            if (counts) {
                const TailCounts& c = mirror.counts;
                const double beyond =
                    static_cast<double>(record.at_lower_bound ? c.greater : c.less);
                far = (beyond + 0.5 * static_cast<double>(c.tied)) / total;
            } else {
                const TailMasses m = masses_of(mirror);
                far = record.at_lower_bound ? m.above + 0.5 * m.above_tied
                                            : m.below + 0.5 * m.below_tied;
            }
            const TailProbability two =
                sum_of(TailProbability{record.mid_p_one_sided, record.log10_mid_p_one_sided},
                       probability_of(far));
            record.mid_p_two_sided = two.p;
            record.log10_mid_p_two_sided = two.log10_p;
        }
        set_p_value(options.alternative, &record);
    }
}

}  // namespace icsaddle

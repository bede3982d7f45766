// The inversion of the test: the searches of every method over the candidate ratios, run in
// rounds whose refits all methods share, and the estimate, interval and notes they give.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <new>
#include <set>

#include "common/run_control.h"
#include "effect/steps.h"
#include "numeric/numeric.h"

namespace icsaddle {

namespace {

std::string number_text(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

bool is_lower_type(RatioEdge edge) {
    return edge == RatioEdge::ZERO_FROM || edge == RatioEdge::CI_LOW;
}

// The k-th smallest candidate ratio, 1 <= k <= the number of pairs.
double ratio_of_rank(const RatioCandidates& candidates, std::uint64_t k) {
    return kth_ratio(candidates, k, 0.0, std::numeric_limits<double>::infinity());
}

// The edge a finished bracket gives (no candidate strictly between lo and hi): the lower edge
// of the step at hi (hi itself when it is a candidate, otherwise the largest candidate at most
// lo, the lower end of the open step both lie in), or the upper edge of the step at lo (lo
// itself, or the smallest candidate above it).
double bracket_edge(const RatioCandidates& candidates, const RatioSearch& search, bool lo_candidate,
                    bool hi_candidate) {
    const std::uint64_t through = count_at_most(candidates, search.lo);
    if (is_lower_type(search.edge)) {
        if (hi_candidate) return search.hi;
        return through == 0 ? search.lo : ratio_of_rank(candidates, through);
    }
    if (lo_candidate) return search.lo;
    if (hi_candidate) return search.hi;
    const std::uint64_t all = count_at_most(candidates, std::numeric_limits<double>::max());
    return through == all ? search.hi : ratio_of_rank(candidates, through + 1);
}

// A method's searches and what they found.
struct MethodSearch {
    int direction = 0;  // +1 when Z rises with theta, -1 when it falls, 0 when it does not change
    RatioSearch searches[4];
    bool started[4] = {false, false, false, false};
};

void note_add(std::string* note, const std::string& text) {
    if (!note->empty()) *note += "; ";
    *note += text;
}

std::string places_text(const std::vector<double>& places) {
    std::string text;
    for (std::size_t i = 0; i < places.size() && i < TIME_RATIO_NOTE_PLACES; ++i) {
        text += (i == 0 ? "" : ", ") + number_text(places[i]);
    }
    if (places.size() > static_cast<std::size_t>(TIME_RATIO_NOTE_PLACES)) text += ", ...";
    return text;
}

// The places among the evaluated ratios where Z changes sign (ignoring values within
// TIME_RATIO_MONOTONE_MARGIN of 0), each the geometric middle of the two ratios around it.
std::vector<double> sign_changes(const RatioPoints& points, std::size_t m) {
    std::vector<double> changes;
    int last_sign = 0;
    double last_theta = 0.0;
    for (const auto& [theta, point] : points) {
        const double z = point.z[m];
        if (!(std::fabs(z) > TIME_RATIO_MONOTONE_MARGIN)) continue;
        const int sign = z > 0.0 ? 1 : -1;
        if (last_sign != 0 && sign != last_sign) {
            changes.push_back(std::sqrt(last_theta) * std::sqrt(theta));
        }
        last_sign = sign;
        last_theta = theta;
    }
    return changes;
}

// The notes of what the search met: every sign change of Z the evaluated ratios show when
// there is more than one (a statistic not monotone in theta), the ratios where the analysis
// had no p-value, and the evaluated ratios inside the interval whose p-value is below alpha (by
// more than the margin).
void search_notes(const RatioPoints& points, std::size_t m, double alpha, const TimeRatio& ratio,
                  std::string* note) {
    const std::vector<double> changes = sign_changes(points, m);
    if (changes.size() > 1) {
        note_add(note, "Z is not monotone in the ratio: it changes sign near " +
                           places_text(changes) + "; the estimate is the middle of the outermost");
    }
    const auto failed = std::count_if(points.begin(), points.end(), [&](const auto& entry) {
        return std::isnan(entry.second.p[m]);
    });
    if (failed > 0) {
        note_add(note, "no p-value at " + std::to_string(failed) + " of the " +
                           std::to_string(points.size()) + " ratios evaluated (taken as below " +
                           number_text(alpha) + ")");
    }
    const double low = std::isnan(ratio.ci_low) ? 0.0 : ratio.ci_low;
    const double high =
        std::isnan(ratio.ci_high) ? std::numeric_limits<double>::infinity() : ratio.ci_high;
    std::vector<double> inside;
    for (const auto& [theta, point] : points) {
        if (theta > low && theta < high &&
            point.p[m] < alpha * (1.0 - TIME_RATIO_MONOTONE_MARGIN)) {
            inside.push_back(theta);
        }
    }
    if (!inside.empty()) {
        note_add(note, "p < " + number_text(alpha) + " also inside the interval, at " +
                           places_text(inside) + "; the interval spans the outermost crossings");
    }
}

void mark_all(AnalysisResult* result, bool estimated, double level, const std::string& note) {
    for (MethodRecord& record : result->methods) {
        record.time_ratio = TimeRatio();
        record.time_ratio.estimated = estimated;
        record.time_ratio.level = estimated ? level : 0.0;
        record.time_ratio.note = note;
    }
}

// A search started afresh on the bracket (lo, hi), narrowed by the points.
void restart(const RatioPoints& points, double alpha, double lo, double hi, RatioSearch* search) {
    search->lo = lo;
    search->hi = hi;
    search->done = false;
    narrow_bracket(points, alpha, search);
}

// Starts the search of `edge` between the extremes; false when its predicate does not change
// there (the caller says what that means for the method).
bool start_search(const RatioPoints& points, double bottom, double top, std::size_t m,
                  int direction, RatioEdge edge, double alpha, RatioSearch* search) {
    search->method = m;
    search->edge = edge;
    search->direction = direction;
    const bool at_bottom = edge_predicate(edge, points.at(bottom), m, direction, alpha);
    const bool at_top = edge_predicate(edge, points.at(top), m, direction, alpha);
    if (at_bottom || !at_top) return false;
    restart(points, alpha, bottom, top, search);
    return true;
}

// restart_outward: for a finished search, whether an evaluated ratio beyond its edge holds the
// predicate value of the other side (true below a lower-type search's bracket, false above an
// upper-type one's); the search then starts again between the outermost such ratio and the
// extreme, so that the ends found are the outermost changes the evaluations show.
bool restart_outward(const RatioPoints& points, double alpha, double bottom, double top,
                     RatioSearch* search) {
    const auto holds = [&](const RatioPoint& point) {
        return edge_predicate(search->edge, point, search->method, search->direction, alpha);
    };
    if (is_lower_type(search->edge)) {
        for (auto it = points.upper_bound(bottom); it != points.end() && it->first < search->lo;
             ++it) {
            if (!holds(it->second)) continue;
            restart(points, alpha, bottom, it->first, search);
            return true;
        }
        return false;
    }
    for (auto it = points.find(top); it != points.begin() && std::prev(it)->first > search->hi;) {
        --it;
        if (holds(it->second)) continue;
        restart(points, alpha, it->first, top, search);
        return true;
    }
    return false;
}

// The geometric middle of two candidate ratios r1 = a1 / b1 and r2 = a2 / b2, taken as
// sqrt((a1 a2) / (b1 b2)) from the endpoints whose quotients they are: where the two are
// mirror images of each other (a study against its own copy with every time multiplied by c, a
// power of 2 included) the products are the same doubles and the middle is exactly 1 / c.
// sqrt(r1) sqrt(r2) where a product passes the range of a double.
double geometric_middle(const RatioCandidates& candidates, double r1, double r2) {
    if (r1 == r2) return r1;
    double a1 = 0.0, b1 = 0.0, a2 = 0.0, b2 = 0.0;
    if (ratio_pair(candidates, r1, &a1, &b1) && ratio_pair(candidates, r2, &a2, &b2)) {
        const double top = a1 * a2;
        const double bottom = b1 * b2;
        const double square = top / bottom;
        if (std::isnormal(top) && std::isnormal(bottom) && std::isnormal(square)) {
            return std::sqrt(square);
        }
    }
    return std::sqrt(r1) * std::sqrt(r2);
}

// The record of method m from its finished searches. `bottom` and `top` are the extremes, the
// first group entirely after the second and entirely before it.
TimeRatio method_ratio(const RatioCandidates& candidates, const RatioPoints& points, std::size_t m,
                       const MethodSearch& method, double alpha, double level, double bottom,
                       double top) {
    TimeRatio ratio;
    ratio.estimated = true;
    ratio.level = level;
    const std::string at_least = "p >= " + number_text(alpha);
    if (method.direction == 0) {
        // Z has one sign at both extremes: the test does not tell the ratios apart.
        const bool open = points.at(bottom).p[m] >= alpha && points.at(top).p[m] >= alpha;
        ratio.note = std::string(open ? "no estimate" : "no estimate and no interval") +
                     ": Z has one sign with the first group entirely after the second and "
                     "entirely before it, so this test does not order the ratios";
        if (open) note_add(&ratio.note, "unbounded: " + at_least + " at both");
        return ratio;
    }
    const RatioSearch& from = method.searches[0];
    const RatioSearch& to = method.searches[1];
    if (method.started[0] && method.started[1]) {
        ratio.estimate = geometric_middle(candidates, from.at, to.at);
    } else {
        note_add(&ratio.note,
                 "no estimate: Z does not change sign between the first group entirely after "
                 "the second and entirely before it");
    }
    const bool any_accepted = std::any_of(points.begin(), points.end(), [&](const auto& entry) {
        return entry.second.p[m] >= alpha;
    });
    if (!any_accepted) {
        note_add(&ratio.note,
                 "no interval: p < " + number_text(alpha) + " at every ratio evaluated");
        return ratio;
    }
    if (method.started[2]) {
        ratio.ci_low = method.searches[2].at;
    } else {
        note_add(&ratio.note, "unbounded below: " + at_least +
                                  " even with the first group entirely after the second");
    }
    if (method.started[3]) {
        ratio.ci_high = method.searches[3].at;
    } else {
        note_add(&ratio.note, "unbounded above: " + at_least +
                                  " even with the first group entirely before the second");
    }
    return ratio;
}

// The rounds a search of `candidates` takes at most without starting again: one per halving of
// their number, one for the open step at the end, and the extremes' round; the progress
// record's estimate of the rounds to come.
std::uint64_t expected_rounds(const RatioCandidates& candidates) {
    const double pairs = static_cast<double>(candidates.first.size()) *
                         static_cast<double>(candidates.second.size());
    return static_cast<std::uint64_t>(std::ceil(std::log2(pairs + 1.0))) + 2;
}

// The inversion for every record; OK, or STOPPED on the control's request (the records then
// not estimated).
AnalysisStatus invert(const Sample& sample, const AnalysisOptions& options, double level,
                      AnalysisResult* result) {
    const double alpha = 1.0 - level;
    const RatioCandidates candidates = ratio_candidates(sample);
    if (candidates.first.empty() || candidates.second.empty()) {
        mark_all(result, true, level,
                 "no estimate: a group has no finite interval end, so the statistic does not "
                 "depend on the ratio");
        return AnalysisStatus::OK;
    }
    enter_stage(options.control, RunStage::TIME_RATIO, expected_rounds(candidates));
    const double bottom =
        candidates.first.front() / candidates.second.back() / TIME_RATIO_EXTREME_FACTOR;
    const double top =
        candidates.first.back() / candidates.second.front() * TIME_RATIO_EXTREME_FACTOR;
    const int n = static_cast<int>(sample.left.size());
    const int workers =
        std::max(1, std::min(threads_to_use(options.threads), TIME_RATIO_PARALLEL_SUBJECTS / n));

    AnalysisOptions refit_options = options;
    if (refit_options.methods.empty()) {
        for (const MethodRecord& record : result->methods) {
            refit_options.methods.push_back(record.state.k);
        }
    }
    // The analysis itself (theta = 1) is not among the points: every point the searches meet
    // is one they chose, so that a study that is its own mirror image gives a search that is
    // too (see next_probe).
    RatioPoints points;
    const std::vector<double> extremes = {bottom, top};
    std::string failure = "the ratios of the interval ends pass the range of a double";
    AnalysisStatus status = AnalysisStatus::NUMERIC_FAULT;
    if (bottom > 0.0 && std::isfinite(top)) {
        status = evaluate_ratios(sample, refit_options, candidates, extremes, workers, &points,
                                 &failure);
    }

    const std::size_t methods = result->methods.size();
    std::vector<MethodSearch> searches(methods);
    if (status == AnalysisStatus::OK) {
        for (std::size_t m = 0; m < methods; ++m) {
            MethodSearch& method = searches[m];
            const int low_sign = points.at(bottom).sign[m];
            const int high_sign = points.at(top).sign[m];
            method.direction = high_sign > low_sign ? 1 : (high_sign < low_sign ? -1 : 0);
            if (method.direction == 0) continue;
            const RatioEdge edges[] = {RatioEdge::ZERO_FROM, RatioEdge::ZERO_TO, RatioEdge::CI_LOW,
                                       RatioEdge::CI_HIGH};
            for (int e = 0; e < 4; ++e) {
                method.started[e] = start_search(points, bottom, top, m, method.direction, edges[e],
                                                 alpha, &method.searches[e]);
                method.searches[e].done = !method.started[e];
            }
        }
    }
    for (int round = 0; status == AnalysisStatus::OK; ++round) {
        if (round == TIME_RATIO_MAX_ROUNDS) {
            failure = "the search did not end within " + std::to_string(TIME_RATIO_MAX_ROUNDS) +
                      " rounds";
            status = AnalysisStatus::NUMERIC_FAULT;
            break;
        }
        std::set<double> probes;
        for (MethodSearch& method : searches) {
            for (RatioSearch& search : method.searches) {
                if (search.done) continue;
                const double probe = next_probe(candidates, &search);
                if (!search.done && points.count(probe) == 0) probes.insert(probe);
            }
        }
        if (probes.empty()) {
            bool restarted = false;
            for (MethodSearch& method : searches) {
                for (int e = 0; e < 4; ++e) {
                    if (!method.started[e]) continue;
                    restarted = restart_outward(points, alpha, bottom, top, &method.searches[e]) ||
                                restarted;
                }
            }
            if (!restarted) break;
            continue;
        }
        const std::vector<double> thetas(probes.begin(), probes.end());
        status =
            evaluate_ratios(sample, refit_options, candidates, thetas, workers, &points, &failure);
        if (options.control != nullptr) options.control->done.fetch_add(1);
        for (MethodSearch& method : searches) {
            for (RatioSearch& search : method.searches) {
                if (!search.done) narrow_bracket(points, alpha, &search);
            }
        }
    }
    if (status == AnalysisStatus::STOPPED) {
        mark_all(result, false, level, "not estimated: stopped on request");
        return AnalysisStatus::STOPPED;
    }
    if (status != AnalysisStatus::OK) {
        mark_all(result, false, level, "not estimated: " + failure);
        return AnalysisStatus::OK;
    }
    for (std::size_t m = 0; m < methods; ++m) {
        TimeRatio ratio =
            method_ratio(candidates, points, m, searches[m], alpha, level, bottom, top);
        if (searches[m].direction != 0) search_notes(points, m, alpha, ratio, &ratio.note);
        result->methods[m].time_ratio = ratio;
    }
    return AnalysisStatus::OK;
}

}  // namespace

bool edge_predicate(RatioEdge edge, const RatioPoint& point, std::size_t method, int direction,
                    double alpha) {
    const int sign = direction * point.sign[method];
    switch (edge) {
        case RatioEdge::ZERO_FROM:
            return sign >= 0;
        case RatioEdge::ZERO_TO:
            return sign > 0;
        case RatioEdge::CI_LOW:
            return point.p[method] >= alpha || sign >= 0;
        case RatioEdge::CI_HIGH:
            return !(point.p[method] >= alpha) && sign > 0;
    }
    return false;
}

double next_probe(const RatioCandidates& candidates, RatioSearch* search) {
    const std::uint64_t through_lo = count_at_most(candidates, search->lo);
    const std::uint64_t below_hi = count_below(candidates, search->hi);
    if (below_hi > through_lo) {
        const std::uint64_t inside = below_hi - through_lo;
        const double lower =
            kth_ratio(candidates, through_lo + (inside + 1) / 2, search->lo, search->hi);
        if (inside % 2 == 1) return lower;
        const double upper =
            kth_ratio(candidates, through_lo + inside / 2 + 1, search->lo, search->hi);
        if (lower == upper) return lower;
        const double middle = std::sqrt(lower) * std::sqrt(upper);
        if (lower < middle && middle < upper) return middle;
        return is_lower_type(search->edge) ? lower : upper;
    }
    const bool lo_candidate = is_candidate(candidates, search->lo);
    const bool hi_candidate = is_candidate(candidates, search->hi);
    if (lo_candidate && hi_candidate) {
        const double middle = std::sqrt(search->lo) * std::sqrt(search->hi);
        if (search->lo < middle && middle < search->hi) return middle;
    }
    search->done = true;
    search->at = bracket_edge(candidates, *search, lo_candidate, hi_candidate);
    return 0.0;
}

void narrow_bracket(const RatioPoints& points, double alpha, RatioSearch* search) {
    const auto holds = [&](const RatioPoint& point) {
        return edge_predicate(search->edge, point, search->method, search->direction, alpha);
    };
    const auto from = points.find(search->lo);
    const auto to = points.find(search->hi);
    auto lo = from;
    auto hi = to;
    if (is_lower_type(search->edge)) {
        // The first point that holds, and the last before it that does not.
        for (auto it = std::next(from); it != to; ++it) {
            if (holds(it->second)) {
                hi = it;
                break;
            }
        }
        for (auto it = std::next(from); it != hi; ++it) {
            if (!holds(it->second)) lo = it;
        }
    } else {
        // The last point that does not hold, and the first after it that does.
        for (auto it = to; it != std::next(from);) {
            --it;
            if (!holds(it->second)) {
                lo = it;
                break;
            }
        }
        for (auto it = to; it != std::next(lo);) {
            --it;
            if (holds(it->second)) hi = it;
        }
    }
    search->lo = lo->first;
    search->hi = hi->first;
}

AnalysisStatus estimate_time_ratios(const Sample& sample, const AnalysisOptions& options,
                                    const TimeRatioOptions& ratio_options, AnalysisResult* result,
                                    std::string* message) {
    const double level = ratio_options.level;
    if (!(level > 0.0 && level < 1.0)) {
        *message = "the confidence level " + number_text(level) + " is not between 0 and 1";
        return AnalysisStatus::INVALID_SAMPLE;
    }
    // A test of k groups as a whole compares no two groups: it has no ratio.
    if (ratio_options.request == TimeRatioRequest::NEVER || !options.design.group.empty()) {
        return AnalysisStatus::OK;
    }
    if (ratio_options.request == TimeRatioRequest::AUTO &&
        sample.left.size() > static_cast<std::size_t>(TIME_RATIO_AUTO_MAX_SUBJECTS)) {
        mark_all(result, false, level,
                 "not estimated above " + std::to_string(TIME_RATIO_AUTO_MAX_SUBJECTS) +
                     " subjects unless asked for: it refits the NPMLE some hundreds of times");
        return AnalysisStatus::OK;
    }
    try {
        const AnalysisStatus status = invert(sample, options, level, result);
        if (status == AnalysisStatus::STOPPED) *message = ANALYSIS_STOPPED_MESSAGE;
        return status;
    } catch (const std::bad_alloc&) {
        mark_all(result, false, level, "not estimated: out of memory");
        *message = "out of memory";
        return AnalysisStatus::OUT_OF_MEMORY;
    }
}

}  // namespace icsaddle

// The time-ratio inversion: symmetric studies whose ratio is known exactly, the search held to a
// scan of every step, the statistic of "GM " monotone in the ratio, and what a study that does
// not determine a value gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/run_control.h"
#include "driver/driver.h"
#include "effect/steps.h"
#include "reference/sample_generators.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double EPS = std::numeric_limits<double>::epsilon();

// The first group: the subjects of `base`; the second: the same subjects with every time
// multiplied by `factor` (open ends stay open).
Sample with_stretched_copy(const Sample& base, double factor) {
    Sample sample;
    for (int copy = 0; copy < 2; ++copy) {
        for (std::size_t i = 0; i < base.left.size(); ++i) {
            const double scale = copy == 0 ? 1.0 : factor;
            sample.left.push_back(base.left[i] * scale);
            sample.right.push_back(base.right[i] * scale);
            sample.first.push_back(copy == 0 ? 1 : 0);
        }
    }
    return sample;
}

AnalysisResult ratios_of(const Sample& sample, const AnalysisOptions& options,
                         const TimeRatioOptions& ratio_options) {
    AnalysisResult result;
    EXPECT_EQ(AnalysisStatus::OK, analyse(sample, options, &result)) << result.message;
    std::string message;
    EXPECT_EQ(AnalysisStatus::OK,
              estimate_time_ratios(sample, options, ratio_options, &result, &message))
        << message;
    return result;
}

AnalysisResult ratios_of(const Sample& sample) {
    return ratios_of(sample, AnalysisOptions(), TimeRatioOptions());
}

// The second group is the first with every time multiplied by c: dividing the first group's
// times by 1 / c makes the groups identical, and by the symmetry of the two groups (equal
// sizes, each the other's image) Z(theta) = -Z(1 / (c^2 theta)). The estimate is 1 / c for
// every method: exactly for c a power of 2 (and c = 1, the study against its own copy), to a
// few units of the last digit for c = 3, where the quotients round; and since each search is
// the mirror image of its partner, the interval's ends are mirror images about 1 / c, also for
// the methods whose Z is not monotone in the ratio ("GM ", whose Z is, never has that note).
TEST(TimeRatio, AStudyAgainstItsStretchedCopyGivesTheStretch) {
    struct Case {
        SampleKind kind;
        int n;
        double factor;
        double tolerance;  // relative, of the estimate times factor
    };
    const std::vector<Case> cases = {
        {SampleKind::VISIT_MONTHS, 60, 2.0, 0.0},
        {SampleKind::INSPECTION_TIMES, 80, 1.0, 0.0},
        {SampleKind::CURRENT_STATUS, 70, 0.5, 0.0},
        {SampleKind::EXACT_TIMES, 60, 4.0, 0.0},
        {SampleKind::INSPECTION_TIMES, 50, 3.0, 8 * EPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sample_kind_name(c.kind)) + " times " + std::to_string(c.factor));
        const Sample base = classic_sample(generate_sample(c.kind, c.n, c.n / 2, 808));
        const AnalysisResult result = ratios_of(with_stretched_copy(base, c.factor));
        ASSERT_EQ(7u, result.methods.size());
        for (const MethodRecord& m : result.methods) {
            SCOPED_TRACE(m.state.code);
            const TimeRatio& ratio = m.time_ratio;
            EXPECT_TRUE(ratio.estimated);
            EXPECT_EQ(0.95, ratio.level);
            EXPECT_NEAR(1.0, ratio.estimate * c.factor, c.tolerance) << ratio.estimate;
            ASSERT_TRUE(ratio.ci_low < ratio.estimate && ratio.estimate < ratio.ci_high);
            EXPECT_NEAR(1.0, ratio.ci_low * ratio.ci_high * c.factor * c.factor, 8 * EPS);
            if (m.state.k == METHOD_GM) {
                EXPECT_EQ(std::string::npos, ratio.note.find("Z is not monotone")) << ratio.note;
            }
        }
    }
}

// Every step of Z(theta) evaluated: each candidate ratio and the open range between each two,
// below the first and above the last, in ascending order.
struct Scan {
    std::vector<double> theta;  // a representative ratio of each step
    std::vector<double> lower;  // the lower edge of each step (0 for the first)
    std::vector<RatioPoint> points;
};

Scan scan_every_step(const Sample& sample) {
    const RatioCandidates candidates = ratio_candidates(sample);
    std::vector<double> ratios;
    for (double a : candidates.first) {
        for (double b : candidates.second) ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    ratios.erase(std::unique(ratios.begin(), ratios.end()), ratios.end());
    Scan scan;
    scan.theta.push_back(ratios.front() / 2);
    scan.lower.push_back(0.0);
    for (std::size_t j = 0; j < ratios.size(); ++j) {
        scan.theta.push_back(ratios[j]);
        scan.lower.push_back(ratios[j]);
        const double next = j + 1 < ratios.size() ? ratios[j + 1] : INF;
        scan.theta.push_back(next == INF ? ratios[j] * 2 : std::sqrt(ratios[j]) * std::sqrt(next));
        scan.lower.push_back(ratios[j]);
    }
    for (double theta : scan.theta) {
        Sample divided;
        EXPECT_TRUE(divided_sample(sample, theta, &divided));
        AnalysisResult result;
        EXPECT_EQ(AnalysisStatus::OK, analyse(divided, AnalysisOptions(), &result));
        scan.points.push_back(ratio_point(result.methods, false));
    }
    return scan;
}

// The lower edges of the steps at which the predicate of `edge` turns from false to true.
std::vector<double> turns(const Scan& scan, RatioEdge edge, std::size_t m, int direction,
                          double alpha) {
    std::vector<double> edges;
    for (std::size_t s = 1; s < scan.points.size(); ++s) {
        if (!edge_predicate(edge, scan.points[s - 1], m, direction, alpha) &&
            edge_predicate(edge, scan.points[s], m, direction, alpha)) {
            edges.push_back(scan.lower[s]);
        }
    }
    return edges;
}

bool contains(const std::vector<double>& values, double value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The search against a scan of every step of small samples of every kind: each end it reports
// is a place where its predicate turns, the only one where the scan shows one; the estimate is
// the geometric middle of where S reaches and leaves its mean. "GM " is monotone: its Z counts
// the pairs of subjects certainly ordered one way minus the other, and dividing the first
// group's times by a larger ratio only ever moves a pair to the first group's favour.
TEST(TimeRatio, TheSearchFindsTheStepsAScanOfEveryStepShows) {
    const double alpha = 0.05;
    int single_turns = 0;
    for (SampleKind kind : {SampleKind::VISIT_MONTHS, SampleKind::INSPECTION_TIMES,
                            SampleKind::CURRENT_STATUS, SampleKind::EXACT_TIMES}) {
        for (std::uint64_t seed : {3u, 17u}) {
            SCOPED_TRACE(std::string(sample_kind_name(kind)) + " seed " + std::to_string(seed));
            const Sample sample = classic_sample(generate_sample(kind, 14, 7, seed));
            const Scan scan = scan_every_step(sample);
            const AnalysisResult result = ratios_of(sample);
            for (std::size_t m = 0; m < result.methods.size(); ++m) {
                SCOPED_TRACE(result.methods[m].state.code);
                const TimeRatio& ratio = result.methods[m].time_ratio;
                const int low = scan.points.front().sign[m];
                const int high = scan.points.back().sign[m];
                ASSERT_NE(low, high);
                const int direction = high > low ? 1 : -1;
                const std::vector<double> from =
                    turns(scan, RatioEdge::ZERO_FROM, m, direction, alpha);
                const std::vector<double> to = turns(scan, RatioEdge::ZERO_TO, m, direction, alpha);
                const std::vector<double> ci_low =
                    turns(scan, RatioEdge::CI_LOW, m, direction, alpha);
                const std::vector<double> ci_high =
                    turns(scan, RatioEdge::CI_HIGH, m, direction, alpha);
                if (result.methods[m].state.k == METHOD_GM) {
                    EXPECT_EQ(1u, from.size());
                    EXPECT_EQ(1u, to.size());
                }
                bool found = false;
                for (double f : from) {
                    for (double t : to) {
                        const double middle = std::sqrt(f) * std::sqrt(t);
                        found = found || std::fabs(ratio.estimate - middle) <= 4 * EPS * middle;
                    }
                }
                EXPECT_TRUE(found) << ratio.estimate;
                if (std::isnan(ratio.ci_low)) {
                    EXPECT_TRUE(edge_predicate(RatioEdge::CI_LOW, scan.points.front(), m, direction,
                                               alpha));
                } else {
                    EXPECT_TRUE(contains(ci_low, ratio.ci_low)) << ratio.ci_low;
                }
                if (std::isnan(ratio.ci_high)) {
                    EXPECT_FALSE(edge_predicate(RatioEdge::CI_HIGH, scan.points.back(), m,
                                                direction, alpha));
                } else {
                    // The upper edge of the last false step is the lower edge of the next one.
                    EXPECT_TRUE(contains(ci_high, ratio.ci_high)) << ratio.ci_high;
                }
                single_turns +=
                    from.size() == 1 && to.size() == 1 && ci_low.size() <= 1 && ci_high.size() <= 1;
            }
        }
    }
    // Most methods on most samples are monotone; the comparison above is then one of equality.
    EXPECT_GT(single_turns, 40);
}

// The convention: a first group whose times are plainly longer (three times the second's, on
// the same inspection scheme) gives ratios above 1 for every method; the groups swapped, below.
TEST(TimeRatio, LongerTimesInTheFirstGroupGiveARatioAboveOne) {
    const Sample base = classic_sample(generate_sample(SampleKind::EXACT_TIMES, 60, 30, 99));
    for (double factor : {1.0 / 3.0, 3.0}) {
        SCOPED_TRACE(factor);
        Sample sample = with_stretched_copy(base, factor);
        const AnalysisResult result = ratios_of(sample);
        for (const MethodRecord& m : result.methods) {
            SCOPED_TRACE(m.state.code);
            EXPECT_EQ(factor<1.0, m.time_ratio.estimate> 1.0) << m.time_ratio.estimate;
            EXPECT_EQ(factor<1.0, m.time_ratio.ci_low> 1.0) << m.time_ratio.ci_low;
        }
    }
}

// Intervals at higher levels contain those at lower ones, and the estimate lies in all of them.
TEST(TimeRatio, IntervalsGrowWithTheLevel) {
    const Sample sample =
        classic_sample(generate_sample(SampleKind::INSPECTION_TIMES, 120, 55, 2024));
    AnalysisOptions options;
    options.methods = {3, 5, 1};
    std::vector<AnalysisResult> results;
    for (double level : {0.5, 0.9, 0.99}) {
        TimeRatioOptions ratio_options;
        ratio_options.level = level;
        results.push_back(ratios_of(sample, options, ratio_options));
        EXPECT_EQ(level, results.back().methods[0].time_ratio.level);
    }
    for (std::size_t m = 0; m < options.methods.size(); ++m) {
        SCOPED_TRACE(results[0].methods[m].state.code);
        for (std::size_t l = 0; l < results.size(); ++l) {
            const TimeRatio& ratio = results[l].methods[m].time_ratio;
            EXPECT_EQ(results[0].methods[m].time_ratio.estimate, ratio.estimate);
            EXPECT_LT(ratio.ci_low, ratio.estimate);
            EXPECT_GT(ratio.ci_high, ratio.estimate);
            if (l == 0) continue;
            EXPECT_LT(ratio.ci_low, results[l - 1].methods[m].time_ratio.ci_low);
            EXPECT_GT(ratio.ci_high, results[l - 1].methods[m].time_ratio.ci_high);
        }
    }
}

// The values do not depend on how many refits run side by side.
TEST(TimeRatio, TheSameValuesOnAnyNumberOfThreads) {
    const Sample sample = classic_sample(generate_sample(SampleKind::VISIT_MONTHS, 90, 40, 5));
    AnalysisOptions one;
    one.threads = 1;
    AnalysisOptions several;
    several.threads = 5;
    const AnalysisResult a = ratios_of(sample, one, TimeRatioOptions());
    const AnalysisResult b = ratios_of(sample, several, TimeRatioOptions());
    for (std::size_t m = 0; m < a.methods.size(); ++m) {
        const TimeRatio& x = a.methods[m].time_ratio;
        const TimeRatio& y = b.methods[m].time_ratio;
        EXPECT_EQ(x.estimate, y.estimate);
        EXPECT_EQ(x.ci_low, y.ci_low);
        EXPECT_EQ(x.ci_high, y.ci_high);
        EXPECT_EQ(x.note, y.note);
    }
}

// What the data do not determine is NaN with a note that says why; nothing is made up.
TEST(TimeRatio, UndeterminedValuesAreMissingWithANote) {
    struct Case {
        const char* what;
        Sample sample;
        bool has_estimate;
        bool has_low;
        bool has_high;
        const char* note_part;
    };
    Sample open_group;  // the first group's intervals are all (0, inf)
    open_group.left = {0, 0, 0, 1, 2, 0, 4};
    open_group.right = {INF, INF, INF, 3, 5, 2, INF};
    open_group.first = {1, 1, 1, 0, 0, 0, 0};
    Sample two_each;  // C(4, 2) = 6 assignments: the mid-p value is at least 1/6 everywhere
    two_each.left = {1, 2, 3, 4.5};
    two_each.right = {2, 3, 4, 6};
    two_each.first = {1, 1, 0, 0};
    Sample one_first;  // a single first-group subject, (0, 5]: from (0, inf) to earliest of all
    one_first.left = {0, 1, 2, 4, 5};
    one_first.right = {5, 3, 6, 8, INF};
    one_first.first = {1, 0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"a group without finite ends", open_group, false, false, false, "no finite interval end"},
        {"one subject in the first group", one_first, false, false, false, "no estimate"},
        {"two subjects in each group", two_each, true, false, false, "unbounded below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnalysisResult result = ratios_of(c.sample);
        for (const MethodRecord& m : result.methods) {
            SCOPED_TRACE(m.state.code);
            const TimeRatio& ratio = m.time_ratio;
            EXPECT_TRUE(ratio.estimated);
            EXPECT_EQ(c.has_estimate, !std::isnan(ratio.estimate)) << ratio.estimate;
            EXPECT_EQ(c.has_low, !std::isnan(ratio.ci_low)) << ratio.ci_low;
            EXPECT_EQ(c.has_high, !std::isnan(ratio.ci_high)) << ratio.ci_high;
            EXPECT_NE(std::string::npos, ratio.note.find(c.note_part)) << ratio.note;
        }
    }
    const AnalysisResult two = ratios_of(two_each);
    EXPECT_NE(std::string::npos, two.methods[0].time_ratio.note.find("unbounded above"));
}

TEST(TimeRatio, RequestsAndTheLevel) {
    const Sample small = classic_sample(generate_sample(SampleKind::VISIT_MONTHS, 20, 10, 1));
    AnalysisResult result;
    ASSERT_EQ(AnalysisStatus::OK, analyse(small, AnalysisOptions(), &result));
    std::string message;
    for (double level : {0.0, 1.0, -0.5, 95.0, std::nan("")}) {
        TimeRatioOptions bad;
        bad.level = level;
        EXPECT_EQ(AnalysisStatus::INVALID_SAMPLE,
                  estimate_time_ratios(small, AnalysisOptions(), bad, &result, &message));
        EXPECT_NE(std::string::npos, message.find("not between 0 and 1")) << message;
        EXPECT_FALSE(result.methods[0].time_ratio.estimated);
    }
    TimeRatioOptions never;
    never.request = TimeRatioRequest::NEVER;
    ASSERT_EQ(AnalysisStatus::OK,
              estimate_time_ratios(small, AnalysisOptions(), never, &result, &message));
    EXPECT_FALSE(result.methods[0].time_ratio.estimated);
    EXPECT_TRUE(result.methods[0].time_ratio.note.empty());

    // A stop request ends the estimates before any refit: STOPPED, nothing estimated.
    RunControl control;
    control.stop = true;
    AnalysisOptions stopping;
    stopping.control = &control;
    EXPECT_EQ(AnalysisStatus::STOPPED,
              estimate_time_ratios(small, stopping, TimeRatioOptions(), &result, &message));
    EXPECT_EQ(ANALYSIS_STOPPED_MESSAGE, message);
    EXPECT_FALSE(result.methods[0].time_ratio.estimated);
    EXPECT_TRUE(std::isnan(result.methods[0].time_ratio.estimate));
    // Its progress: the stage of the time ratios, with an estimate of the rounds.
    RunControl watched;
    AnalysisOptions following;
    following.control = &watched;
    ASSERT_EQ(AnalysisStatus::OK,
              estimate_time_ratios(small, following, TimeRatioOptions(), &result, &message));
    EXPECT_EQ(static_cast<int>(RunStage::TIME_RATIO), watched.stage.load());
    EXPECT_GT(watched.done.load(), 0u);
    EXPECT_TRUE(result.methods[0].time_ratio.estimated);

    // Above the limit of AUTO nothing is refitted; a note says so.
    const Sample large = classic_sample(
        generate_sample(SampleKind::CURRENT_STATUS, TIME_RATIO_AUTO_MAX_SUBJECTS + 1, 9000, 2));
    AnalysisOptions gm;
    gm.methods = {3};
    ASSERT_EQ(AnalysisStatus::OK, analyse(large, gm, &result));
    ASSERT_EQ(AnalysisStatus::OK,
              estimate_time_ratios(large, gm, TimeRatioOptions(), &result, &message));
    EXPECT_FALSE(result.methods[0].time_ratio.estimated);
    EXPECT_TRUE(std::isnan(result.methods[0].time_ratio.estimate));
    EXPECT_NE(std::string::npos, result.methods[0].time_ratio.note.find("unless asked for"));
}

}  // namespace
}  // namespace icsaddle

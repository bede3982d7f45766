// What the front ends report beside the p-values: which group has the later events (every
// method's sign convention, on samples whose groups plainly differ), the subjects of a group by
// the kind of their interval, and where a fit's survival crosses one half.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace icsaddle {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Eight subjects whose events come early (by time 6) and eight whose events come late (from
// time 7 on, or still event-free at the last visit), with every kind of interval in each group.
// `early_first`: the early subjects form the first group.
Sample separated_groups(bool early_first) {
    Sample s;
    s.left = {0, 1, 2, 1, 2, 0, 3, 1, /* late: */ 8, 10, 9, 11, 7, 12, 9, 13};
    s.right = {2, 3, 2, 4, 5, 3, 6, 2, /* late: */ 12, INF, 9, 15, INF, 16, 14, INF};
    for (int i = 0; i < 16; ++i) s.first.push_back((i < 8) == early_first ? 1 : 0);
    return s;
}

// The same groups with three intervals of each reaching into the other's times, so that no
// statistic lies on an end of its support and every method runs its saddlepoint.
Sample overlapping_groups(bool early_first) {
    Sample s = separated_groups(early_first);
    s.right[3] = 9;   // early (1, 9]
    s.right[6] = 11;  // early (3, 11]
    s.left[0] = 5;    // early (5, 8]
    s.right[0] = 8;
    s.left[8] = 4;   // late (4, 12]
    s.left[14] = 5;  // late (5, 14]
    s.left[12] = 2;  // late (2, Inf)
    return s;
}

// The analyses whose direction is checked: every method, one at a time, and the G(rho, gamma)
// family at weights that stress early, late and middle differences (a method added later with
// options of its own gets its rows here).
struct MethodCase {
    std::string name;
    AnalysisOptions options;
};

std::vector<MethodCase> method_cases() {
    std::vector<MethodCase> cases;
    for (int k = 1; k <= SCORE_METHOD_COUNT; ++k) {
        MethodCase c;
        c.name = score_method_code(k);
        c.options.methods = {k};
        cases.push_back(c);
    }
    const FhWeight weights[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2.5, 0.5}};
    for (const FhWeight& weight : weights) {
        MethodCase c;
        c.name = fh_method_code(weight.rho, weight.gamma);
        c.options.methods = {METHOD_FH};
        c.options.weights = {weight};
        cases.push_back(c);
    }
    return cases;
}

const char* later_text(LaterGroup later) {
    switch (later) {
        case LaterGroup::NONE:
            return "none";
        case LaterGroup::FIRST:
            return "first";
        case LaterGroup::SECOND:
            return "second";
    }
    return "?";
}

TEST(LaterGroup, EveryMethodNamesTheGroupWhoseEventsComeLater) {
    struct SampleCase {
        const char* what;
        Sample (*make)(bool);
    };
    const SampleCase samples[] = {{"separated", separated_groups},
                                  {"overlapping", overlapping_groups}};
    for (const MethodCase& method : method_cases()) {
        for (const SampleCase& sample : samples) {
            for (const bool early_first : {true, false}) {
                SCOPED_TRACE(method.name + ", " + sample.what +
                             (early_first ? ", early group first" : ", late group first"));
                AnalysisResult result;
                ASSERT_EQ(AnalysisStatus::OK,
                          analyse(sample.make(early_first), method.options, &result))
                    << result.message;
                ASSERT_EQ(1u, result.methods.size());
                const MethodRecord& m = result.methods[0];
                const LaterGroup expected = early_first ? LaterGroup::SECOND : LaterGroup::FIRST;
                EXPECT_STREQ(later_text(expected), later_text(m.later_group))
                    << "statistic " << m.state.statistic << ", mean " << m.mean;
                EXPECT_GT(m.sum_tolerance, 0.0);
            }
        }
    }
}

// Two groups of the same intervals: every statistic is its null mean in exact arithmetic, but the
// sums are formed in other orders (and the fitted scores carry the fit's noise).
TEST(LaterGroup, NoneWhenTheGroupsAreCopiesOfEachOther) {
    Sample s;
    const std::vector<double> left = {0, 1.5, 2, 3.25, 0, 5.5, 4, 7};
    const std::vector<double> right = {2.5, 3, 2, 9, 4.75, INF, 8, INF};
    for (int copy = 0; copy < 2; ++copy) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            s.left.push_back(left[i]);
            s.right.push_back(right[i]);
            s.first.push_back(copy == 0 ? 1 : 0);
        }
    }
    for (const MethodCase& method : method_cases()) {
        SCOPED_TRACE(method.name);
        AnalysisResult result;
        ASSERT_EQ(AnalysisStatus::OK, analyse(s, method.options, &result)) << result.message;
        const MethodRecord& m = result.methods[0];
        EXPECT_STREQ("none", later_text(m.later_group))
            << "statistic " << m.state.statistic << ", mean " << m.mean << ", tolerance "
            << m.sum_tolerance;
    }
}

TEST(CensoringCounts, EachKindOfIntervalByGroup) {
    Sample s;
    // first group: exact 2, left-censored (0, 3] and (-inf, 4], interval (1, 5], right-censored
    // (6, inf); second group: interval (2, 7] and (3, 3.5], open at both ends, exact 9.
    s.left = {2, 0, -INF, 1, 6, 2, 3, 0, 9};
    s.right = {2, 3, 4, 5, INF, 7, 3.5, INF, 9};
    s.first = {1, 1, 1, 1, 1, 0, 0, 0, 0};
    struct Case {
        int which;
        CensoringCounts expected;
    };
    const Case cases[] = {
        {1, {5, 1, 2, 1, 1}},
        {0, {4, 1, 0, 2, 1}},
        {-1, {9, 2, 2, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        const CensoringCounts got = censoring_counts(s, c.which);
        EXPECT_EQ(c.expected.n, got.n);
        EXPECT_EQ(c.expected.exact, got.exact);
        EXPECT_EQ(c.expected.left_censored, got.left_censored);
        EXPECT_EQ(c.expected.interval_censored, got.interval_censored);
        EXPECT_EQ(c.expected.right_censored, got.right_censored);
    }
}

FitRecord fit_of(const std::vector<double>& left, const std::vector<double>& right,
                 const std::vector<double>& mass) {
    FitRecord fit;
    fit.support_left = left;
    fit.support_right = right;
    fit.mass = mass;
    return fit;
}

TEST(SurvivalMedian, WhereTheSurvivalCrossesOneHalf) {
    struct Case {
        const char* what;
        FitRecord fit;
        SurvivalMedian expected;
    };
    // The survival after each interval is the mass after it: worked out by hand per case.
    const Case cases[] = {
        {"inside the second interval (0.7 -> 0.3)",
         fit_of({1, 4, 8}, {2, 6, 9}, {0.3, 0.4, 0.3}),
         {true, 4, 6}},
        {"at an exact time (0.6 -> 0.2)",
         fit_of({1, 5, 8}, {2, 5, 9}, {0.4, 0.4, 0.2}),
         {true, 5, 5}},
        {"inside the first interval, open below (1 -> 0.4)",
         fit_of({0, 3}, {2, 4}, {0.6, 0.4}),
         {true, 0, 2}},
        {"exactly one half after the first interval, a zero-mass interval skipped",
         fit_of({1, 4, 6}, {3, 5, 7}, {0.5, 0.0, 0.5}),
         {true, 3, 6}},
        {"one half up to the fit's floor",
         fit_of({1, 4}, {3, 5}, {0.5000004, 0.4999996}),
         {true, 3, 4}},
        {"just beyond the floor: inside the second interval",
         fit_of({1, 4}, {3, 5}, {0.499998, 0.500002}),
         {true, 4, 5}},
        {"in the interval open above: not reached",
         fit_of({1, 4}, {3, INF}, {0.3, 0.7}),
         {false, 4, INF}},
        {"one half before the interval open above",
         fit_of({1, 4}, {3, INF}, {0.5, 0.5}),
         {true, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SurvivalMedian got = survival_median(c.fit);
        EXPECT_EQ(c.expected.reached, got.reached);
        EXPECT_EQ(c.expected.low, got.low);
        EXPECT_EQ(c.expected.high, got.high);
    }
}

}  // namespace
}  // namespace icsaddle

// The report a person reads, from records made up for the purpose: the direction sentence when
// the methods disagree, the fit table without the intervals of no mass, the noise of a sum of
// scores as 0, a statistic on a bound, and no word of the classic result file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tablemode/steps.h"

namespace icsaddle {

namespace {

const double INF = std::numeric_limits<double>::infinity();

MethodRecord method(int k, LaterGroup later, double statistic, double mean) {
    MethodRecord m;
    m.state.k = k;
    m.state.code = score_method_code(k);
    m.state.statistic = statistic;
    m.state.variance = 4.0;
    m.state.scaled_statistic = statistic / 2.0;
    m.mean = mean;
    m.sum_tolerance = 1e-6;
    m.later_group = later;
    m.upper_tail = statistic > 0.0;
    m.skovgaard_one_sided = 0.0123456;
    m.skovgaard_two_sided = 0.0246912;
    m.normal_one_sided = 0.0131313;
    m.normal_two_sided = 0.0262626;
    for (double* log10_p : {&m.log10_skovgaard_one_sided, &m.log10_skovgaard_two_sided,
                            &m.log10_normal_one_sided, &m.log10_normal_two_sided}) {
        *log10_p = std::log10(0.0123456);
    }
    // The two-sided alternative's value, as the analysis sets it.
    m.p_source = PSource::SKOVGAARD;
    m.p_value = m.skovgaard_two_sided;
    m.log10_p_value = m.log10_skovgaard_two_sided;
    return m;
}

struct Made {
    Study study;
    TableModeOptions options;
    AnalysisResult result;
    std::vector<Curve> curves;
};

// Groups "arm A" (first, 3 subjects) and "arm B" (2); the pooled fit has an interval of no mass.
Made made_up() {
    Made made;
    TableSample& table = made.study.table;
    made.study.file = "trial.csv";
    table.labels = {"arm A", "arm B"};
    table.first_group = 0;
    table.sizes = {3, 2};
    table.sample.left = {0, 2, 3, 1, 4};
    table.sample.right = {2, 2, INF, 3, 6};
    table.sample.first = {1, 1, 1, 0, 0};
    FitRecord& fit = made.result.fit;
    fit.support_left = {1, 2, 3, 4};
    fit.support_right = {2, 2, 4, INF};
    fit.mass = {0.25, 0.5, 0.0, 0.25};
    fit.em_phase_iterations = 12;
    fit.first_phase_converged = true;
    fit.converged = true;
    fit.log_likelihood = -6.1234567;
    FitRecord group_a = fit;
    FitRecord group_b = fit;
    group_b.mass = {0.5, 0.0, 0.5, 0.0};
    made.curves = {{"pooled", fit}, {"arm A", group_a}, {"arm B", group_b}};
    made.result.n = 5;
    made.result.n1 = 3;
    return made;
}

TEST(Report, DirectionByMethodWhenTheMethodsDisagree) {
    struct Case {
        std::vector<LaterGroup> later;
        std::string sentence;
    };
    const LaterGroup FIRST = LaterGroup::FIRST;
    const LaterGroup SECOND = LaterGroup::SECOND;
    const LaterGroup NONE = LaterGroup::NONE;
    const Case cases[] = {
        {{SECOND, SECOND, SECOND},
         "direction events tend to come later in \"arm B\" (every method)\n"},
        {{FIRST, SECOND, FIRST},
         "direction events tend to come later in \"arm A\" by SGE and LR, and in \"arm B\" by "
         "GM\n"},
        {{FIRST, NONE, NONE},
         "direction events tend to come later in \"arm A\" by SGE; GM and LR show no direction "
         "(the statistic equals its null mean)\n"},
        {{NONE, NONE, NONE},
         "direction SGE, GM and LR show no direction (the statistic equals its null mean)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        Made made = made_up();
        const int ks[] = {METHOD_SGE, METHOD_GM, METHOD_LR};
        for (int i = 0; i < 3; ++i) {
            const double statistic = c.later[i] == LaterGroup::NONE ? 0.0 : 1.5;
            made.result.methods.push_back(method(ks[i], c.later[i], statistic, 0.0));
        }
        const std::string report =
            format_report(made.study, made.options, made.result, made.curves);
        EXPECT_NE(report.find("\n" + c.sentence), std::string::npos) << report;
    }
}

TEST(Report, ReadableNumbersAndNoClassicWords) {
    Made made = made_up();
    // SGE's mean is noise of the sums; GM's statistic lies on the upper bound of its support.
    made.result.methods.push_back(method(METHOD_SGE, LaterGroup::SECOND, 4.0791270938, -2.4e-14));
    MethodRecord bound = method(METHOD_GM, LaterGroup::SECOND, 6.0, 0.0);
    bound.on_bound = true;
    bound.at_bound = true;
    bound.ending = BlockEnding::UPPER_BOUND;
    bound.mid_p_one_sided = 0.05;
    bound.mid_p_two_sided = 0.1;
    bound.log10_mid_p_one_sided = std::log10(0.05);
    bound.log10_mid_p_two_sided = -1.0;
    bound.p_source = PSource::MID_P_BOUND;
    bound.p_value = 0.1;
    bound.log10_p_value = -1.0;
    made.result.methods.push_back(bound);
    const std::string report = format_report(made.study, made.options, made.result, made.curves);

    for (const char* expected : {
             // The groups: counts by kind (arm A: left-censored (0, 2], exact 2, right-censored
             // (3, inf); arm B: two intervals) and the medians of the hand-made group fits
             // (arm A: 0.75 -> 0.25 at the exact time 2; arm B: one half after (1, 2], the next
             // interval with mass (3, 4]).
             "\n\"arm A\" (first)  3      1              1                  0               1  2\n",
             "\n\"arm B\"          2      0              0                  2               0  2 "
             "to 3\n",
             "subjects  5; the statistic sums the scores of the first group, \"arm A\"\n",
             "4 support intervals, 1 of them without mass\n",
             "log-likelihood -6.123\n",
             // The fit's rows with mass only, four significant digits.
             "          left  right  mass  survival after\n"
             "          1         2  0.25            0.75\n"
             "          2         2   0.5            0.25\n"
             "          4       Inf  0.25               0\n",
             "(intervals without mass left out; the --curve file lists every one)\n",
             "SGE     Self-Grossman rank-range test, log-rank (Savage) scores\n",
             // The noise of the mean as 0.
             "SGE         4.079          0   2  2.04  \"arm B\"\n",
             "SGE        0.0247  Skovgaard              0.0123  upper            0.0263            "
             "0.0131\n",
             "GM            0.1  mid-p, upper bound       0.05  upper                 -            "
             "     -\n",
         }) {
        EXPECT_NE(report.find(expected), std::string::npos) << expected << "\nin\n" << report;
    }
    EXPECT_EQ(report.find("3         4"), std::string::npos) << "the interval of no mass";
    EXPECT_EQ(report.find("result.txt"), std::string::npos);
    EXPECT_EQ(report.find("e-14"), std::string::npos);
}

}  // namespace

}  // namespace icsaddle

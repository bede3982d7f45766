// The analysis under a front end's RunControl: the same doubles with the record as without it,
// the stages and counts it ends with, and the stop request, which ends the fit (either engine),
// the exact counts or the Monte Carlo draws with STOPPED, their threads ended, however long the
// run would otherwise take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "reference/sample_generators.h"

namespace icsaddle {

namespace {

Sample generated(SampleKind kind, int n, std::uint64_t seed) {
    return classic_sample(generate_sample(kind, n, n / 2, seed));
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RunControl, TheDoublesAreTheSameWithTheRecordAndItsCountsEndWhole) {
    struct Case {
        SampleKind kind;
        int n;
        Engine engine;
        PermutationMode permutation;
        RunStage last_stage;
        std::uint64_t last_total;  // the draws asked for; 0: the law's estimated units
    };
    const Case cases[] = {
        {SampleKind::VISIT_MONTHS, 40, Engine::CLASSIC, PermutationMode::NONE, RunStage::METHODS,
         7},
        {SampleKind::INSPECTION_TIMES, 300, Engine::FAST, PermutationMode::NONE, RunStage::METHODS,
         7},
        {SampleKind::EXACT_TIMES, 12, Engine::CLASSIC, PermutationMode::EXACT, RunStage::EXACT_LAW,
         0},
        {SampleKind::CURRENT_STATUS, 30, Engine::CLASSIC, PermutationMode::MONTE_CARLO,
         RunStage::MONTE_CARLO, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sample_kind_name(c.kind));
        const Sample sample = generated(c.kind, c.n, 7);
        AnalysisOptions options;
        options.engine = c.engine;
        options.permutation = c.permutation;
        options.samples = 50000;
        AnalysisResult plain;
        ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &plain)) << plain.message;
        RunControl control;
        options.control = &control;
        AnalysisResult watched;
        ASSERT_EQ(AnalysisStatus::OK, analyse(sample, options, &watched)) << watched.message;
        ASSERT_EQ(plain.fit.mass.size(), watched.fit.mass.size());
        for (std::size_t j = 0; j < plain.fit.mass.size(); ++j) {
            EXPECT_TRUE(same_bits(plain.fit.mass[j], watched.fit.mass[j]));
        }
        EXPECT_EQ(plain.fit.em_phase_iterations, watched.fit.em_phase_iterations);
        EXPECT_EQ(plain.fit.icm_phase_iterations, watched.fit.icm_phase_iterations);
        ASSERT_EQ(plain.methods.size(), watched.methods.size());
        for (std::size_t m = 0; m < plain.methods.size(); ++m) {
            const MethodRecord& a = plain.methods[m];
            const MethodRecord& b = watched.methods[m];
            EXPECT_TRUE(same_bits(a.state.statistic, b.state.statistic));
            EXPECT_TRUE(same_bits(a.skovgaard_one_sided, b.skovgaard_one_sided));
            EXPECT_TRUE(same_bits(a.normal_two_sided, b.normal_two_sided));
            EXPECT_TRUE(same_bits(a.permutation_p_one_sided, b.permutation_p_one_sided));
            EXPECT_TRUE(same_bits(a.permutation_mid_p_two_sided, b.permutation_mid_p_two_sided));
        }
        EXPECT_EQ(static_cast<int>(c.last_stage), control.stage.load());
        if (c.last_total != 0) {
            EXPECT_EQ(c.last_total, control.total.load());
        }
        EXPECT_GT(control.total.load(), 0u);
        EXPECT_EQ(control.total.load(), control.done.load());
        EXPECT_FALSE(control.stop.load());
    }
}

// The stop request, made once the run is in the stage of the case, ends it with STOPPED. The
// draws and assignments asked for would take years: only the stop ends these runs (allowed to
// start as long runs).
TEST(RunControl, TheStopRequestEndsEachStage) {
    // Two groups, or every third subject in one of three strata (both groups in each), or in one
    // of three groups.
    enum class Layout { TWO_GROUPS, THREE_STRATA, THREE_GROUPS };
    struct Case {
        const char* what;
        SampleKind kind;
        int n;
        Engine engine;
        PermutationMode permutation;
        RunStage stop_in;
        Layout layout = Layout::TWO_GROUPS;
    };
    const Case cases[] = {
        {"classic fit, stopped before it starts", SampleKind::INSPECTION_TIMES, 200,
         Engine::CLASSIC, PermutationMode::NONE, RunStage::NONE},
        {"fast fit, stopped before it starts", SampleKind::INSPECTION_TIMES, 5000, Engine::FAST,
         PermutationMode::NONE, RunStage::NONE},
        {"Monte Carlo draws", SampleKind::VISIT_MONTHS, 30, Engine::CLASSIC,
         PermutationMode::MONTE_CARLO, RunStage::MONTE_CARLO},
        {"exact law and counts", SampleKind::INSPECTION_TIMES, 60, Engine::CLASSIC,
         PermutationMode::EXACT, RunStage::EXACT_LAW},
        {"Monte Carlo draws within strata", SampleKind::VISIT_MONTHS, 30, Engine::CLASSIC,
         PermutationMode::MONTE_CARLO, RunStage::MONTE_CARLO, Layout::THREE_STRATA},
        // C(20, 10)^3, about 6e15 combinations for the real-valued scores.
        {"exact counts within strata", SampleKind::INSPECTION_TIMES, 60, Engine::CLASSIC,
         PermutationMode::EXACT, RunStage::EXACT_COUNTS, Layout::THREE_STRATA},
        {"Monte Carlo draws of three groups", SampleKind::VISIT_MONTHS, 30, Engine::CLASSIC,
         PermutationMode::MONTE_CARLO, RunStage::MONTE_CARLO, Layout::THREE_GROUPS},
        // 30! / (10!)^3, about 5.6e12 assignments.
        {"exact counts of three groups", SampleKind::INSPECTION_TIMES, 30, Engine::CLASSIC,
         PermutationMode::EXACT, RunStage::EXACT_COUNTS, Layout::THREE_GROUPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisOptions options;
        options.engine = c.engine;
        options.permutation = c.permutation;
        options.samples = 1000000000000000000ULL;
        options.exact_limit = UINT64_MAX;
        options.long_run = true;  // refused before they start otherwise
        options.threads = 4;
        RunControl control;
        options.control = &control;
        if (c.stop_in == RunStage::NONE) control.stop = true;
        const Sample sample = generated(c.kind, c.n, 3);
        for (int i = 0; i < c.n; ++i) {
            if (c.layout == Layout::THREE_STRATA) options.design.stratum.push_back(i % 3);
            if (c.layout == Layout::THREE_GROUPS) options.design.group.push_back(i % 3);
        }
        AnalysisResult result;
        AnalysisStatus status = AnalysisStatus::OK;
        std::thread run([&] { status = analyse(sample, options, &result); });
        while (c.stop_in != RunStage::NONE && control.stage.load() != static_cast<int>(c.stop_in)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        control.stop = true;
        run.join();
        EXPECT_EQ(AnalysisStatus::STOPPED, status);
        EXPECT_EQ(ANALYSIS_STOPPED_MESSAGE, result.message);
        // The strata's laws and combinations show their stage only (a total of 0).
        if (c.stop_in != RunStage::NONE && control.total.load() > 0) {
            EXPECT_GT(control.done.load(), 0u);
            EXPECT_LT(control.done.load(), control.total.load());
        }
    }
    // fit_npmle, for the curves of the groups, stops alike.
    RunControl control;
    control.stop = true;
    FitRecord fit;
    std::string message;
    EXPECT_EQ(AnalysisStatus::STOPPED, fit_npmle(generated(SampleKind::VISIT_MONTHS, 40, 1), 1,
                                                 Engine::CLASSIC, &fit, &message, 0, &control));
}

}  // namespace

}  // namespace icsaddle

// The progress line: its text for each stage, the percentage and the estimate of the time left
// worked by hand, and the watcher thread, which passes a signal's flag on as the stop request
// and writes nothing when it has no terminal.
#include "progress/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace icsaddle {

namespace {

TEST(ProgressText, PercentAndTimeLeftByHand) {
    struct Case {
        RunStage stage;
        std::uint64_t done;
        std::uint64_t total;
        double seconds;
        std::string text;
    };
    const Case cases[] = {
        // 250 of 1000 in 10 s: 750 more at 25 per second take 30 s.
        {RunStage::MONTE_CARLO, 250, 1000, 10.0, "Monte Carlo 25%, about 30 s left"},
        // 1 of 3 in 60 s: two more minutes.
        {RunStage::EXACT_COUNTS, 1, 3, 60.0, "exact enumeration 33%, about 2 min left"},
        // 10% in 1 h: 9 h more.
        {RunStage::FIT, 100, 1000, 3600.0, "fit 10%, about 9 h left"},
        // 1e-6 of it in 100 s: 1e8 s, about 3.2 years.
        {RunStage::EXACT_LAW, 1, 1000000, 100.0, "exact law 0%, about 3.2 years left"},
        // 999.6 per mille is not yet the whole: 99%, never 100% before the end.
        {RunStage::MONTE_CARLO, 9996, 10000, 1.0, "Monte Carlo 99%, about 1 s left"},
        {RunStage::MONTE_CARLO, 10000, 10000, 1.0, "Monte Carlo 100%"},
        // A count past the total (read while the stage changed) is clamped.
        {RunStage::FIT, 1500, 1000, 2.0, "fit 100%"},
        // Too early for an estimate, nothing done, or no total known.
        {RunStage::MONTE_CARLO, 500, 1000, 0.2, "Monte Carlo 50%"},
        {RunStage::MONTE_CARLO, 0, 1000, 5.0, "Monte Carlo 0%"},
        {RunStage::METHODS, 3, 0, 5.0, "score methods"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, progress_text(c.stage, c.done, c.total, c.seconds));
    }
}

TEST(DurationText, LargestUnitAtLeastOne) {
    const std::pair<double, const char*> cases[] = {
        {0.2, "1 s"},       {59.0, "59 s"},         {60.0, "1 min"},
        {150.0, "2.5 min"}, {3600.0, "1 h"},        {86400.0 * 3, "3 days"},
        {86400.0, "1 day"}, {31557600.0, "1 year"}, {31557600.0 * 91, "91 years"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(text, duration_text(seconds)) << seconds;
}

// Without a terminal the watcher shows nothing, but a signal's flag still becomes the stop
// request, within a poll or two.
TEST(ProgressWatcher, PassesTheSignalFlagOnAndWritesNothingWithoutATerminal) {
    RunControl control;
    volatile std::sig_atomic_t flag = 0;
    ProgressWatcher watcher;
    watcher.control = &control;
    watcher.program = "test";
    watcher.descriptor = -1;
    watcher.stop_flag = &flag;
    start_progress(&watcher);
    enter_stage(&control, RunStage::MONTE_CARLO, 10);
    flag = SIGINT;
    const auto start = std::chrono::steady_clock::now();
    while (!control.stop && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    finish_progress(&watcher);
    EXPECT_TRUE(control.stop);
    EXPECT_EQ(0u, watcher.width);
}

// On a descriptor (a pipe here, as a terminal would be) the line appears after the delay, is
// rewritten in place with carriage returns, and is erased at the end.
TEST(ProgressWatcher, WritesTheLineInPlaceAndErasesIt) {
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    RunControl control;
    ProgressWatcher watcher;
    watcher.control = &control;
    watcher.program = "icsaddle";
    watcher.descriptor = ends[1];
    start_progress(&watcher);
    enter_stage(&control, RunStage::MONTE_CARLO, 4);
    control.done = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(
        static_cast<int>(PROGRESS_DELAY_SECONDS * 1000) + 4 * PROGRESS_POLL_MILLISECONDS));
    const std::size_t before_erasing = watcher.width;
    finish_progress(&watcher);
    close(ends[1]);
    std::string shown;
    char buffer[256];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
    close(ends[0]);
    const std::string line = "\ricsaddle: Monte Carlo 25%, about ";
    EXPECT_EQ(0u, shown.find(line)) << shown;
    ASSERT_GT(before_erasing, 0u);
    EXPECT_EQ(0u, watcher.width);
    const std::string erased = "\r" + std::string(before_erasing, ' ') + "\r";
    ASSERT_GE(shown.size(), erased.size());
    EXPECT_EQ(erased, shown.substr(shown.size() - erased.size()));
    EXPECT_EQ(std::string::npos, shown.find('\n'));
}

}  // namespace

}  // namespace icsaddle

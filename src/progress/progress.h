// Progress of a long run on a terminal: the line a front end shows for a RunControl's stage
// (a percentage and an estimate of the time left), and a watcher thread that shows it on a
// terminal's standard error, rewritten in place, while the computation runs on the calling
// thread. The computation only updates its RunControl; the watcher polls it.
//
// The line appears only once the run has taken PROGRESS_DELAY_SECONDS (a run of a second shows
// nothing), changes at most every PROGRESS_POLL_MILLISECONDS, and is erased (carriage return,
// blanks, carriage return) when the run ends, so that what the program prints afterwards starts
// on a clean line. Front ends start a watcher only when standard error is a terminal and the
// user did not ask for quiet (--quiet): logs and pipes stay free of it.
//
// A front end's run stops on SIGINT or SIGTERM: StopSignals catches them into stop_signal, which
// a watcher passes on to the RunControl as its stop request.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/run_control.h"

namespace icsaddle {

constexpr double PROGRESS_DELAY_SECONDS = 1.0;
constexpr int PROGRESS_POLL_MILLISECONDS = 100;
// The time left is estimated only after a stage has run this long and done some of its work.
constexpr double PROGRESS_ESTIMATE_SECONDS = 0.5;

// stage_name: "fit", "score methods", "exact enumeration", "Monte Carlo", "exact law",
// "time ratios", "".
const char* stage_name(RunStage stage);

// duration_text: seconds in the largest unit that keeps the amount at 1 or above, with two
// significant digits: "45 s", "2.5 min", "3.1 h", "1 day", "12 days", "91 years".
std::string duration_text(double seconds);

// progress_text: "<stage> <percent>%" for done out of total (done clamped to total; the percent
// rounded down, so that 100% means done), and, when stage_seconds >= PROGRESS_ESTIMATE_SECONDS
// and 0 < done < total, ", about <duration_text> left" at the rate of the stage so far. A stage
// whose total is not known (0) shows its name alone.
std::string progress_text(RunStage stage, std::uint64_t done, std::uint64_t total,
                          double stage_seconds);

// A watcher thread over a RunControl.
struct ProgressWatcher {
    RunControl* control = nullptr;
    const char* program = "";
    int descriptor = -1;  // where the line goes (standard error); -1: no line, only the stop flag
    // A flag a signal handler sets (SIGINT, SIGTERM); the watcher passes it on as the control's
    // stop request. May be null.
    const volatile std::sig_atomic_t* stop_flag = nullptr;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::mutex lock;  // with wake: ends the watcher's wait as soon as finished is set
    std::condition_variable wake;
    std::size_t width = 0;  // the longest line written and not yet erased (0: none)
};

// start_progress: starts the watcher's thread (a failure to start one leaves the run without
// progress, which is no fault). finish_progress: ends it, erasing its line, before the caller
// prints anything; call it on every path once start_progress was called (a second call does
// nothing).
void start_progress(ProgressWatcher* watcher);
void finish_progress(ProgressWatcher* watcher);

// The exit status after SIGINT or SIGTERM stopped a run: 128 + the signal, as a shell reports a
// process the signal ended.
constexpr int EXIT_STATUS_SIGNAL_BASE = 128;

// The signal (SIGINT, SIGTERM) that asked the front end's run to stop, 0 while none has: a
// handler may only set a flag of this type, so it is the one piece of state outside the run.
extern volatile std::sig_atomic_t stop_signal;

// StopSignals: for the object's life SIGINT and SIGTERM only set stop_signal (cleared when the
// object is made); the dispositions they replaced are restored when it ends.
struct StopSignals {
    struct sigaction saved_interrupt {};
    struct sigaction saved_terminate {};
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

}  // namespace icsaddle

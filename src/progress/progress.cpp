// The progress line and its watcher thread.
#include "progress/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace icsaddle {

// A signal travels from the handler that sets this flag, through a watcher whose stop_flag points
// here, to the stop member of its RunControl. The same watcher thread polls the stage and counts,
// turns them into a line and rewrites it only when the text changes. start_progress launches that
// thread, and finish_progress joins it before using the recorded width to erase the line.
volatile std::sig_atomic_t stop_signal = 0;

namespace {

// A later signal overwrites the number of an earlier one.
extern "C" void note_stop_signal(int signal_number) {
    stop_signal = signal_number;
}

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// write may take fewer bytes than offered, so the loop resumes at the first byte not yet taken.
void write_text(int descriptor, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written <= 0) return;  // a terminal that takes nothing: the progress goes unseen
        done += static_cast<std::size_t>(written);
    }
}

void watch(ProgressWatcher* w) {
    const auto start = std::chrono::steady_clock::now();
    auto stage_start = start;
    int stage = -1;
    std::string last;
    while (true) {
        {
            // Woken at once by finish_progress, so that a short run does not wait out a poll.
            std::unique_lock<std::mutex> hold(w->lock);
            // The predicate is tested before sleeping, so a finish that came earlier is not
            // missed, and a spurious wake does not cut the wait short.
            w->wake.wait_for(hold, std::chrono::milliseconds(PROGRESS_POLL_MILLISECONDS),
                             [w] { return w->finished.load(); });
            if (w->finished.load()) break;
        }
        // Comes before the checks of descriptor and delay, so a stop request gets through without
        // a line and during the first second.
        if (w->stop_flag != nullptr && *w->stop_flag != 0) w->control->stop = true;
        const auto now = std::chrono::steady_clock::now();
        // The acquire load keeps the reads of done and total below from moving ahead of it.
        const int seen = w->control->stage.load(std::memory_order_acquire);
        if (seen != stage) {
            stage = seen;
            stage_start = now;
        }
        if (w->descriptor < 0 || seconds_between(start, now) < PROGRESS_DELAY_SECONDS) continue;
        const std::string text =
            std::string(w->program) + ": " +
            progress_text(static_cast<RunStage>(stage), w->control->done, w->control->total,
                          seconds_between(stage_start, now));
        if (text == last) continue;
        // Blanks after a shorter line cover what the longer one before it left.
        const std::size_t cover = last.size() > text.size() ? last.size() - text.size() : 0;
        write_text(w->descriptor, "\r" + text + std::string(cover, ' '));
        last = text;
        // Keeps the longest length, not the latest, because finish_progress blanks this many
        // columns.
        w->width = std::max(w->width, text.size());
    }
}

}  // namespace

const char* stage_name(RunStage stage) {
    switch (stage) {
        case RunStage::FIT:
            return "fit";
        case RunStage::METHODS:
            return "score methods";
        case RunStage::EXACT_COUNTS:
            return "exact enumeration";
        case RunStage::MONTE_CARLO:
            return "Monte Carlo";
        case RunStage::EXACT_LAW:
            return "exact law";
        case RunStage::TIME_RATIO:
            return "time ratios";
        case RunStage::NONE:
            break;
    }
    // An empty string, not null, because progress_text builds a std::string from the result.
    return "";
}

std::string duration_text(double seconds) {
    // Ordered from largest to smallest, since the loop takes the first unit that fits: 5400 s is
    // below a day but above an hour, giving "1.5 h".
    static const struct {
        const char* unit;
        double seconds;
        const char* one;
    } units[] = {{"years", 365.25 * 86400.0, "year"},
                 {"days", 86400.0, "day"},
                 {"h", 3600.0, "h"},
                 {"min", 60.0, "min"}};
    char buffer[64];
    for (const auto& u : units) {
        if (seconds >= u.seconds) {
            std::snprintf(buffer, sizeof buffer, "%.2g", seconds / u.seconds);
            const std::string amount = buffer;
            // Compares the rounded text, so 1.04 days, printed as "1", reads "1 day".
            return amount + " " + (amount == "1" ? u.one : u.unit);
        }
    }
    std::snprintf(buffer, sizeof buffer, "%.0f s", std::max(seconds, 1.0));
    return buffer;
}

std::string progress_text(RunStage stage, std::uint64_t done, std::uint64_t total,
                          double stage_seconds) {
    std::string text = stage_name(stage);
    if (total == 0) return text;
    done = std::min(done, total);
    const auto percent =
        static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total));
    // The cap at 99 matters for huge counts: 2^60 - 1 of 2^60 become equal as doubles and would
    // show 100% too early.
    text += " " + std::to_string(std::min(percent, done < total ? 99 : 100)) + "%";
    if (stage_seconds >= PROGRESS_ESTIMATE_SECONDS && done > 0 && done < total) {
        // With 25 of 100 done in 10 s, 10 * 75 / 25 gives 30 s left.
        const double left =
            stage_seconds * static_cast<double>(total - done) / static_cast<double>(done);
        text += ", about " + duration_text(left) + " left";
    }
    return text;
}

void start_progress(ProgressWatcher* watcher) {
    // Cleared before the thread exists; a value left from an earlier run would end the new watcher
    // at once.
    watcher->finished = false;
    watcher->width = 0;
    try {
        watcher->thread = std::thread(watch, watcher);
    } catch (const std::system_error&) {
        // No thread to spare: the run goes on without progress and without the stop flag.
    }
}

void finish_progress(ProgressWatcher* watcher) {
    {
        // Without the lock, the notification could fall between the watcher's test and its sleep,
        // delaying the join by up to a poll.
        const std::lock_guard<std::mutex> hold(watcher->lock);
        watcher->finished = true;
    }
    watcher->wake.notify_all();
    // Not joinable when no thread could be started or on a second call. After the join, width can
    // be read without a lock.
    if (watcher->thread.joinable()) watcher->thread.join();
    if (watcher->width > 0) {
        write_text(watcher->descriptor, "\r" + std::string(watcher->width, ' ') + "\r");
    }
    watcher->width = 0;
}

StopSignals::StopSignals() {
    // Cleared before the handlers are installed, so a signal arriving right after that is kept.
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved_interrupt);
    sigaction(SIGTERM, &action, &saved_terminate);
}

// stop_signal keeps its value, so the caller can still read which signal came.
StopSignals::~StopSignals() {
    sigaction(SIGINT, &saved_interrupt, nullptr);
    sigaction(SIGTERM, &saved_terminate, nullptr);
}

}  // namespace icsaddle

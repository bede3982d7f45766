// How a front end follows a long computation of the library and stops it: a plain record of
// atomic counters that the computation updates as it goes and the front end reads (polls) from
// another thread whenever it likes, and a stop request the computation looks at. Nothing is
// called back: the core never runs front-end code, and a front end that passes no record costs
// the computation nothing. Header-only; includes nothing of the program.
//
// Conventions: a computation goes through stages (RunStage) one after another; entering a stage
// sets its total (0 while it is not known) and clears its count, so that a reader sees done out
// of total of the current stage. A reader may see a stage with the previous stage's count for a
// moment and must clamp done to total. After the stop request each stage ends within its check
// period (each says how often it looks) and the computation returns its STOPPED status.
#pragma once

#include <atomic>
#include <cstdint>

namespace icsaddle {

enum class RunStage : int {
    NONE = 0,
    FIT,           // the pooled NPMLE: done out of FIT_PROGRESS_SCALE, an estimate (npmle.h)
    METHODS,       // the score methods: methods done out of those asked for
    EXACT_COUNTS,  // the exact permutation counts: assignments counted out of C(n, n1)
    MONTE_CARLO,   // Monte Carlo draws made out of those asked for
    EXACT_LAW,     // the exact permutation law by dynamic programming: its own units of work
    TIME_RATIO,    // the time ratios' refits: rounds of bisection done out of an estimate
};

struct RunControl {
    std::atomic<int> stage{static_cast<int>(RunStage::NONE)};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    // Set by the front end (from any thread, a signal handler's flag passed on, R's interrupt):
    // the computation ends soon with its STOPPED status.
    std::atomic<bool> stop{false};
};

// enter_stage: the next stage, with `total` units (0: not known) and none done yet. control may
// be null.
inline void enter_stage(RunControl* control, RunStage stage, std::uint64_t total) {
    if (control == nullptr) return;
    control->done.store(0, std::memory_order_relaxed);
    control->total.store(total, std::memory_order_relaxed);
    control->stage.store(static_cast<int>(stage), std::memory_order_release);
}

// stop_requested: whether the front end asked the computation to stop. control may be null.
inline bool stop_requested(const RunControl* control) {
    return control != nullptr && control->stop.load(std::memory_order_relaxed);
}

}  // namespace icsaddle

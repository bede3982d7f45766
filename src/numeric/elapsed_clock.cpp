/*
 * Measures elapsed wall-clock seconds by turning the system time into ticks and subtracting the
 * first reading, which the caller's ElapsedClock holds.
 */
#include <chrono>

#include "numeric/numeric.h"

namespace icsaddle {

std::int64_t utc_time_ticks() {
    // The system clock counts UTC time since 1970-01-01 (leap seconds not counted).
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Unlike duration_cast, floor also rounds times before 1970 down.
    auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(since_epoch);
    return static_cast<std::int64_t>(milliseconds.count()) * CLOCK_TICKS_PER_MILLISECOND;
}

double elapsed_seconds_at(ElapsedClock* clock, std::int64_t now_ticks) {
    if (!clock->started) {
        clock->started = true;
        clock->start_ticks = now_ticks;
        return 0.0;
    }
    std::int64_t elapsed_ticks = now_ticks - clock->start_ticks;
    // Converting before dividing keeps the fraction: 15000000 ticks give 1.5, not 1.
    return static_cast<double>(elapsed_ticks) / static_cast<double>(CLOCK_TICKS_PER_SECOND);
}

double ELAPSED_SECONDS(ElapsedClock* clock) {
    return elapsed_seconds_at(clock, utc_time_ticks());
}

}  // namespace icsaddle

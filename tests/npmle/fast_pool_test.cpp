// The large-sample engine's worker pool: every chunk of every pass runs exactly once, under its
// own pass's body, and the pass returns only when all of them are done; passes follow each other
// faster than a worker wakes, so a worker that lags one pass behind is the usual case here. Its
// workers go to sleep between passes far apart, wake for the next one, and cost no processor
// time while they wait.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

#include "npmle/fast_internal.h"

namespace icsaddle {
namespace {

TEST(FastPool, EveryChunkOfEveryPassRunsOnceUnderItsOwnBody) {
    for (int threads : {2, 5, 15}) {
        SCOPED_TRACE(threads);
        FastPool pool;
        fast_pool_start(&pool, threads);
        const int passes = 20000;
        std::vector<int> runs(128, 0);
        std::vector<int> stamp(128, -1);
        int faults = 0;
        for (int pass = 0; pass < passes && faults == 0; ++pass) {
            const int chunks = 1 + (pass * 37) % 97;
            const std::function<void(int)> body = [&, pass](int k) {
                ++runs[k];
                stamp[k] = pass;
            };
            fast_pool_run(&pool, chunks, body);
            for (int k = 0; k < 128; ++k) {
                const bool expected = k < chunks;
                if (runs[k] != (expected ? 1 : 0) || (expected && stamp[k] != pass)) ++faults;
                runs[k] = 0;
            }
        }
        fast_pool_stop(&pool);
        EXPECT_EQ(faults, 0);
    }
}

// A body that throws (out of memory in a worker, say) ends the pass with that exception on the
// calling thread, after the chunks already begun are done; the pool serves the next pass whole.
TEST(FastPool, AThrowingBodyEndsThePassOnTheCallingThread) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        FastPool pool;
        fast_pool_start(&pool, threads);
        for (int round = 0; round < 50; ++round) {
            const std::function<void(int)> failing = [](int k) {
                if (k == 5) throw std::bad_alloc();
            };
            EXPECT_THROW(fast_pool_run(&pool, 40, failing), std::bad_alloc);
            std::vector<int> runs(40, 0);
            const std::function<void(int)> counting = [&](int k) { ++runs[k]; };
            fast_pool_run(&pool, 40, counting);
            EXPECT_EQ(runs, std::vector<int>(40, 1));
        }
        fast_pool_stop(&pool);
    }
}

// A pass beside a task of the calling thread: the task runs once, every chunk once; the task's
// exception reaches the caller after the pass, whose chunks are then all done.
TEST(FastPool, ATaskBesideAPassRunsOnceAndItsExceptionWaitsForThePass) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        FastPool pool;
        fast_pool_start(&pool, threads);
        for (int round = 0; round < 50; ++round) {
            std::vector<int> runs(40, 0);
            int sides = 0;
            const std::function<void(int)> counting = [&](int k) { ++runs[k]; };
            fast_pool_run_beside(&pool, 40, counting, [&] { ++sides; });
            EXPECT_EQ(sides, 1);
            EXPECT_EQ(runs, std::vector<int>(40, 1));
            std::vector<int> after(40, 0);
            const std::function<void(int)> counting_after = [&](int k) { ++after[k]; };
            EXPECT_THROW(
                fast_pool_run_beside(&pool, 40, counting_after, [] { throw std::bad_alloc(); }),
                std::bad_alloc);
            EXPECT_EQ(after, std::vector<int>(40, 1));
        }
        fast_pool_stop(&pool);
    }
}

// Passes further apart than the workers spin: each finds the workers asleep (or falling
// asleep) and must wake them; every chunk still runs once, and no pass waits forever.
TEST(FastPool, PassesFarApartWakeTheSleepingWorkers) {
    FastPool pool;
    fast_pool_start(&pool, 6);
    std::vector<int> runs(64, 0);
    int faults = 0;
    for (int pass = 0; pass < 300; ++pass) {
        const std::function<void(int)> body = [&](int k) { ++runs[k]; };
        fast_pool_run(&pool, 64, body);
        for (int& r : runs) {
            if (r != 1) ++faults;
            r = 0;
        }
        // Around the spin time, so that some passes catch workers as they fall asleep.
        std::this_thread::sleep_for(std::chrono::microseconds(FAST_SPIN_MICROSECONDS / 2 +
                                                              (pass % 7) * FAST_SPIN_MICROSECONDS));
    }
    fast_pool_stop(&pool);
    EXPECT_EQ(faults, 0);
}

// An idle pool parks its workers: over a pause of 300 ms right after a pass (their spin
// included), the process uses a small fraction of one processor, where workers that kept
// spinning would use the pause once each.
TEST(FastPool, AnIdlePoolCostsNoProcessorTime) {
    FastPool pool;
    fast_pool_start(&pool, 8);
    std::vector<int> runs(64, 0);
    const std::function<void(int)> body = [&](int k) { ++runs[k]; };
    fast_pool_run(&pool, 64, body);
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double used = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    fast_pool_stop(&pool);
    EXPECT_LT(used, 0.1);
}

}  // namespace
}  // namespace icsaddle

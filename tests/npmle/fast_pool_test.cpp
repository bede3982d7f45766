// The large-sample engine's worker pool: every chunk of every pass runs exactly once, under its
// own pass's body, and the pass returns only when all of them are done; passes follow each other
// faster than a worker wakes, so a worker that lags one pass behind is the usual case here.
#include <gtest/gtest.h>

#include <new>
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

}  // namespace
}  // namespace icsaddle

// The large-sample engine's worker pool: every chunk of every pass runs exactly once, under its
// own pass's body, and the pass returns only when all of them are done; passes follow each other
// faster than a worker wakes, so a worker that lags one pass behind is the usual case here.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace icsaddle

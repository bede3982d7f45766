// The worker threads of the large-sample engine's passes over the runs.
#include "npmle/fast_internal.h"

namespace icsaddle {

namespace {

void worker_loop(FastPool* pool, int t) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)>* body;
        int chunks;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            pool->wake.wait(lock, [&] { return pool->stopping || pool->generation != seen; });
            if (pool->stopping) return;
            seen = pool->generation;
            body = pool->body;
            chunks = pool->chunks;
        }
        for (int k = t; k < chunks; k += pool->threads) (*body)(k);
        std::lock_guard<std::mutex> lock(pool->mutex);
        if (--pool->pending == 0) pool->finished.notify_one();
    }
}

}  // namespace

void fast_pool_start(FastPool* pool, int threads) {
    pool->threads = threads;
    for (int t = 1; t < threads; ++t) pool->workers.emplace_back(worker_loop, pool, t);
}

void fast_pool_run(FastPool* pool, int chunks, const std::function<void(int)>& body) {
    if (pool->threads <= 1) {
        for (int k = 0; k < chunks; ++k) body(k);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->body = &body;
        pool->chunks = chunks;
        pool->pending = pool->threads - 1;
        ++pool->generation;
    }
    pool->wake.notify_all();
    for (int k = 0; k < chunks; k += pool->threads) body(k);
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->finished.wait(lock, [&] { return pool->pending == 0; });
}

void fast_pool_stop(FastPool* pool) {
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
    }
    pool->wake.notify_all();
    for (std::thread& worker : pool->workers) worker.join();
    pool->workers.clear();
}

FastWorkspace::~FastWorkspace() {
    if (pool) fast_pool_stop(pool.get());
}

}  // namespace icsaddle

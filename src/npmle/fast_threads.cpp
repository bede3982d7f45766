// The worker threads of the large-sample engine's passes over the runs and the support
// intervals.
#include <chrono>
#include <system_error>

#include "npmle/fast_internal.h"
#include "numeric/numeric.h"

namespace icsaddle {

namespace {

// Spreads the numbered chunks of a pass over the calling thread and a pool of workers. The caller
// publishes the body and chunk count in one of two alternating slots, then a ticket with the pass
// number in its high 32 bits and the next chunk in its low 32 bits, and finally the latest pass
// number that idle workers watch. Caller and workers claim chunks by advancing the ticket, and the
// caller returns once the count of finished chunks reaches the total. Passes on one pool must not
// overlap, since publishing uses plain stores rather than exchanges.
constexpr std::uint64_t CHUNK_MASK = 0xffffffffu;

// Claims and runs the chunks of pass `pass` until none is left or the pool has moved on to a
// later pass. A claim succeeds only while the ticket still names this pass, so a chunk is never
// run with another pass's body.
void run_chunks(FastPool* pool, std::uint64_t pass) {
    std::uint64_t ticket = pool->ticket.load(std::memory_order_acquire);
    for (;;) {
        if ((ticket >> 32) != pass) return;
        const int chunk = static_cast<int>(ticket & CHUNK_MASK);
        // A late thread may read a slot already refilled for a later pass; the ticket has then
        // changed too, so the exchange below fails and the body read here is not called.
        const FastPass& slot = pool->passes[pass & 1];
        if (chunk >= slot.chunks.load(std::memory_order_relaxed)) return;
        const std::function<void(int)>* body = slot.body.load(std::memory_order_relaxed);
        if (!pool->ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
            continue;
        }
        // After a failure the remaining chunks are still claimed and counted, only not run;
        // otherwise the caller would wait forever for the count.
        if (!pool->failed.load(std::memory_order_relaxed)) {
            try {
                (*body)(chunk);
            } catch (...) {
                std::lock_guard<std::mutex> lock(pool->mutex);
                if (!pool->failed.load()) {
                    pool->fault = std::current_exception();
                    pool->failed.store(true);
                }
            }
        }
        // The release pairs with the caller's acquire load of the count, making this chunk's
        // writes visible to it.
        pool->done.fetch_add(1, std::memory_order_release);
        ticket = pool->ticket.load(std::memory_order_acquire);
    }
}

// Waits, spinning at first and then asleep, for a pass later than `seen`; returns its number,
// or 0 when the pool stops.
std::uint64_t next_pass(FastPool* pool, std::uint64_t seen) {
    const auto start = std::chrono::steady_clock::now();
    const auto spin = std::chrono::microseconds(FAST_SPIN_MICROSECONDS);
    for (int round = 0;; ++round) {
        if (pool->stopping.load(std::memory_order_acquire)) return 0;
        const std::uint64_t pass = pool->latest.load(std::memory_order_acquire);
        if (pass != seen) return pass;
        // The clock is read only once in 256 rounds, to keep the spin cheap.
        if ((round & 255) == 255 && std::chrono::steady_clock::now() - start > spin) break;
    }
    std::unique_lock<std::mutex> lock(pool->mutex);
    // Sleepers announce themselves before testing the latest pass, while the caller stores that
    // pass before reading the sleeper count, so one of the two sees the other and no wake-up is
    // lost.
    pool->sleeping.fetch_add(1);
    pool->wake.wait(lock, [&] { return pool->stopping.load() || pool->latest.load() != seen; });
    pool->sleeping.fetch_sub(1);
    if (pool->stopping.load()) return 0;
    return pool->latest.load(std::memory_order_acquire);
}

void worker_loop(FastPool* pool) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::uint64_t pass = next_pass(pool, seen);
        if (pass == 0) return;
        run_chunks(pool, pass);
        seen = pass;
    }
}

}  // namespace

int fast_thread_count(int asked, int items) {
    if (items < FAST_PARALLEL_RUNS) return 1;
    int threads = threads_to_use(asked);
    if (threads > items / FAST_RUNS_PER_THREAD) threads = items / FAST_RUNS_PER_THREAD;
    // A quotient of 0 from the line above becomes one thread here.
    return threads > FAST_MAX_THREADS ? FAST_MAX_THREADS : threads < 1 ? 1 : threads;
}

void fast_pool_start(FastPool* pool, int threads) {
    pool->threads = 1;
    // Starts at 1 because the calling thread counts as one; if a thread cannot be created, the
    // pool keeps those it has.
    for (int t = 1; t < threads; ++t) {
        try {
            pool->workers.emplace_back(worker_loop, pool);
        } catch (const std::system_error&) {
            break;
        }
        pool->threads = t + 1;
    }
}

void fast_pool_run(FastPool* pool, int chunks, const std::function<void(int)>& body) {
    fast_pool_run_beside(pool, chunks, body, nullptr);
}

void fast_pool_run_beside(FastPool* pool, int chunks, const std::function<void(int)>& body,
                          const std::function<void()>& side) {
    // The side task's exception waits for the pass's end (on several threads the workers
    // still read `body`).
    std::exception_ptr side_fault;
    auto run_side = [&] {
        if (!side) return;
        try {
            side();
        } catch (...) {
            side_fault = std::current_exception();
        }
    };
    if (pool->threads <= 1) {
        run_side();
        for (int k = 0; k < chunks; ++k) body(k);
        if (side_fault) std::rethrow_exception(side_fault);
        return;
    }
    // With pass 3 in the ticket's high half this gives 4, which uses slot 0 and restarts at chunk
    // 0.
    const std::uint64_t pass = (pool->ticket.load(std::memory_order_relaxed) >> 32) + 1;
    pool->done.store(0, std::memory_order_relaxed);
    pool->passes[pass & 1].body.store(&body, std::memory_order_relaxed);
    pool->passes[pass & 1].chunks.store(chunks, std::memory_order_relaxed);
    pool->ticket.store(pass << 32);
    pool->latest.store(pass);
    if (pool->sleeping.load() > 0) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->wake.notify_all();
    }
    run_side();
    run_chunks(pool, pass);
    // The body belongs to the caller, so returning earlier could leave a worker using a dead
    // object.
    while (pool->done.load(std::memory_order_acquire) < chunks) {
    }
    // The side task's exception wins; the pool's own is cleared so that the next pass does not
    // skip its chunks.
    if (side_fault) {
        if (pool->failed.load()) {
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->fault = nullptr;
            pool->failed.store(false);
        }
        std::rethrow_exception(side_fault);
    }
    if (pool->failed.load()) {
        std::exception_ptr fault;
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            std::swap(fault, pool->fault);
            pool->failed.store(false);
        }
        std::rethrow_exception(fault);
    }
}

void fast_pool_stop(FastPool* pool) {
    {
        // Holding the mutex keeps the flag from changing between a worker's test and its sleep,
        // which would miss the notification.
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping.store(true);
    }
    pool->wake.notify_all();
    for (std::thread& worker : pool->workers) worker.join();
    pool->workers.clear();
}

FastWorkspace::~FastWorkspace() {
    if (pool) fast_pool_stop(pool.get());
}

}  // namespace icsaddle

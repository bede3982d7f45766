// The number of processors a process may use, for the library's thread counts, and work cut
// into blocks or taken job by job on standard threads.
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "numeric/numeric.h"

namespace icsaddle {

int threads_to_use(int asked) {
    if (asked > 0) return asked;
#if defined(__linux__)
    // The processors this process may run on (taskset, a container's CPU set), not all of the
    // machine's.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

void in_blocks(int threads, int count, const std::function<void(int, int)>& body) {
    const int blocks = std::max(1, std::min(threads, count));
    if (blocks == 1) {
        body(0, count);
        return;
    }
    std::vector<std::exception_ptr> faults(static_cast<std::size_t>(blocks));
    auto run = [&](int b) {
        try {
            body(static_cast<int>(static_cast<long long>(count) * b / blocks),
                 static_cast<int>(static_cast<long long>(count) * (b + 1) / blocks));
        } catch (...) {
            faults[b] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<int> refused;
    for (int b = 1; b < blocks; ++b) {
        try {
            helpers.emplace_back(run, b);
        } catch (const std::system_error&) {
            refused.push_back(b);
        }
    }
    run(0);
    for (int b : refused) run(b);
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& fault : faults) {
        if (fault) std::rethrow_exception(fault);
    }
}

void run_on_threads(std::size_t count, std::size_t workers,
                    const std::function<void(std::size_t)>& job) {
    std::vector<std::exception_ptr> faults(count);
    std::atomic<std::size_t> next{0};
    const auto work_through = [&]() {
        for (std::size_t j = next++; j < count; j = next++) {
            try {
                job(j);
            } catch (...) {
                faults[j] = std::current_exception();
            }
        }
    };
    const std::size_t threads = std::min(count, workers);
    std::vector<std::thread> pool;
    pool.reserve(threads > 0 ? threads - 1 : 0);  // no reallocation between the starts
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work_through);
        } catch (const std::system_error&) {
            break;  // the calling thread and those started take every job
        }
    }
    work_through();
    for (std::thread& thread : pool) thread.join();
    for (const std::exception_ptr& fault : faults) {
        if (fault) std::rethrow_exception(fault);
    }
}

}  // namespace icsaddle

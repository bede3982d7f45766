// The score methods of one analysis, in order on the calling thread or several at a time.
#include "analysis/method_runs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "numeric/numeric.h"

namespace icsaddle {

bool method_failed(const MethodRecord& record) {
    if (record.sort_status != NumericStatus::OK) return true;
    return record.on_bound && record.record_mid_p.status != NumericStatus::OK;
}

int concurrent_methods(int threads, int n, std::size_t count) {
    if (n < CONCURRENT_METHODS_MIN_SUBJECTS || count <= 1) return 1;
    const std::size_t cap =
        n < MANY_SUBJECTS ? count : std::min<std::size_t>(count, MAX_CONCURRENT_METHODS);
    return static_cast<int>(std::min<std::size_t>(threads_to_use(threads), cap));
}

int method_threads(int threads, int n, int workers) {
    if (n < MANY_SUBJECTS) return 1;
    return std::max(1, threads_to_use(threads) / std::max(1, workers));
}

void run_methods(const std::vector<int>& methods, int workers, const MethodJob& job,
                 std::vector<MethodRecord>* records) {
    const std::size_t count = methods.size();
    records->assign(count, MethodRecord{});
    if (workers <= 1 || count <= 1) {
        MethodWorkspace work;
        for (std::size_t i = 0; i < count; ++i) {
            try {
                (*records)[i] = job(methods[i], &work);
            } catch (...) {
                records->resize(i);
                throw;
            }
            if (method_failed((*records)[i])) {
                records->resize(i + 1);
                return;
            }
        }
        return;
    }

    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> faults(count);
    const auto work_through = [&]() {
        MethodWorkspace work;
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                (*records)[i] = job(methods[i], &work);
            } catch (...) {
                faults[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    const std::size_t helpers = std::min<std::size_t>(count, static_cast<std::size_t>(workers)) - 1;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(work_through);
        } catch (const std::system_error&) {
            break;  // the calling thread and those started take every method
        }
    }
    work_through();
    for (std::thread& thread : pool) thread.join();

    // In method order, as one after another would have met them: a failed record ends the
    // records, a job's exception drops its record and those after it.
    for (std::size_t i = 0; i < count; ++i) {
        if (faults[i]) {
            records->resize(i);
            std::rethrow_exception(faults[i]);
        }
        if (method_failed((*records)[i])) {
            records->resize(i + 1);
            return;
        }
    }
}

}  // namespace icsaddle

// The number of processors a process may use, for the library's thread counts.
#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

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

}  // namespace icsaddle

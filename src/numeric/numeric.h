// Numerical routines: sort with permutation, single-precision factorial, the standard normal
// distribution function, the exact product of two doubles, the elapsed wall-clock time,
// searches in a sorted array, and the library's threads (how many, and work cut into blocks or
// taken job by job).
//
// Conventions: vectors are 0-based std::vector-like storage passed as pointers with an explicit
// length; the factorial is single precision (float), everything else double precision.
// No routine prints or stops the run: a routine that can fail returns a NumericStatus, and the
// driver turns a failing status into the message of numeric_message (written to standard output)
// and the exit status of a terminal numerical-library error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace icsaddle {

// log 10, log 2 and log sqrt(2 pi), to more digits than a double holds.
constexpr double LN_10 = 2.302585092994045684;
constexpr double LN_2 = 0.693147180559945309;
constexpr double LOG_SQRT_2PI = 0.918938533204672742;

// Largest argument of fac: 34! is the largest factorial a float holds.
constexpr int FACTORIAL_MAX_ARGUMENT = 34;

// The clock counts 100-nanosecond ticks of the UTC system time, read to the millisecond.
constexpr std::int64_t CLOCK_TICKS_PER_SECOND = 10000000;
constexpr std::int64_t CLOCK_TICKS_PER_MILLISECOND = 10000;

enum class NumericStatus {
    OK,
    FACTORIAL_OVERFLOW,  // fac: N > FACTORIAL_MAX_ARGUMENT
    FACTORIAL_NEGATIVE,  // fac: N < 0
    SORT_LENGTH,         // DSVRGP: N < 1
};

// The terminal message of a failing status, with the name of the failing routine in front:
//   FACTORIAL_OVERFLOW  "fac: The factorial of the argument is so large it would overflow.
//                        N = <N>. It must be less than 34."
//   FACTORIAL_NEGATIVE  "fac: The factorial of a negative integer is undefined. N = <N>."
//   SORT_LENGTH         "DSVRGP: The length of vectors RA, RB and IPERM must be greater than or
//                        equal to one.  On input the length, N, is given as <N>."
// (one line each; the DSVRGP text has two blanks after "one."). `argument` is the offending N.
// Empty for NumericStatus::OK.
std::string numeric_message(NumericStatus status, int argument);

// DSVRGP: sorts RA(0..N-1) into RB in ascending order and applies every exchange to IPERM too,
// so that IPERM filled with 1..N beforehand tells where each sorted value came from:
// RB[j] = RA[q_j] and IPERM[j] (after) = IPERM[q_j] (before) for one permutation q.
// RA, RB, IPERM: length N. RA and RB may be the same array (in-place sort).
// Equal values keep their input order (-0.0 and +0.0 count as equal); NaN values sort after
// every number, in their input order, so the sort is well defined on any input.
// Time O(N log N); one work array of N entries.
// Returns SORT_LENGTH and leaves RB and IPERM untouched when N < 1.
NumericStatus DSVRGP(int N, const double* RA, double* RB, int* IPERM);

// sort_values: RB as DSVRGP leaves it for the same RA, without the permutation: a stable sort
// by the same order, so equal values (and NaNs) keep their input order and RB holds the same
// doubles, bit for bit. RA and RB may be the same array. One work array of N / 2 values instead
// of N value and origin pairs. Returns SORT_LENGTH and leaves RB untouched when N < 1.
// From SORT_VALUES_PARTITION_MIN values on, the nonzero numbers are sorted apart from the zeros
// and NaNs, which go back in their input order (the same doubles, in less time); large ones on
// up to `threads` threads (the same doubles on any number).
NumericStatus sort_values(int N, const double* RA, double* RB, int threads = 1);
constexpr int SORT_VALUES_PARTITION_MIN = 4096;

// fac: N! as a single-precision value, correctly rounded to float (nearest, ties to even) for
// 0 <= N <= FACTORIAL_MAX_ARGUMENT: N! is formed exactly in 128-bit integer arithmetic
// (34! < 2^128) and rounded once.
// On N < 0 or N > FACTORIAL_MAX_ARGUMENT returns the failing status and leaves *result untouched.
NumericStatus fac(int N, float* result);

// DNORDF: the standard normal distribution function 0.5 * erfc(-x / sqrt(2)), in double.
// Defined for every x: 0 below about -38.5 (underflow, no message), 1 for large x,
// NaN for NaN.
double DNORDF(double x);

// exact_product: a * b = product + *error exactly, the rounded product and its rounding error
// (Dekker's product with Veltkamp's split of each factor in two halves of 26 bits; no fused
// multiply-add is needed, and the build forms none). Finite a and b whose product neither
// overflows nor underflows.
inline double exact_product(double a, double b, double* error) {
    constexpr double SPLIT = 134217729.0;  // 2^27 + 1
    const double product = a * b;
    const double ca = SPLIT * a;
    const double a_high = ca - (ca - a);
    const double a_low = a - a_high;
    const double cb = SPLIT * b;
    const double b_high = cb - (cb - b);
    const double b_low = b - b_high;
    *error = ((a_high * b_high - product) + a_high * b_low + a_low * b_high) + a_low * b_low;
    return product;
}

// Elapsed wall-clock time. The clock state is passed, not global.
struct ElapsedClock {
    bool started = false;
    std::int64_t start_ticks = 0;  // UTC system time of the first call, 100-ns units
};

// utc_time_ticks: the current UTC system time in 100-ns ticks since 1970-01-01, truncated to
// the millisecond (a multiple of CLOCK_TICKS_PER_MILLISECOND).
std::int64_t utc_time_ticks();

// elapsed_seconds_at: one reading of `clock` at the time `now_ticks` (100-ns units). The first
// reading records now_ticks and returns 0; each later one returns
// (now_ticks - start_ticks) / CLOCK_TICKS_PER_SECOND in double precision.
double elapsed_seconds_at(ElapsedClock* clock, std::int64_t now_ticks);

// ELAPSED_SECONDS: elapsed_seconds_at(clock, utc_time_ticks()). The first call on a clock
// returns 0; each later call returns the seconds since that first call, in steps of a
// millisecond, so two calls within the same millisecond return the same value.
double ELAPSED_SECONDS(ElapsedClock* clock);

// A sorted array with an index of every SORTED_SEARCH_STRIDE-th value and an index of every
// SORTED_SEARCH_STRIDE-th entry of that, for many binary searches in it: the top index (a 256th
// of the array) stays in the nearest cache, and each search goes on in a window of the stride's
// entries of the index and then of the values, where a plain binary search over a large array
// misses the cache at each of its last steps (and one over an index of a sixteenth, some 200 KB
// at 10^6 values, at several). The positions are exactly those of std::lower_bound and
// std::upper_bound over the whole array (also for a NaN query: 0 and n).
constexpr int SORTED_SEARCH_STRIDE = 16;

struct SortedSearch {
    const double* values = nullptr;  // n values, ascending; not owned
    int n = 0;
    std::vector<double> index;  // values[b * SORTED_SEARCH_STRIDE], b = 0, 1, ...
    std::vector<double> top;    // index[c * SORTED_SEARCH_STRIDE], c = 0, 1, ...
};

// sorted_search: the index of values[0..n-1] (ascending, n >= 0), which must stay alive.
SortedSearch sorted_search(const double* values, int n);
// count_below: the number of values < x (std::lower_bound's position); count_at_most: the number
// of values <= x (std::upper_bound's).
int count_below(const SortedSearch& search, double x);
int count_at_most(const SortedSearch& search, double x);
// count_below_each, count_at_most_each: out[k] = count_below(search, x[k]) (count_at_most) for
// k = 0..count-1, the same positions. The searches go SORTED_SEARCH_GROUP queries at a time,
// level by level, each query's next window asked of the memory ahead (a prefetch), so that the
// cache misses of a group overlap where one search waits for each of its own in turn.
constexpr int SORTED_SEARCH_GROUP = 32;
void count_below_each(const SortedSearch& search, const double* x, int count, int* out);
void count_at_most_each(const SortedSearch& search, const double* x, int count, int* out);

// threads_to_use: `asked` when positive, else the number of processors the process may run on
// (its affinity mask; the machine's core count where that cannot be read), at least 1.
int threads_to_use(int asked);

// in_blocks: body(begin, end) for `threads` blocks of consecutive items of 0..count-1 (fewer when
// count is small), the first on the calling thread and each other on a standard thread of its
// own, all ended on return; a block whose thread the system refuses runs on the calling thread.
// For bodies whose writes do not depend on the cut (each item's own results). An exception of
// a body is thrown again on the calling thread once every block has ended.
void in_blocks(int threads, int count, const std::function<void(int, int)>& body);

// run_on_threads: job(0), ..., job(count - 1) on up to `workers` threads (the calling one among
// them), each taking the next index not yet taken; the jobs must not touch each other's data. An
// exception of a job (out of memory) is thrown again here, the first in index order, once every
// thread has ended. Fewer threads run where the system refuses to start one.
void run_on_threads(std::size_t count, std::size_t workers,
                    const std::function<void(std::size_t)>& job);

}  // namespace icsaddle

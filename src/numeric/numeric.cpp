#include "numeric/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace icsaddle {

namespace {

// 34! < 2^128, so every accepted factorial is exact in this type.
__extension__ typedef unsigned __int128 FactorialInteger;

// Bits of a float significand, the implicit leading bit included.
constexpr int FLOAT_SIGNIFICAND_BITS = 24;

int bit_length(FactorialInteger value) {
    int length = 0;
    while (value != 0) {
        value >>= 1;
        ++length;
    }
    return length;
}

// The float nearest to `value` (ties to the even significand), value >= 1 and below the float
// overflow threshold. Formed by hand so that the rounding does not depend on the compiler's
// 128-bit conversion.
float nearest_float(FactorialInteger value) {
    int length = bit_length(value);
    if (length <= FLOAT_SIGNIFICAND_BITS) {
        return static_cast<float>(static_cast<std::uint32_t>(value));
    }
    int shift = length - FLOAT_SIGNIFICAND_BITS;
    FactorialInteger one = 1;
    FactorialInteger significand = value >> shift;
    FactorialInteger remainder = value & ((one << shift) - 1);
    FactorialInteger half = one << (shift - 1);
    bool odd = (significand & 1) != 0;
    if (remainder > half || (remainder == half && odd)) ++significand;
    // A carry to 2^24 is still exact in a float, so no renormalisation is needed.
    return std::ldexp(static_cast<float>(static_cast<std::uint32_t>(significand)), shift);
}

struct SortEntry {
    double value;
    int origin;  // the IPERM entry travelling with the value
};

// Strict weak order: numbers by <, every NaN after every number and equivalent to every NaN.
bool value_before(double a, double b) {
    if (std::isnan(b)) return !std::isnan(a);
    return a < b;
}

bool sorts_before(const SortEntry& a, const SortEntry& b) {
    return value_before(a.value, b.value);
}

// The bits of a number other than a NaN as an unsigned key in the order of the numbers: the sign
// bit set for the positive ones, every bit flipped for the negative ones.
inline std::uint64_t order_key(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t sign = static_cast<std::uint64_t>(1) << 63;
    return (bits & sign) != 0 ? ~bits : bits | sign;
}

// Below this many values a bucket is sorted by comparisons.
constexpr int RADIX_SORT_SMALL = 64;

// In-place most-significant-digit radix sort of x[0..n-1] by the bytes of order_key from bit
// `shift` down (a byte's histogram, then every value moved to its byte's bucket by cycles of
// swaps, then each bucket by the next byte; McIlroy, Bostic and McIlroy 1993, "Engineering radix
// sort"). No work array; numbers only (no NaN), and equal numbers with the same bits, so that any
// sort gives the same array.
// One byte's step of the radix sort: x[0..n-1] moved into the buckets of the byte at `shift`,
// begin[b]..begin[b + 1] - 1 holding bucket b.
void distribute_by_byte(double* x, int n, int shift, int begin[257]) {
    int count[256] = {};
    for (int i = 0; i < n; ++i) ++count[(order_key(x[i]) >> shift) & 0xff];
    begin[0] = 0;
    for (int b = 0; b < 256; ++b) begin[b + 1] = begin[b] + count[b];
    // All values in one bucket: on to the next byte without moving any.
    bool one_bucket = false;
    for (int b = 0; b < 256; ++b) one_bucket = one_bucket || count[b] == n;
    if (!one_bucket) {
        int next[256];
        for (int b = 0; b < 256; ++b) next[b] = begin[b];
        for (int b = 0; b < 256; ++b) {
            while (next[b] < begin[b + 1]) {
                double v = x[next[b]];
                int d = static_cast<int>((order_key(v) >> shift) & 0xff);
                while (d != b) {
                    std::swap(v, x[next[d]++]);
                    d = static_cast<int>((order_key(v) >> shift) & 0xff);
                }
                x[next[b]++] = v;
            }
        }
    }
}

void radix_sort_numbers(double* x, int n, int shift) {
    if (n <= RADIX_SORT_SMALL) {
        std::sort(x, x + n);
        return;
    }
    int begin[257];
    distribute_by_byte(x, n, shift, begin);
    if (shift == 0) return;
    for (int b = 0; b < 256; ++b) {
        const int count = begin[b + 1] - begin[b];
        if (count > 1) radix_sort_numbers(x + begin[b], count, shift - 8);
    }
}

// The radix sort on `threads` threads: the buckets of more than n / (RADIX_PARALLEL_SHARE
// threads) values are split by their next byte on the calling thread, until every piece is
// smaller or sorted to its last byte; the pieces, disjoint ranges of x, are then sorted on the
// threads, the largest first. Any sort of the numbers gives the same array, so this one does.
constexpr int RADIX_PARALLEL_MIN = 65536;
constexpr int RADIX_PARALLEL_SHARE = 4;

struct RadixPiece {
    double* x = nullptr;
    int n = 0;
    int shift = 0;
};

void radix_sort_numbers_on(double* x, int n, int threads) {
    if (threads <= 1 || n < RADIX_PARALLEL_MIN) {
        radix_sort_numbers(x, n, 56);
        return;
    }
    const int small = std::max(RADIX_SORT_SMALL, n / (RADIX_PARALLEL_SHARE * threads));
    std::vector<RadixPiece> pending{RadixPiece{x, n, 56}};
    std::vector<RadixPiece> pieces;
    while (!pending.empty()) {
        const RadixPiece piece = pending.back();
        pending.pop_back();
        if (piece.n <= small) {
            pieces.push_back(piece);
            continue;
        }
        int begin[257];
        distribute_by_byte(piece.x, piece.n, piece.shift, begin);
        if (piece.shift == 0) continue;
        for (int b = 0; b < 256; ++b) {
            const int count = begin[b + 1] - begin[b];
            if (count > 1)
                pending.push_back(RadixPiece{piece.x + begin[b], count, piece.shift - 8});
        }
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const RadixPiece& a, const RadixPiece& b) { return a.n > b.n; });
    run_on_threads(pieces.size(), static_cast<std::size_t>(threads), [&](std::size_t k) {
        radix_sort_numbers(pieces[k].x, pieces[k].n, pieces[k].shift);
    });
}

}  // namespace

std::string numeric_message(NumericStatus status, int argument) {
    std::string n = std::to_string(argument);
    switch (status) {
        case NumericStatus::OK:
            return {};
        case NumericStatus::FACTORIAL_OVERFLOW:
            return "fac: The factorial of the argument is so large it would overflow. N = " + n +
                   ". It must be less than " + std::to_string(FACTORIAL_MAX_ARGUMENT) + ".";
        case NumericStatus::FACTORIAL_NEGATIVE:
            return "fac: The factorial of a negative integer is undefined. N = " + n + ".";
        case NumericStatus::SORT_LENGTH:
            return "DSVRGP: The length of vectors RA, RB and IPERM must be greater than or equal "
                   "to one.  On input the length, N, is given as " +
                   n + ".";
    }
    return {};
}

NumericStatus DSVRGP(int N, const double* RA, double* RB, int* IPERM) {
    if (N < 1) return NumericStatus::SORT_LENGTH;
    std::vector<SortEntry> entries(static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i) entries[i] = SortEntry{RA[i], IPERM[i]};
    // Stable, so that equal values (and the signs of zeros) come out in the same order on
    // every platform.
    std::stable_sort(entries.begin(), entries.end(), sorts_before);
    for (int i = 0; i < N; ++i) {
        RB[i] = entries[i].value;
        IPERM[i] = entries[i].origin;
    }
    return NumericStatus::OK;
}

NumericStatus sort_values(int N, const double* RA, double* RB, int threads) {
    if (N < 1) return NumericStatus::SORT_LENGTH;
    if (N < SORT_VALUES_PARTITION_MIN) {
        if (RB != RA) std::copy(RA, RA + N, RB);
        std::stable_sort(RB, RB + N, value_before);
        return NumericStatus::OK;
    }
    // Equal numbers other than zeros have the same bits, so their order among themselves cannot
    // show: the nonzero numbers are sorted by any sort, and the zeros (-0.0 and +0.0 are equal)
    // and the NaNs (all equivalent) are put back in their input order, the zeros between the
    // negative and the positive numbers, the NaNs at the end, as the stable sort leaves them.
    std::vector<double> zeros;
    std::vector<double> nans;
    int numbers = 0;
    for (int i = 0; i < N; ++i) {
        const double x = RA[i];
        if (std::isnan(x)) {
            nans.push_back(x);
        } else if (x == 0.0) {
            zeros.push_back(x);
        } else {
            RB[numbers++] = x;
        }
    }
    radix_sort_numbers_on(RB, numbers, threads);
    const int negatives = static_cast<int>(std::lower_bound(RB, RB + numbers, 0.0) - RB);
    const int zero_count = static_cast<int>(zeros.size());
    std::copy_backward(RB + negatives, RB + numbers, RB + numbers + zero_count);
    std::copy(zeros.begin(), zeros.end(), RB + negatives);
    std::copy(nans.begin(), nans.end(), RB + numbers + zero_count);
    return NumericStatus::OK;
}

namespace {

// Every stride-th value of values[0..n-1].
std::vector<double> every_stride(const double* values, int n) {
    std::vector<double> index;
    index.reserve(static_cast<std::size_t>(n / SORTED_SEARCH_STRIDE + 1));
    for (int i = 0; i < n; i += SORTED_SEARCH_STRIDE) index.push_back(values[i]);
    return index;
}

// The position of `bound` (std::lower_bound or std::upper_bound, as a function of a range and x)
// in values[0..n-1], given b, its position in the index of every stride-th value: the first
// index entry that the bound passes over is values[b stride], so the position lies in
// ((b - 1) stride, b stride] (the whole tail past the last entry when b is the index's size).
template <class Bound>
int bound_in_window(const double* values, int n, int b, int index_size, double x,
                    const Bound& bound) {
    const int low = b == 0 ? 0 : (b - 1) * SORTED_SEARCH_STRIDE + 1;
    const int high = b == index_size ? n : b * SORTED_SEARCH_STRIDE;
    return static_cast<int>(bound(values + low, values + high, x) - values);
}

template <class Bound>
int two_level_bound(const SortedSearch& search, double x, const Bound& bound) {
    const int index_size = static_cast<int>(search.index.size());
    const int top_size = static_cast<int>(search.top.size());
    const int c = static_cast<int>(bound(search.top.data(), search.top.data() + top_size, x) -
                                   search.top.data());
    const int b = bound_in_window(search.index.data(), index_size, c, top_size, x, bound);
    return bound_in_window(search.values, search.n, b, index_size, x, bound);
}

// The window of bound_in_window for b, asked of the memory ahead of its search.
void prefetch_window(const double* values, int b) {
    const double* low = values + (b == 0 ? 0 : (b - 1) * SORTED_SEARCH_STRIDE + 1);
    __builtin_prefetch(low);
    __builtin_prefetch(low + SORTED_SEARCH_STRIDE - 1);
}

// two_level_bound of x[0..count-1] into out, a group of queries at a time: the top index of
// every query of the group, then its window of the index, then its window of the values, each
// window prefetched by the level before.
template <class Bound>
void two_level_bound_each(const SortedSearch& search, const double* x, int count, int* out,
                          const Bound& bound) {
    const int index_size = static_cast<int>(search.index.size());
    const int top_size = static_cast<int>(search.top.size());
    const double* index = search.index.data();
    const double* top = search.top.data();
    for (int begin = 0; begin < count; begin += SORTED_SEARCH_GROUP) {
        const int end = std::min(count, begin + SORTED_SEARCH_GROUP);
        for (int k = begin; k < end; ++k) {
            out[k] = static_cast<int>(bound(top, top + top_size, x[k]) - top);
            prefetch_window(index, out[k]);
        }
        for (int k = begin; k < end; ++k) {
            out[k] = bound_in_window(index, index_size, out[k], top_size, x[k], bound);
            prefetch_window(search.values, out[k]);
        }
        for (int k = begin; k < end; ++k) {
            out[k] = bound_in_window(search.values, search.n, out[k], index_size, x[k], bound);
        }
    }
}

// The first position in [begin, end) whose value fails `before` (a predicate true for a prefix
// of the ascending values), by halving without a branch on the comparisons (a select), which a
// processor cannot mispredict: the steps of a search through a large array go either way at
// random, and each mispredicted branch costs about as much as a step.
template <class Before>
const double* partition_point_of(const double* begin, const double* end, const Before& before) {
    std::size_t count = static_cast<std::size_t>(end - begin);
    if (count == 0) return begin;
    const double* base = begin;
    while (count > 1) {
        const std::size_t half = count / 2;
        base = before(base[half]) ? base + half : base;
        count -= half;
    }
    return base + (before(*base) ? 1 : 0);
}

// std::lower_bound's and std::upper_bound's positions (a NaN query: begin and end).
const auto LOWER_BOUND = [](const double* begin, const double* end, double x) {
    return partition_point_of(begin, end, [x](double v) { return v < x; });
};
const auto UPPER_BOUND = [](const double* begin, const double* end, double x) {
    return partition_point_of(begin, end, [x](double v) { return !(x < v); });
};

}  // namespace

SortedSearch sorted_search(const double* values, int n) {
    SortedSearch search;
    search.values = values;
    search.n = n;
    search.index = every_stride(values, n);
    search.top = every_stride(search.index.data(), static_cast<int>(search.index.size()));
    return search;
}

int count_below(const SortedSearch& search, double x) {
    return two_level_bound(search, x, LOWER_BOUND);
}

int count_at_most(const SortedSearch& search, double x) {
    return two_level_bound(search, x, UPPER_BOUND);
}

void count_below_each(const SortedSearch& search, const double* x, int count, int* out) {
    two_level_bound_each(search, x, count, out, LOWER_BOUND);
}

void count_at_most_each(const SortedSearch& search, const double* x, int count, int* out) {
    two_level_bound_each(search, x, count, out, UPPER_BOUND);
}

NumericStatus fac(int N, float* result) {
    if (N < 0) return NumericStatus::FACTORIAL_NEGATIVE;
    if (N > FACTORIAL_MAX_ARGUMENT) return NumericStatus::FACTORIAL_OVERFLOW;
    FactorialInteger product = 1;
    for (int i = 2; i <= N; ++i) product *= static_cast<FactorialInteger>(i);
    *result = nearest_float(product);
    return NumericStatus::OK;
}

double DNORDF(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

}  // namespace icsaddle

// The lean support set of the large-sample engine: sorted endpoint columns, one merge walk for
// the support intervals, two binary searches per subject for its run, one sort of the runs' keys
// for the distinct runs and their counts, and the two orders of the runs the walks take.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "npmle/fast_internal.h"

namespace icsaddle {

namespace {

constexpr std::uint64_t NO_RUN = ~static_cast<std::uint64_t>(0);

// body(k) for k = 0..tasks-1, on the pool when there is one.
void on_pool(FastPool* pool, int tasks, const std::function<void(int)>& body) {
    if (pool) {
        fast_pool_run(pool, tasks, body);
    } else {
        for (int k = 0; k < tasks; ++k) body(k);
    }
}

// Sorts the keys: FAST_BLOCKS blocks sorted on the pool, then merged pairwise, each round's
// merges on the pool.
void sort_keys(FastPool* pool, std::vector<std::uint64_t>* keys) {
    const int n = static_cast<int>(keys->size());
    if (!pool || pool->threads <= 1) {
        std::sort(keys->begin(), keys->end());
        return;
    }
    std::uint64_t* data = keys->data();
    on_pool(pool, FAST_BLOCKS, [&](int b) {
        std::sort(data + fast_block_begin(n, FAST_BLOCKS, b),
                  data + fast_block_begin(n, FAST_BLOCKS, b + 1));
    });
    std::vector<std::uint64_t> buffer(keys->size());
    std::uint64_t* from = data;
    std::uint64_t* to = buffer.data();
    for (int width = 1; width < FAST_BLOCKS; width *= 2) {
        on_pool(pool, FAST_BLOCKS / (2 * width), [&](int k) {
            const int a = fast_block_begin(n, FAST_BLOCKS, 2 * k * width);
            const int mid = fast_block_begin(n, FAST_BLOCKS, (2 * k + 1) * width);
            const int b = fast_block_begin(n, FAST_BLOCKS, (2 * k + 2) * width);
            std::merge(from + a, from + mid, from + mid, from + b, to + a);
        });
        std::swap(from, to);
    }
    if (from != data) std::copy(from, from + n, data);
}

// The non-NaN values of x in ascending order (by the numeric library's radix sort on `threads`
// threads, about half std::sort's time on one; any ascending order of the values gives the same
// support intervals).
std::vector<double> sorted_numbers(int n, const double* x, int threads) {
    std::vector<double> v;
    v.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (!std::isnan(x[i])) v.push_back(x[i]);
    }
    if (!v.empty()) sort_values(static_cast<int>(v.size()), v.data(), v.data(), threads);
    return v;
}

// The support intervals from the sorted left and right columns: walk the distinct values of both
// in ascending order, noting of each whether it is some left and some right endpoint.
void support_intervals(const std::vector<double>& lefts, const std::vector<double>& rights,
                       FastSupport* s) {
    s->support_left.clear();
    s->support_right.clear();
    size_t a = 0;
    size_t b = 0;
    bool have_previous = false;
    bool previous_is_left = false;
    double previous = 0.0;
    while (a < lefts.size() || b < rights.size()) {
        double v;
        if (b == rights.size() || (a < lefts.size() && lefts[a] < rights[b])) {
            v = lefts[a];
        } else {
            v = rights[b];
        }
        bool is_left = false;
        bool is_right = false;
        while (a < lefts.size() && lefts[a] == v) {
            is_left = true;
            ++a;
        }
        while (b < rights.size() && rights[b] == v) {
            is_right = true;
            ++b;
        }
        if (have_previous && previous_is_left && is_right) {
            s->support_left.push_back(previous);
            s->support_right.push_back(v);
        }
        have_previous = true;
        previous_is_left = is_left;
        previous = v;
    }
    s->support_count = static_cast<int>(s->support_left.size());
}

// The runs stably ordered by key (values 0..keys-1): `order` (all runs when empty) reordered so
// that the keys ascend and runs of one key keep their order in `order`.
std::vector<int> stable_order(int keys, const std::vector<int>& key,
                              const std::vector<int>& order) {
    std::vector<int> slot(keys + 1, 0);
    const int R = order.empty() ? static_cast<int>(key.size()) : static_cast<int>(order.size());
    for (int t = 0; t < R; ++t) ++slot[key[order.empty() ? t : order[t]] + 1];
    for (int k = 0; k < keys; ++k) slot[k + 1] += slot[k];
    std::vector<int> sorted(R);
    for (int t = 0; t < R; ++t) {
        const int r = order.empty() ? t : order[t];
        sorted[slot[key[r]]++] = r;
    }
    return sorted;
}

// One walk over the runs: the runs `order` (indices of the distinct runs), cut into chunks.
struct Walk {
    std::vector<int> order;
    std::vector<int> chunk;
    std::vector<int> bucket;
    std::vector<char> joins;
};

// The walk over the runs `taken` (indices, ascending) by their buckets bucket_of[r] in 0..m:
// the buckets are cut into ranges of about `target` runs, a bucket of more runs than that being
// a range of its own whose runs are split into chunks of about `target` (all but the first
// joining the first's bucket); within a range the runs follow the ascending `other` (their
// other end). Every bucket 0..m lies in exactly one chunk's range.
Walk cut_walk(int m, const std::vector<int>& taken, const std::vector<int>& bucket_of,
              const std::vector<int>& other, int target) {
    std::vector<int> runs_in(m + 1, 0);
    for (int r : taken) ++runs_in[bucket_of[r]];
    // range_of[bucket]: ranges numbered in ascending bucket order; pieces: chunks per range.
    std::vector<int> range_of(m + 1, 0);
    std::vector<int> range_begin;
    std::vector<int> range_runs;
    for (int b = 0; b <= m; ++b) {
        // A bucket opens a new range when it would take a range with runs beyond the target; a
        // heavy bucket thus has its range to itself (with empty buckets before it).
        if (range_begin.empty() ||
            (range_runs.back() > 0 && range_runs.back() + runs_in[b] > target)) {
            range_begin.push_back(b);
            range_runs.push_back(0);
        }
        range_of[b] = static_cast<int>(range_begin.size()) - 1;
        range_runs.back() += runs_in[b];
    }
    const int ranges = static_cast<int>(range_begin.size());
    Walk walk;
    // Ascending other end, then by range (stable): within a range by other end, then by the
    // runs' order in `taken`.
    std::vector<int> other_key(other.size(), 0);
    std::vector<int> range_key(other.size(), 0);
    for (int r : taken) {
        other_key[r] = other[r];
        range_key[r] = range_of[bucket_of[r]];
    }
    walk.order = stable_order(ranges, range_key, stable_order(m, other_key, taken));
    walk.chunk.push_back(0);
    walk.bucket.push_back(0);
    int offset = 0;
    for (int g = 0; g < ranges; ++g) {
        const int end_bucket = g + 1 < ranges ? range_begin[g + 1] : m + 1;
        const int pieces = range_runs[g] > target ? (range_runs[g] + target - 1) / target : 1;
        for (int piece = 0; piece < pieces; ++piece) {
            walk.chunk.push_back(
                offset +
                static_cast<int>(static_cast<std::int64_t>(range_runs[g]) * (piece + 1) / pieces));
            walk.bucket.push_back(end_bucket);
            walk.joins.push_back(piece == 0 ? 0 : 1);
        }
        offset += range_runs[g];
    }
    return walk;
}

}  // namespace

void fast_subject_run(const FastSupport& s, double left, double right, int* first, int* last) {
    *first = 0;
    *last = -1;
    if (std::isnan(left) || std::isnan(right)) return;
    const int a = count_below(s.left_search, left);
    const int b = count_at_most(s.right_search, right) - 1;
    if (a <= b) {
        *first = a;
        *last = b;
    }
}

void fast_build_support(int n, const double* left, const double* right, FastSupport* support,
                        FastPool* pool) {
    FastSupport& s = *support;
    s.n = n;
    {
        std::vector<double> lefts;
        std::vector<double> rights;
        // Both columns side by side, each on half of the pool's threads.
        const int threads = pool ? std::max(1, pool->threads / 2) : 1;
        on_pool(pool, 2, [&](int k) {
            (k == 0 ? lefts : rights) = sorted_numbers(n, k == 0 ? left : right, threads);
        });
        support_intervals(lefts, rights, &s);
    }
    s.left_search = sorted_search(s.support_left.data(), s.support_count);
    s.right_search = sorted_search(s.support_right.data(), s.support_count);
    // Keys first * 2^32 + last sort by first and then last; a subject without a run has the
    // largest key, which sorts last and is dropped.
    std::vector<std::uint64_t> keys(n);
    on_pool(pool, FAST_BLOCKS, [&](int b) {
        // fast_subject_run of each subject, the binary searches of a group at a time.
        int below[SORTED_SEARCH_GROUP];
        int at_most[SORTED_SEARCH_GROUP];
        const int end = fast_block_begin(n, FAST_BLOCKS, b + 1);
        for (int i0 = fast_block_begin(n, FAST_BLOCKS, b); i0 < end; i0 += SORTED_SEARCH_GROUP) {
            const int count = std::min(SORTED_SEARCH_GROUP, end - i0);
            count_below_each(s.left_search, left + i0, count, below);
            count_at_most_each(s.right_search, right + i0, count, at_most);
            for (int k = 0; k < count; ++k) {
                const int i = i0 + k;
                const int first = below[k];
                const int last = at_most[k] - 1;
                const bool held = !std::isnan(left[i]) && !std::isnan(right[i]) && first <= last;
                keys[i] = held ? (static_cast<std::uint64_t>(first) << 32) |
                                     static_cast<std::uint32_t>(last)
                               : NO_RUN;
            }
        }
    });
    sort_keys(pool, &keys);
    while (!keys.empty() && keys.back() == NO_RUN) keys.pop_back();
    // The distinct runs by first and then last, with their counts.
    std::vector<int> by_first;
    std::vector<int> by_last;
    std::vector<int> counts;
    for (size_t k = 0; k < keys.size();) {
        size_t e = k + 1;
        while (e < keys.size() && keys[e] == keys[k]) ++e;
        by_first.push_back(static_cast<int>(keys[k] >> 32));
        by_last.push_back(static_cast<int>(keys[k] & 0xffffffffu));
        counts.push_back(static_cast<int>(e - k));
        k = e;
    }
    std::vector<std::uint64_t>().swap(keys);
    const int R = static_cast<int>(by_first.size());
    const int m = s.support_count;
    const int target = fast_chunk_target(R);
    std::vector<int> taken(R);
    for (int r = 0; r < R; ++r) taken[r] = r;

    // The walk by first: by ranges of firsts, within a range by last, so that F(last) is read in
    // ascending order and F(first - 1) and the start buckets stay within the range.
    // The walk by last over the runs that end before m - 1 (the bucket past m - 1 is never
    // read): by ranges of the buckets last + 1, within a range by first. Both walks are cut at
    // once, one on each of two threads.
    std::vector<int> ending_taken;
    std::vector<int> past_end(R);
    for (int r = 0; r < R; ++r) {
        past_end[r] = by_last[r] + 1;
        if (by_last[r] < m - 1) ending_taken.push_back(r);
    }
    Walk walk;
    Walk end_walk;
    on_pool(pool, 2, [&](int k) {
        if (k == 0) {
            walk = cut_walk(m, taken, by_first, by_last, target);
        } else {
            end_walk = cut_walk(m, ending_taken, past_end, by_first, target);
        }
    });
    s.run_first.resize(R);
    s.run_last.resize(R);
    s.run_count.resize(R);
    std::vector<int> place(R);
    for (int t = 0; t < R; ++t) {
        s.run_first[t] = by_first[walk.order[t]];
        s.run_last[t] = by_last[walk.order[t]];
        s.run_count[t] = counts[walk.order[t]];
        place[walk.order[t]] = t;
    }
    s.first_chunk = std::move(walk.chunk);
    s.first_bucket = std::move(walk.bucket);
    s.first_joins = std::move(walk.joins);

    walk = std::move(end_walk);
    const int ending = static_cast<int>(ending_taken.size());
    s.end_place.assign(R, -1);
    s.end_last.resize(ending);
    for (int t = 0; t < ending; ++t) {
        s.end_place[place[walk.order[t]]] = t;
        s.end_last[t] = by_last[walk.order[t]];
    }
    s.end_chunk = std::move(walk.chunk);
    s.end_bucket = std::move(walk.bucket);
    s.end_joins = std::move(walk.joins);
}

}  // namespace icsaddle

// The lean support set of the large-sample engine: sorted endpoint columns, one merge walk for
// the support intervals, two binary searches per subject for its run, and one sort of the runs'
// keys for the distinct runs and their counts.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "npmle/fast_internal.h"

namespace icsaddle {

namespace {

// The non-NaN values of x in ascending order.
std::vector<double> sorted_numbers(int n, const double* x) {
    std::vector<double> v;
    v.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (!std::isnan(x[i])) v.push_back(x[i]);
    }
    std::sort(v.begin(), v.end());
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

}  // namespace

void fast_subject_run(const FastSupport& s, double left, double right, int* first, int* last) {
    *first = 0;
    *last = -1;
    if (std::isnan(left) || std::isnan(right)) return;
    const int a =
        static_cast<int>(std::lower_bound(s.support_left.begin(), s.support_left.end(), left) -
                         s.support_left.begin());
    const int b =
        static_cast<int>(std::upper_bound(s.support_right.begin(), s.support_right.end(), right) -
                         s.support_right.begin()) -
        1;
    if (a <= b) {
        *first = a;
        *last = b;
    }
}

void fast_build_support(int n, const double* left, const double* right, FastSupport* support) {
    FastSupport& s = *support;
    s.n = n;
    {
        const std::vector<double> lefts = sorted_numbers(n, left);
        const std::vector<double> rights = sorted_numbers(n, right);
        support_intervals(lefts, rights, &s);
    }
    // Keys first * 2^32 + last sort by first and then last.
    std::vector<std::uint64_t> keys;
    keys.reserve(n);
    for (int i = 0; i < n; ++i) {
        int first = 0;
        int last = -1;
        fast_subject_run(s, left[i], right[i], &first, &last);
        if (first <= last) {
            keys.push_back((static_cast<std::uint64_t>(first) << 32) |
                           static_cast<std::uint32_t>(last));
        }
    }
    std::sort(keys.begin(), keys.end());
    s.run_first.clear();
    s.run_last.clear();
    s.run_count.clear();
    for (size_t k = 0; k < keys.size();) {
        size_t e = k + 1;
        while (e < keys.size() && keys[e] == keys[k]) ++e;
        s.run_first.push_back(static_cast<int>(keys[k] >> 32));
        s.run_last.push_back(static_cast<int>(keys[k] & 0xffffffffu));
        s.run_count.push_back(static_cast<double>(e - k));
        k = e;
    }
    const int R = static_cast<int>(s.run_first.size());
    // Chunk cuts near k R / FAST_CHUNKS, moved on to where the first changes.
    s.first_chunk.assign(FAST_CHUNKS + 1, R);
    s.first_chunk[0] = 0;
    for (int k = 1; k < FAST_CHUNKS; ++k) {
        int cut = static_cast<int>(static_cast<std::int64_t>(R) * k / FAST_CHUNKS);
        if (cut < s.first_chunk[k - 1]) cut = s.first_chunk[k - 1];
        while (cut > 0 && cut < R && s.run_first[cut] == s.run_first[cut - 1]) ++cut;
        s.first_chunk[k] = cut;
    }
    // The runs by last, and within one last by first: a counting sort of the runs, which are
    // already ordered by first.
    const int m = s.support_count;
    s.end_start.assign(m + 1, 0);
    for (int r = 0; r < R; ++r) ++s.end_start[s.run_last[r] + 1];
    for (int j = 0; j < m; ++j) s.end_start[j + 1] += s.end_start[j];
    s.end_first.assign(R, 0);
    s.end_count.assign(R, 0.0);
    {
        std::vector<int> next(s.end_start.begin(), s.end_start.end() - 1);
        for (int r = 0; r < R; ++r) {
            const int slot = next[s.run_last[r]]++;
            s.end_first[slot] = s.run_first[r];
            s.end_count[slot] = s.run_count[r];
        }
    }
    // Chunk cuts of the ends at the first last whose runs begin at or after k R / FAST_CHUNKS.
    s.end_chunk.assign(FAST_CHUNKS + 1, m);
    s.end_chunk[0] = 0;
    int j = 0;
    for (int k = 1; k < FAST_CHUNKS; ++k) {
        const std::int64_t target = static_cast<std::int64_t>(R) * k / FAST_CHUNKS;
        while (j < m && s.end_start[j] < target) ++j;
        s.end_chunk[k] = j;
    }
}

}  // namespace icsaddle

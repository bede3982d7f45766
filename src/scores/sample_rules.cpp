// The methods that read only the transformed endpoints: "GM " (pairwise certainly earlier /
// certainly later counts) and the rank-range methods "SGE" and "SGL".
//
// Every count here is a count of exact comparisons against one endpoint column, so it is taken
// by binary search in a sorted copy of that column (through its index, SortedSearch); the counts
// are integers, so any exact counting method gives the same doubles as the pairwise scans.
#include <algorithm>

#include "numeric/numeric.h"
#include "scores/scores.h"

namespace icsaddle {

namespace {

// `shared` when given, else the method's own sorted copies in *own.
const SortedEndpoints& endpoints_of(const IntervalSample& sample, int threads,
                                    const SortedEndpoints* shared, SortedEndpoints* own) {
    if (shared != nullptr) return *shared;
    sort_endpoints(sample, threads, own);
    return *own;
}

// per_subject(i, at_most, below) for every subject i on `threads` threads: at_most the number of
// right endpoints <= left[i], below the number of left endpoints < right[i] (subject i included
// where it meets the condition), searched SORTED_SEARCH_GROUP subjects at a time.
template <class PerSubject>
void for_each_endpoint_count(const IntervalSample& sample, int threads,
                             const SortedEndpoints* shared, const PerSubject& per_subject) {
    SortedEndpoints own;
    const SortedEndpoints& sorted = endpoints_of(sample, threads, shared, &own);
    in_blocks(threads, sample.n, [&](int begin, int end) {
        int at_most[SORTED_SEARCH_GROUP];
        int below[SORTED_SEARCH_GROUP];
        for (int i0 = begin; i0 < end; i0 += SORTED_SEARCH_GROUP) {
            const int count = std::min(SORTED_SEARCH_GROUP, end - i0);
            count_at_most_each(sorted.right_search, sample.left.data() + i0, count, at_most);
            count_below_each(sorted.left_search, sample.right.data() + i0, count, below);
            for (int k = 0; k < count; ++k) per_subject(i0 + k, at_most[k], below[k]);
        }
    });
}

}  // namespace

void sort_endpoints(const IntervalSample& sample, int threads, SortedEndpoints* sorted) {
    // Both copies are made on the calling thread, so that their storage is its own (a thread's
    // allocations stay in its allocator's arena, and a helper's would be kept there after the
    // helper ends); the helper only sorts.
    sorted->left.assign(sample.left.begin(), sample.left.begin() + sample.n);
    sorted->right.assign(sample.right.begin(), sample.right.begin() + sample.n);
    const int each = std::max(1, threads / 2);
    in_blocks(threads > 1 ? 2 : 1, 2, [&](int begin, int end) {
        for (int c = begin; c < end; ++c) {
            // The searches only compare the values, so any ascending order of them serves; the
            // numeric library's radix sort takes about half std::sort's time.
            std::vector<double>& column = c == 0 ? sorted->left : sorted->right;
            sort_values(static_cast<int>(column.size()), column.data(), column.data(), each);
        }
    });
    sorted->left_search = sorted_search(sorted->left.data(), sample.n);
    sorted->right_search = sorted_search(sorted->right.data(), sample.n);
}

void gm_raw_scores(const IntervalSample& sample, std::vector<double>* scores, int threads,
                   const SortedEndpoints* shared) {
    const int n = sample.n;
    for_each_endpoint_count(sample, threads, shared, [&](int i, int at_most, int below) {
        const double left = sample.left[i];
        const double right = sample.right[i];
        // The column counts include subject i whenever it meets its own condition.
        const int earlier = at_most - (right <= left ? 1 : 0);
        const int later = (n - below) - (left >= right ? 1 : 0);
        (*scores)[i] = static_cast<double>(earlier - later);
    });
}

void rank_ranges(const IntervalSample& sample, std::vector<int>* rank_range, int threads,
                 const SortedEndpoints* shared) {
    const int n = sample.n;
    for_each_endpoint_count(sample, threads, shared, [&](int i, int at_most, int below) {
        // Certainly earlier (right[j] <= left[i]) counts subject i itself; possibly earlier
        // (left[j] < right[i]) excludes it.
        (*rank_range)[i] = 1 + at_most;
        (*rank_range)[i + n] = 1 + below - (sample.left[i] < sample.right[i] ? 1 : 0);
    });
}

void cover_counts(int n, const std::vector<int>& rank_range, std::vector<int>* cover_count) {
    // change[r - 1] is the number of ranges starting at rank r minus those ending at rank r - 1.
    std::vector<int> change(n + 1, 0);
    for (int i = 0; i < n; ++i) {
        const int lo = rank_range[i];
        const int hi = rank_range[i + n];
        if (hi < lo) continue;
        ++change[lo - 1];
        --change[hi];
    }
    cover_count->assign(n, 0);
    int covering = 0;
    for (int r = 1; r <= n; ++r) {
        covering += change[r - 1];
        (*cover_count)[r - 1] = covering;
    }
}

void rank_scores(int k, int n, std::vector<double>* rank_score) {
    rank_score->assign(n, 0.0);
    if (k == METHOD_SGE) {
        // The running sum after adding l = r is exactly the sum over l = 1..r taken afresh.
        double harmonic = 0.0;
        for (int r = 1; r <= n; ++r) {
            harmonic += 1.0 / static_cast<double>(n - r + 1);
            (*rank_score)[r - 1] = harmonic - 1.0;
        }
    } else {
        const double denominator = static_cast<double>(n + 1);
        for (int r = 1; r <= n; ++r) {
            (*rank_score)[r - 1] = static_cast<double>(r * 2) / denominator - 1.0;
        }
    }
}

void rank_range_raw_scores(int k, const IntervalSample& sample, std::vector<int>* rank_range,
                           std::vector<double>* scores, int threads,
                           const SortedEndpoints* sorted) {
    const int n = sample.n;
    if (static_cast<int>(rank_range->size()) < 2 * n) rank_range->resize(2 * n);
    rank_ranges(sample, rank_range, threads, sorted);
    std::vector<double> share;
    {
        std::vector<int> cover_count;
        cover_counts(n, *rank_range, &cover_count);
        rank_scores(k, n, &share);
        // share[r - 1] = w(r) / c(r), in place of w(r), is the same double for every subject
        // whose range holds r; ranks no range holds are never read. The cover counts are let
        // go before the sums: at a million subjects each array here is megabytes.
        for (int r = 1; r <= n; ++r) {
            const int c = cover_count[r - 1];
            share[r - 1] = c > 0 ? share[r - 1] / static_cast<double>(c) : 0.0;
        }
    }
    if (n > MAX_SCORES) {
        add_range_shares_by_prefix(n, *rank_range, share, scores);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int lo = (*rank_range)[i];
        const int hi = (*rank_range)[i + n];
        // Added in ascending rank order: the printed scores depend on the order of the sum.
        double score = (*scores)[i];
        for (int r = lo; r <= hi; ++r) score += share[r - 1];
        (*scores)[i] = score;
    }
}

}  // namespace icsaddle

// The large-sample engine: the iterations of EMICM with every sum over subjects taken over the
// distinct runs by prefix sums, sweeps and one pass over the runs' ends, so that an iteration
// costs O(n + m) instead of the sum of the runs' lengths.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "npmle/fast_internal.h"
#include "numeric/numeric.h"

namespace icsaddle {

namespace {

const double UNDEFINED = std::numeric_limits<double>::quiet_NaN();

const char TRIAL_UNKNOWN = 0;
const char TRIAL_SLOPE_KNOWN = 1;
const char TRIAL_GAIN_KNOWN = 2;

// Below this |y|, log1p(y) is taken as its series to y^4 (the omitted terms are under
// |y|^5 / 5 < 2^-58 |y|, below the rounding of the sum), summed over such runs by their power
// sums.
constexpr double LOG1P_SERIES_LIMIT = 1.0 / 16384.0;

inline TwoDouble pair_at(const double* hi, const double* lo, int j) {
    return TwoDouble{hi[j], lo[j]};
}

inline void store(TwoDouble x, double* hi, double* lo, int j) {
    hi[j] = x.hi;
    lo[j] = x.lo;
}

// F(j) of the pairs, F(-1) = 0.
inline TwoDouble cdf_at(const double* hi, const double* lo, int j) {
    return j >= 0 ? TwoDouble{hi[j], lo[j]} : TwoDouble{};
}

}  // namespace

void fast_prepare_workspace(const FastSupport& s, int threads, FastWorkspace* work) {
    const size_t m = s.support_count;
    const size_t R = s.run_first.size();
    for (std::vector<double>* v :
         {&work->mass_hi, &work->mass_lo, &work->next_hi, &work->next_lo, &work->cdf_hi,
          &work->cdf_lo, &work->selected_hi, &work->selected_lo, &work->gradient, &work->curvature,
          &work->step, &work->cover_hi, &work->cover_lo}) {
        v->assign(m, 0.0);
    }
    for (std::vector<double>* v :
         {&work->starts_hi, &work->starts_lo, &work->ends_hi, &work->ends_lo,
          &work->curvature_starts, &work->curvature_ends}) {
        v->assign(m + 1, 0.0);
    }
    work->den_hi.assign(R, 0.0);
    work->den_lo.assign(R, 0.0);
    work->den_step.assign(R, 0.0);
    const size_t chunks = s.first_joins.size();
    work->chunk_sum.assign(4 * chunks, 0.0);
    work->joined.assign(3 * (chunks + s.end_joins.size()), 0.0);
    work->block_sum.assign(4 * FAST_BLOCKS, 0.0);
    work->share_q.assign(R, 0.0);
    work->share_c2.assign(R, 0.0);
    work->chunk_large.assign(chunks, std::vector<int>());
    work->large_runs.clear();
    work->threads = fast_thread_count(threads, static_cast<int>(R));
    if (!work->pool || work->pool->threads != work->threads) {
        if (work->pool) fast_pool_stop(work->pool.get());
        work->pool.reset(new FastPool);
        fast_pool_start(work->pool.get(), work->threads);
    }
    work->hull.assign(m, 0);
    work->trial_slope.assign(ICM_LAMBDA_STEPS + 1, 0.0);
    work->trial_gain.assign(ICM_LAMBDA_STEPS + 1, 0.0);
    work->trial_known.assign(ICM_LAMBDA_STEPS + 1, TRIAL_UNKNOWN);
    work->scatter_is_of_cdf = false;
}

namespace {

// The passes over the support intervals that carry a running sum (the covering sweep, the EM
// update's masses and F) are bound by the arithmetic of their pairs, one interval after another
// on a chain of dependent additions. Two adjacent blocks of such a pass therefore run side by
// side, one in each lane of a 128-bit vector: every lane does the scalar operations of its own
// block in the same order (packed additions, subtractions and products round each lane as the
// scalar operation does), so the sums are the same doubles as block after block, while one
// instruction serves both blocks.
typedef double Lanes __attribute__((vector_size(16)));

struct LanePair {
    Lanes hi;
    Lanes lo;
};

// The positions of the two lanes' intervals.
struct LaneAt {
    int first;
    int second;
};

inline double load_at(const double* a, int j) {
    return a[j];
}
inline Lanes load_at(const double* a, LaneAt at) {
    return Lanes{a[at.first], a[at.second]};
}
inline void store_at(double* a, int j, double v) {
    a[j] = v;
}
inline void store_at(double* a, LaneAt at, Lanes v) {
    a[at.first] = v[0];
    a[at.second] = v[1];
}
// a[j - 1] = v where j > 0.
inline void store_before(double* a, int j, double v) {
    if (j > 0) a[j - 1] = v;
}
inline void store_before(double* a, LaneAt at, Lanes v) {
    if (at.first > 0) a[at.first - 1] = v[0];
    a[at.second - 1] = v[1];  // the second lane's block is never the first
}
inline int step_back(int j) {
    return j - 1;
}
inline LaneAt step_back(LaneAt at) {
    return LaneAt{at.first - 1, at.second - 1};
}

template <class T>
T splat(double x);
template <>
inline double splat<double>(double x) {
    return x;
}
template <>
inline Lanes splat<Lanes>(double x) {
    return Lanes{x, x};
}

// The lane forms of two_sum, two_product (the operations of exact_product) and add, beside the
// scalar ones.
using icsaddle::add;
using icsaddle::subtract;
using icsaddle::two_product;
using icsaddle::two_sum;

inline LanePair two_sum(Lanes a, Lanes b) {
    const Lanes s = a + b;
    const Lanes bb = s - a;
    const Lanes e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

inline LanePair two_product(Lanes a, Lanes b) {
    const Lanes split = splat<Lanes>(134217729.0);  // 2^27 + 1
    const Lanes product = a * b;
    const Lanes ca = split * a;
    const Lanes a_high = ca - (ca - a);
    const Lanes a_low = a - a_high;
    const Lanes cb = split * b;
    const Lanes b_high = cb - (cb - b);
    const Lanes b_low = b - b_high;
    const Lanes error =
        ((a_high * b_high - product) + a_high * b_low + a_low * b_high) + a_low * b_low;
    return {product, error};
}

inline LanePair add(LanePair x, Lanes y) {
    const LanePair s = two_sum(x.hi, y);
    return two_sum(s.hi, s.lo + x.lo);
}

inline LanePair add(LanePair x, LanePair y) {
    const LanePair s = two_sum(x.hi, y.hi);
    const LanePair t = two_sum(x.lo, y.lo);
    LanePair r = two_sum(s.hi, s.lo + t.hi);
    r = two_sum(r.hi, r.lo + t.lo);
    return r;
}

inline LanePair subtract(LanePair x, LanePair y) {
    return add(x, LanePair{-y.hi, -y.lo});
}

// The pair of one value (double) or of two side by side (Lanes).
template <class T>
struct PairOf;
template <>
struct PairOf<double> {
    using type = TwoDouble;
};
template <>
struct PairOf<Lanes> {
    using type = LanePair;
};

// The values a block's pass carries from one interval to the next, of one block (double) or of
// two side by side (Lanes).
template <class T, int N>
struct BlockState {
    T v[N];
};

template <int N>
BlockState<Lanes, N> side_by_side(const BlockState<double, N>& a, const BlockState<double, N>& b) {
    BlockState<Lanes, N> both;
    for (int k = 0; k < N; ++k) both.v[k] = Lanes{a.v[k], b.v[k]};
    return both;
}

template <int N>
BlockState<double, N> lane_of(const BlockState<Lanes, N>& both, int lane) {
    BlockState<double, N> one;
    for (int k = 0; k < N; ++k) one.v[k] = both.v[k][lane];
    return one;
}

// For each of the fast_block_count(count) blocks b of 0..count-1: state = pass.open(b), then
// pass.step(state, j, j > begin) for j = begin..end-1 in order, then pass.close(b, state), on
// the pool. Blocks 2g and 2g + 1 run side by side as long as both have intervals left (their
// lengths differ by at most one), the rest of the longer one on its own.
template <class Pass>
void run_blocks(FastPool* pool, int count, const Pass& pass) {
    const int blocks = fast_block_count(count);
    fast_pool_run(pool, (blocks + 1) / 2, [&](int g) {
        const int b = 2 * g;
        const int begin = fast_block_begin(count, blocks, b);
        const int middle = fast_block_begin(count, blocks, b + 1);
        auto one = pass.open(b);
        if (b + 1 == blocks) {
            for (int j = begin; j < middle; ++j) pass.step(one, j, j > begin);
            pass.close(b, one);
            return;
        }
        const int end = fast_block_begin(count, blocks, b + 2);
        const int common = std::min(middle - begin, end - middle);
        auto both = side_by_side(one, pass.open(b + 1));
        for (int t = 0; t < common; ++t) pass.step(both, LaneAt{begin + t, middle + t}, t > 0);
        auto first = lane_of(both, 0);
        auto second = lane_of(both, 1);
        for (int j = begin + common; j < middle; ++j) pass.step(first, j, j > begin);
        for (int j = middle + common; j < end; ++j) pass.step(second, j, j > middle);
        pass.close(b, first);
        pass.close(b + 1, second);
    });
}

// The first pass of a blocked running sum: each block's own sum of term(j) (hi plus the
// rounding errors of its additions and the terms' low parts) into block_hi[b], block_lo[b].
template <class Term>
struct OwnSums {
    const Term& term;
    double* block_hi;
    double* block_lo;
    BlockState<double, 2> open(int) const { return BlockState<double, 2>{{0.0, 0.0}}; }
    template <class State, class At>
    void step(State& state, At j, bool) const {
        const auto d = term(j);
        const auto t = two_sum(state.v[0], d.hi);
        state.v[0] = t.hi;
        state.v[1] += t.lo + d.lo;
    }
    void close(int b, const BlockState<double, 2>& state) const {
        block_hi[b] = state.v[0];
        block_lo[b] = state.v[1];
    }
};

// The blocks' own sums (block_hi, block_lo: blocks of them) added in block order, each replaced
// by the sum of the blocks before it; returns the sum of all.
TwoDouble block_prefixes(int blocks, double* block_hi, double* block_lo) {
    double total_hi = 0.0;
    double total_lo = 0.0;
    for (int b = 0; b < blocks; ++b) {
        const double own_hi = block_hi[b];
        const double own_lo = block_lo[b];
        block_hi[b] = total_hi;
        block_lo[b] = total_lo;
        const TwoDouble t = two_sum(total_hi, own_hi);
        total_hi = t.hi;
        total_lo += t.lo + own_lo;
    }
    return TwoDouble{total_hi, total_lo};
}

// The term g(j) F(j) of the convergence test's S, g(j) = covering(j) - covering(j + 1) taken in
// pairs, as the exact product of g(j) and F(j)'s high part.
template <class T>
inline __attribute__((always_inline)) auto orthogonality_term(T cover_hi, T cover_lo, T next_hi,
                                                              T next_lo, T cdf_hi) {
    const auto d = two_sum(cover_hi, -next_hi);
    const T g = d.hi + (d.lo + (cover_lo - next_lo));
    return two_product(g, cdf_hi);
}

// The second pass of the covering sweep: covering(j) = the running sum of starts(j) - ends(j)
// from the sum of the blocks before (block_hi, block_lo), stored; with the test (TEST) each
// block's part of S = sum F(j) g(j), the term of j - 1 added once covering(j) is known, in j
// order (the block's last term, which needs the next block's first value, is added after the
// pass), into part_hi[b], part_lo[b]. State: the running sum (hi, lo), then S's part (hi, lo).
// CURVATURE: g(j - 1) and h(j - 1) from the buckets of j as well (those of
// fast_gradient_and_curvature), which saves the ICM step's pass over the buckets.
template <bool TEST, bool CURVATURE>
struct CoveringSweep {
    const double* starts_hi;
    const double* starts_lo;
    const double* ends_hi;
    const double* ends_lo;
    const double* cdf_hi;
    const double* block_hi;
    const double* block_lo;
    double* cover_hi;
    double* cover_lo;
    double* part_hi;
    double* part_lo;
    const double* curvature_starts = nullptr;
    const double* curvature_ends = nullptr;
    double* gradient = nullptr;
    double* curvature = nullptr;
    BlockState<double, 4> open(int b) const {
        return BlockState<double, 4>{{block_hi[b], block_lo[b], 0.0, 0.0}};
    }
    template <class At>
    auto difference(At j) const {
        const auto d = two_sum(load_at(starts_hi, j), -load_at(ends_hi, j));
        return decltype(d){d.hi, d.lo + (load_at(starts_lo, j) - load_at(ends_lo, j))};
    }
    template <class State, class At>
    void step(State& state, At j, bool previous) const {
        const auto d = difference(j);
        const auto t = two_sum(state.v[0], d.hi);
        const auto hi = t.hi;
        const auto lo = state.v[1] + (t.lo + d.lo);
        store_at(cover_hi, j, hi);
        store_at(cover_lo, j, lo);
        if (TEST && previous) {
            const auto term =
                orthogonality_term(state.v[0], state.v[1], hi, lo, load_at(cdf_hi, step_back(j)));
            const auto u = two_sum(state.v[2], term.hi);
            state.v[2] = u.hi;
            state.v[3] += u.lo + term.lo;
        }
        state.v[0] = hi;
        state.v[1] = lo;
        if (CURVATURE) {
            // The runs ending at j - 1 are those whose "past the end" index is j.
            const auto e = two_sum(load_at(ends_hi, j), -load_at(starts_hi, j));
            store_before(gradient, j,
                         e.hi + (e.lo + (load_at(ends_lo, j) - load_at(starts_lo, j))));
            store_before(curvature, j, load_at(curvature_ends, j) + load_at(curvature_starts, j));
        }
    }
    void close(int b, const BlockState<double, 4>& state) const {
        if (!TEST) return;
        part_hi[b] = state.v[2];
        part_lo[b] = state.v[3];
    }
};

// The second pass of the EM update: F(j) = the running sum of the new masses (next_hi,
// next_lo) from the sum of the blocks before, each rounded to a pair.
struct CdfSweep {
    const double* next_hi;
    const double* next_lo;
    const double* block_hi;
    const double* block_lo;
    double* cdf_hi;
    double* cdf_lo;
    BlockState<double, 2> open(int b) const {
        return BlockState<double, 2>{{block_hi[b], block_lo[b]}};
    }
    template <class State, class At>
    void step(State& state, At j, bool) const {
        const auto t = two_sum(state.v[0], load_at(next_hi, j));
        state.v[0] = t.hi;
        state.v[1] += t.lo + load_at(next_lo, j);
        const auto f = two_sum(state.v[0], state.v[1]);
        store_at(cdf_hi, j, f.hi);
        store_at(cdf_lo, j, f.lo);
    }
    void close(int, const BlockState<double, 2>&) const {}
};

// How many runs ahead the walk by first asks for the values it will read (a prefetch changes no
// value).
constexpr int SCATTER_PREFETCH_RUNS = 16;

// A chunk of the walk by first, its arrays held by value (so that the compiler need not load
// them again after each store). JOINS: the chunk's runs all start in a heavy bucket and sum into
// its slot.
template <bool CURVATURE>
struct FirstWalk {
    const int* first;
    const int* last;
    const int* count;
    const int* end_place;
    const double* cdf_hi;
    const double* cdf_lo;
    double* den_hi;
    double* den_lo;
    double* share_q;
    double* share_c2;
    double* starts_hi;
    double* starts_lo;
    double* starts_square;

    template <bool JOINS>
    void run(int begin, int end, double* slot) const {
        for (int r = begin; r < end; ++r) {
            // F at the ends of a run some way ahead, and the place of its share: the lasts
            // ascend through a chunk, but with gaps that leave most of these reads to miss the
            // cache, and the loop holds too few runs in flight to wait for them side by side.
            if (r + SCATTER_PREFETCH_RUNS < end) {
                const int ahead = r + SCATTER_PREFETCH_RUNS;
                __builtin_prefetch(cdf_hi + last[ahead]);
                __builtin_prefetch(cdf_lo + last[ahead]);
                const int at = end_place[ahead];
                if (at >= 0) __builtin_prefetch(share_q + at, 1);
            }
            const int a = first[r];
            const TwoDouble fb = cdf_at(cdf_hi, cdf_lo, last[r]);
            const TwoDouble fa = cdf_at(cdf_hi, cdf_lo, a - 1);
            // den = F(last) - F(first - 1) to about 106 bits; the share count / den and
            // count / den^2 from the rounded den.
            const TwoDouble d = two_sum(fb.hi, -fa.hi);
            const TwoDouble den = quick_two_sum(d.hi, d.lo + (fb.lo - fa.lo));
            double q = 0.0;
            double c2 = 0.0;
            if (den.hi != 0.0) {
                const double inverse = 1.0 / den.hi;
                q = static_cast<double>(count[r]) * inverse;
                if (CURVATURE) c2 = q * inverse;
            }
            if (CURVATURE) {
                den_hi[r] = den.hi;
                den_lo[r] = den.lo;
            }
            const int at = end_place[r];
            if (at >= 0) {
                share_q[at] = q;
                if (CURVATURE) share_c2[at] = c2;
            }
            // A bucket's terms all have one sign; its sum is kept as hi plus the sum of the
            // rounding errors of its additions, which the sweeps need since they take
            // differences of such sums near n.
            double* hi = JOINS ? slot : starts_hi + a;
            double* lo = JOINS ? slot + 1 : starts_lo + a;
            const TwoDouble t = two_sum(*hi, q);
            *hi = t.hi;
            *lo += t.lo;
            if (CURVATURE) (JOINS ? slot[2] : starts_square[a]) += c2;
        }
    }
};

// The two walks of fast_scatter. CURVATURE: the sums of count / den^2 too, and den kept (the
// ICM step that follows reads them); without them a run's share is count / den alone, 8 bytes
// written by the walk by first and read back by the walk by last instead of 16, and the
// curvature buckets are left alone. The shares are the same doubles either way.
template <bool CURVATURE>
void scatter_walks(const FastSupport& s, const double* cdf_hi, const double* cdf_lo,
                   FastWorkspace* work) {
    double* sh = work->starts_hi.data();
    double* sl = work->starts_lo.data();
    double* eh = work->ends_hi.data();
    double* el = work->ends_lo.data();
    double* cs = work->curvature_starts.data();
    double* ce = work->curvature_ends.data();
    const int* first = s.run_first.data();
    const int* last = s.run_last.data();
    const int* count = s.run_count.data();
    const int* end_place = s.end_place.data();
    double* den_hi = work->den_hi.data();
    double* den_lo = work->den_lo.data();
    // The chunks of the walk by first form each run's share (kept for the walk by last) and
    // write the start buckets of their ranges (0 where no run starts); then those of the walk
    // by last write the buckets past the ends. Each bucket is written by one chunk, and within
    // a bucket the runs come in ascending order of their other end. A chunk that joins a heavy
    // bucket sums into its own slot, added to the bucket after the walk in chunk order. A run
    // with den = 0 has the share 0, which leaves every sum as it is.
    const int first_chunks = static_cast<int>(s.first_joins.size());
    const int end_chunks = static_cast<int>(s.end_joins.size());
    double* joined = work->joined.data();
    double* share_q = work->share_q.data();
    double* share_c2 = work->share_c2.data();
    // Clears chunk k's buckets and its slot `task`.
    auto start_chunk = [&](int k, int task, const std::vector<int>& bucket, double* hi, double* lo,
                           double* square) {
        for (int j = bucket[k]; j < bucket[k + 1]; ++j) {
            hi[j] = lo[j] = 0.0;
            if (CURVATURE) square[j] = 0.0;
        }
        double* slot = joined + 3 * task;
        slot[0] = slot[1] = slot[2] = 0.0;
        return slot;
    };
    // Adds a share to bucket j. A bucket's terms all have one sign; its sum is kept as hi plus
    // the sum of the rounding errors of its additions, which the sweeps need since they take
    // differences of such sums near n.
    auto add_share = [](double q, double c2, double* hi, double* lo, double* square, int j) {
        const TwoDouble t = two_sum(hi[j], q);
        hi[j] = t.hi;
        lo[j] += t.lo;
        if (CURVATURE) square[j] += c2;
    };
    fast_pool_run(work->pool.get(), first_chunks, [&](int k) {
        double* slot = start_chunk(k, k, s.first_bucket, sh, sl, cs);
        const FirstWalk<CURVATURE> walk{first,  last,   count,  end_place, cdf_hi,
                                        cdf_lo, den_hi, den_lo, share_q,   share_c2,
                                        sh,     sl,     cs};
        if (s.first_joins[k] != 0) {
            walk.template run<true>(s.first_chunk[k], s.first_chunk[k + 1], slot);
        } else {
            walk.template run<false>(s.first_chunk[k], s.first_chunk[k + 1], slot);
        }
    });
    const int* end_last = s.end_last.data();
    fast_pool_run(work->pool.get(), end_chunks, [&](int k) {
        double* slot = start_chunk(k, first_chunks + k, s.end_bucket, eh, el, ce);
        const bool joins = s.end_joins[k] != 0;
        for (int r = s.end_chunk[k]; r < s.end_chunk[k + 1]; ++r) {
            const double c2 = CURVATURE ? share_c2[r] : 0.0;
            if (joins) {
                add_share(share_q[r], c2, slot, slot + 1, slot + 2, 0);
            } else {
                add_share(share_q[r], c2, eh, el, ce, end_last[r] + 1);
            }
        }
    });
}

}  // namespace

void fast_scatter(const FastSupport& s, const double* cdf_hi, const double* cdf_lo, bool keep_den,
                  FastWorkspace* work, bool with_test) {
    const int m = s.support_count;
    double* sh = work->starts_hi.data();
    double* sl = work->starts_lo.data();
    double* eh = work->ends_hi.data();
    double* el = work->ends_lo.data();
    double* cs = work->curvature_starts.data();
    double* ce = work->curvature_ends.data();
    const int* first = s.run_first.data();
    const int* end_last = s.end_last.data();
    const int first_chunks = static_cast<int>(s.first_joins.size());
    double* joined = work->joined.data();
    if (keep_den) {
        scatter_walks<true>(s, cdf_hi, cdf_lo, work);
    } else {
        scatter_walks<false>(s, cdf_hi, cdf_lo, work);
    }
    // The joining chunks' sums, in chunk order, into the bucket of their runs.
    auto join = [&](const std::vector<char>& joins, const std::vector<int>& chunk, int task_base,
                    const auto& bucket_of, double* hi, double* lo, double* square) {
        for (size_t k = 0; k < joins.size(); ++k) {
            if (!joins[k] || chunk[k] == chunk[k + 1]) continue;
            const int j = bucket_of(chunk[k]);
            const double* slot = joined + 3 * (task_base + k);
            const TwoDouble t = two_sum(hi[j], slot[0]);
            hi[j] = t.hi;
            lo[j] += t.lo + slot[1];
            if (keep_den) square[j] += slot[2];
        }
    };
    join(
        s.first_joins, s.first_chunk, 0, [&](int r) { return first[r]; }, sh, sl, cs);
    join(
        s.end_joins, s.end_chunk, first_chunks, [&](int r) { return end_last[r] + 1; }, eh, el, ce);
    // covering(j) = sum of count / den over the runs that hold j: the running sum of
    // starts(j) - ends(j), hi plus the sum of its rounding errors, block by block from the sums
    // of the blocks before. With the test, each block's part of S goes to the test's slots of
    // block_sum.
    double* block_hi = work->block_sum.data();
    double* block_lo = work->block_sum.data() + FAST_BLOCKS;
    double* part_hi = work->block_sum.data() + 2 * FAST_BLOCKS;
    double* part_lo = work->block_sum.data() + 3 * FAST_BLOCKS;
    const CoveringSweep<false, false> own{sh,       sl,      eh,      el,      cdf_hi, block_hi,
                                          block_lo, nullptr, nullptr, nullptr, nullptr};
    auto difference = [&](auto j) { return own.difference(j); };
    run_blocks(work->pool.get(), m, OwnSums<decltype(difference)>{difference, block_hi, block_lo});
    block_prefixes(fast_block_count(m), block_hi, block_lo);
    double* cover_hi = work->cover_hi.data();
    double* cover_lo = work->cover_lo.data();
    double* g = work->gradient.data();
    double* h = work->curvature.data();
    FastPool* pool = work->pool.get();
    if (with_test && keep_den) {
        run_blocks(pool, m,
                   CoveringSweep<true, true>{sh, sl, eh, el, cdf_hi, block_hi, block_lo, cover_hi,
                                             cover_lo, part_hi, part_lo, cs, ce, g, h});
    } else if (with_test) {
        run_blocks(pool, m,
                   CoveringSweep<true, false>{sh, sl, eh, el, cdf_hi, block_hi, block_lo, cover_hi,
                                              cover_lo, part_hi, part_lo});
    } else if (keep_den) {
        run_blocks(pool, m,
                   CoveringSweep<false, true>{sh, sl, eh, el, cdf_hi, block_hi, block_lo, cover_hi,
                                              cover_lo, part_hi, part_lo, cs, ce, g, h});
    } else {
        run_blocks(pool, m,
                   CoveringSweep<false, false>{sh, sl, eh, el, cdf_hi, block_hi, block_lo, cover_hi,
                                               cover_lo, part_hi, part_lo});
    }
}

void fast_em_update(const FastSupport& s, const double* p_hi, const double* p_lo, double* next_hi,
                    double* next_lo, double* cdf_hi, double* cdf_lo, FastWorkspace* work) {
    const int m = s.support_count;
    const double* cover_hi = work->cover_hi.data();
    const double* cover_lo = work->cover_lo.data();
    // p'(j) = p(j) + p(j) delta(j), delta(j) = (covering(j) - n) / n: the difference taken in
    // pairs and the increment rounded once, which near the fixed point (delta tiny) leaves p'
    // correct to the pair's precision at a fraction of the cost of a product of pairs.
    const double subjects = s.n;
    const double inverse_n = 1.0 / subjects;
    auto new_mass = [&](auto j) {
        using T = decltype(load_at(cover_hi, j));
        const auto excess = two_sum(load_at(cover_hi, j), splat<T>(-subjects));
        const T delta = (excess.hi + (excess.lo + load_at(cover_lo, j))) * splat<T>(inverse_n);
        const T p = load_at(p_hi, j);
        const auto mass = add(decltype(excess){p, load_at(p_lo, j)}, p * delta);
        store_at(next_hi, j, mass.hi);
        store_at(next_lo, j, mass.lo);
        return mass;
    };
    // F(j) = p'(0) + ... + p'(j), each rounded to a pair: the blocks' own sums of the new masses,
    // then each block's running sum from the sum of the blocks before.
    double* block_hi = work->block_sum.data();
    double* block_lo = work->block_sum.data() + FAST_BLOCKS;
    run_blocks(work->pool.get(), m - 1, OwnSums<decltype(new_mass)>{new_mass, block_hi, block_lo});
    const TwoDouble total = block_prefixes(fast_block_count(m - 1), block_hi, block_lo);
    run_blocks(work->pool.get(), m - 1,
               CdfSweep{next_hi, next_lo, block_hi, block_lo, cdf_hi, cdf_lo});
    store(subtract(TwoDouble{1.0, 0.0}, two_sum(total.hi, total.lo)), next_hi, next_lo, m - 1);
    store(TwoDouble{1.0, 0.0}, cdf_hi, cdf_lo, m - 1);
    work->scatter_is_of_cdf = false;
    work->den_is_of_cdf = false;
}

void fast_gradient_and_curvature(const FastSupport& s, FastWorkspace* work) {
    const int m = s.support_count;
    const double* sh = work->starts_hi.data();
    const double* sl = work->starts_lo.data();
    const double* eh = work->ends_hi.data();
    const double* el = work->ends_lo.data();
    const double* cs = work->curvature_starts.data();
    const double* ce = work->curvature_ends.data();
    double* g = work->gradient.data();
    double* h = work->curvature.data();
    // The runs ending at j are those whose "past the end" index is j + 1.
    fast_pool_for(work->pool.get(), m - 1, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            const TwoDouble d = two_sum(eh[j + 1], -sh[j + 1]);
            g[j] = d.hi + (d.lo + (el[j + 1] - sl[j + 1]));
            h[j] = ce[j + 1] + cs[j + 1];
        }
    });
}

bool fast_gradient_check(const FastSupport& s, const double* cdf_hi, const double* cdf_lo,
                         bool keep_den, FastWorkspace* work) {
    const int m = s.support_count;
    fast_scatter(s, cdf_hi, cdf_lo, keep_den, work, true);
    work->den_is_of_cdf = keep_den;
    // g and h (formed by the scatter that keeps den) serve only an ICM step from this F, which
    // also needs den: none in the first phase but after its last step.
    work->scatter_is_of_cdf = true;
    work->orthogonality = 0.0;
    if (m == 1) return NO_TAIL_SUM < CONVERGENCE_TOLERANCE;
    // S = sum_j F(j) g(j), j = 0..m-2, block by block (each block's terms in j order, the blocks'
    // parts in block order): the covering sweep formed each block's terms but its last, which
    // needs covering at the next block's start.
    const double* cover_hi = work->cover_hi.data();
    const double* cover_lo = work->cover_lo.data();
    double* part_hi = work->block_sum.data() + 2 * FAST_BLOCKS;
    double* part_lo = work->block_sum.data() + 3 * FAST_BLOCKS;
    const int blocks = fast_block_count(m);
    double s_hi = 0.0;
    double s_lo = 0.0;
    for (int b = 0; b < blocks; ++b) {
        const int begin = fast_block_begin(m, blocks, b);
        const int end = fast_block_begin(m, blocks, b + 1);
        if (end <= m - 1 && begin < end) {
            const int j = end - 1;
            const TwoDouble term = orthogonality_term(cover_hi[j], cover_lo[j], cover_hi[j + 1],
                                                      cover_lo[j + 1], cdf_hi[j]);
            const TwoDouble t = two_sum(part_hi[b], term.hi);
            part_hi[b] = t.hi;
            part_lo[b] += t.lo + term.lo;
        }
        const TwoDouble t = two_sum(s_hi, part_hi[b]);
        s_hi = t.hi;
        s_lo += t.lo + part_lo[b];
    }
    const double orthogonality = s_hi + s_lo;
    work->orthogonality = orthogonality;
    if (!(std::fabs(orthogonality) < CONVERGENCE_TOLERANCE)) return false;
    // Only then the tail sums t(l) = covering(l) - covering(m - 1), each below the tolerance.
    const double end_hi = cover_hi[m - 1];
    const double end_lo = cover_lo[m - 1];
    double* part_below = work->block_sum.data();
    fast_pool_run(work->pool.get(), blocks, [&](int b) {
        const int end = std::min(fast_block_begin(m, blocks, b + 1), m - 1);
        bool below = true;
        for (int j = fast_block_begin(m, blocks, b); j < end; ++j) {
            const TwoDouble e = two_sum(cover_hi[j], -end_hi);
            const double tail = e.hi + (e.lo + (cover_lo[j] - end_lo));
            below = below && tail < CONVERGENCE_TOLERANCE;
        }
        part_below[b] = below ? 1.0 : 0.0;
    });
    bool below = true;
    for (int b = 0; b < blocks; ++b) below = below && part_below[b] != 0.0;
    return below;
}

double fast_log_likelihood(const FastSupport& s, const FastWorkspace& work) {
    const int R = static_cast<int>(s.run_first.size());
    TwoDouble l;
    for (int r = 0; r < R; ++r) {
        const double den = work.den_hi[r];
        if (den < 0.0) return UNDEFINED;
        if (den == 0.0) continue;
        // log(hi + lo) = log(hi) + lo / hi to the last place.
        const double term = std::log(den) + work.den_lo[r] / den;
        l = add(l, two_product(term, static_cast<double>(s.run_count[r])));
    }
    return l.hi + l.lo;
}

void fast_prepare_gains(const FastSupport& s, FastWorkspace* work, const double* step,
                        const std::function<void()>& side) {
    const double* den = work->den_hi.data();
    double* x = work->den_step.data();
    const int* count = s.run_count.data();
    const int* first = s.run_first.data();
    const int* last = s.run_last.data();
    double* partial = work->chunk_sum.data();
    std::vector<int>* large = work->chunk_large.data();
    const int chunks = static_cast<int>(s.first_joins.size());
    fast_pool_run_beside(
        work->pool.get(), chunks,
        [&](int k) {
            double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
            large[k].clear();
            auto step_den = [&](int r) {
                if (step == nullptr) return x[r];
                const int a = first[r];
                return a > 0 ? step[last[r]] - step[a - 1] : step[last[r]];
            };
            // Two runs at a time: the ratios and their powers in the lanes of a vector (the
            // same operations on each), the sums run by run in order.
            const int begin = s.first_chunk[k];
            const int end = s.first_chunk[k + 1];
            int r = begin;
            for (; r < end; r += 2) {
                const bool pair = r + 1 < end;
                const int next = pair ? r + 1 : r;
                const Lanes d{step_den(r), pair ? step_den(next) : 0.0};
                const Lanes dr{den[r], den[next]};
                const Lanes y = d / dr;
                const Lanes c{static_cast<double>(count[r]), static_cast<double>(count[next])};
                const Lanes y2 = y * y;
                const Lanes t1 = c * y;
                const Lanes t2 = c * y2;
                const Lanes t3 = c * (y2 * y);
                const Lanes t4 = c * (y2 * y2);
                for (int lane = 0; lane < (pair ? 2 : 1); ++lane) {
                    const int run = r + lane;
                    if (dr[lane] == 0.0) {
                        x[run] = 0.0;
                        continue;
                    }
                    x[run] = y[lane];
                    if (std::fabs(y[lane]) < LOG1P_SERIES_LIMIT) {
                        s1 += t1[lane];
                        s2 += t2[lane];
                        s3 += t3[lane];
                        s4 += t4[lane];
                    } else {
                        large[k].push_back(run);
                    }
                }
            }
            partial[4 * k] = s1;
            partial[4 * k + 1] = s2;
            partial[4 * k + 2] = s3;
            partial[4 * k + 3] = s4;
        },
        side);
    for (int q = 0; q < 4; ++q) work->power_sum[q] = 0.0;
    work->large_runs.clear();
    for (int k = 0; k < chunks; ++k) {
        for (int q = 0; q < 4; ++q) work->power_sum[q] += partial[4 * k + q];
        work->large_runs.insert(work->large_runs.end(), large[k].begin(), large[k].end());
    }
}

double fast_step_gain(const FastSupport& s, const FastWorkspace& work, double lambda) {
    // The runs with |x| < LOG1P_SERIES_LIMIT by their power sums: log1p(y) to y^4, the omitted
    // terms under |y|^5 / 5 < 2^-58 |y|.
    const double* ps = work.power_sum;
    const double l2 = lambda * lambda;
    double gain =
        lambda * ps[0] - l2 * ps[1] / 2.0 + (l2 * lambda) * ps[2] / 3.0 - (l2 * l2) * ps[3] / 4.0;
    const double* den = work.den_hi.data();
    const double* x = work.den_step.data();
    for (int r : work.large_runs) {
        const double y = lambda * x[r];
        if (y < -1.0 || std::isnan(y)) return UNDEFINED;
        // 1 + y = 0: the run's den vanishes at the trial point, which leaves it out of l.
        const double term = y == -1.0 ? -std::log(den[r]) : std::log1p(y);
        gain += static_cast<double>(s.run_count[r]) * term;
    }
    return gain;
}

namespace {

// The monotone chain over the points `points(0)`, ..., `points(count - 1)` (ascending indices)
// onto the stack hull[0..top] (top = -1: empty); returns the new top. `fixed`: hull[0] is P(0),
// never dropped; otherwise (a block's own chain) the points with P(0)'s abscissa are left out.
// A point with the abscissa of the top vertex replaces it when lower (the earliest of equals
// stays otherwise); the top vertex is dropped while the slope to the new point from the vertex
// below it is smaller (of points on one line all stay).
template <class Points>
int chain_onto(const double* W, const double* V, int* hull, int top, bool fixed, int count,
               const Points& points) {
    for (int t = 0; t < count; ++t) {
        const int l = points(t);
        // A point with the abscissa of P(0) is passed over by the chain over all points (it
        // meets P(0) as the top vertex), so it is never a block's vertex either.
        if (!fixed && W[l] == W[0]) continue;
        if (top >= 0 && W[l] == W[hull[top]]) {
            if ((top == 0 && fixed) || !(V[l] < V[hull[top]])) continue;
            --top;
        }
        while (top >= 1) {
            const int c = hull[top - 1];
            const double to_top = (V[hull[top]] - V[c]) / (W[hull[top]] - W[c]);
            const double to_l = (V[l] - V[c]) / (W[l] - W[c]);
            if (!(to_l < to_top)) break;
            --top;
        }
        hull[++top] = l;
    }
    return top;
}

}  // namespace

int fast_convex_minorant(int m, const double* W, const double* V, int* hull, FastPool* pool) {
    // A vertex of the minorant of all points is one of the minorant of its block's points, so
    // each block's own chain runs first (on the pool), keeping its vertices in place at the
    // block's start in hull, and one chain over those candidates, in order, gives the vertices.
    const int blocks = fast_block_count(m);
    int kept[FAST_BLOCKS];
    const std::function<void(int)> block_chain = [&](int b) {
        const int begin = fast_block_begin(m, blocks, b);
        const int end = fast_block_begin(m, blocks, b + 1);
        kept[b] = chain_onto(W, V, hull + begin, -1, b == 0, end - begin,
                             [&](int t) { return begin + t; }) +
                  1;
    };
    if (blocks == 1) return chain_onto(W, V, hull, -1, true, m, [](int t) { return t; }) + 1;
    if (pool != nullptr) {
        fast_pool_run(pool, blocks, block_chain);
    } else {
        for (int b = 0; b < blocks; ++b) block_chain(b);
    }
    int top = kept[0] - 1;
    for (int b = 1; b < blocks; ++b) {
        const int* candidates = hull + fast_block_begin(m, blocks, b);
        top = chain_onto(W, V, hull, top, true, kept[b], [&](int t) { return candidates[t]; });
    }
    return top + 1;
}

void fast_icm_step(const FastSupport& s, const double* cdf_hi, const double* cdf_lo,
                   double* selected_hi, double* selected_lo, FastWorkspace* work, double* mass_hi,
                   double* mass_lo) {
    const int m = s.support_count;
    if (m < 2) {
        store(TwoDouble{1.0, 0.0}, selected_hi, selected_lo, 0);
        if (mass_hi != nullptr) store(TwoDouble{1.0, 0.0}, mass_hi, mass_lo, 0);
        return;
    }
    if (!work->scatter_is_of_cdf || !work->den_is_of_cdf) {
        fast_scatter(s, cdf_hi, cdf_lo, true, work);
    }
    work->scatter_is_of_cdf = false;
    const double* g = work->gradient.data();
    const double* h = work->curvature.data();

    // g, h and den are formed: the start buckets' storage serves as W and V.
    double* W = work->starts_hi.data();
    double* V = work->starts_lo.data();
    cumulative_sum_diagram(m, g, h, cdf_hi, W, V);
    int* hull = work->hull.data();
    const int vertices = fast_convex_minorant(m, W, V, hull, work->pool.get());

    // The step block by block: F*(l) - F(l) = sigma - (F(l) - F(c)) on the block c..d-1, sigma
    // = (sum h(j) (F(j) - F(c)) + sum g(j)) / sum h(j), the slope of P(c)P(d) less F(c).
    // Each block of the support intervals takes the minorant's blocks that begin in it, whole.
    double* step = work->step.data();
    const int blocks = fast_block_count(m);
    fast_pool_run(work->pool.get(), blocks, [&](int b) {
        auto first_vertex_from = [&](int j) {
            return static_cast<int>(std::lower_bound(hull, hull + vertices - 1, j) - hull);
        };
        const int begin = first_vertex_from(fast_block_begin(m, blocks, b));
        const int end = first_vertex_from(fast_block_begin(m, blocks, b + 1));
        for (int k = begin; k < end; ++k) {
            const int c = hull[k];
            const int d = hull[k + 1];
            const TwoDouble base = pair_at(cdf_hi, cdf_lo, c);
            double weight = 0.0;
            double moment = 0.0;
            double slope_sum = 0.0;
            // F(j) - F(c) is kept in step[j] until sigma is known.
            for (int j = c; j < d; ++j) {
                const TwoDouble rise = subtract(pair_at(cdf_hi, cdf_lo, j), base);
                const double rise_value = rise.hi + rise.lo;
                step[j] = rise_value;
                weight += h[j];
                moment += h[j] * rise_value;
                slope_sum += g[j];
            }
            const double sigma = (moment + slope_sum) / weight;
            for (int j = c; j < d; ++j) step[j] = sigma - step[j];
        }
    });
    // No later point with a larger abscissa: the remaining values stay as they are.
    for (int l = hull[vertices - 1]; l < m; ++l) step[l] = 0.0;

    // The directional derivative (each partial sum formed in double, then rounded to float)
    // and D in double (D_lambda = lambda D): two sums in j order on this thread, beside the
    // pass that forms the step's den of every run.
    float D = 0.0f;
    double slope_of_step = 0.0;
    const std::function<void()> derivatives = [&] {
        for (int j = 0; j < m - 1; ++j) {
            const double term = step[j] * g[j];
            D = static_cast<float>(static_cast<double>(D) + term);
            slope_of_step += term;
        }
    };
    // The step's den of every run, d_r = (F* - F)(last) - (F* - F)(first - 1), formed by the
    // pass of its gains beside them.
    fast_prepare_gains(s, work, step, derivatives);
    const double full_gain = fast_step_gain(s, *work, 1.0);

    double* trial_slopes = work->trial_slope.data();
    double* trial_gain = work->trial_gain.data();
    char* known = work->trial_known.data();
    for (int b = 0; b <= ICM_LAMBDA_STEPS; ++b) known[b] = TRIAL_UNKNOWN;
    double lambda_taken = 1.0;
    for (int a = ICM_KAPPA_STEPS; a >= 1; --a) {
        const double kappa = a / ICM_GRID_DIVISOR;
        if ((1.0 - kappa) * static_cast<double>(D) < full_gain) break;
        bool taken = false;
        for (int b = ICM_LAMBDA_STEPS; b >= 1 && !taken; --b) {
            const double lambda = b / ICM_GRID_DIVISOR;
            if (known[b] == TRIAL_UNKNOWN) {
                trial_slopes[b] = lambda * slope_of_step;
                known[b] = TRIAL_SLOPE_KNOWN;
            }
            const double low = kappa * trial_slopes[b];
            const double high = (1.0 - kappa) * trial_slopes[b];
            // No gain lies in an empty (or NaN) range: the gain need not be formed.
            if (!(low <= high)) continue;
            if (known[b] == TRIAL_SLOPE_KNOWN) {
                trial_gain[b] = fast_step_gain(s, *work, lambda);
                known[b] = TRIAL_GAIN_KNOWN;
            }
            if (low <= trial_gain[b] && trial_gain[b] <= high) {
                lambda_taken = lambda;
                taken = true;
            }
        }
        if (taken) break;
    }
    // F_sel = F + lambda (F* - F), with the full step when no trial was taken, and its masses in
    // the same pass (a block's first mass from F_sel before the block, formed again).
    // Two adjacent intervals at a time in the lanes of a vector (the same operations on each).
    auto selected_at = [&](auto j) {
        using T = decltype(load_at(cdf_hi, j));
        return add(typename PairOf<T>::type{load_at(cdf_hi, j), load_at(cdf_lo, j)},
                   splat<T>(lambda_taken) * load_at(step, j));
    };
    fast_pool_for(work->pool.get(), m - 1, [&](int begin, int end) {
        TwoDouble before = begin > 0 ? selected_at(begin - 1) : TwoDouble{};
        int j = begin;
        if (j == 0 && j < end) {
            const TwoDouble selected = selected_at(0);
            store(selected, selected_hi, selected_lo, 0);
            if (mass_hi != nullptr) store(selected, mass_hi, mass_lo, 0);
            before = selected;
            ++j;
        }
        for (; j + 1 < end; j += 2) {
            const LaneAt at{j, j + 1};
            const LanePair selected = selected_at(at);
            store_at(selected_hi, at, selected.hi);
            store_at(selected_lo, at, selected.lo);
            if (mass_hi != nullptr) {
                const LanePair previous{Lanes{before.hi, selected.hi[0]},
                                        Lanes{before.lo, selected.lo[0]}};
                const LanePair mass = subtract(selected, previous);
                store_at(mass_hi, at, mass.hi);
                store_at(mass_lo, at, mass.lo);
            }
            before = TwoDouble{selected.hi[1], selected.lo[1]};
        }
        for (; j < end; ++j) {
            const TwoDouble selected = selected_at(j);
            store(selected, selected_hi, selected_lo, j);
            if (mass_hi != nullptr) store(subtract(selected, before), mass_hi, mass_lo, j);
            before = selected;
        }
    });
    store(TwoDouble{1.0, 0.0}, selected_hi, selected_lo, m - 1);
    if (mass_hi != nullptr) {
        store(subtract(TwoDouble{1.0, 0.0}, pair_at(selected_hi, selected_lo, m - 2)), mass_hi,
              mass_lo, m - 1);
    }
}

void fast_finish_fit(const FastSupport& s, const double* left, const double* right,
                     const double* p_final, NpmleFit* fit, FastWorkspace* work,
                     double* floored_log_likelihood) {
    const int n = s.n;
    const int m = s.support_count;
    const int R = static_cast<int>(s.run_first.size());
    double* floored = work->mass_hi.data();
    for (int j = 0; j < m; ++j) floored[j] = p_final[j] < MASS_FLOOR ? 0.0 : p_final[j];

    // F-hat by the number c of support intervals with p(j) <= x: the running sum of the first c
    // floored masses, capped at 1 (the same doubles as the walk over the distinct endpoints).
    double* fhat = work->cover_hi.data();  // m values, then fhat_all below
    double total = 0.0;
    double fhat_all = 0.0;
    for (int c = 0; c <= m; ++c) {
        const double value = total > 1.0 ? 1.0 : total;
        if (c < m) {
            fhat[c] = value;
            total += floored[c];
        } else {
            fhat_all = value;
        }
    }
    auto fhat_of = [&](int c) { return c < m ? fhat[c] : fhat_all; };

    // Q(j) = floored p(j) + ... + p(m-1), Q(m) = 0, as pairs.
    double* q_hi = work->curvature_starts.data();
    double* q_lo = work->curvature_ends.data();
    {
        TwoDouble q;
        q_hi[m] = 0.0;
        q_lo[m] = 0.0;
        for (int j = m - 1; j >= 0; --j) {
            q = add(q, floored[j]);
            q_hi[j] = q.hi;
            q_lo[j] = q.lo;
        }
    }
    auto run_den = [&](int a, int b) {
        const TwoDouble d = two_sum(q_hi[a], -q_hi[b + 1]);
        return two_sum(d.hi, d.lo + (q_lo[a] - q_lo[b + 1]));
    };
    // The log-likelihood at the floored masses: count log den of the runs with den > 0, summed
    // chunk by chunk and the chunks in order.
    if (floored_log_likelihood) {
        double* partial = work->chunk_sum.data();
        const int chunks = static_cast<int>(s.first_joins.size());
        fast_pool_run(work->pool.get(), chunks, [&](int k) {
            TwoDouble l;
            for (int r = s.first_chunk[k]; r < s.first_chunk[k + 1]; ++r) {
                const TwoDouble den = run_den(s.run_first[r], s.run_last[r]);
                const double value = den.hi + den.lo;
                if (value > 0.0) {
                    l = add(l, two_product(std::log(value), static_cast<double>(s.run_count[r])));
                }
            }
            partial[2 * k] = l.hi;
            partial[2 * k + 1] = l.lo;
        });
        TwoDouble l;
        for (int k = 0; k < chunks; ++k) l = add(l, TwoDouble{partial[2 * k], partial[2 * k + 1]});
        *floored_log_likelihood = l.hi + l.lo;
    }
    // d(j) = floored p(j) * sum of 1 / den(i) over the subjects whose run holds j.
    double* starts = work->starts_hi.data();
    double* ends = work->ends_hi.data();
    for (int j = 0; j <= m; ++j) {
        starts[j] = 0.0;
        ends[j] = 0.0;
    }
    for (int r = 0; r < R; ++r) {
        const TwoDouble den = run_den(s.run_first[r], s.run_last[r]);
        if (den.hi == 0.0) continue;
        const double c = static_cast<double>(s.run_count[r]) / den.hi;
        starts[s.run_first[r]] += c;
        ends[s.run_last[r] + 1] += c;
    }
    double* d = work->selected_hi.data();
    {
        TwoDouble covering;
        for (int j = 0; j < m; ++j) {
            covering = add(add(covering, starts[j]), -ends[j]);
            d[j] = floored[j] * (covering.hi + covering.lo);
        }
    }
    // T(i, j) = mu(i, j) + ... + mu(i, m-1) for every j (mu is 0 outside the run), so the number
    // at risk r(j) = sum_i T(i, j) is the tail sum of d. hazard(j) = d(j) / r(j), 0 where r(j) = 0
    // (then d(j) and every T(i, j) are 0 too). Prefix sums as pairs: C(j) of hazard and X(j) of
    // hazard(j) Q(j), j = 0..m.
    double* c_hi = work->next_hi.data();  // C(0..m-1), then c_all
    double* c_lo = work->next_lo.data();
    double* x_hi = work->cdf_hi.data();
    double* x_lo = work->cdf_lo.data();
    double* hazard = work->curvature.data();
    {
        TwoDouble risk;
        for (int j = m - 1; j >= 0; --j) {
            risk = add(risk, d[j]);
            const double r = risk.hi + risk.lo;
            hazard[j] = r > 0.0 ? d[j] / r : 0.0;
        }
    }
    TwoDouble c_all;
    TwoDouble x_all;
    // C and X need m + 1 entries: the pairs at m are kept apart.
    for (int j = 0; j < m; ++j) {
        c_hi[j] = c_all.hi;
        c_lo[j] = c_all.lo;
        x_hi[j] = x_all.hi;
        x_lo[j] = x_all.lo;
        c_all = add(c_all, hazard[j]);
        x_all = add(x_all, multiply(TwoDouble{q_hi[j], q_lo[j]}, hazard[j]));
    }
    auto prefix_c = [&](int j) { return j < m ? TwoDouble{c_hi[j], c_lo[j]} : c_all; };
    auto prefix_x = [&](int j) { return j < m ? TwoDouble{x_hi[j], x_lo[j]} : x_all; };
    // score = sum_{j in run} mu(i, j) - sum_{j < first} hazard(j) T(i, first)
    //         - sum_{j = first..last} hazard(j) (Q(j) - Q(last + 1)) / den(i),
    // with the first sum and T(i, first) equal to 1 (den(i) is the run's mass).
    // Each subject's F-hat at both ends and its score, from the two binary searches of its run:
    // the number of support intervals with p(j) <= R is last + 1, and that with p(j) <= L lies
    // next to first, the number with q(j) < L (a short walk from there finds it exactly).
    const double* p_end = s.support_right.data();
    fast_pool_for(work->pool.get(), n, [&](int begin, int end) {
        int below_each[SORTED_SEARCH_GROUP];
        int at_most_each[SORTED_SEARCH_GROUP];
        for (int i = begin; i < end; ++i) {
            const int k = (i - begin) % SORTED_SEARCH_GROUP;
            if (k == 0) {
                const int count = std::min(SORTED_SEARCH_GROUP, end - i);
                count_below_each(s.left_search, left + i, count, below_each);
                count_at_most_each(s.right_search, right + i, count, at_most_each);
            }
            int a = 0;
            int b = -1;
            if (std::isnan(left[i]) || std::isnan(right[i])) {
                fit->cdf[i] = fhat_of(count_at_most(s.right_search, left[i]));
                fit->cdf[i + n] = fhat_of(count_at_most(s.right_search, right[i]));
            } else {
                const int below = below_each[k];
                const int at_most_right = at_most_each[k];
                int at_most_left = below;
                while (at_most_left > 0 && p_end[at_most_left - 1] > left[i]) --at_most_left;
                while (at_most_left < m && p_end[at_most_left] <= left[i]) ++at_most_left;
                fit->cdf[i] = fhat_of(at_most_left);
                fit->cdf[i + n] = fhat_of(at_most_right);
                if (below < at_most_right) {
                    a = below;
                    b = at_most_right - 1;
                }
            }
            fit->survival[i] = 1.0 - fit->cdf[i];
            fit->survival[i + n] = 1.0 - fit->cdf[i + n];
            double score = 0.0;
            if (a <= b) {
                const TwoDouble den = run_den(a, b);
                if (den.hi != 0.0) {
                    const TwoDouble c_run = subtract(prefix_c(b + 1), prefix_c(a));
                    const TwoDouble x_run = subtract(prefix_x(b + 1), prefix_x(a));
                    const TwoDouble tail = multiply(c_run, q_hi[b + 1]);
                    const TwoDouble inside =
                        subtract(x_run, add(tail, multiply(c_run, q_lo[b + 1])));
                    const TwoDouble before = prefix_c(a);
                    const double inner = (inside.hi + inside.lo) / (den.hi + den.lo);
                    score = (1.0 - (before.hi + before.lo)) - inner;
                }
            }
            fit->logrank_score[i] = score;
        }
    });
}

EmicmStatus emicm_fast(int n, const double* left, const double* right, int threads, NpmleFit* fit,
                       EmicmReport* report, FastFitDetail* detail, RunControl* control) {
    *report = EmicmReport();
    enter_stage(control, RunStage::FIT, FIT_PROGRESS_SCALE);
    FitWatch watch;
    watch.control = control;
    // The pool serves the support set's construction too when the sample is large.
    FastWorkspace work;
    work.threads = fast_thread_count(threads, n);
    work.pool.reset(new FastPool);
    fast_pool_start(work.pool.get(), work.threads);
    FastSupport support;
    fast_build_support(n, left, right, &support, work.pool.get());
    const int m = support.support_count;
    report->support_count = m;
    if (m == 0) return EmicmStatus::NO_SUPPORT;
    fast_prepare_workspace(support, threads, &work);
    double* p_hi = work.mass_hi.data();
    double* p_lo = work.mass_lo.data();
    double* next_hi = work.next_hi.data();
    double* next_lo = work.next_lo.data();
    double* cdf_hi = work.cdf_hi.data();
    double* cdf_lo = work.cdf_lo.data();
    double* sel_hi = work.selected_hi.data();
    double* sel_lo = work.selected_lo.data();
    // Uniform masses and their F.
    TwoDouble total;
    for (int j = 0; j < m; ++j) {
        p_hi[j] = 1.0 / m;
        total = add(total, p_hi[j]);
        store(j < m - 1 ? total : TwoDouble{1.0, 0.0}, sel_hi, sel_lo, j);
    }
    fast_scatter(support, sel_hi, sel_lo, false, &work);

    // First phase: EM steps; the scatter of the test's p' serves the next EM step.
    bool converged = false;
    for (int it = 1; it <= EM_PHASE_STEPS && !converged; ++it) {
        fast_em_update(support, p_hi, p_lo, next_hi, next_lo, cdf_hi, cdf_lo, &work);
        // den itself is read only by an ICM step after the last EM step.
        converged = fast_gradient_check(support, cdf_hi, cdf_lo, it == EM_PHASE_STEPS, &work);
        report->em_phase_iterations = it;
        if (!converged) {
            work.mass_hi.swap(work.next_hi);
            work.mass_lo.swap(work.next_lo);
            std::swap(p_hi, next_hi);
            std::swap(p_lo, next_lo);
        }
        watch_fit(work.orthogonality, &watch);
        if (watch.stopped) return EmicmStatus::STOPPED;
    }
    if (!converged) {
        // The latest p' went to the masses; keep it where the second phase looks.
        work.next_hi = work.mass_hi;
        work.next_lo = work.mass_lo;
        next_hi = work.next_hi.data();
        next_lo = work.next_lo.data();
    }
    report->first_phase_converged = converged;
    // Second phase: ICM step, masses of the selected point, EM step, test.
    for (int it = 1; it <= EMICM_PHASE_ITERATIONS && !converged; ++it) {
        fast_icm_step(support, cdf_hi, cdf_lo, sel_hi, sel_lo, &work, p_hi, p_lo);
        fast_scatter(support, sel_hi, sel_lo, false, &work);
        fast_em_update(support, p_hi, p_lo, next_hi, next_lo, cdf_hi, cdf_lo, &work);
        converged = fast_gradient_check(support, cdf_hi, cdf_lo, true, &work);
        report->icm_phase_iterations = it;
        watch_fit(work.orthogonality, &watch);
        if (watch.stopped) return EmicmStatus::STOPPED;
    }
    report->converged = converged;
    // The final masses p', rounded to doubles.
    std::vector<double> final_mass(m);
    for (int j = 0; j < m; ++j) final_mass[j] = next_hi[j] + next_lo[j];
    if (detail) {
        if (!work.den_is_of_cdf) fast_scatter(support, cdf_hi, cdf_lo, true, &work);
        detail->log_likelihood = fast_log_likelihood(support, work);
        detail->support_left = support.support_left;
        detail->support_right = support.support_right;
    }
    fast_finish_fit(support, left, right, final_mass.data(), fit, &work,
                    detail ? &detail->floored_log_likelihood : nullptr);
    if (detail) detail->mass = std::move(final_mass);
    return EmicmStatus::OK;
}

}  // namespace icsaddle

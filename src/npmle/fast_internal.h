// Internal steps of the large-sample engine (emicm_fast): its lean support set, its working
// storage and the kernels of one iteration, each O(n + m). Shared by the engine's source files
// and its tests; the contract of the engine as a whole is in npmle.h.
//
// Subjects that contain the same run first..last of support intervals have the same den(i), so
// the engine keeps the R distinct runs (in the orders of its two walks, below) with their
// multiplicity and never the subjects themselves; sums over subjects become weighted sums over
// runs, in no prescribed order. Where a sum of many terms of both signs decides a result near 0
// (den(i) as a difference of prefix sums, the sweeps of the EM update, the gradient and its tail
// sums), it is carried as an unevaluated pair hi + lo of doubles (error-free transformations), so
// that its error stays a few units of the last place of the result rather than of the largest
// partial sum.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "npmle/npmle.h"
#include "npmle/steps.h"
#include "numeric/numeric.h"

namespace icsaddle {

// A value hi + lo with |lo| <= ulp(hi) / 2: about 106 bits.
struct TwoDouble {
    double hi = 0.0;
    double lo = 0.0;
};

// s + e = a + b exactly (Knuth's two-sum; needs no ordering of a and b).
inline TwoDouble two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// s + e = a + b exactly when |a| >= |b| or a = 0.
inline TwoDouble quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// p + e = a * b exactly (the numeric library's exact_product: Dekker's product with Veltkamp's
// split; no fused multiply-add).
inline TwoDouble two_product(double a, double b) {
    double e = 0.0;
    const double p = exact_product(a, b, &e);
    return {p, e};
}

inline TwoDouble add(TwoDouble x, TwoDouble y) {
    const TwoDouble s = two_sum(x.hi, y.hi);
    const TwoDouble t = two_sum(x.lo, y.lo);
    TwoDouble r = two_sum(s.hi, s.lo + t.hi);
    r = two_sum(r.hi, r.lo + t.lo);
    return r;
}

inline TwoDouble add(TwoDouble x, double y) {
    const TwoDouble s = two_sum(x.hi, y);
    return two_sum(s.hi, s.lo + x.lo);
}

inline TwoDouble subtract(TwoDouble x, TwoDouble y) {
    return add(x, TwoDouble{-y.hi, -y.lo});
}

// x * y for a pair x and a double y, to about 106 bits.
inline TwoDouble multiply(TwoDouble x, double y) {
    const TwoDouble p = two_product(x.hi, y);
    return two_sum(p.hi, p.lo + x.lo * y);
}

// The runs are cut into chunks of about R / FAST_CHUNKS consecutive runs, whatever the number
// of threads, and every sum over the runs is formed chunk by chunk and the chunks' sums added in
// chunk order: the results do not depend on the number of threads. The passes over the support
// intervals are cut the same way into FAST_BLOCKS blocks of consecutive intervals.
constexpr int FAST_CHUNKS = 64;
constexpr int FAST_BLOCKS = 64;
constexpr int FAST_MIN_CHUNK_RUNS = 512;
constexpr int FAST_MIN_BLOCK = 512;
// More threads than this find no chunks to share.
constexpr int FAST_MAX_THREADS = 64;
// Fewer runs than this are summed on the calling thread alone (handing out the chunks would
// cost more than it saves).
constexpr int FAST_PARALLEL_RUNS = 1 << 12;
constexpr int FAST_RUNS_PER_THREAD = 1024;
// A worker that finds no new pass for this long goes to sleep on the pool's condition variable
// until the next one. The passes of one iteration follow each other within a few microseconds,
// so the workers stay awake through them and a pass starts without a wake-up; the steps that run
// on one thread (the convex minorant, the grid of trials: milliseconds at 10^6 subjects) find
// them asleep, so that a waiting pool costs no processor time. Measured at 10^6 continuous
// inspection times on 15 threads: 50 us gave the fit in 0.93 of the time and 0.6 of the
// processor time of a 2 ms spin, and 10 us lost time to wake-ups.
constexpr int FAST_SPIN_MICROSECONDS = 50;

// Worker threads kept for the whole fit. fast_pool_run(pool, chunks, body) runs body(k) for
// k = 0..chunks-1 on the calling thread and the workers, each chunk once, handed out in
// ascending order to whichever thread is free, and returns when all are done; the bodies must
// write disjoint storage. When a body throws, the chunks not yet begun are passed over and the
// first exception is rethrown on the calling thread after the pass. fast_pool_start starts as
// many of the threads as the system gives (at least the calling thread). The ticket holds the
// pass's number in its upper and the next chunk in its lower 32 bits, so that a chunk is only ever
// claimed within its own pass; a pass's body and chunk count are in the slot of its number's
// parity, which the next pass leaves alone.
struct FastPass {
    std::atomic<const std::function<void(int)>*> body{nullptr};
    std::atomic<int> chunks{0};
};

struct FastPool {
    int threads = 1;
    std::vector<std::thread> workers;
    // The waiting workers read only `latest`, the number of the latest pass, so that the claims
    // on the ticket and the count of finished chunks do not disturb them (each on a cache line
    // of its own).
    alignas(64) std::atomic<std::uint64_t> latest{0};
    alignas(64) std::atomic<std::uint64_t> ticket{0};
    alignas(64) std::atomic<int> done{0};
    alignas(64) FastPass passes[2];
    alignas(64) std::atomic<int> sleeping{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable wake;
    // The first exception a body of the running pass threw (the pass's other chunks are then
    // passed over), rethrown by fast_pool_run on the calling thread once the pass is done.
    std::atomic<bool> failed{false};
    std::exception_ptr fault;
};

// The threads of the engine's passes over `items` runs (or subjects) for `asked` (0: one per
// processor): 1 below FAST_PARALLEL_RUNS, else at most one per FAST_RUNS_PER_THREAD items and at
// most FAST_MAX_THREADS (more threads would only wait for the chunks).
int fast_thread_count(int asked, int items);

// Block b of `blocks` blocks of 0..count-1: fast_block_begin(count, blocks, b) ..
// fast_block_begin(count, blocks, b + 1) - 1.
inline int fast_block_begin(int count, int blocks, int b) {
    return static_cast<int>(static_cast<std::int64_t>(count) * b / blocks);
}

// The blocks of a pass over count support intervals or subjects: one per FAST_MIN_BLOCK of
// them, at least 1 and at most FAST_BLOCKS (smaller blocks would cost more in handing out than
// they save). A function of count alone, as the sums must be.
inline int fast_block_count(int count) {
    const int blocks = count / FAST_MIN_BLOCK;
    return blocks < 1 ? 1 : blocks > FAST_BLOCKS ? FAST_BLOCKS : blocks;
}

// The runs a chunk of a walk holds at most (a bucket of more runs is split into chunks of
// about this many): about R / FAST_CHUNKS, and at least FAST_MIN_CHUNK_RUNS.
inline int fast_chunk_target(int R) {
    const int target = R / FAST_CHUNKS + 1;
    return target < FAST_MIN_CHUNK_RUNS ? FAST_MIN_CHUNK_RUNS : target;
}

void fast_pool_start(FastPool* pool, int threads);
void fast_pool_run(FastPool* pool, int chunks, const std::function<void(int)>& body);
// fast_pool_run_beside: fast_pool_run with side() run on the calling thread first, while the
// workers begin the chunks (on one thread: side(), then the chunks); side must not touch what
// the bodies write. An exception of side() is rethrown once every chunk has run (before a
// body's).
void fast_pool_run_beside(FastPool* pool, int chunks, const std::function<void(int)>& body,
                          const std::function<void()>& side);
void fast_pool_stop(FastPool* pool);

// body(begin, end) for the fast_block_count(count) blocks of 0..count-1, on the pool.
template <class Body>
void fast_pool_for(FastPool* pool, int count, const Body& body) {
    const int blocks = fast_block_count(count);
    fast_pool_run(pool, blocks, [&](int b) {
        body(fast_block_begin(count, blocks, b), fast_block_begin(count, blocks, b + 1));
    });
}

// The support set of the large-sample engine: the support intervals and the distinct runs.
// A subject with L(i) <= q(j) and p(j) <= R(i) exactly for j = first..last holds that run;
// subjects that contain no support interval have no run but count in n.
struct FastSupport {
    int n = 0;
    int support_count = 0;              // m
    std::vector<double> support_left;   // m: q(j), ascending
    std::vector<double> support_right;  // m: p(j), ascending
    // The subjects' binary searches in support_left and support_right (pointing into them: a
    // FastSupport is built in place and never copied).
    SortedSearch left_search;
    SortedSearch right_search;
    // The distinct runs, R of them, in the order of the walk by first. Its chunk t holds the
    // runs first_chunk[t] .. first_chunk[t+1]-1 and writes the start buckets first_bucket[t] ..
    // first_bucket[t+1]-1 (together 0..m), its runs' firsts in that range and ordered by last
    // and then first. A first held by more than about R / FAST_CHUNKS runs has a range of its
    // own, split over several chunks; the chunks after its first have an empty range and
    // first_joins set: their sums join that first's bucket after the walk, in chunk order.
    std::vector<int> run_first;     // R
    std::vector<int> run_last;      // R
    std::vector<int> run_count;     // R: the subjects that hold the run (>= 1)
    std::vector<int> first_chunk;   // chunks + 1
    std::vector<int> first_bucket;  // chunks + 1
    std::vector<char> first_joins;  // chunks
    // The walk by last over the runs with last < m - 1 (the bucket past m - 1 is never read),
    // cut the same way by the buckets last + 1 (together 0..m), within a range ordered by first
    // and then last: each run's place in it (by the run's place in the walk by first; -1 for a
    // run ending at m - 1), and the lasts in its order. The walk by first writes each run's
    // share at that place, so that the walk by last reads the shares in its own order.
    std::vector<int> end_place;   // R
    std::vector<int> end_last;    // runs with last < m - 1
    std::vector<int> end_chunk;   // chunks + 1
    std::vector<int> end_bucket;  // chunks + 1
    std::vector<char> end_joins;  // chunks
};

// fast_build_support: the support intervals (an adjacent pair of distinct endpoint values whose
// lower value is some subject's left and upper value some subject's right endpoint) and the
// distinct runs with their counts. O(n log n) time; besides the result, 16 n bytes of sorted
// endpoints and 8 n bytes of run keys while it runs. n >= 1; left, right: n values compared
// exactly; a subject with a NaN endpoint contains no support interval (and no NaN is an
// endpoint value). Writes *support whole; m = 0 when no pair qualifies.
// The subjects' runs are found on `pool` when it is not null.
void fast_build_support(int n, const double* left, const double* right, FastSupport* support,
                        FastPool* pool = nullptr);

// Subject i's run from its endpoints by binary search: *first = the first j with q(j) >= L,
// *last = the last j with p(j) <= R; *first > *last when it contains none.
void fast_subject_run(const FastSupport& s, double left, double right, int* first, int* last);

// Working storage of one emicm_fast call, sized once by fast_prepare_workspace. The iterate is
// held as pairs hi + lo: masses p and p', and their distribution function F (the prefix sums of
// the masses, F(m-1) = 1), so that the gradient at the iterate, the difference of sums near n, is
// not lost in the rounding of F to doubles, which at n = 10^6 is larger than the tolerance.
struct FastWorkspace {
    double orthogonality = 0.0;                    // S of the last fast_gradient_check
    std::vector<double> mass_hi, mass_lo;          // m: p
    std::vector<double> next_hi, next_lo;          // m: p'
    std::vector<double> cdf_hi, cdf_lo;            // m: F of p'
    std::vector<double> selected_hi, selected_lo;  // m: F_sel of the ICM step, or F of p
    // R each: the runs' shares count / den and count / den^2 in fast_scatter, in the walk by last
    // (count / den^2 only when it keeps den).
    std::vector<double> share_q, share_c2;
    std::vector<double> den_hi, den_lo;  // R: den of each distinct run
    // R: den of the ICM step F* - F, then (fast_prepare_gains) its ratio x to den.
    std::vector<double> den_step;
    double power_sum[4] = {0.0, 0.0, 0.0, 0.0};  // sum of count x^k, k = 1..4, |x| small
    std::vector<int> large_runs;                 // the runs with |x| not small
    std::vector<std::vector<int>> chunk_large;   // by chunk of the walk by first: large_runs
    std::vector<double> chunk_sum;               // 4 per chunk of the walk by first: partial sums
    std::vector<double> block_sum;   // 4 FAST_BLOCKS: partial sums of a pass over the intervals
    std::vector<double> joined;      // 3 per chunk of both walks: sums that join a heavy bucket
    int threads = 1;                 // threads of the passes
    std::unique_ptr<FastPool> pool;  // the threads' pool, kept for the whole fit
    ~FastWorkspace();
    // Sums over the runs of count / den (as hi plus the rounding errors of the additions) and
    // count / den^2 scattered to the run starts (index first) and past the run ends (index
    // last + 1): m + 1 each. The ICM step keeps the
    // points (W, V) of its diagram in starts_hi and starts_lo once g and h are formed.
    std::vector<double> starts_hi, starts_lo, ends_hi, ends_lo;
    std::vector<double> curvature_starts, curvature_ends;
    // m: covering(j), the sum of count / den over the runs that hold j, hi plus lo.
    std::vector<double> cover_hi, cover_lo;
    std::vector<double> gradient;     // m: g(0..m-2)
    std::vector<double> curvature;    // m: h(0..m-2)
    std::vector<double> step;         // m: F* - F, step[m-1] = 0
    std::vector<int> hull;            // m: vertices of the convex minorant
    std::vector<double> trial_slope;  // ICM_LAMBDA_STEPS + 1: D_lambda by b
    std::vector<double> trial_gain;   // ICM_LAMBDA_STEPS + 1: l(F_lambda) - l(F) by b
    std::vector<char> trial_known;    // ICM_LAMBDA_STEPS + 1: 1 slope known, 2 gain known too
    // The scattered sums are those of the current F (cdf_hi, cdf_lo), and den_hi/den_lo too.
    bool scatter_is_of_cdf = false;
    bool den_is_of_cdf = false;
};

// fast_prepare_workspace: sizes the working storage and starts the pool, or keeps the one
// already started with as many threads; threads: asked of fast_thread_count with the number of
// runs (0: one per processor).
void fast_prepare_workspace(const FastSupport& s, int threads, FastWorkspace* work);

// fast_scatter: den of every distinct run from the distribution function F (pairs, m values) as
// F(last) - F(first - 1), F(-1) = 0, kept in work->den_hi, den_lo when keep_den; then the sums over
// the runs of count / den (and of count / den^2 when keep_den: only an ICM step from F, which
// reads den too, needs them) scattered to the run starts (the walk by first, which
// keeps each run's share in work->share_q, share_c2 at its place in the walk by last) and past
// the run ends
// (the walk by last, which adds the kept shares in order; runs with den = 0 add nothing), and
// the sweep covering(j) of the first, as blocked prefix sums. Two walks over the runs and two
// passes over the support intervals: O(m + R).
// with_test: the covering sweep also forms each block's part of the convergence test's S
// (fast_gradient_check), but the block's last term, in work->block_sum.
void fast_scatter(const FastSupport& s, const double* cdf_hi, const double* cdf_lo, bool keep_den,
                  FastWorkspace* work, bool with_test = false);

// fast_em_update: from the scattered sums of F's masses p (pairs), p'(j) = p(j) / n * sum over
// the subjects whose run holds j of 1 / den(i) for j < m - 1, the sums for all j at once by a
// sweep over the run starts and ends; p'(m-1) = 1 - (p'(0) + ... + p'(m-2)); F(j) = p'(0) + ...
// + p'(j) for j < m - 1, F(m-1) = 1. All pairs. O(m).
void fast_em_update(const FastSupport& s, const double* p_hi, const double* p_lo, double* next_hi,
                    double* next_lo, double* cdf_hi, double* cdf_lo, FastWorkspace* work);

// fast_gradient_and_curvature: from the scattered sums, g(j) = the sum of 1 / den(i) over the
// subjects whose run ends at j less that over those whose run starts at j + 1, h(j) the same
// sums of 1 / den(i)^2 added, j = 0..m-2, into work->gradient and curvature. O(m).
void fast_gradient_and_curvature(const FastSupport& s, FastWorkspace* work);

// fast_gradient_check: fast_scatter of F = cdf (pairs; den kept when keep_den), then the test of
// GRADIENT_CHECK: S = sum_j F(j) g(j) and M = max_l t(l), t(l) = g(l) + ... + g(m-2), formed as
// the difference of two sweep sums in pairs; converged when M < CONVERGENCE_TOLERANCE and
// |S| < CONVERGENCE_TOLERANCE (a NaN fails; m = 1 converges). Leaves g and h in work when
// keep_den (an ICM step from F reads den, g and h).
bool fast_gradient_check(const FastSupport& s, const double* cdf_hi, const double* cdf_lo,
                         bool keep_den, FastWorkspace* work);

// fast_log_likelihood: l = sum over the subjects with den(i) != 0 of log den(i), from den in
// work; NaN when some den(i) < 0.
double fast_log_likelihood(const FastSupport& s, const FastWorkspace& work);

// fast_prepare_gains: from the den of the step d_r (work->den_step) and den_r, x_r = d_r / den_r
// of every run (in place), the power sums sum of count x^k (k = 1..4) of the runs with
// |x_r| small, and the list of the others. One pass over the runs, summed by chunks.
// With `step` (F* - F, m values), d_r is formed in the same pass as (F* - F)(last) -
// (F* - F)(first - 1) instead of read from work->den_step; `side` runs on the calling thread
// beside the pass (fast_pool_run_beside).
void fast_prepare_gains(const FastSupport& s, FastWorkspace* work, const double* step = nullptr,
                        const std::function<void()>& side = {});

// fast_step_gain: l(F + lambda (F* - F)) - l(F) = sum of count log1p(lambda x_r) over the runs
// with den_r != 0 (after fast_prepare_gains): no difference of two large log-likelihoods; the
// runs with small |x_r| through the power sums (log1p to its fourth power, O(1) per trial),
// the others one by one. NaN when some den under the trial point is negative (no
// log-likelihood); a run whose den becomes exactly 0 at the trial point drops out of the
// trial's sum, as in l's definition.
double fast_step_gain(const FastSupport& s, const FastWorkspace& work, double lambda);

// fast_convex_minorant: the vertices of the greatest convex minorant of the points
// (W(l), V(l)), l = 0..m-1 (W nondecreasing, P(0) = (0, 0)) as the ICM step takes them: points
// with the abscissa of the current vertex are passed over, of several points on one line the
// earliest is a vertex. Writes the vertices, ascending from 0, to hull (m ints) and returns their
// number. A monotone chain, O(m): from 1024 points on, one chain per block of fast_block_count(m)
// blocks (on `pool` when it is not null), then one chain over the blocks' vertices in order (a
// vertex of the whole is one of its block): the vertices depend on m and the points alone.
int fast_convex_minorant(int m, const double* W, const double* V, int* hull,
                         FastPool* pool = nullptr);

// fast_icm_step: the ICM step of ICM_STEP from F = cdf (pairs, m values) into selected (pairs),
// with den, g and h of F from work (fast_gradient_check of F left them there when
// work->scatter_is_of_cdf). The step F* - F is formed block by block of the minorant as
// (sum h(j) (F(j) - F(c)) + sum g(j)) / sum h(j) - (F(l) - F(c)), c the block's first point, so
// that it keeps its digits when it is small; the log-likelihood of a trial point enters only by
// its gain over l(F) (fast_step_gain); the full step is taken when (1 - kappa) D < l(F*) - l(F).
// With mass_hi and mass_lo (m values each), also the masses of the selected point in pairs:
// F_sel(0), then F_sel(j) - F_sel(j - 1).
void fast_icm_step(const FastSupport& s, const double* cdf_hi, const double* cdf_lo,
                   double* selected_hi, double* selected_lo, FastWorkspace* work,
                   double* mass_hi = nullptr, double* mass_lo = nullptr);

// fast_finish_fit: FINISH_FIT from the final masses p_final (m values): floor, F-hat at each
// subject's endpoints, survival, and the log-rank-type scores, in O(n log m + m + R): d(j) by a
// sweep over the runs, r(j) = d(j) + ... + d(m-1), and each subject's score from prefix sums of
// d(j) / r(j) and d(j) / r(j) Q(j), Q(j) = p(j) + ... + p(m-1), held as pairs hi + lo.
// left, right: the n endpoints the support set was built from.
// *floored_log_likelihood, when not null: the sum over the subjects of log den(i) at the
// floored masses, of those with den(i) > 0.
void fast_finish_fit(const FastSupport& s, const double* left, const double* right,
                     const double* p_final, NpmleFit* fit, FastWorkspace* work,
                     double* floored_log_likelihood = nullptr);

}  // namespace icsaddle

// The permutation law of the statistic by the shift algorithm over (count, sum): the grid of the
// scores, the work known in advance, the recursion on threads, and the tails of the law.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "permutation/permutation.h"

namespace icsaddle {

namespace {

constexpr double UNIT_ROUNDOFF = std::numeric_limits<double>::epsilon() / 2.0;
// Counts of one row of the double recursion are scaled by 2^-e so that C(n, k) 2^-e stays below
// 2^LAW_SCALE_BITS, well inside the double range.
constexpr int LAW_SCALE_BITS = 1000;
// Rounding of the comparisons of a grid sum with a threshold: this many units of the magnitudes
// involved widen each bracket.
constexpr double COMPARISON_ROUNDING_UNITS = 16.0;

double score_at(const double* a, int stride, int j) {
    return a[static_cast<std::size_t>(j) * stride];
}

// Sum with Neumaier's compensation: the error stays near one rounding whatever the count.
struct CompensatedSum {
    double sum = 0.0;
    double carry = 0.0;
    void add(double x) {
        const double t = sum + x;
        carry += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
        sum = t;
    }
    double value() const { return sum + carry; }
};

// The residual bounds of a grid: E(T) over n1-subsets lies between the sums of the n1 smallest
// and n1 largest residuals; both widened by the rounding of the residuals and of their sums.
void set_residual_bounds(const double* a, int stride, int n, int n1, LawGrid* grid) {
    std::vector<double> residual(static_cast<std::size_t>(n));
    double largest_term = 0.0;
    for (int j = 0; j < n; ++j) {
        const double grid_value = grid->step * static_cast<double>(grid->q[j]);
        residual[j] = (score_at(a, stride, j) - grid->shift) - grid_value;
        largest_term = std::max(
            largest_term, std::fabs(score_at(a, stride, j)) + std::fabs(grid->shift) + grid_value);
    }
    std::sort(residual.begin(), residual.end());
    double low = 0.0;
    double high = 0.0;
    double size = 0.0;
    for (int i = 0; i < n1; ++i) {
        low += residual[i];
        high += residual[n - 1 - i];
        size += std::fabs(residual[i]) + std::fabs(residual[n - 1 - i]);
    }
    // Each residual is two roundings from its value and each of the n1 terms of a sum one more.
    const double slack =
        COMPARISON_ROUNDING_UNITS * UNIT_ROUNDOFF * static_cast<double>(n1) * (largest_term + size);
    grid->residual_low = low - slack;
    grid->residual_high = high + slack;
}

// A common divisor of x and y (both >= 0) by Euclid's algorithm, a remainder within tol of 0 or
// of the divisor counting as 0.
double approximate_gcd(double x, double y, double tol) {
    if (x < y) std::swap(x, y);
    while (y > tol) {
        double r = std::fmod(x, y);
        if (r > y - tol) r = 0.0;
        x = y;
        y = r;
    }
    return x;
}

__extension__ typedef unsigned __int128 Uint128;

// A row of cells, taken at its final length but left unwritten: the recursion writes each cell
// before it reads it (update_row), so the system hands the memory over page by page as the
// sums reach it, each page on its first write (a page first read and then written would be
// mapped twice, and on many threads every remapping interrupts all of them).
template <typename Cell>
class LawRow {
  public:
    LawRow() = default;
    explicit LawRow(std::size_t length)
        : cells_(static_cast<Cell*>(std::malloc(std::max<std::size_t>(length, 1) * sizeof(Cell)))) {
        if (cells_ == nullptr) throw std::bad_alloc();
    }
    ~LawRow() { std::free(cells_); }
    LawRow(LawRow&& other) noexcept : cells_(other.cells_) { other.cells_ = nullptr; }
    LawRow& operator=(LawRow&& other) noexcept {
        std::swap(cells_, other.cells_);
        return *this;
    }
    LawRow(const LawRow&) = delete;
    LawRow& operator=(const LawRow&) = delete;
    Cell* data() { return cells_; }
    const Cell* data() const { return cells_; }

  private:
    Cell* cells_ = nullptr;
};

// The cells of the recursion: exact 64-bit counts, or doubles scaled per row.
template <typename Cell>
struct Recursion {
    int n = 0;
    int m = 0;                         // the group whose law is built: min(n1, n - n1)
    std::vector<std::int64_t> q;       // ascending
    std::vector<std::int64_t> prefix;  // prefix[j] = q[0] + ... + q[j-1]
    std::vector<LawRow<Cell>> rows;
    std::vector<Cell> factor;  // row k takes factor[k] times row k - 1 (1 for counts)
    // Row 0 at the start: one cell 1 for the law of the subsets alone, or the law of a sum the
    // subsets' sums are added to (the strata before this one), `base` cells longer.
    std::vector<Cell> start = {Cell(1)};
    std::int64_t base = 0;
};

// Row k holds Q = prefix[k] + i, i = 0 .. length - 1, after stage j (the first j subjects):
// length = prefix[j] - prefix[j - k] - prefix[k] + 1, and `base` more with a law at the start.
template <typename Cell>
std::int64_t row_length(const Recursion<Cell>& r, int j, int k) {
    return r.prefix[j] - r.prefix[j - k] - r.prefix[k] + 1 + r.base;
}

// The counts k updated at stage j (1-based), and the shortest count still needed after it.
int stage_low(int n, int m, int j) {
    return std::max(1, m - (n - j));
}
int stage_high(int m, int j) {
    return std::min(j, m);
}

// The length a row k reaches before it is last needed, at stage n - m + k.
template <typename Cell>
std::int64_t final_length(const Recursion<Cell>& r, int k) {
    return row_length(r, r.n - r.m + k, k);
}

// Row k (in place, `target_length` cells so far, 0 for a row that starts at this stage) +=
// factor * row k - 1 shifted by `shift` = q_j - q_(k), for stage j. The cells beyond the old
// length are written, never read: the target's length becomes shift + source_length.
template <typename Cell>
void update_row(const Cell* source, std::int64_t source_length, Cell factor, std::int64_t shift,
                std::int64_t target_length, Cell* target) {
    const std::int64_t overlap_end = std::min(target_length, shift + source_length);
    Cell* out = target + shift;
    const std::int64_t added = std::max<std::int64_t>(0, overlap_end - shift);
    // A gap between the old cells and the shifted source holds no sum.
    for (std::int64_t i = target_length; i < shift; ++i) target[i] = Cell(0);
    const std::int64_t copied_from = std::max<std::int64_t>(added, target_length - shift);
    if (factor == Cell(1)) {
        for (std::int64_t i = 0; i < added; ++i) out[i] += source[i];
        for (std::int64_t i = copied_from; i < source_length; ++i) out[i] = source[i];
    } else {
        for (std::int64_t i = 0; i < added; ++i) out[i] += factor * source[i];
        for (std::int64_t i = copied_from; i < source_length; ++i) out[i] = factor * source[i];
    }
}

// A barrier of a fixed number of threads, used twice per stage.
class StageBarrier {
  public:
    explicit StageBarrier(int count) : count_(count) {}
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (abandoned_) return;
        const std::uint64_t generation = generation_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++generation_;
            lock.unlock();
            released_.notify_all();
            return;
        }
        released_.wait(lock, [&] { return generation_ != generation || abandoned_; });
    }
    // Releases every waiting thread and every later wait: the threads it was made for are not
    // all there.
    void abandon() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            abandoned_ = true;
        }
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    int count_;
    int waiting_ = 0;
    std::uint64_t generation_ = 0;
    bool abandoned_ = false;
};

// The recursion runs in sweeps of two stages, j and j + 1 (the last one alone when n is odd; one
// stage a sweep where the threads are many against the rows, see LAW_SWEEP_ROWS_PER_THREAD):
// one pass over the rows from the highest count down makes stage j's update of row k - 1 just
// before stage j + 1's update of row k, which reads row k - 1 as stage j left it. Each row is
// then streamed through the cache once for two stages instead of twice (the recursion is bound
// by memory, not by additions), and every cell takes the same operations in the same order as
// in stages run one after the other: the same cells to the bit.

// Whether stage j updates row k.
bool stage_updates(int n, int m, int j, int k) {
    return j <= n && k >= stage_low(n, m, j) && k <= stage_high(m, j);
}

// The length of row k before stage j (0 for the row that starts at stage j).
template <typename Cell>
std::int64_t length_before(const Recursion<Cell>& r, int j, int k) {
    return k < j ? row_length(r, j - 1, k) : 0;
}

// The cells the updates of row k by the stages j .. last of a sweep read (from row k - 1).
template <typename Cell>
double sweep_row_cells(const Recursion<Cell>& r, int j, int last, int k) {
    double cells = 0.0;
    for (int s = j; s <= last; ++s) {
        if (stage_updates(r.n, r.m, s, k)) {
            cells += static_cast<double>(row_length(r, s - 1, k - 1));
        }
    }
    return cells;
}

// The rows of the sweep of stages j .. last shared among `parts` threads by the cost of their
// updates: part p takes the counts [bounds[p], bounds[p + 1]).
template <typename Cell>
void sweep_parts(const Recursion<Cell>& r, int j, int last, int parts, std::vector<int>* bounds) {
    const int low = stage_low(r.n, r.m, j);
    const int high = stage_high(r.m, last);
    double total = 0.0;
    for (int k = low; k <= high; ++k) total += sweep_row_cells(r, j, last, k);
    bounds->assign(static_cast<std::size_t>(parts) + 1, high + 1);
    (*bounds)[0] = low;
    double sum = 0.0;
    int p = 1;
    for (int k = low; k <= high && p < parts; ++k) {
        sum += sweep_row_cells(r, j, last, k);
        while (p < parts && sum >= total * p / parts) (*bounds)[p++] = k + 1;
    }
}

template <typename Cell>
double stage_cells(const Recursion<Cell>& r, int j) {
    double cells = 0.0;
    for (int k = stage_low(r.n, r.m, j); k <= stage_high(r.m, j); ++k) {
        cells += static_cast<double>(row_length(r, j - 1, k - 1));
    }
    return cells;
}

// Stage j's update of row k from `source`, row k - 1 as stage j - 1 left it.
template <typename Cell>
void stage_update(Recursion<Cell>* r, int j, int k, const Cell* source) {
    update_row(source, row_length(*r, j - 1, k - 1), r->factor[k], r->q[j - 1] - r->q[k - 1],
               length_before(*r, j, k), r->rows[k].data());
}

// The sweep of stages j .. last (last <= j + 1) over the counts [from, to), from the highest
// down. Row from - 1 is read from `below_old` (as it was before stage j) and `below_after` (as
// stage j leaves it) when given: another thread updates it meanwhile.
template <typename Cell>
void update_sweep(Recursion<Cell>* r, int j, int last, int from, int to, const Cell* below_old,
                  const Cell* below_after) {
    for (int k = to; k >= from; --k) {
        const int lower = k - 1;  // stage j's row of this step
        if (lower >= from && stage_updates(r->n, r->m, j, lower)) {
            const Cell* source = lower == from && below_old != nullptr
                                     ? below_old
                                     : r->rows[static_cast<std::size_t>(lower) - 1].data();
            stage_update(r, j, lower, source);
        }
        if (last > j && k < to && stage_updates(r->n, r->m, j + 1, k)) {
            const Cell* source = k == from && below_after != nullptr
                                     ? below_after
                                     : r->rows[static_cast<std::size_t>(k) - 1].data();
            stage_update(r, j + 1, k, source);
        }
    }
}

// The recursion over all stages on `threads` threads (the calling one among them).
template <typename Cell>
LawStatus run_recursion(Recursion<Cell>* r, int threads, const CountControl& control) {
    const int n = r->n;
    const int m = r->m;
    r->rows.clear();
    r->rows.resize(static_cast<std::size_t>(m) + 1);
    r->rows[0] = LawRow<Cell>(r->start.size());
    std::copy(r->start.begin(), r->start.end(), r->rows[0].data());
    std::int64_t widest = 1;
    for (int k = 0; k <= m; ++k) widest = std::max(widest, final_length(*r, k));
    // Sweeps of two stages where the threads' copies of a second row are a small share of the
    // rows (or there are none): many rows against the threads. The law is the same either way.
    const int sweep = threads <= 1 || m >= LAW_SWEEP_ROWS_PER_THREAD * threads ? 2 : 1;
    const std::size_t workers = static_cast<std::size_t>(std::max(threads, 1));
    std::vector<std::vector<Cell>> below_old(workers);
    std::vector<std::vector<Cell>> below_after(workers);
    if (threads > 1) {
        for (std::size_t w = 1; w < workers; ++w) {
            below_old[w].reserve(static_cast<std::size_t>(widest));
            if (sweep == 2) below_after[w].reserve(static_cast<std::size_t>(widest));
        }
    }
    bool halt = false;
    bool out_of_memory = false;
    StageBarrier barrier(threads);
    int freed = 0;  // rows below this one are read no more and were given back
    auto sweep_start = [&](int j, int last) {
        // Rows below stage j's lowest count but one are read no more; rows j .. last start.
        for (; freed < stage_low(n, m, j) - 1; ++freed) {
            r->rows[static_cast<std::size_t>(freed)] = LawRow<Cell>();
        }
        for (int k = j; k <= std::min(last, m); ++k) {
            try {
                r->rows[static_cast<std::size_t>(k)] =
                    LawRow<Cell>(static_cast<std::size_t>(final_length(*r, k)));
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
            }
        }
        if (control.stop != nullptr && control.stop->load(std::memory_order_relaxed)) halt = true;
    };
    auto worker = [&](int w) {
        std::vector<int> my_bounds;
        for (int j = 1; j <= n; j += sweep) {
            const int last = std::min(j + sweep - 1, n);
            const int low = stage_low(n, m, j);
            const int high = stage_high(m, last);
            const bool shared = threads > 1 && stage_cells(*r, j) >= LAW_PARALLEL_STAGE_CELLS;
            const int parts = shared ? std::min(threads, high - low + 1) : 1;
            if (w == 0) sweep_start(j, last);
            if (parts > 1) {
                sweep_parts(*r, j, last, parts, &my_bounds);
                if (w >= 1 && w < parts && my_bounds[w] < my_bounds[w + 1]) {
                    // Row from - 1 before stage j and after it, while no thread updates it.
                    const int source = my_bounds[w] - 1;
                    const std::size_t old_length =
                        static_cast<std::size_t>(length_before(*r, j, source));
                    // (A row that starts at stage j has no cells before it, and thread 0 is
                    // taking it meanwhile: it is not looked at.)
                    const Cell* from =
                        old_length > 0 ? r->rows[static_cast<std::size_t>(source)].data() : nullptr;
                    below_old[w].assign(from, from + old_length);
                    if (last > j) {
                        below_after[w].assign(from, from + old_length);
                        if (stage_updates(n, m, j, source)) {
                            below_after[w].resize(
                                static_cast<std::size_t>(row_length(*r, j, source)));
                            update_row(r->rows[static_cast<std::size_t>(source) - 1].data(),
                                       row_length(*r, j - 1, source - 1), r->factor[source],
                                       r->q[j - 1] - r->q[source - 1],
                                       static_cast<std::int64_t>(old_length),
                                       below_after[w].data());
                        }
                    }
                }
            }
            if (threads > 1) barrier.wait();
            if (halt || out_of_memory) return;
            if (parts > 1) {
                if (w < parts && my_bounds[w] < my_bounds[w + 1]) {
                    update_sweep(r, j, last, my_bounds[w], my_bounds[w + 1],
                                 w >= 1 ? below_old[w].data() : nullptr,
                                 w >= 1 ? below_after[w].data() : nullptr);
                }
            } else if (w == 0) {
                update_sweep<Cell>(r, j, last, low, high + 1, nullptr, nullptr);
            }
            if (threads > 1) barrier.wait();
            if (w == 0 && control.done != nullptr) {
                double cells = 0.0;
                for (int s = j; s <= last; ++s) cells += stage_cells(*r, s);
                control.done->fetch_add(static_cast<std::uint64_t>(cells) * control.unit,
                                        std::memory_order_relaxed);
            }
        }
    };
    std::vector<std::thread> pool;
    bool all_started = true;
    for (int w = 1; w < threads && all_started; ++w) {
        try {
            pool.emplace_back(worker, w);
        } catch (const std::system_error&) {
            all_started = false;
        }
    }
    if (!all_started) {
        // The barrier would wait for threads that are not there: the ones started stop at once
        // and the recursion runs again on this thread alone.
        halt = true;
        barrier.abandon();
    } else {
        worker(0);
    }
    for (std::thread& t : pool) t.join();
    if (!all_started) return run_recursion(r, 1, control);
    if (out_of_memory) throw std::bad_alloc();
    if (halt) {
        if (control.stopped != nullptr) *control.stopped = true;
        return LawStatus::STOPPED;
    }
    if (control.stopped != nullptr) *control.stopped = false;
    return LawStatus::OK;
}

// The grid indices sorted, and the group whose law is built.
template <typename Cell>
void prepare(const std::vector<std::int64_t>& q, int n1, Recursion<Cell>* r) {
    r->n = static_cast<int>(q.size());
    r->m = std::min(n1, r->n - n1);
    r->q = q;
    std::sort(r->q.begin(), r->q.end());
    r->prefix.assign(static_cast<std::size_t>(r->n) + 1, 0);
    for (int j = 0; j < r->n; ++j) r->prefix[j + 1] = r->prefix[j] + r->q[j];
}

// The final row as the law of the n1 chosen (the other group's law mirrored when m = n - n1):
// Q runs from the sum of the n1 smallest to the sum of the n1 largest.
template <typename Cell>
void final_row(const Recursion<Cell>& r, int n1, std::vector<Cell>* row, std::int64_t* first) {
    const Cell* last = r.rows[r.m].data();
    const std::int64_t length = row_length(r, r.n, r.m);
    row->assign(last, last + length);
    if (r.m == n1) {
        *first = r.prefix[r.m];
        return;
    }
    // Q = total - Q of the other group.
    std::reverse(row->begin(), row->end());
    *first = r.prefix[r.n] - (r.prefix[r.n] - r.prefix[r.n - r.m]);
}

double log2_choose_step(int n, int k) {
    return std::log2(static_cast<double>(n - k + 1)) - std::log2(static_cast<double>(k));
}

}  // namespace

bool lattice_grids(const std::vector<LawStratum>& strata, std::vector<LawGrid>* grids) {
    grids->assign(strata.size(), LawGrid());
    std::vector<std::vector<double>> values(strata.size());
    double widest = 0.0;
    for (std::size_t h = 0; h < strata.size(); ++h) {
        const LawStratum& s = strata[h];
        values[h].resize(static_cast<std::size_t>(s.n));
        for (int j = 0; j < s.n; ++j) values[h][j] = score_at(s.a, s.stride, j);
        std::sort(values[h].begin(), values[h].end());
        LawGrid& grid = (*grids)[h];
        grid.shift = values[h].front();
        grid.lattice = true;
        grid.q.assign(static_cast<std::size_t>(s.n), 0);
        widest = std::max(widest, values[h].back() - grid.shift);
    }
    auto finish = [&](double step) {
        for (std::size_t h = 0; h < strata.size(); ++h) {
            (*grids)[h].step = step;
            set_residual_bounds(strata[h].a, strata[h].stride, strata[h].n, strata[h].n1,
                                &(*grids)[h]);
        }
        return true;
    };
    if (widest == 0.0) return finish(1.0);
    const double tol = LAW_LATTICE_RESIDUAL * widest;
    double g = 0.0;
    double largest = 0.0;  // the largest difference so far: a multiple of the step sought
    for (std::size_t h = 0; h < strata.size(); ++h) {
        const std::vector<double>& v = values[h];
        for (std::size_t i = 1; i < v.size(); ++i) {
            // A value within tol of the one below it is that value (its difference is rounding).
            if (v[i] - v[i - 1] <= tol) continue;
            const double d = v[i] - v.front();
            largest = std::max(largest, d);
            g = g == 0.0 ? d : approximate_gcd(g, d, tol);
            if (g <= widest / static_cast<double>(LAW_LATTICE_MAX_INDEX)) return false;
            // Each step of Euclid's algorithm multiplies the error of the divisor by a quotient;
            // the largest difference over the nearest whole number of divisors has the error of
            // one rounding again (strata of different sizes give steps of many quotients).
            g = largest / std::round(largest / g);
        }
    }
    // The step that puts the largest score of the widest stratum on its grid point exactly.
    const double top = std::round(widest / g);
    if (top > static_cast<double>(LAW_LATTICE_MAX_INDEX)) return false;
    const double step = widest / top;
    for (std::size_t h = 0; h < strata.size(); ++h) {
        const LawStratum& s = strata[h];
        LawGrid& grid = (*grids)[h];
        for (int j = 0; j < s.n; ++j) {
            const double d = score_at(s.a, s.stride, j) - grid.shift;
            const double index = std::round(d / step);
            if (std::fabs(d - index * step) > tol) return false;
            grid.q[j] = static_cast<std::int64_t>(index);
        }
    }
    return finish(step);
}

bool lattice_grid(const double* a, int stride, int n, int n1, LawGrid* grid) {
    std::vector<LawGrid> grids;
    const bool lattice = lattice_grids({LawStratum{a, stride, n, n1}}, &grids);
    *grid = std::move(grids.front());
    return lattice;
}

void step_grid(const double* a, int stride, int n, int n1, double step, LawGrid* grid) {
    double shift = score_at(a, stride, 0);
    for (int j = 1; j < n; ++j) shift = std::min(shift, score_at(a, stride, j));
    grid->shift = shift;
    grid->step = step;
    grid->lattice = false;
    grid->q.assign(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < n; ++j) {
        grid->q[j] = static_cast<std::int64_t>(std::round((score_at(a, stride, j) - shift) / step));
    }
    set_residual_bounds(a, stride, n, n1, grid);
}

void uniform_grid(const double* a, int stride, int n, int n1, std::int64_t steps, LawGrid* grid) {
    double low = score_at(a, stride, 0);
    double high = low;
    for (int j = 1; j < n; ++j) {
        low = std::min(low, score_at(a, stride, j));
        high = std::max(high, score_at(a, stride, j));
    }
    const double step = high > low ? (high - low) / static_cast<double>(steps) : 1.0;
    step_grid(a, stride, n, n1, step, grid);
}

LawWork law_work(const std::vector<std::int64_t>& q, int n1) {
    Recursion<double> r;
    prepare(q, n1, &r);
    const int n = r.n;
    const int m = r.m;
    LawWork work;
    if (m == 0) {
        work.peak_cells = 1.0;
        return work;
    }
    // Stage j updates rows k = low..high, each over the length of row k - 1 after stage j - 1:
    // prefix[j-1] - prefix[j-k] - prefix[k-1] + 1. With sums of the prefix sums the stage's total
    // is formed in O(1).
    std::vector<double> prefix2(static_cast<std::size_t>(n) + 2, 0.0);
    for (int t = 0; t <= n; ++t) prefix2[t + 1] = prefix2[t] + static_cast<double>(r.prefix[t]);
    auto range_sum = [&](int from, int to) { return prefix2[to + 1] - prefix2[from]; };
    for (int j = 1; j <= n; ++j) {
        const int low = stage_low(n, m, j);
        const int high = stage_high(m, j);
        if (low <= high) {
            const double rows = static_cast<double>(high - low + 1);
            work.cells += rows * (static_cast<double>(r.prefix[j - 1]) + 1.0) -
                          range_sum(j - high, j - low) - range_sum(low - 1, high - 1);
        }
        // Held after stage j: rows low - 1 .. high at their lengths after it (the pages a row
        // has reached; the row below the lowest is shorter, so this bounds it), and the row
        // below stage j - 1's lowest count too: a sweep of two stages gives it back after both.
        const int from = std::max((j >= 2 ? stage_low(n, m, j - 1) : low) - 1, 0);
        if (from <= high) {
            const double rows = static_cast<double>(high - from + 1);
            const double held = rows * (static_cast<double>(r.prefix[j]) + 1.0) -
                                range_sum(j - high, j - from) - range_sum(from, high);
            work.peak_cells = std::max(work.peak_cells, held);
        }
    }
    return work;
}

namespace {

// Row 0 at the start of a recursion after a base law: its weights or counts, reversed where the
// recursion builds the other group's law (final_row reverses the last row back).
template <typename Cell>
void start_after(const std::vector<Cell>& cells, bool reversed, Recursion<Cell>* r) {
    r->start = cells;
    if (reversed) std::reverse(r->start.begin(), r->start.end());
    r->base = static_cast<std::int64_t>(cells.size()) - 1;
}

// sum_law, or with `base` the law of base's sum plus the subsets' sums.
LawStatus law_after(const SumLaw* base, const LawGrid& grid, int n1, int threads,
                    const CountControl& control, SumLaw* law) {
    const int n = static_cast<int>(grid.q.size());
    SumLaw result;
    result.n = n;
    result.n1 = n1;
    result.origin = static_cast<double>(n1) * grid.shift;
    result.step = grid.step;
    result.residual_low = grid.residual_low;
    result.residual_high = grid.residual_high;
    const int m = std::min(n1, n - n1);
    const bool reversed = m != n1;
    std::uint64_t total = 0;
    const int used = std::max(threads, 1);
    const bool counted =
        choose_exact(n, m, &total) &&
        (base == nullptr ||
         (!base->count.empty() && static_cast<Uint128>(base->total) * total <= UINT64_MAX));
    if (counted) {
        Recursion<std::uint64_t> r;
        prepare(grid.q, n1, &r);
        r.factor.assign(static_cast<std::size_t>(m) + 1, 1);
        if (base != nullptr) {
            start_after(base->count, reversed, &r);
            total *= base->total;
        }
        if (run_recursion(&r, used, control) == LawStatus::STOPPED) return LawStatus::STOPPED;
        final_row(r, n1, &result.count, &result.first);
        result.total = total;
        result.weight.resize(result.count.size());
        const double b = static_cast<double>(total);
        for (std::size_t i = 0; i < result.count.size(); ++i) {
            result.weight[i] = static_cast<double>(result.count[i]) / b;
        }
        // Each weight is one correctly rounded quotient of exact integers.
        result.relative_error = static_cast<double>(LAW_ROUNDING_TERMS) * UNIT_ROUNDOFF;
    } else {
        Recursion<double> r;
        prepare(grid.q, n1, &r);
        // Row k is scaled by 2^-e_k with C(n, k) 2^-e_k below 2^LAW_SCALE_BITS; the factor from
        // row k - 1 to row k is the power of two 2^(e_{k-1} - e_k), an exact product.
        r.factor.assign(static_cast<std::size_t>(m) + 1, 1.0);
        double log2_choose = 0.0;
        int previous = 0;
        for (int k = 1; k <= m; ++k) {
            log2_choose += log2_choose_step(n, k);
            const int e = std::max(0, static_cast<int>(std::ceil(log2_choose)) - LAW_SCALE_BITS);
            r.factor[k] = std::ldexp(1.0, previous - e);
            previous = e;
        }
        if (base != nullptr) start_after(base->weight, reversed, &r);
        if (run_recursion(&r, used, control) == LawStatus::STOPPED) return LawStatus::STOPPED;
        std::vector<double> row;
        final_row(r, n1, &row, &result.first);
        CompensatedSum sum;
        for (double v : row) sum.add(v);
        const double norm = sum.value();
        result.weight.resize(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) result.weight[i] = row[i] / norm;
        // A base's weights bring their own relative error into every product.
        result.relative_error = static_cast<double>(n + LAW_ROUNDING_TERMS) * UNIT_ROUNDOFF /
                                    (1.0 - n * UNIT_ROUNDOFF) +
                                (base != nullptr ? base->relative_error : 0.0);
    }
    if (base != nullptr) {
        result.n += base->n;
        result.n1 += base->n1;
        result.origin += base->origin;
        result.first += base->first;
        result.residual_low += base->residual_low;
        result.residual_high += base->residual_high;
    }
    *law = std::move(result);
    return LawStatus::OK;
}

}  // namespace

LawStatus sum_law(const LawGrid& grid, int n1, int threads, const CountControl& control,
                  SumLaw* law) {
    return law_after(nullptr, grid, n1, threads, control, law);
}

LawStatus sum_law_after(const SumLaw& base, const LawGrid& grid, int n1, int threads,
                        const CountControl& control, SumLaw* law) {
    return law_after(&base, grid, n1, threads, control, law);
}

LawProbability law_probability(const SumLaw& law, double x, LawRelation relation) {
    LawProbability p;
    const std::int64_t size = static_cast<std::int64_t>(law.weight.size());
    const double slack =
        COMPARISON_ROUNDING_UNITS * UNIT_ROUNDOFF *
        (std::fabs(x) + std::fabs(law.origin) +
         law.step * std::max(std::fabs(static_cast<double>(law.first)),
                             std::fabs(static_cast<double>(law.first + size - 1))));
    // Grid index t (of weight[i], Q = first + i) where origin + step Q + E crosses x.
    auto index_of = [&](double residual, double offset) {
        return (x + offset - law.origin - residual) / law.step - static_cast<double>(law.first);
    };
    auto clamp = [&](double i) {
        return static_cast<std::int64_t>(std::min(std::max(i, 0.0), static_cast<double>(size)));
    };
    // [sure_from, size) surely meets "at least / above" and [possible_from, size) possibly does;
    // for "below / at most" the prefixes [0, sure_to) and [0, possible_to).
    std::int64_t sure_begin = 0;
    std::int64_t sure_end = 0;
    std::int64_t possible_begin = 0;
    std::int64_t possible_end = 0;
    switch (relation) {
        case LawRelation::AT_LEAST:
            sure_begin = clamp(std::ceil(index_of(law.residual_low, slack)));
            possible_begin = clamp(std::ceil(index_of(law.residual_high, -slack)));
            sure_end = possible_end = size;
            break;
        case LawRelation::ABOVE:
            sure_begin = clamp(std::floor(index_of(law.residual_low, slack)) + 1.0);
            possible_begin = clamp(std::floor(index_of(law.residual_high, -slack)) + 1.0);
            sure_end = possible_end = size;
            break;
        case LawRelation::BELOW:
            sure_end = clamp(std::ceil(index_of(law.residual_high, -slack)));
            possible_end = clamp(std::ceil(index_of(law.residual_low, slack)));
            break;
        case LawRelation::AT_MOST:
            sure_end = clamp(std::floor(index_of(law.residual_high, -slack)) + 1.0);
            possible_end = clamp(std::floor(index_of(law.residual_low, slack)) + 1.0);
            break;
    }
    sure_end = std::max(sure_end, sure_begin);
    possible_end = std::max(possible_end, possible_begin);
    auto weight_sum = [&](std::int64_t from, std::int64_t to) {
        CompensatedSum sum;
        for (std::int64_t i = from; i < to; ++i) sum.add(law.weight[i]);
        return sum.value();
    };
    p.exact = sure_begin == possible_begin && sure_end == possible_end;
    if (p.exact && !law.count.empty()) {
        std::uint64_t count = 0;
        for (std::int64_t i = sure_begin; i < sure_end; ++i) count += law.count[i];
        p.counted = true;
        p.count = count;
        p.low = p.high = static_cast<double>(count) / static_cast<double>(law.total);
        return p;
    }
    const double sure = weight_sum(sure_begin, sure_end);
    const double possible = p.exact ? sure : weight_sum(possible_begin, possible_end);
    p.low = std::max(0.0, sure * (1.0 - law.relative_error));
    p.high = std::min(1.0, possible * (1.0 + law.relative_error));
    if (p.exact) {
        // Decided on the grid, up to the rounding of the weights: the value itself.
        p.low = p.high = std::min(1.0, sure);
    }
    return p;
}

bool law_tail_counts(const SumLaw& law, double statistic, double tol, TailCounts* counts) {
    const LawProbability less = law_probability(law, statistic - tol, LawRelation::BELOW);
    const LawProbability greater = law_probability(law, statistic + tol, LawRelation::ABOVE);
    if (!less.counted || !greater.counted) return false;
    counts->less = less.count;
    counts->greater = greater.count;
    counts->tied = law.total - less.count - greater.count;
    return true;
}

namespace {

// The indices of the sums of a law that some assignment reaches (a weight or count not 0).
std::vector<std::size_t> reached_sums(const SumLaw& law) {
    std::vector<std::size_t> reached;
    for (std::size_t i = 0; i < law.weight.size(); ++i) {
        if (law.weight[i] != 0.0 || (!law.count.empty() && law.count[i] != 0)) reached.push_back(i);
    }
    return reached;
}

}  // namespace

SumLaw convolve_laws(const std::vector<SumLaw>& laws) {
    SumLaw result = laws.front();
    for (std::size_t l = 1; l < laws.size(); ++l) {
        const SumLaw& next = laws[l];
        SumLaw sum;
        sum.n = result.n + next.n;
        sum.n1 = result.n1 + next.n1;
        sum.origin = result.origin + next.origin;
        sum.step = result.step;
        sum.first = result.first + next.first;
        sum.residual_low = result.residual_low + next.residual_low;
        sum.residual_high = result.residual_high + next.residual_high;
        const std::size_t a = result.weight.size();
        const std::size_t b = next.weight.size();
        // Only the sums some assignment reaches take part: on a fine lattice most of a law's
        // sums are reached by none, and a zero product leaves a compensated sum as it was.
        const std::vector<std::size_t> reached_a = reached_sums(result);
        const std::vector<std::size_t> reached_b = reached_sums(next);
        sum.weight.assign(a + b - 1, 0.0);
        std::vector<CompensatedSum> cells(a + b - 1);
        for (std::size_t i : reached_a) {
            for (std::size_t k : reached_b) cells[i + k].add(result.weight[i] * next.weight[k]);
        }
        for (std::size_t i = 0; i < cells.size(); ++i) sum.weight[i] = cells[i].value();
        const bool counted = !result.count.empty() && !next.count.empty() &&
                             static_cast<Uint128>(result.total) * next.total <= UINT64_MAX;
        if (counted) {
            sum.total = result.total * next.total;
            sum.count.assign(a + b - 1, 0);
            for (std::size_t i : reached_a) {
                for (std::size_t k : reached_b) sum.count[i + k] += result.count[i] * next.count[k];
            }
            for (std::size_t i = 0; i < sum.count.size(); ++i) {
                sum.weight[i] = static_cast<double>(sum.count[i]) / static_cast<double>(sum.total);
            }
        }
        // Each product adds a rounding, the compensated sums one more.
        sum.relative_error = result.relative_error + next.relative_error + 3.0 * UNIT_ROUNDOFF;
        result = std::move(sum);
    }
    return result;
}

void step_grids(const std::vector<LawStratum>& strata, double step, std::vector<LawGrid>* grids) {
    grids->assign(strata.size(), LawGrid());
    for (std::size_t h = 0; h < strata.size(); ++h) {
        const LawStratum& s = strata[h];
        step_grid(s.a, s.stride, s.n, s.n1, step, &(*grids)[h]);
    }
}

double law_length(const LawGrid& grid, int n1) {
    std::vector<std::int64_t> q = grid.q;
    std::sort(q.begin(), q.end());
    const std::size_t n = q.size();
    double range = 0.0;
    for (int i = 0; i < n1; ++i) range += static_cast<double>(q[n - 1 - i] - q[i]);
    return range + 1.0;
}

namespace {

// The row updates of the recursion for n1 of n: the counts each stage updates, added up.
double row_updates(int n, int n1) {
    const int m = std::min(n1, n - n1);
    double updates = 0.0;
    for (int j = 1; j <= n; ++j) {
        updates += std::max(0, stage_high(m, j) - stage_low(n, m, j) + 1);
    }
    return updates;
}

// The work of the stratified law, and how each stratum after the first joins the law of those
// before it: `chained` (its recursion starts from that law: every row that many cells longer)
// or convolved with its own law (a product for every pair of sums some assignment reaches),
// whichever updates fewer cells. A fine lattice reaches few of its sums and convolves cheaply;
// a bracket's grid reaches nearly all, and its convolution grows as the square of the steps.
LawWork stratified_steps(const std::vector<LawGrid>& grids, const std::vector<LawStratum>& strata,
                         std::vector<bool>* chained) {
    LawWork work;
    chained->assign(grids.size(), false);
    double length = 0.0;   // the sums the law so far spans
    double reached = 0.0;  // at most this many of them reached
    for (std::size_t h = 0; h < grids.size(); ++h) {
        const int n = strata[h].n;
        const int n1 = strata[h].n1;
        const LawWork own = law_work(grids[h].q, n1);
        const double own_length = law_length(grids[h], n1);
        const double own_reached = std::min(own_length, choose_double(n, n1));
        const double held = 2.0 * length;  // the law so far, weights and counts
        const double joined = h == 0 ? own_length : length + own_length - 1.0;
        if (h == 0) {
            work.cells += own.cells;
            work.peak_cells = std::max(work.peak_cells, own.peak_cells + 2.0 * joined);
        } else {
            const int m = std::min(n1, n - n1);
            const double chain = (length - 1.0) * row_updates(n, n1);
            const double convolution = LAW_CONVOLUTION_CELLS * reached * own_reached;
            (*chained)[h] = chain <= convolution;
            if ((*chained)[h]) {
                work.cells += own.cells + chain;
                work.peak_cells =
                    std::max(work.peak_cells,
                             held + own.peak_cells + (length - 1.0) * (m + 2.0) + 2.0 * joined);
            } else {
                work.cells += own.cells + convolution;
                work.peak_cells =
                    std::max(work.peak_cells,
                             held + std::max(own.peak_cells, 2.0 * own_length) + 2.0 * joined);
            }
        }
        reached = h == 0 ? own_reached : std::min(joined, reached * own_reached);
        length = joined;
    }
    return work;
}

}  // namespace

LawWork stratified_law_work(const std::vector<LawGrid>& grids,
                            const std::vector<LawStratum>& strata) {
    std::vector<bool> chained;
    return stratified_steps(grids, strata, &chained);
}

LawStatus stratified_law(const std::vector<LawGrid>& grids, const std::vector<LawStratum>& strata,
                         int threads, const CountControl& control, SumLaw* law) {
    std::vector<bool> chained;
    stratified_steps(grids, strata, &chained);
    SumLaw sum;
    for (std::size_t h = 0; h < grids.size(); ++h) {
        LawWork own = law_work(grids[h].q, strata[h].n1);
        const bool after = h > 0 && chained[h];
        if (after) {
            own.cells +=
                static_cast<double>(sum.weight.size() - 1) * row_updates(strata[h].n, strata[h].n1);
        }
        const int used = law_thread_count(own, threads);
        SumLaw next;
        const LawStatus status =
            after ? sum_law_after(sum, grids[h], strata[h].n1, used, control, &next)
                  : sum_law(grids[h], strata[h].n1, used, control, &next);
        if (status == LawStatus::STOPPED) return LawStatus::STOPPED;
        sum = h == 0 || after ? std::move(next) : convolve_laws({sum, next});
    }
    *law = std::move(sum);
    return LawStatus::OK;
}

int law_thread_count(const LawWork& work, int threads) {
    return work.cells < LAW_THREADED_CELLS ? 1 : std::max(threads, 1);
}

}  // namespace icsaddle

// Binomial coefficients, the tie tolerance, the revolving-door enumeration, the Monte Carlo
// draws and the count of assignments on an end of the support.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "permutation/permutation.h"

namespace icsaddle {

namespace {

// A 64-bit count or random word times another 64-bit factor needs up to 128 bits, so the products
// below are formed in this type before they are divided or split.
__extension__ typedef unsigned __int128 Uint128;

// Largest integer up to which every integer is a double.
constexpr std::uint64_t DOUBLE_EXACT_INTEGERS = 1ULL << 53;

// The state moves by an odd constant and the mixing is one-to-one, so successive calls give
// different words until the state wraps after 2^64 calls.
std::uint64_t splitmix64_next(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// k must be 1..63: with k = 0 the right shift would be by 64, which is undefined for a 64-bit
// word.
std::uint64_t rotate_left(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

// The sums of the subset c[1..t] (ascending subjects) for every method, from scratch.
void subset_sums(const PermutationProblem& problem, const RevolvingDoor& door,
                 std::vector<double>* sums) {
    const int methods = problem.methods;
    std::fill(sums->begin(), sums->end(), 0.0);
    // Scores lie row by row, one row per subject with a column per method; door.c is used from
    // index 1, so c[0] holds no subject.
    for (int j = 1; j <= door.t; ++j) {
        const double* row = &problem.scores[static_cast<std::size_t>(door.c[j]) * methods];
        for (int m = 0; m < methods; ++m) (*sums)[m] += row[m];
    }
}

}  // namespace

// Needs 0 <= k <= n. Returns false, with *value untouched, when the coefficient does not fit 64
// bits. The intermediate values never decrease with i, so one that is too large means the final
// one is too.
bool choose_exact(int n, int k, std::uint64_t* value) {
    // The symmetry C(n, k) = C(n, n - k) keeps the loop short: C(5, 3) is formed with k = 2 as 1 *
    // 4 / 1 = 4, then 4 * 5 / 2 = 10.
    if (k > n - k) k = n - k;
    std::uint64_t c = 1;
    // c = C(n - k + i, i) after step i; C(n-k+i, i) = C(n-k+i-1, i-1) * (n-k+i) / i exactly.
    for (int i = 1; i <= k; ++i) {
        const Uint128 product = static_cast<Uint128>(c) * static_cast<std::uint64_t>(n - k + i);
        const Uint128 next = product / static_cast<std::uint64_t>(i);
        // The quotient is tested, not the product, which may pass 64 bits although the coefficient
        // itself fits.
        if (next > UINT64_MAX) return false;
        c = static_cast<std::uint64_t>(next);
    }
    *value = c;
    return true;
}

// Exact up to 2^53; above that, a floating-point product rounded at every step, which can reach
// infinity for very large n.
double choose_double(int n, int k) {
    std::uint64_t exact = 0;
    if (choose_exact(n, k, &exact) && exact <= DOUBLE_EXACT_INTEGERS) {
        return static_cast<double>(exact);
    }
    if (k > n - k) k = n - k;
    double c = 1.0;
    for (int i = 1; i <= k; ++i) c = c * static_cast<double>(n - k + i) / static_cast<double>(i);
    return c;
}

// When both counts are exact doubles the division is the only rounding; otherwise the errors of
// both approximations enter the quotient.
double choose_ratio(int t, int r, int n, int k) {
    std::uint64_t top = 0;
    std::uint64_t bottom = 0;
    if (choose_exact(t, r, &top) && choose_exact(n, k, &bottom) && top <= DOUBLE_EXACT_INTEGERS &&
        bottom <= DOUBLE_EXACT_INTEGERS) {
        return static_cast<double>(top) / static_cast<double>(bottom);
    }
    return choose_double(t, r) / choose_double(n, k);
}

// Scales the tolerance by the n1 largest magnitudes, a bound on the absolute sum of any n1 scores.
// For scores -3, 1, 2 and n1 = 2 the scale is 3 + 2 = 5. `a` points at the column's first score
// and `stride` is the distance to the next subject's.
double tie_tolerance(const double* a, int stride, int n, int n1) {
    std::vector<double> magnitude(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) magnitude[j] = std::fabs(a[static_cast<std::size_t>(j) * stride]);
    std::sort(magnitude.begin(), magnitude.end(), [](double x, double y) { return x > y; });
    double scale = 0.0;
    for (int j = 0; j < n1; ++j) scale += magnitude[j];
    return TIE_RELATIVE_TOLERANCE * scale;
}

void set_tolerances(PermutationProblem* problem) {
    const int statistics = statistic_count(*problem);
    problem->tolerance.assign(static_cast<std::size_t>(statistics), 0.0);
    // Statistics of one column share its tolerance: formed once per column.
    std::vector<double> of_column(static_cast<std::size_t>(problem->methods), -1.0);
    for (int k = 0; k < statistics; ++k) {
        const int c = score_column_of(*problem, k);
        // -1 marks a column not formed yet; 0 could not, since a column of zero scores has that
        // tolerance.
        if (of_column[c] < 0.0) {
            of_column[c] = tie_tolerance(problem->scores.data() + c, problem->methods, problem->n,
                                         problem->n1);
        }
        problem->tolerance[k] = of_column[c];
    }
}

// Tallies one assignment. `sums` is indexed by score column but `counts` by statistic, so several
// statistics may read the same sum.
void count_statistics(const PermutationProblem& problem, const double* sums, TailCounts* counts) {
    const int statistics = statistic_count(problem);
    for (int k = 0; k < statistics; ++k) {
        count_sum(sums[score_column_of(problem, k)], problem.statistic[k], problem.tolerance[k],
                  &counts[k]);
    }
}

// A statistic of exactly zero belongs to the lower tail; a NaN fails the comparison and gives
// UPPER.
Tail tail_of(double statistic) {
    return statistic <= 0.0 ? Tail::LOWER : Tail::UPPER;
}

// The revolving-door order (combinations c_t > ... > c_1 of 0..n-1): each step either moves
// c_1 by one, or moves one c_j down to c_{j-1} while c_{j-1} drops to j - 2, or moves c_{j-1}
// from j - 2 to c_j while c_j steps up; each of these takes one element out and puts one in.
void revolving_door_start(int n, int t, RevolvingDoor* door) {
    door->n = n;
    door->t = t;
    // Slot 0 is unused, slots 1..t hold the combination in ascending order, and the last two are
    // sentinels.
    door->c.assign(static_cast<std::size_t>(t) + 3, 0);
    for (int j = 1; j <= t; ++j) door->c[j] = j - 1;
    // This sentinel lets the test c_j + 1 < c_{j+1} also keep the largest element at n - 1 or
    // below.
    door->c[t + 1] = n;
    door->c[t + 2] = n;  // stops the search past c_{t+1}
    door->finished = false;
}

// Changes the combination in place and reports the element removed and the one added; on false
// neither is written and the last combination stays. For n = 4, t = 2 the order is 01, 12, 02, 23,
// 13, 03.
bool revolving_door_next(RevolvingDoor* door, int* out, int* in) {
    if (door->finished) return false;
    std::vector<int>& c = door->c;
    const int t = door->t;
    // Choosing none or all has a single combination, which revolving_door_start already set.
    if (t == 0 || t == door->n) {
        door->finished = true;
        return false;
    }
    int j = 2;
    bool try_decrease = true;
    // The parity of t fixes the direction in which c_1 runs: up for odd t, down for even t. Only
    // when c_1 cannot move does the search go to larger j.
    if (t % 2 == 1) {
        if (c[1] + 1 < c[2]) {
            *out = c[1];
            *in = ++c[1];
            return true;
        }
    } else {
        if (c[1] > 0) {
            *out = c[1];
            *in = --c[1];
            return true;
        }
        // c_1 is 0 here, which is j - 2 for j = 2, so the search enters at the upward move; c_2 =
        // c_1 + 1, which the downward move needs, is not assured.
        try_decrease = false;
    }
    while (j <= t) {
        if (try_decrease) {
            // Here c_j = c_{j-1} + 1.
            if (c[j] >= j) {
                *out = c[j];
                *in = j - 2;
                // c_j must take the old c_{j-1} before that is overwritten. With t = 3, 123 loses
                // 2 and gains 0, giving 013.
                c[j] = c[j - 1];
                c[j - 1] = j - 2;
                return true;
            }
            // The failed test means c_j = j - 1, so after the increment c_{j-1} = j - 2 as the
            // upward move requires. If j is now t + 1, that move compares n + 1 < n through the
            // second sentinel and fails.
            ++j;
        }
        // Here c_{j-1} = j - 2.
        if (c[j] + 1 < c[j + 1]) {
            *out = j - 2;
            *in = c[j] + 1;
            c[j - 1] = c[j];
            c[j] = c[j] + 1;
            return true;
        }
        // The failed test means c_{j+1} = c_j + 1, so the next j meets the condition of the
        // downward move.
        ++j;
        try_decrease = true;
    }
    door->finished = true;
    return false;
}

// Counts the first combination itself, so visited starts at 1 and exact_advance adds only the ones
// after it.
void exact_start(const PermutationProblem& problem, ExactEnumeration* run) {
    revolving_door_start(problem.n, problem.n1, &run->door);
    run->sums.assign(static_cast<std::size_t>(problem.methods), 0.0);
    run->counts.assign(static_cast<std::size_t>(statistic_count(problem)), TailCounts());
    subset_sums(problem, run->door, &run->sums);
    count_statistics(problem, run->sums.data(), run->counts.data());
    run->visited = 1;
    run->since_recompute = 0;
}

// Takes at most `steps` further combinations and can be called again to continue. Returns true
// once the enumeration is known to be over.
bool exact_advance(const PermutationProblem& problem, std::uint64_t steps, ExactEnumeration* run) {
    const int methods = problem.methods;
    const double* a = problem.scores.data();
    for (std::uint64_t step = 0; step < steps; ++step) {
        int out = 0;
        int in = 0;
        if (!revolving_door_next(&run->door, &out, &in)) return true;
        // Adding and subtracting rows gathers rounding error, so the sums are periodically
        // rebuilt. The door has already moved, so subset_sums gives the new combination's sums and
        // the incremental update must be skipped.
        if (++run->since_recompute == ENUMERATION_RECOMPUTE_PERIOD) {
            subset_sums(problem, run->door, &run->sums);
            run->since_recompute = 0;
        } else {
            const double* row_in = a + static_cast<std::size_t>(in) * methods;
            const double* row_out = a + static_cast<std::size_t>(out) * methods;
            for (int m = 0; m < methods; ++m) run->sums[m] += row_in[m] - row_out[m];
        }
        count_statistics(problem, run->sums.data(), run->counts.data());
        ++run->visited;
    }
    // The end shows only when a further step finds nothing. With n = 4 and n1 = 2, five steps
    // visit all six combinations yet return false; the next call with steps > 0 returns true and
    // counts nothing more.
    return run->door.finished;
}

// An all-zero state would yield zeros for ever. The splitmix64 words of one seeding all differ, so
// at most one of them is zero.
void xoshiro_seed(std::uint64_t seed, Xoshiro256* rng) {
    std::uint64_t state = seed;
    for (std::uint64_t& word : rng->s) word = splitmix64_next(&state);
}

std::uint64_t xoshiro_next(Xoshiro256* rng) {
    std::uint64_t* s = rng->s;
    // The result and t both come from s[1] before the update, and the xors below use words already
    // changed, so the order of these statements defines the sequence.
    const std::uint64_t result = rotate_left(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotate_left(s[3], 45);
    return result;
}

std::uint64_t uniform_below(std::uint64_t bound, Xoshiro256* rng) {
    // The high word of x * bound is uniform on 0..bound-1 once the low words below 2^64 mod
    // bound are rejected.
    Uint128 product = static_cast<Uint128>(xoshiro_next(rng)) * bound;
    std::uint64_t low = static_cast<std::uint64_t>(product);
    // The rejection threshold is below bound, so a low word of at least bound is accepted without
    // the costly remainder.
    if (low < bound) {
        // 0 - bound wraps to 2^64 - bound, whose remainder is 2^64 mod bound. For bound 3 that is
        // 1, so only a low word of 0 is redrawn and the remaining 2^64 - 1 words split evenly in
        // three.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<Uint128>(xoshiro_next(rng)) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

void monte_carlo_start(const PermutationProblem& problem, std::uint64_t seed, MonteCarlo* run) {
    xoshiro_seed(seed, &run->rng);
    run->index.resize(static_cast<std::size_t>(problem.n));
    std::iota(run->index.begin(), run->index.end(), 0);
    const int methods = problem.methods;
    // Rounds the row length up to whole blocks of lanes; with 4 lanes, 5 methods would take 8
    // places. The padding columns stay zero and are not counted.
    run->stride = (methods + MONTE_CARLO_LANES - 1) / MONTE_CARLO_LANES * MONTE_CARLO_LANES;
    run->rows.assign(static_cast<std::size_t>(problem.n) * run->stride, 0.0);
    run->total.assign(static_cast<std::size_t>(methods), 0.0);
    for (int j = 0; j < problem.n; ++j) {
        for (int m = 0; m < methods; ++m) {
            const double a = problem.scores[static_cast<std::size_t>(j) * methods + m];
            run->rows[static_cast<std::size_t>(j) * run->stride + m] = a;
            run->total[m] += a;
        }
    }
    run->sums.assign(static_cast<std::size_t>(run->stride), 0.0);
    run->counts.assign(static_cast<std::size_t>(statistic_count(problem)), TailCounts());
    run->drawn = 0;
}

// Starts a run with its own generator, index and counts that reads the score rows and totals of
// `shape` instead of copying them, so their owner must stay alive and in place while this run
// advances.
void monte_carlo_restart(const PermutationProblem& problem, const MonteCarlo& shape,
                         std::uint64_t seed, MonteCarlo* run) {
    xoshiro_seed(seed, &run->rng);
    run->index.resize(static_cast<std::size_t>(problem.n));
    std::iota(run->index.begin(), run->index.end(), 0);
    run->stride = shape.stride;
    run->rows.clear();
    run->total.clear();
    // If `shape` itself borrows, its own rows are empty, so its pointer is passed on rather than
    // its address.
    run->shared = shape.shared != nullptr ? shape.shared : &shape;
    run->sums.assign(static_cast<std::size_t>(run->stride), 0.0);
    run->counts.assign(static_cast<std::size_t>(statistic_count(problem)), TailCounts());
    run->drawn = 0;
}

// Generator and index order carry over between calls, so 100 draws and then 50 give the same
// counts as 150 at once.
void monte_carlo_advance(const PermutationProblem& problem, std::uint64_t draws, MonteCarlo* run) {
    const int n = problem.n;
    const int methods = problem.methods;
    const int stride = run->stride;
    // Draws the smaller group and derives the other by subtraction: with n = 10 and n1 = 7, three
    // subjects are drawn and their sums taken from the totals.
    const bool complement = problem.n - problem.n1 < problem.n1;
    const int m_draw = complement ? problem.n - problem.n1 : problem.n1;
    const MonteCarlo& source = run->shared != nullptr ? *run->shared : *run;
    const double* rows = source.rows.data();
    const double* total = source.total.data();
    int* index = run->index.data();
    Xoshiro256 rng = run->rng;  // a local copy stays in registers
    for (std::uint64_t d = 0; d < draws; ++d) {
        // Sums in a local block: the compiler keeps it in registers, since no store through the
        // score pointer can touch it. The first block draws the subjects, the others reuse them.
        double block[MONTE_CARLO_LANES] = {};
        for (int i = 0; i < m_draw; ++i) {
            // A partial shuffle: j is uniform on i..n-1, so no subject is drawn twice. The index
            // need not be reset between draws, since any starting order gives every subset the
            // same chance.
            const int j =
                i + static_cast<int>(uniform_below(static_cast<std::uint64_t>(n - i), &rng));
            std::swap(index[i], index[j]);
            const double* row = rows + static_cast<std::size_t>(index[i]) * stride;
            for (int l = 0; l < MONTE_CARLO_LANES; ++l) block[l] += row[l];
        }
        std::copy(block, block + MONTE_CARLO_LANES, run->sums.begin());
        for (int b = MONTE_CARLO_LANES; b < stride; b += MONTE_CARLO_LANES) {
            std::fill(block, block + MONTE_CARLO_LANES, 0.0);
            for (int i = 0; i < m_draw; ++i) {
                const double* row = rows + static_cast<std::size_t>(index[i]) * stride + b;
                for (int l = 0; l < MONTE_CARLO_LANES; ++l) block[l] += row[l];
            }
            std::copy(block, block + MONTE_CARLO_LANES, run->sums.begin() + b);
        }
        if (complement) {
            // Only the real columns are turned round, because the totals have no padding.
            for (int m = 0; m < methods; ++m) run->sums[m] = total[m] - run->sums[m];
        }
        count_statistics(problem, run->sums.data(), run->counts.data());
        ++run->drawn;
    }
    // Without this store the next call would repeat the same random words.
    run->rng = rng;
}

// Needs b > 0, since the proportion divides by it.
void wilson_interval(std::uint64_t x, std::uint64_t b, double* low, double* high) {
    const double trials = static_cast<double>(b);
    const double p = static_cast<double>(x) / trials;
    const double z2 = CONFIDENCE_Z_99 * CONFIDENCE_Z_99;
    const double denominator = 1.0 + z2 / trials;
    const double center = (p + z2 / (2.0 * trials)) / denominator;
    // At x = 0 the centre and half-width are equal in exact arithmetic, and at x = b they add up
    // to 1. Rounding could miss these ends, so the limits below are set to 0 and 1 outright.
    const double half = CONFIDENCE_Z_99 *
                        std::sqrt(p * (1.0 - p) / trials + z2 / (4.0 * trials * trials)) /
                        denominator;
    *low = x == 0 ? 0.0 : std::max(0.0, center - half);
    *high = x == b ? 1.0 : std::min(1.0, center + half);
}

// Counts the assignments whose sum ties with the smallest or largest possible one. For scores 1,
// 2, 2, 3, 5 with n1 = 2 and statistic 3, the 1 is forced and one of the two 2s is chosen: t = 2,
// r = 1, 2 assignments, fraction 2/10.
BoundaryCount boundary_count(const double* a, int stride, int n, int n1, double statistic,
                             double tol) {
    BoundaryCount result;
    std::vector<double> sorted(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        sorted[j] = a[static_cast<std::size_t>(j) * stride];
        // A NaN would break the ordering std::sort relies on, so a score that is not finite
        // returns the default result.
        if (!std::isfinite(sorted[j])) return result;
    }
    std::sort(sorted.begin(), sorted.end());
    double lower = 0.0;
    double upper = 0.0;
    for (int i = 0; i < n1; ++i) {
        lower += sorted[i];
        upper += sorted[n - 1 - i];
    }
    const bool at_lower = std::fabs(statistic - lower) <= tol;
    const bool at_upper = std::fabs(statistic - upper) <= tol;
    // With n1 of 0 or n there is just one assignment, and when both ends lie within tol of the
    // statistic every assignment counts, so the fraction is 1.
    if (n1 == 0 || n1 == n || (at_lower && at_upper)) {
        result.end = SupportEnd::BOTH;
        result.t = n;
        result.r = n1;
        result.assignments = choose_double(n, n1);
        result.fraction = 1.0;
        return result;
    }
    if (!at_lower && !at_upper) return result;
    // The block of scores tied with the boundary value v = sorted[edge] is [lo, hi).
    const int edge = at_lower ? n1 - 1 : n - n1;
    // Neighbours are compared with v itself, not with each other, so a run of small gaps cannot
    // stretch the block beyond tol.
    const double v = sorted[edge];
    int lo = edge;
    int hi = edge + 1;
    while (lo > 0 && std::fabs(sorted[lo - 1] - v) <= tol) --lo;
    while (hi < n && std::fabs(sorted[hi] - v) <= tol) ++hi;
    result.end = at_lower ? SupportEnd::LOWER : SupportEnd::UPPER;
    result.t = hi - lo;
    // Scores outside the block on the extreme side are always taken, and r is what remains to pick
    // from the block. At the upper end n - hi are forced, leaving n1 - (n - hi).
    result.r = at_lower ? n1 - lo : hi - (n - n1);
    result.assignments = choose_double(result.t, result.r);
    result.fraction = choose_ratio(result.t, result.r, n, n1);
    return result;
}

}  // namespace icsaddle

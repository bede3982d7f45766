// Tests of the numerical library: factorial, normal distribution function, sort with
// permutation, elapsed clock, and the terminal messages.
#include "numeric/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace icsaddle {

namespace {

__extension__ typedef unsigned __int128 ExactInteger;

constexpr double EPS = std::numeric_limits<double>::epsilon();

ExactInteger exact_factorial(int n) {
    ExactInteger product = 1;
    for (int i = 1; i <= n; ++i) product *= static_cast<ExactInteger>(i);
    return product;
}

// |value - exact| as an exact integer; value is an integer-valued float of at most 2^128.
ExactInteger distance_between(float value, ExactInteger exact) {
    auto as_integer = static_cast<ExactInteger>(static_cast<long double>(value));
    return as_integer > exact ? as_integer - exact : exact - as_integer;
}

// Every accepted N: fac(N) is the float nearest N!, ties to the even significand. Checked
// against the exact integer N! by comparison with both neighbouring floats, so no conversion
// of 128-bit integers to float is trusted.
TEST(Factorial, CorrectlyRoundedForEveryAcceptedArgument) {
    for (int n = 0; n <= FACTORIAL_MAX_ARGUMENT; ++n) {
        SCOPED_TRACE("N = " + std::to_string(n));
        float value = -1.0f;
        ASSERT_EQ(fac(n, &value), NumericStatus::OK);
        ExactInteger exact = exact_factorial(n);
        ExactInteger distance = distance_between(value, exact);
        float below = std::nextafter(value, 0.0f);
        float above = std::nextafter(value, std::numeric_limits<float>::infinity());
        ASSERT_TRUE(std::isfinite(above));
        EXPECT_LE(distance, distance_between(below, exact));
        EXPECT_LE(distance, distance_between(above, exact));
        if (distance == distance_between(below, exact) ||
            distance == distance_between(above, exact)) {
            int exponent = 0;
            float fraction = std::frexp(value, &exponent);
            auto significand = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
            EXPECT_EQ(significand % 2, 0u) << "a tie must go to the even significand";
        }
    }
}

// Values of the floats nearest N!, from an exact rational search over neighbouring floats.
TEST(Factorial, KnownValues) {
    struct Row {
        int n;
        float expected;
    };
    const Row rows[] = {
        {0, 1.0f},
        {1, 1.0f},
        {13, 6227020800.0f},     // exact: 13! = 2^10 * 6081075, 6081075 < 2^24
        {14, 0x1.44c3b2p+36f},   // 87178291200 rounds to 87178289152
        {25, 0x1.9a940cp+83f},   // 15511210043330985984000000
        {34, 0x1.bc378ap+127f},  // 295232799039604140847618609643520000000
    };
    for (const Row& row : rows) {
        float value = 0.0f;
        ASSERT_EQ(fac(row.n, &value), NumericStatus::OK);
        EXPECT_EQ(value, row.expected) << "N = " << row.n;
    }
}

TEST(Factorial, RejectedArgumentsLeaveResultAndGiveMessage) {
    struct Row {
        int n;
        NumericStatus status;
        const char* message;
    };
    const Row rows[] = {
        {35, NumericStatus::FACTORIAL_OVERFLOW,
         "fac: The factorial of the argument is so large it would overflow. N = 35. It must be "
         "less than 34."},
        {1000, NumericStatus::FACTORIAL_OVERFLOW,
         "fac: The factorial of the argument is so large it would overflow. N = 1000. It must be "
         "less than 34."},
        {-1, NumericStatus::FACTORIAL_NEGATIVE,
         "fac: The factorial of a negative integer is undefined. N = -1."},
    };
    for (const Row& row : rows) {
        float value = 2.385f;
        NumericStatus status = fac(row.n, &value);
        EXPECT_EQ(status, row.status) << "N = " << row.n;
        EXPECT_EQ(value, 2.385f) << "N = " << row.n;
        EXPECT_EQ(numeric_message(status, row.n), row.message);
    }
    EXPECT_EQ(numeric_message(NumericStatus::OK, 7), "");
}

// Reference values of Phi to 40 digits from an independent multiple-precision evaluation.
// The tolerance is in units of machine epsilon relative to the value; it grows with x*x because
// the argument -x/sqrt(2) carries one rounding, which the steep tail magnifies by about x*x.
TEST(NormalDistribution, ReferenceValues) {
    struct Row {
        double x;
        double expected;
        double tolerance_eps;
    };
    const Row rows[] = {
        {-1.0, 0.1586552539314570514147674543679620775221, 4},
        {-2.0, 0.02275013194817920720028263716653343747178, 8},
        {-3.0, 0.001349898031630094526651814767594977377829, 16},
        {-5.0, 2.866515718791939116737523328746453538544e-7, 40},
        {-10.0, 7.619853024160526065973343251599308363504e-24, 160},
        {-20.0, 2.753624118606233695075622780857465332807e-89, 600},
        {-0.5, 0.3085375387259868963622953893916622601164, 4},
        {0.5, 0.6914624612740131036377046106083377398836, 4},
        {1.0, 0.8413447460685429485852325456320379224779, 4},
        {1.96, 0.975002104851779563787176307604446474906, 4},
    };
    for (const Row& row : rows) {
        double value = DNORDF(row.x);
        EXPECT_NEAR(value, row.expected, row.tolerance_eps * EPS * row.expected) << "x = " << row.x;
    }
}

TEST(NormalDistribution, ExactValuesAndEnds) {
    EXPECT_EQ(DNORDF(0.0), 0.5);
    EXPECT_EQ(DNORDF(-0.0), 0.5);
    EXPECT_EQ(DNORDF(-40.0), 0.0);  // Phi(-40) is about 3.7e-350, below every double
    EXPECT_EQ(DNORDF(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(DNORDF(8.3), 1.0);  // 1 - 5.2e-17 is nearer 1 than 1 - 2^-53
    EXPECT_EQ(DNORDF(40.0), 1.0);
    EXPECT_EQ(DNORDF(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_TRUE(std::isnan(DNORDF(std::nan(""))));
    // Phi(-37.5) = 4.6053530e-308, still representable.
    EXPECT_NEAR(DNORDF(-37.5), 4.605353009581954843827969097610896238921e-308, 1e-312);
}

// Straightforward insertion sort with the same order (numbers ascending, NaN last, equal values
// in input order): the fast sort must give the same values and the same permutation.
void insertion_sort(std::vector<double>* values, std::vector<int>* perm) {
    auto after = [](double a, double b) { return std::isnan(a) ? !std::isnan(b) : a > b; };
    for (std::size_t i = 1; i < values->size(); ++i) {
        double value = (*values)[i];
        int origin = (*perm)[i];
        std::size_t j = i;
        for (; j > 0 && after((*values)[j - 1], value); --j) {
            (*values)[j] = (*values)[j - 1];
            (*perm)[j] = (*perm)[j - 1];
        }
        (*values)[j] = value;
        (*perm)[j] = origin;
    }
}

std::vector<int> one_to(int n) {
    std::vector<int> perm(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) perm[i] = i + 1;
    return perm;
}

TEST(SortWithPermutation, SmallCases) {
    const double nan = std::nan("");
    struct Row {
        const char* what;
        std::vector<double> input;
        std::vector<double> sorted;
        std::vector<int> perm;
    };
    const Row rows[] = {
        {"one value", {2.385}, {2.385}, {1}},
        {"unsorted with ties, ties keep input order",
         {3.5, -1.25, 3.5, 0.0, -1.25, 7.0},
         {-1.25, -1.25, 0.0, 3.5, 3.5, 7.0},
         {2, 5, 4, 1, 3, 6}},
        {"descending", {4.0, 3.0, 2.0, 1.0}, {1.0, 2.0, 3.0, 4.0}, {4, 3, 2, 1}},
        {"NaN last, infinities in place",
         {nan, 1.5, -std::numeric_limits<double>::infinity(), nan, -2.0,
          std::numeric_limits<double>::infinity()},
         {-std::numeric_limits<double>::infinity(), -2.0, 1.5,
          std::numeric_limits<double>::infinity(), nan, nan},
         {3, 5, 2, 6, 1, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int n = static_cast<int>(row.input.size());
        std::vector<double> sorted(row.input.size(), -99.0);
        std::vector<int> perm = one_to(n);
        ASSERT_EQ(DSVRGP(n, row.input.data(), sorted.data(), perm.data()), NumericStatus::OK);
        EXPECT_EQ(perm, row.perm);
        for (int j = 0; j < n; ++j) {
            if (std::isnan(row.sorted[j])) {
                EXPECT_TRUE(std::isnan(sorted[j])) << "j = " << j;
            } else {
                EXPECT_EQ(sorted[j], row.sorted[j]) << "j = " << j;
            }
        }
        // In place: the same result with RA and RB one array.
        std::vector<double> in_place = row.input;
        std::vector<int> perm_in_place = one_to(n);
        ASSERT_EQ(DSVRGP(n, in_place.data(), in_place.data(), perm_in_place.data()),
                  NumericStatus::OK);
        EXPECT_EQ(perm_in_place, row.perm);
        for (int j = 0; j < n; ++j) {
            EXPECT_TRUE(in_place[j] == sorted[j] ||
                        (std::isnan(in_place[j]) && std::isnan(sorted[j])));
        }
    }
}

// The signs of zeros come out in input order (equal values keep their order).
TEST(SortWithPermutation, ZerosOfBothSignsKeepInputOrder) {
    const double input[] = {0.0, -0.0, -1.0, -0.0, 0.0};
    double sorted[5];
    std::vector<int> perm = one_to(5);
    ASSERT_EQ(DSVRGP(5, input, sorted, perm.data()), NumericStatus::OK);
    EXPECT_EQ(perm, (std::vector<int>{3, 1, 2, 4, 5}));
    EXPECT_FALSE(std::signbit(sorted[1]));
    EXPECT_TRUE(std::signbit(sorted[2]));
}

// n = 1000 with many ties and a permutation that is not the identity: equal to the
// straightforward sort, and RB[j] = RA[IPERM[j] - 1] for every j.
TEST(SortWithPermutation, ThousandValuesMatchInsertionSort) {
    const int n = 1000;
    std::vector<double> input(n);
    std::uint32_t state = 12345u;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;                      // linear congruential sequence
        input[i] = static_cast<double>(state >> 22) * 0.125 - 64.0;  // 1024 levels: ties
    }
    input[17] = std::nan("");
    std::vector<int> start(n);
    for (int i = 0; i < n; ++i) start[i] = n - i;
    std::vector<double> sorted(n);
    std::vector<int> perm = start;
    ASSERT_EQ(DSVRGP(n, input.data(), sorted.data(), perm.data()), NumericStatus::OK);
    std::vector<double> reference = input;
    std::vector<int> reference_perm = start;
    insertion_sort(&reference, &reference_perm);
    EXPECT_EQ(perm, reference_perm);
    for (int j = 0; j < n - 1; ++j) EXPECT_EQ(sorted[j], reference[j]) << "j = " << j;
    EXPECT_TRUE(std::isnan(sorted[n - 1]));
    for (int j = 0; j < n - 1; ++j) EXPECT_EQ(sorted[j], input[n - perm[j]]) << "j = " << j;
}

TEST(SortWithPermutation, EmptyLengthRejectedAndOutputsUntouched) {
    for (int n : {0, -3}) {
        double ra[1] = {2.385};
        double rb[1] = {-7.0};
        int perm[1] = {42};
        NumericStatus status = DSVRGP(n, ra, rb, perm);
        EXPECT_EQ(status, NumericStatus::SORT_LENGTH);
        EXPECT_EQ(rb[0], -7.0);
        EXPECT_EQ(perm[0], 42);
        EXPECT_EQ(numeric_message(status, n),
                  "DSVRGP: The length of vectors RA, RB and IPERM must be greater than or equal "
                  "to one.  On input the length, N, is given as " +
                      std::to_string(n) + ".");
    }
}

// The values alone, sorted as DSVRGP sorts them: the same doubles bit for bit (the signs of
// zeros and the NaN payloads in the same places), in place or not; N < 1 refused.
TEST(SortValues, SameBitsAsTheSortWithPermutation) {
    const double nan_a = std::nan("1");
    const double nan_b = std::nan("2");
    std::vector<double> ties(1000);
    std::uint32_t state = 777u;
    for (double& value : ties) {
        state = state * 1664525u + 1013904223u;
        const int level = static_cast<int>(state >> 28);  // 16 levels: long runs of ties
        value = level == 0 ? -0.0 : level == 1 ? 0.0 : level == 2 ? nan_b : level * 0.5 - 4.0;
    }
    // Above the partition's threshold: ties of every kind among 50,000 values, and values of
    // one sign only (no zero, no NaN; all negative).
    std::vector<double> many(50000);
    std::vector<double> negative(SORT_VALUES_PARTITION_MIN);
    for (std::size_t i = 0; i < many.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int level = static_cast<int>(state >> 26);  // 64 levels
        many[i] = level == 0   ? -0.0
                  : level == 1 ? 0.0
                  : level == 2 ? nan_a
                  : level == 3 ? nan_b
                  : level == 4 ? std::numeric_limits<double>::infinity()
                  : level == 5 ? -std::numeric_limits<double>::denorm_min()
                  : level < 40 ? (level - 20) * 0.25
                               : std::ldexp(static_cast<double>(state & 0xffffu) - 32768.0, -level);
        if (i < negative.size()) negative[i] = -1.0 - static_cast<double>(state % 977u);
    }
    // Numbers of every exponent and both signs (any bit pattern but a NaN's), some repeated, and
    // a cluster that shares its leading bytes: buckets of every size at every byte of the sort.
    std::vector<double> spread(120000);
    std::uint64_t bits_state = 12345;
    for (std::size_t i = 0; i < spread.size(); ++i) {
        bits_state = bits_state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::uint64_t bits = bits_state ^ (bits_state >> 29);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isnan(value)) value = 1.0;
        if (i % 5 == 1) value = spread[i / 2];
        if (i % 7 == 2) value = 1000.0 + static_cast<double>(bits % 4096u) / 65536.0;
        spread[i] = value;
    }
    // Scores as a method forms them: most in a few exponents (buckets split at the lower bytes
    // before the pieces are small), with repeats and zeros.
    std::vector<double> scores(200000);
    for (std::size_t i = 0; i < scores.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(state >> 8) / 16777216.0;
        scores[i] = i % 11 == 3 ? scores[i / 3] : i % 97 == 5 ? 0.0 : 0.75 - u * u;
    }
    const std::vector<std::vector<double>> inputs = {
        {2.385},
        {0.0, -0.0, -1.0, -0.0, 0.0},
        {nan_a, 1.5, -std::numeric_limits<double>::infinity(), nan_b, -0.0, 0.0, nan_a},
        ties,
        many,
        negative,
        spread,
        scores,
    };
    for (const std::vector<double>& input : inputs) {
        const int n = static_cast<int>(input.size());
        SCOPED_TRACE(n);
        std::vector<double> expected(input.size());
        std::vector<int> perm = one_to(n);
        ASSERT_EQ(DSVRGP(n, input.data(), expected.data(), perm.data()), NumericStatus::OK);
        std::vector<double> sorted(input.size(), -99.0);
        ASSERT_EQ(sort_values(n, input.data(), sorted.data()), NumericStatus::OK);
        std::vector<double> in_place = input;
        ASSERT_EQ(sort_values(n, in_place.data(), in_place.data()), NumericStatus::OK);
        const std::size_t bytes = input.size() * sizeof(double);
        EXPECT_EQ(0, std::memcmp(expected.data(), sorted.data(), bytes));
        EXPECT_EQ(0, std::memcmp(expected.data(), in_place.data(), bytes));
        // On several threads (the large arrays' buckets sorted as pieces side by side).
        for (int threads : {2, 3, 8}) {
            std::vector<double> on_threads = input;
            ASSERT_EQ(sort_values(n, on_threads.data(), on_threads.data(), threads),
                      NumericStatus::OK);
            EXPECT_EQ(0, std::memcmp(expected.data(), on_threads.data(), bytes)) << threads;
        }
    }
    double ra[1] = {2.385};
    double rb[1] = {-7.0};
    EXPECT_EQ(sort_values(0, ra, rb), NumericStatus::SORT_LENGTH);
    EXPECT_EQ(rb[0], -7.0);
}

// The indexed searches give std::lower_bound's and std::upper_bound's positions over the whole
// array, for arrays around the stride's multiples and with long runs of ties (across the index's
// blocks), infinities and both zeros, and for queries inside, between, beyond and NaN.
TEST(SortedSearch, PositionsOfThePlainBinarySearches) {
    std::uint32_t state = 99u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (int n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 100, 255, 256, 257, 1000, 4096, 4099, 70001}) {
        for (int ties : {1, 5, 40}) {
            SCOPED_TRACE("n " + std::to_string(n) + " ties " + std::to_string(ties));
            std::vector<double> values(static_cast<std::size_t>(n));
            for (double& v : values) v = static_cast<double>(next() % (1 + n / ties)) * 0.5 - 3.0;
            if (n > 4) {
                values[0] = -inf;
                values[1] = -0.0;
                values[2] = 0.0;
                values[3] = inf;
            }
            std::sort(values.begin(), values.end());
            const SortedSearch search = sorted_search(values.data(), n);
            std::vector<double> queries = {-inf, inf, -0.0, 0.0, std::nan(""), -1e300, 1e300};
            for (double v : values) {
                queries.push_back(v);
                queries.push_back(std::nextafter(v, inf));
                queries.push_back(std::nextafter(v, -inf));
            }
            const int count = static_cast<int>(queries.size());
            std::vector<int> below_each(count), at_most_each(count);
            count_below_each(search, queries.data(), count, below_each.data());
            count_at_most_each(search, queries.data(), count, at_most_each.data());
            for (int k = 0; k < count; ++k) {
                const double x = queries[k];
                const auto below = std::lower_bound(values.begin(), values.end(), x);
                const auto at_most = std::upper_bound(values.begin(), values.end(), x);
                ASSERT_EQ(count_below(search, x), below - values.begin()) << x;
                ASSERT_EQ(count_at_most(search, x), at_most - values.begin()) << x;
                ASSERT_EQ(below_each[k], below - values.begin()) << x;
                ASSERT_EQ(at_most_each[k], at_most - values.begin()) << x;
            }
        }
    }
}

// Work in blocks: every item exactly once, in blocks of consecutive items, on any number of
// threads (more than items too); a body's exception reaches the caller after every block.
TEST(InBlocks, EveryItemOnceAndTheExceptionAfterAll) {
    for (int threads : {1, 2, 7, 40}) {
        for (int count : {0, 1, 5, 1000}) {
            std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
            in_blocks(threads, count, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) ++seen[i];
            });
            for (int i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << threads << " " << i;
        }
        std::atomic<int> done{0};
        EXPECT_THROW(in_blocks(threads, 100,
                               [&](int begin, int end) {
                                   if (begin == 0) throw std::bad_alloc();
                                   done += end - begin;
                               }),
                     std::bad_alloc);
        EXPECT_EQ(done.load(), threads == 1 ? 0 : 100 - 100 / std::min(threads, 100));
    }
}

// Readings at given times: the first is 0, later ones the tick difference over 10^7.
TEST(ElapsedClock, ReadingsAtGivenTimes) {
    // 2024-01-01T00:00:00Z in 100-ns ticks since 1970.
    const std::int64_t start = INT64_C(17040672000000000);
    struct Row {
        std::int64_t ticks_after_start;
        double expected;
    };
    const Row rows[] = {
        {0, 0.0},
        {CLOCK_TICKS_PER_MILLISECOND, 0.001},
        {INT64_C(12345670000), 1234.567},            // 12345670000 / 10^7, one rounding
        {INT64_C(12345670000), 1234.567},            // the same millisecond gives the same value
        {-CLOCK_TICKS_PER_MILLISECOND * 5, -0.005},  // a clock set back is not hidden
    };
    ElapsedClock clock;
    EXPECT_EQ(elapsed_seconds_at(&clock, start), 0.0);
    EXPECT_TRUE(clock.started);
    for (const Row& row : rows) {
        EXPECT_EQ(elapsed_seconds_at(&clock, start + row.ticks_after_start), row.expected)
            << row.ticks_after_start;
    }
    EXPECT_EQ(clock.start_ticks, start);
}

TEST(ElapsedClock, SystemClock) {
    std::int64_t now = utc_time_ticks();
    EXPECT_EQ(now % CLOCK_TICKS_PER_MILLISECOND, 0);
    EXPECT_GT(now, INT64_C(17040672000000000));  // after 2024-01-01
    ElapsedClock clock;
    EXPECT_EQ(ELAPSED_SECONDS(&clock), 0.0);
    double later = ELAPSED_SECONDS(&clock);
    EXPECT_GE(later, 0.0);
    // Whole milliseconds: later * 1000 is an integer up to the rounding of the division.
    EXPECT_NEAR(later * 1000.0, std::round(later * 1000.0), 1e-6);
}

}  // namespace

}  // namespace icsaddle

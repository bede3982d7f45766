// The helpers of the estimation's inner loops against their straightforward forms: the tail sums
// of a run, taken side by side in blocks, the reciprocals that stand for the +-1 / den(i) terms
// of the gradient and curvature, and the check for usable 256-bit vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "npmle/runs.h"

namespace icsaddle {

namespace {

std::vector<double> straightforward_tails(const std::vector<double>& x) {
    const int count = static_cast<int>(x.size());
    std::vector<double> tail(x.size());
    for (int j = 0; j < count; ++j) {
        double t = 0.0;
        for (int l = j; l < count; ++l) t += x[l];
        tail[j] = t;
    }
    return tail;
}

// Values spread over many binades, so that adding them in another order or grouping would
// change the rounded sums; some exact zeros, as floored masses give.
std::vector<double> spread_values(int count, std::uint64_t seed) {
    std::vector<double> x(static_cast<size_t>(count));
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (int k = 0; k < count; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
        const int binade = static_cast<int>((state >> 3) % 40);
        x[k] = (k % 7 == 3) ? 0.0 : unit * std::ldexp(1.0, -binade);
    }
    return x;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Every form must give the double of the one-chain-per-j loop, for every length around the block
// sizes (a lane joining late, a block cut short by the run's end).
TEST(RunTails, EveryFormEqualsOneChainPerStart) {
    for (int count = 0; count <= 70; ++count) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            const std::vector<double> x = spread_values(count, seed);
            const std::vector<double> expected = straightforward_tails(x);
            // The 256-bit form only where the processor runs it.
            for (bool wide : {false, has_wide_vectors()}) {
                SCOPED_TRACE("count " + std::to_string(count) + " seed " + std::to_string(seed) +
                             (wide ? " wide" : " blocks"));
                // One slot past the end, to show no form writes beyond the run.
                std::vector<double> tail(x.size() + 1, -1.0);
                run_tails(x.data(), tail.data(), count, wide);
                EXPECT_EQ(tail.back(), -1.0);
                tail.pop_back();
                EXPECT_TRUE(same_bits(tail, expected));
            }
        }
    }
}

// A hand-checked case where the order matters: 1 + 2^-53 + 2^-53 in order rounds to 1 twice,
// while the last two alone sum to 2^-52.
TEST(RunTails, SumsInIncreasingIndexOrder) {
    const double tiny = std::ldexp(1.0, -53);
    const std::vector<double> x = {1.0, tiny, tiny};
    for (bool wide : {false, has_wide_vectors()}) {
        std::vector<double> tail(3);
        run_tails(x.data(), tail.data(), 3, wide);
        EXPECT_EQ(tail[0], 1.0);
        EXPECT_EQ(tail[1], 2.0 * tiny);
        EXPECT_EQ(tail[2], tiny);
    }
}

// (+-1) / den is d times 1 / den and (+-1)^2 / den^2 is 1 / (den den), bit for bit, for every
// kind of den the fit can meet: ordinary, tiny (the reciprocal overflows), huge (it underflows),
// infinite; an odd count leaves one for the scalar tail of the packed loop.
TEST(Reciprocals, StandForTheDivisionsOfPlusOrMinusOne) {
    std::vector<double> den = {1.0,      3.0,     0.1,     7.0e-3,   1.0e-300, 4.9e-324,
                               2.2e-308, 1.0e300, 1.7e308, HUGE_VAL, 0.7,      1.0 / 3.0};
    const std::vector<double> spread = spread_values(41, 9);
    for (double x : spread) {
        if (x != 0.0) den.push_back(x);
    }
    const int count = static_cast<int>(den.size());
    std::vector<double> reciprocal(den.size()), reciprocal_square(den.size());
    reciprocals_of(den.data(), count, reciprocal.data());
    reciprocal_squares(den.data(), count, reciprocal_square.data());
    for (int r = 0; r < count; ++r) {
        SCOPED_TRACE("den " + std::to_string(den[r]));
        for (double d : {1.0, -1.0}) {
            const double quotient = d / den[r];
            const double product = d * reciprocal[r];
            EXPECT_EQ(0, std::memcmp(&quotient, &product, sizeof quotient));
            const double square_quotient = d * d / (den[r] * den[r]);
            EXPECT_EQ(0, std::memcmp(&square_quotient, &reciprocal_square[r], sizeof(double)));
        }
    }
}

// The program's own check (one CPUID and XGETBV) against the compiler's full processor probe,
// which the program leaves out for its start-up cost.
#if defined(__x86_64__) && defined(__GNUC__)
TEST(WideVectors, AgreesWithTheCompilersProcessorProbe) {
    __builtin_cpu_init();
    EXPECT_EQ(has_wide_vectors(), __builtin_cpu_supports("avx") != 0);
}
#endif

}  // namespace

}  // namespace icsaddle

// The 256-bit forms of the estimation's inner loops, chosen at run time. Packed additions and
// divisions round every lane as the scalar operation does, so the doubles are the same.
#include <cstring>

#include "npmle/runs.h"
#include "npmle/steps.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define ICSADDLE_WIDE 1
#define ICSADDLE_AVX __attribute__((target("avx")))
#else
#define ICSADDLE_AVX
#endif

namespace icsaddle {

// AVX is usable when the processor has it and the operating system saves the 256-bit registers
// (OSXSAVE set and XCR0 holding the SSE and AVX state). One CPUID instruction, not the compiler's
// full processor probe: that probe's start-up constructor runs a dozen of them in every process,
// and on a virtual machine each one traps to the hypervisor.
bool has_wide_vectors() {
#if defined(ICSADDLE_WIDE)
    static const bool wide = [] {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        __cpuid(1, eax, ebx, ecx, edx);  // leaf 1 exists on every x86-64 processor
        const unsigned int osxsave = 1u << 27;
        const unsigned int avx = 1u << 28;
        if ((ecx & osxsave) == 0 || (ecx & avx) == 0) return false;
        unsigned int xcr0_low = 0, xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        const unsigned int sse_and_avx_state = 0x6;
        return (xcr0_low & sse_and_avx_state) == sse_and_avx_state;
    }();
    return wide;
#else
    return false;
#endif
}

#if defined(ICSADDLE_WIDE)
__attribute__((target("avx"))) void run_sums_by_lanes(const SupportSet& s, const double* x,
                                                      double* padded, double* chain_sum,
                                                      double* den_run) {
    static_assert(RUN_SUM_LANES == 16, "four vectors of four lanes");
    const int m = s.support_count;
    std::memcpy(padded, x, sizeof(double) * static_cast<size_t>(m));
    const int groups = static_cast<int>(s.lane_start.size());
    for (int q = 0; q < groups; ++q) {
        const double* xg = padded + s.lane_start[q];
        __m256d a0 = _mm256_setzero_pd();
        __m256d a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd();
        __m256d a3 = _mm256_setzero_pd();
        double* o = chain_sum;
        int t = 0;
        for (int k = s.lane_stop_begin[q]; k < s.lane_stop_begin[q + 1]; ++k) {
            for (; t <= s.lane_stop[k]; ++t) {
                a0 = _mm256_add_pd(a0, _mm256_loadu_pd(xg + t));
                a1 = _mm256_add_pd(a1, _mm256_loadu_pd(xg + t + 4));
                a2 = _mm256_add_pd(a2, _mm256_loadu_pd(xg + t + 8));
                a3 = _mm256_add_pd(a3, _mm256_loadu_pd(xg + t + 12));
            }
            _mm256_storeu_pd(o, a0);
            _mm256_storeu_pd(o + 4, a1);
            _mm256_storeu_pd(o + 8, a2);
            _mm256_storeu_pd(o + 12, a3);
            o += RUN_SUM_LANES;
        }
        for (int r = s.lane_run_begin[q]; r < s.lane_run_begin[q + 1]; ++r) {
            den_run[r] = chain_sum[s.run_sum_at[r]];
        }
    }
}

// The bodies of divide_twice_wide and add_into_wide, inlined into the loops over the runs below.
__attribute__((target("avx"), always_inline)) inline void divide_twice_lanes(
    const double* x, double den, double divisor, double* out, int count) {
    const __m256d d = _mm256_set1_pd(den);
    const __m256d c = _mm256_set1_pd(divisor);
    int t = 0;
    for (; t + 4 <= count; t += 4) {
        _mm256_storeu_pd(out + t, _mm256_div_pd(_mm256_div_pd(_mm256_loadu_pd(x + t), d), c));
    }
    // The rest: two lanes, then one.
    if (t + 2 <= count) {
        const __m128d q = _mm_div_pd(_mm_loadu_pd(x + t), _mm256_castpd256_pd128(d));
        _mm_storeu_pd(out + t, _mm_div_pd(q, _mm256_castpd256_pd128(c)));
        t += 2;
    }
    if (t < count) out[t] = 1.0 * x[t] / den / divisor;
}

__attribute__((target("avx"), always_inline)) inline void add_into_lanes(const double* x,
                                                                         double* acc, int count) {
    int t = 0;
    for (; t + 4 <= count; t += 4) {
        _mm256_storeu_pd(acc + t, _mm256_add_pd(_mm256_loadu_pd(acc + t), _mm256_loadu_pd(x + t)));
    }
    // The rest: two lanes, then one.
    if (t + 2 <= count) {
        _mm_storeu_pd(acc + t, _mm_add_pd(_mm_loadu_pd(acc + t), _mm_loadu_pd(x + t)));
        t += 2;
    }
    if (t < count) acc[t] += x[t];
}

// Sixteen tails per block: lane k of the block starting at j0 joins at l = j0 + k. Until then
// it adds x[l] masked to +0.0; ramp[i] is all ones for i <= 15, so the four lanes k0 .. k0 + 3
// at warm-up step w are live exactly where ramp[k0 - w + 15 ..] is.
__attribute__((target("avx"))) void run_tails_wide(const double* x, double* tail, int count) {
    alignas(32) static const long long ramp[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                   -1, -1, -1, -1, -1, 0,  0,  0,  0,  0,  0,
                                                   0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    for (int j0 = 0; j0 < count; j0 += 16) {
        const int lanes = count - j0 < 16 ? count - j0 : 16;
        __m256d a0 = _mm256_setzero_pd();
        __m256d a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd();
        __m256d a3 = _mm256_setzero_pd();
        for (int w = 0; w < lanes; ++w) {
            const __m256d v = _mm256_broadcast_sd(x + j0 + w);
            const long long* live = ramp + 15 - w;
            a0 = _mm256_add_pd(
                a0, _mm256_and_pd(v, _mm256_loadu_pd(reinterpret_cast<const double*>(live))));
            a1 = _mm256_add_pd(
                a1, _mm256_and_pd(v, _mm256_loadu_pd(reinterpret_cast<const double*>(live + 4))));
            a2 = _mm256_add_pd(
                a2, _mm256_and_pd(v, _mm256_loadu_pd(reinterpret_cast<const double*>(live + 8))));
            a3 = _mm256_add_pd(
                a3, _mm256_and_pd(v, _mm256_loadu_pd(reinterpret_cast<const double*>(live + 12))));
        }
        // Past the warm-up every lane is live (with fewer than sixteen lanes the run has ended).
        for (int l = j0 + 16; l < count; ++l) {
            const __m256d v = _mm256_broadcast_sd(x + l);
            a0 = _mm256_add_pd(a0, v);
            a1 = _mm256_add_pd(a1, v);
            a2 = _mm256_add_pd(a2, v);
            a3 = _mm256_add_pd(a3, v);
        }
        if (lanes == 16) {
            _mm256_storeu_pd(tail + j0, a0);
            _mm256_storeu_pd(tail + j0 + 4, a1);
            _mm256_storeu_pd(tail + j0 + 8, a2);
            _mm256_storeu_pd(tail + j0 + 12, a3);
        } else {
            alignas(32) double t[16];
            _mm256_store_pd(t, a0);
            _mm256_store_pd(t + 4, a1);
            _mm256_store_pd(t + 8, a2);
            _mm256_store_pd(t + 12, a3);
            for (int k = 0; k < lanes; ++k) tail[j0 + k] = t[k];
        }
    }
}

__attribute__((target("avx"))) void divide_twice_wide(const double* x, double den, double divisor,
                                                      double* out, int count) {
    divide_twice_lanes(x, den, divisor, out, count);
}

__attribute__((target("avx"))) void add_into_wide(const double* x, double* acc, int count) {
    add_into_lanes(x, acc, count);
}
#else
void divide_twice_wide(const double* x, double den, double divisor, double* out, int count) {
    for (int t = 0; t < count; ++t) out[t] = 1.0 * x[t] / den / divisor;
}

void add_into_wide(const double* x, double* acc, int count) {
    for (int t = 0; t < count; ++t) acc[t] += x[t];
}

inline void divide_twice_lanes(const double* x, double den, double divisor, double* out,
                               int count) {
    divide_twice_wide(x, den, divisor, out, count);
}

inline void add_into_lanes(const double* x, double* acc, int count) {
    add_into_wide(x, acc, count);
}

void run_sums_by_lanes(const SupportSet& s, const double* x, double*, double* chain_sum,
                       double* den_run) {
    run_sums_by_chains(s, x, chain_sum, den_run);
}

void run_tails_wide(const double* x, double* tail, int count) {
    run_tails_by_blocks(x, tail, count);
}
#endif

// The per-run kernels are inlined, so a short run costs no call. One pass in subject order: a
// run's values are divided out when its first subject comes, so the divisions of one subject
// overlap with the additions of the ones before it.
ICSADDLE_AVX void em_divisions_and_additions_wide(const SupportSet& s, const double* p,
                                                  const double* den_run, double count,
                                                  double* element, double* sums) {
    const int m = s.support_count;
    const int members = static_cast<int>(s.member_run.size());
    // The support set's arrays are read through local pointers: the vector stores may alias
    // anything, so the compiler would otherwise reload each vector's data pointer per member.
    const int* member_run = s.member_run.data();
    const unsigned char* member_first = s.member_first.data();
    const int* first = s.distinct_first.data();
    const int* last = s.distinct_last.data();
    const int* offset = s.run_offset.data();
    for (int k = 0; k < members; ++k) {
        const int r = member_run[k];
        const double den = den_run[r];
        if (den == 0.0) continue;
        const int a = first[r];
        const int b = last[r] < m - 1 ? last[r] : m - 2;
        double* values = element + offset[r];
        if (member_first[k]) divide_twice_lanes(p + a, den, count, values, b - a + 1);
        add_into_lanes(values, sums + a, b - a + 1);
    }
}

}  // namespace icsaddle

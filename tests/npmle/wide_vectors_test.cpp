// The program's own check for usable 256-bit vectors (one CPUID and XGETBV) against the
// compiler's full processor probe, which the program leaves out for its start-up cost.
#include <gtest/gtest.h>

#include "npmle/runs.h"

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
TEST(WideVectors, AgreesWithTheCompilersProcessorProbe) {
    __builtin_cpu_init();
    EXPECT_EQ(WIDE_VECTORS(), __builtin_cpu_supports("avx") != 0);
}
#endif

}  // namespace

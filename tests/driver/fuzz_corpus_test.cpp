// Replays the fuzzing seed corpus (tests/fuzz/corpus) through the fuzz target's checks in every
// build, the sanitizer build included, so that the inputs kept there stay handled without a
// fuzzing run. A broken check stops the test program with the target's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_icsaddle.cpp"

namespace icsaddle {

namespace {

TEST(FuzzCorpus, EverySeedPassesTheTargetsChecks) {
    std::vector<std::filesystem::path> seeds;
    const std::filesystem::path corpus =
        std::filesystem::path(ICSADDLE_SOURCE_DIR) / "tests/fuzz/corpus";
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GT(seeds.size(), 30u);
    LLVMFuzzerInitialize(nullptr, nullptr);
    for (const std::filesystem::path& seed : seeds) {
        // Named on standard error, since a broken check ends the program before any trace.
        std::fprintf(stderr, "replaying %s\n", seed.filename().string().c_str());
        std::ifstream file(seed, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()),
                  0);
    }
}

}  // namespace

}  // namespace icsaddle

// The saved fuzz corpus as ordinary tests: every input runs through the same
// property check as the fuzzer, here built without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../fuzz/apply_check.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

TEST(FuzzCorpus, EverySavedApplyInputKeepsItsProperties) {
    const std::filesystem::path corpus = std::filesystem::path(MOLVEN_SOURCE_DIR) / "fuzz" / "corpus" / "apply";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int inputs = 0;
    for (const auto& e : std::filesystem::directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        const Bytes input = readFile(e.path().string());
        EXPECT_EQ(fuzz::checkInput(input), "") << e.path().filename();
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace molven::test

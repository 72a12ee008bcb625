#include <gtest/gtest.h>

#include "patch_builder.hpp"

namespace molven::test {
namespace {

// The example of the README: the committed patch rebuilds the committed new file.
TEST(Example, CommittedPatchRebuildsTheExampleFile) {
    TempDir dir;
    const std::string examples = std::string(MOLVEN_SOURCE_DIR) + "/examples/";
    writeFile(dir.file("old.txt"), readFile(examples + "old.txt"));
    const auto r = runExe(MOLVEN_EXE, {examples + "example.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\nDone.\n")) << r.out;
    EXPECT_EQ(readFile(dir.file("new.txt")), readFile(examples + "new.txt"));
}

}  // namespace
}  // namespace molven::test

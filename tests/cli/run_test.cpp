#include <gtest/gtest.h>

#include "patch_builder.hpp"

namespace molven::test {
namespace {

TEST(RunSmoke, RebuildsFromCopiesLiteralsAndMoves) {
    TempDir dir;
    const Bytes ref = randomBytes(70000, 3);
    Bytes out;
    PatchBuilder p;
    // 1024 copied, 32 literal, then follow the reference past a move.
    p.copy(64);
    out.insert(out.end(), ref.begin(), ref.begin() + 1024);
    const Bytes lit = randomBytes(32, 9);
    p.literal(lit);
    out.insert(out.end(), lit.begin(), lit.end());
    p.adjust(-32);  // new byte 1057 is reference byte 1025
    p.move(1000);
    p.copy(10);
    out.insert(out.end(), ref.begin() + 1024, ref.begin() + 1024 + 160);
    const Bytes tail = bytesOf("the end");
    p.counted(tail);
    out.insert(out.end(), tail.begin(), tail.end());
    p.sums(ref, out);
    writeFile(dir.file("old.bin"), ref);
    writeFile(dir.file("p.mlv"), p.bytes());
    const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.file("new.bin")), out);
    EXPECT_FALSE(fileExists(dir.file("molven.tmp")));
}

}  // namespace
}  // namespace molven::test

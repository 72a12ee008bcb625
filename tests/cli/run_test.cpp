#include <gtest/gtest.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

TEST(RunSmoke, RebuildsFromCopiesLiteralsAndMoves) {
    TempDir dir;
    Scenario s(randomBytes(70000, 3));
    const Bytes& ref = s.reference();
    // 1024 copied, 32 literal, then follow the reference past a move.
    const Bytes lit = randomBytes(32, 9);
    const Bytes tail = bytesOf("the end");
    s.copy(64).literal(lit);
    s.adjust(-32);  // new byte 1057 is reference byte 1025
    s.move(1000).copy(10).counted(tail);
    // Worked out by hand as well as by the window model.
    EXPECT_EQ(s.expected, concat({part(ref, 1, 1024), lit, part(ref, 1025, 160), tail}));
    place(dir, s);
    const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
    EXPECT_FALSE(fileExists(dir.file("molven.tmp")));
}

}  // namespace
}  // namespace molven::test

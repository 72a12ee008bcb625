// The console of whole successful runs, byte for byte: announcement,
// progress indicator, closing lines; nothing at all in quiet mode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scenario.hpp"

namespace molven::test {
namespace {

ExeResult runIn(const TempDir& dir, Scenario& s, std::vector<std::string> args) {
    place(dir, s);
    return runExe(MOLVEN_EXE, args, dir.path.string());
}

// A 28-byte header in a 2800-byte patch: the first report is 1, the last 100.
TEST(Console, PercentagesOfAShortPatch) {
    TempDir dir;
    Scenario s(randomBytes(3000, 31));
    s.patch.names("new1.bin", "old1.bin");
    s.literal(randomBytes(1024, 32)).literal(randomBytes(1024, 33)).literal(randomBytes(704, 34));
    s.counted(randomBytes(15, 35));
    place(dir, s, "p.mlv", "old1.bin");
    ASSERT_EQ(readFile(dir.file("p.mlv")).size(), 2800u);
    const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bannerBytes() + "Creating new1.bin from old1.bin and p.mlv ... " +
                         "  1%\b\b\b\b 37%\b\b\b\b 74%\b\b\b\b 99%\b\b\b\b100%\b\b\b\b\n\nDone.\n");
    EXPECT_EQ(s.progress(), "  1%\b\b\b\b 37%\b\b\b\b 74%\b\b\b\b 99%\b\b\b\b100%\b\b\b\b");
    EXPECT_EQ(readFile(dir.file("new1.bin")), s.expected);
}

// A MoveReference reports twice with the same value.
TEST(Console, MoveReferenceShowsItsPercentageTwice) {
    TempDir dir;
    Scenario s(randomBytes(3000, 36));
    s.copy(4).move(64).copy(4).counted({});
    // 26-byte header, 7-byte stream: opcodes at 26, 27, 30, 31; end 33.
    const auto r = runIn(dir, s, {"p.mlv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") +
                         " 78%\b\b\b\b 81%\b\b\b\b 81%\b\b\b\b 90%\b\b\b\b 93%\b\b\b\b100%\b\b\b\b\n\nDone.\n");
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
}

// 40 literal blocks of 1025 bytes after a 26-byte header: the opcode at
// 24626 lies past the limit, so the slide reports 60, then the instruction
// reports 60 again.
TEST(Console, SlideRepeatsAPercentage) {
    TempDir dir;
    Scenario s(randomBytes(1000, 37));
    for (int k = 0; k < 40; ++k) s.literal(randomBytes(1024, 100 + static_cast<uint32_t>(k)));
    s.counted({});
    const auto r = runIn(dir, s, {"p.mlv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" 57%\b\b\b\b 60%\b\b\b\b 60%\b\b\b\b 62%\b\b\b\b"), std::string::npos);
    EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") + s.progress() + "\n\nDone.\n");
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
}

// Several slides, with copies, moves and runs in between; quiet prints nothing.
TEST(Console, LongPatchWithAndWithoutQuiet) {
    Bytes ref = randomBytes(200000, 38);
    for (auto& b : ref) b = static_cast<uint8_t>(8 + b % 240);
    Scenario s(ref);
    s.difference(1, 3).difference(2, -5);
    for (int k = 0; k < 120; ++k) {
        s.literal(randomBytes(16 * (1 + k % 64), 200 + static_cast<uint32_t>(k)));
        s.copy(1 + k % 64);
        s.run(8, {1, 2}, Bytes(16, static_cast<uint8_t>(k % 3)));
        if (k % 5 == 4) s.move(static_cast<int>(s.cnt) - (k % 3) * 7);
    }
    s.counted(bytesOf("end"));
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        TempDir dir;
        std::vector<std::string> args = {"p.mlv"};
        if (quiet) args.push_back("-q");
        const auto r = runIn(dir, s, args);
        EXPECT_EQ(r.status, 0);
        ASSERT_GT(readFile(dir.file("p.mlv")).size(), 48000u);  // three slides
        EXPECT_EQ(r.out, quiet ? "" : bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") + s.progress() +
                                          "\n\nDone.\n");
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
    }
}

// Nothing depends on the console being a terminal: a file receives every
// write, backspaces included.
TEST(Console, StandardOutputToAFile) {
    TempDir dir;
    Scenario s = smallScenario();
    place(dir, s);
    const std::string command = "cd '" + dir.path.string() + "' && '" + MOLVEN_EXE + "' p.mlv > out.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const Bytes out = readFile(dir.file("out.txt"));
    EXPECT_EQ(std::string(out.begin(), out.end()),
              bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") + s.progress() + "\n\nDone.\n");
}

// In-process the console is the same as through the executable.
TEST(Console, InProcessRunMatchesTheExecutable) {
    TempDir dir;
    Scenario s = smallScenario();
    place(dir, s);
    const std::string p = dir.file("p.mlv"), o = dir.file("old.bin"), n = dir.file("n.bin"),
                      w = dir.file("w.tmp");
    const auto r = runInProcess({p, o, n, w});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bannerBytes() + announcement(n, o, p) + s.progress() + "\n\nDone.\n");
    EXPECT_EQ(readFile(n), s.expected);
    EXPECT_FALSE(fileExists(w));
}

}  // namespace
}  // namespace molven::test

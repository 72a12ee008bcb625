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

// Percentages written out by hand, against the console of the run and
// the scripted patch's own reckoning.
struct PercentCase {
    const char* what;
    Scenario (*make)();
    std::string newName, refName;
    size_t patchSize;     // 0: not checked
    std::string percent;  // all of the indicator's bytes, or with `part` a stretch of them
    bool part;
};

const PercentCase kPercentCases[] = {
    // A 28-byte header in a 2800-byte patch: the first report is 1, the last 100.
    {"percentages of a short patch",
     [] {
         Scenario s(randomBytes(3000, 31));
         s.patch.names("new1.bin", "old1.bin");
         s.literal(randomBytes(1024, 32)).literal(randomBytes(1024, 33)).literal(randomBytes(704, 34));
         s.counted(randomBytes(15, 35));
         return s;
     },
     "new1.bin", "old1.bin", 2800, "  1%\b\b\b\b 37%\b\b\b\b 74%\b\b\b\b 99%\b\b\b\b100%\b\b\b\b", false},
    // A MoveReference reports twice with the same value. 26-byte header,
    // 7-byte stream: opcodes at 26, 27, 30, 31; end 33.
    {"a move shows its percentage twice",
     [] {
         Scenario s(randomBytes(3000, 36));
         s.copy(4).move(64).copy(4).counted({});
         return s;
     },
     "new.bin", "old.bin", 0, " 78%\b\b\b\b 81%\b\b\b\b 81%\b\b\b\b 90%\b\b\b\b 93%\b\b\b\b100%\b\b\b\b", false},
    // 40 literal blocks of 1025 bytes after a 26-byte header: the opcode at
    // 24626 lies past the limit, so the slide reports 60, then the
    // instruction reports 60 again.
    {"a slide repeats a percentage",
     [] {
         Scenario s(randomBytes(1000, 37));
         for (int k = 0; k < 40; ++k) s.literal(randomBytes(1024, 100 + static_cast<uint32_t>(k)));
         s.counted({});
         return s;
     },
     "new.bin", "old.bin", 0, " 57%\b\b\b\b 60%\b\b\b\b 60%\b\b\b\b 62%\b\b\b\b", true},
};

TEST(Console, PercentagesWrittenOutByHand) {
    for (const PercentCase& c : kPercentCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Scenario s = c.make();
        place(dir, s, "p.mlv", c.refName);
        if (c.patchSize) {
            ASSERT_EQ(readFile(dir.file("p.mlv")).size(), c.patchSize);
        }
        const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, bannerBytes() + announcement(c.newName, c.refName, "p.mlv") + s.progress() + "\n\nDone.\n");
        if (c.part) {
            EXPECT_NE(r.out.find(c.percent), std::string::npos);
        } else {
            EXPECT_EQ(s.progress(), c.percent);
        }
        EXPECT_EQ(readFile(dir.file(c.newName)), s.expected);
    }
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

// molven with its patch read as a stream (standard input, a pipe, a FIFO):
// the same new file and trace as from the file, no percentage, and the
// check trailer's verdict on the reference once the trailer has come.
#include <gtest/gtest.h>

#include "engine/strong_hash.hpp"
#include "patch/trailer.hpp"
#include "scenario.hpp"
#include "zstd_frames.hpp"

namespace molven::test {
namespace {

// A bash command line in `dir`, $MOLVEN naming the program, both streams
// of the command captured together.
ExeResult shell(const std::string& command, const TempDir& dir) {
    return runExe("/bin/bash", {"-c", "MOLVEN='" + std::string(MOLVEN_EXE) + "'; { " + command + "; } 2>&1"},
                  dir.path.string());
}

// Slides of both windows, moves, runs, a counted literal at the end.
Scenario longScenario() {
    Scenario s(randomBytes(150000, 41));
    for (int k = 0; k < 140; ++k) {
        s.copy(64);
        if (k % 20 == 19) s.move(20000);
    }
    for (int k = 0; k < 60; ++k) s.literal(randomBytes(1024, 42 + k));
    s.counted(bytesOf("the end"));
    return s;
}

TEST(StreamPatch, SameFileAndTraceAsFromTheFileWithoutPercentages) {
    struct Way {
        std::string command;  // $P: how the patch is given
        std::string shown;
    };
    const std::vector<Way> ways{{"cat p.mlv | $MOLVEN $O -t tr.txt - old.bin new.bin", "-"},
                                {"$MOLVEN $O -t tr.txt <(cat p.mlv) old.bin new.bin", "/dev/fd/63"},
                                {"cat p.mlv | $MOLVEN $O -t tr.txt /dev/stdin old.bin new.bin", "/dev/stdin"},
                                {"mkfifo f.mlv; cat p.mlv > f.mlv & $MOLVEN $O -t tr.txt f.mlv old.bin new.bin; rm f.mlv", "f.mlv"}};
    for (const bool original : {false, true}) {
        for (const Way& w : ways) {
            SCOPED_TRACE(w.command + (original ? " (original format)" : ""));
            TempDir dir;
            Scenario s = longScenario();
            if (original) s.patch.original();
            place(dir, s);
            const ExeResult r = shell("O=" + std::string(original ? "-o" : "''") + "; " + w.command, dir);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", w.shown) + "\n\nDone.\n");
            EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
            const Bytes trace = readFile(dir.file("tr.txt"));
            EXPECT_EQ(std::string(trace.begin(), trace.end()), s.trace);
            EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv", "tr.txt"}));
        }
    }
}

// Compressed, from a stream: the stream run of the uncompressed patch,
// whether the frame records its size or not.
TEST(StreamPatch, CompressedRunsAsTheUncompressedStream) {
    for (const bool recordSize : {true, false}) {
        SCOPED_TRACE(recordSize ? "size recorded" : "size not recorded");
        TempDir dir;
        Scenario s = longScenario();
        writeFile(dir.file("p.mlv"), zstdFrame(s.bytes(), recordSize));
        writeFile(dir.file("old.bin"), s.reference());
        const ExeResult r = shell("cat p.mlv | $MOLVEN -t tr.txt - old.bin new.bin", dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", "-") + "\n\nDone.\n");
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
        const Bytes trace = readFile(dir.file("tr.txt"));
        EXPECT_EQ(std::string(trace.begin(), trace.end()), s.trace);
    }
}

// Damage found midway through a compressed stream: one error line after
// the announcement, the work file removed, the new file untouched.
TEST(StreamPatch, DamagedCompressedStreamEndsWithOneLine) {
    Scenario s(randomBytes(3000, 43));
    for (int k = 0; k < 500; ++k) s.literal(randomBytes(1024, 44 + k));  // several zstd blocks
    s.counted(bytesOf("end"));
    const Bytes packed = zstdFrame(s.bytes(), true);
    for (const Bytes& damaged : {Bytes(packed.begin(), packed.end() - 20),
                                 concat({Bytes(packed.begin(), packed.end() - 3), Bytes{0, 0, 0}})}) {
        TempDir dir;
        writeFile(dir.file("p.mlv"), damaged);
        writeFile(dir.file("old.bin"), s.reference());
        writeFile(dir.file("new.bin"), bytesOf("before"));
        const ExeResult r = shell("cat p.mlv | $MOLVEN - old.bin new.bin", dir);
        EXPECT_EQ(r.status, 255);
        const std::string head = bannerBytes() + announcement("new.bin", "old.bin", "-") +
                                 "**** ERROR - Damaged compressed patch -: ";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
        EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 1) << r.out;
        EXPECT_EQ(readFile(dir.file("new.bin")), bytesOf("before"));
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
    }
}

TEST(StreamPatch, StandardInputThatIsAFileIsReadAsOne) {
    TempDir dir;
    Scenario s = smallScenario();
    place(dir, s);
    const ExeResult r = shell("$MOLVEN - old.bin new.bin < p.mlv", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", "-") + s.progress() + "\n\nDone.\n");
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
}

TEST(StreamPatch, NamesFromTheHeader) {
    TempDir dir;
    Scenario s = smallScenario();
    s.patch.names("made.bin", "old.bin");
    place(dir, s);
    const ExeResult r = shell("cat p.mlv | $MOLVEN -q -", dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.file("made.bin")), s.expected);
}

// A reference that the Sumcheck of its first 1000 bytes lets through: from
// the file the trailer refuses it before the work file exists; from a
// stream, once the trailer has come, after the rebuild, and the work file
// is removed. The new file is untouched either way.
TEST(StreamPatch, AWrongReferenceIsRefusedWhenTheTrailerArrives) {
    Scenario s = longScenario();
    s.adjustBytes(encodeTrailer(trailerFor(s.reference(), s.expected)));
    Bytes wrong = s.reference();
    wrong[120000] ^= 0x55;
    const std::string refused = "**** ERROR - Reference file old.bin is not the one the patch was made for: its XXH3-128 is " +
                                digestHex(strongDigestOf(wrong)) + ", not " +
                                digestHex(strongDigestOf(s.reference())) + "\n";
    for (const std::string patch : {"p.mlv", "-"}) {
        SCOPED_TRACE(patch);
        TempDir dir;
        place(dir, s);
        writeFile(dir.file("old.bin"), wrong);
        writeFile(dir.file("new.bin"), bytesOf("before"));
        const ExeResult r = shell("cat p.mlv | $MOLVEN -t tr.txt " + patch + " old.bin new.bin", dir);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", patch) + refused);
        // The trace shows how far the run went.
        const Bytes trace = readFile(dir.file("tr.txt"));
        EXPECT_EQ(std::string(trace.begin(), trace.end()), patch == "-" ? s.trace : "");
        EXPECT_EQ(readFile(dir.file("new.bin")), bytesOf("before"));
        EXPECT_FALSE(fileExists(dir.file("molven.tmp")));
    }
    // With the right reference the same stream commits.
    TempDir dir;
    place(dir, s);
    EXPECT_EQ(shell("cat p.mlv | $MOLVEN -q - old.bin new.bin", dir).status, 0);
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
}

// A patch cut short: from a stream as from the file, the run ends with
// 255 and the work file is removed; a consumer of standard output has
// had a prefix of the new file.
TEST(StreamPatch, ACutPatchEndsWith255AndAPrefix) {
    Scenario s = longScenario();
    Bytes patch = s.bytes();
    patch.resize(patch.size() * 2 / 3);
    TempDir dir;
    writeFile(dir.file("p.mlv"), patch);
    writeFile(dir.file("old.bin"), s.reference());
    ExeResult r = shell("cat p.mlv | $MOLVEN -q - old.bin new.bin", dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "**** ERROR - Data format error - Ran out of difference file before finished\n");
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"old.bin", "p.mlv"}));
    r = shell("cat p.mlv | $MOLVEN -q - old.bin - 2>/dev/null > out.bin; echo $?", dir);
    EXPECT_EQ(r.out, "255\n");
    const Bytes got = readFile(dir.file("out.bin"));
    EXPECT_LT(got.size(), s.expected.size());
    EXPECT_EQ(got, part(s.expected, 1, got.size()));
}

}  // namespace
}  // namespace molven::test

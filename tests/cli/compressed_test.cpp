// Compressed patches through the real program: whatever way the zstd
// frames are laid out, the run is the run of the uncompressed patch; a
// damaged one ends in one error line with nothing committed, and so does
// one whose index frame does not tell what it holds; with -o a patch that
// only begins like a frame is read as it stands.
#include <gtest/gtest.h>

#include <functional>

#include "engine/strong_hash.hpp"
#include "patch/trailer.hpp"
#include "scenario.hpp"
#include "zstd_frames.hpp"

namespace molven::test {
namespace {

// Compressed hard, in a 1 MiB window.
Bytes frame(const Bytes& content, bool recordSize) { return zstdFrame(content, recordSize, 19, 20); }

// A patch of some size, so that the percentage moves, with a trailer or not.
Scenario mediumScenario(bool original, bool withTrailer) {
    Bytes ref = randomBytes(60000, 21);
    for (auto& b : ref) b = static_cast<uint8_t>(8 + b % 240);
    Scenario s(ref);
    if (original) s.patch.original();
    for (int k = 0; k < 30; ++k) {
        s.difference(1 + k % 4, (k % 9) - 4);
        s.copy(1 + (k * 11) % 64);
        s.literal(randomBytes(16 * (1 + k % 5), 100 + static_cast<uint32_t>(k)));
    }
    s.counted(bytesOf("end"));
    if (withTrailer) s.adjustBytes(encodeTrailer(trailerFor(s.reference(), s.expected)));
    return s;
}

struct Layout {
    const char* name;
    std::function<Bytes(const Bytes& plain)> pack;
    bool percentage;  // the run shows how far it is
};

const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {"uncompressed", [](const Bytes& p) { return p; }, true},
        {"one frame with its size", [](const Bytes& p) { return frame(p, true); }, true},
        {"one frame without its size", [](const Bytes& p) { return frame(p, false); }, false},
        {"skippable frames around two frames",
         [](const Bytes& p) {
             const size_t half = p.size() / 2;
             const Bytes first(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(half));
             const Bytes second(p.begin() + static_cast<std::ptrdiff_t>(half), p.end());
             return concat({skippableFrame(bytesOf("lead")), frame(first, true), skippableFrame(Bytes(300, 7)),
                            frame(second, true), skippableFrame({})});
         },
         true},
        {"one frame and its index frame", [](const Bytes& p) { return concat({frame(p, true), indexFor(p)}); }, true},
        // The index frame records the size the main frame does not.
        {"one frame without its size and its index frame",
         [](const Bytes& p) { return concat({frame(p, false), indexFor(p)}); }, true},
    };
    return all;
}

std::vector<std::string> argsFor(bool original, std::vector<std::string> rest) {
    if (original) rest.insert(rest.begin(), "-o");
    return rest;
}

TEST(CompressedPatch, RunsAsTheUncompressedPatch) {
    for (bool original : {false, true}) {
        for (bool withTrailer : {true, false}) {
            for (const Layout& l : layouts()) {
                SCOPED_TRACE(std::string(l.name) + (original ? ", original format" : ", extended format") +
                             (withTrailer ? ", with the trailer" : ", without the trailer"));
                TempDir dir;
                Scenario s = mediumScenario(original, withTrailer);
                writeFile(dir.file("p.mlv"), l.pack(s.bytes()));
                writeFile(dir.file("old.bin"), s.reference());
                const auto r = runExe(MOLVEN_EXE, argsFor(original, {"-t", "trace.txt", "p.mlv", "old.bin", "new.bin"}),
                                      dir.path.string());
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") +
                                     (l.percentage ? s.progress() : "") + "\n\nDone.\n");
                EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
                const Bytes trace = readFile(dir.file("trace.txt"));
                EXPECT_EQ(std::string(trace.begin(), trace.end()), s.trace);
                if (withTrailer) {  // the trailer at the end of what it decompresses to is read
                    Bytes other = s.reference();
                    other[30000] ^= 1;
                    writeFile(dir.file("old.bin"), other);
                    EXPECT_EQ(runExe(MOLVEN_EXE, argsFor(original, {"-q", "p.mlv", "old.bin", "x.bin"}),
                                     dir.path.string()).status,
                              255);
                    EXPECT_FALSE(fileExists(dir.file("x.bin")));
                }
            }
        }
    }
}

TEST(CompressedPatch, DamageEndsInOneErrorLineAndNothingCommitted) {
    Scenario s = mediumScenario(false, true);
    const Bytes packed = frame(s.bytes(), true);
    const std::string damaged = "**** ERROR - Damaged compressed patch p.mlv: ";
    // A frame header that asks for a 256 MiB window, then one raw block.
    const Bytes wide = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (28 - 10) << 3, 0x29, 0, 0, 'l', 's', 1, 2, 3};
    struct Case {
        const char* name;
        Bytes patch;
        std::string line;  // the error line up to zstd's reason
    };
    const auto flipped = [&](size_t at) {
        Bytes p = packed;
        p[at] ^= 0x10;
        return p;
    };
    const std::vector<Case> cases = {
        {"checksum changed", flipped(packed.size() - 2), damaged},
        {"data changed", flipped(packed.size() / 2), damaged},
        {"cut short", Bytes(packed.begin(), packed.end() - 40), damaged},
        {"cut inside the frame header", Bytes(packed.begin(), packed.begin() + 5), damaged},
        {"a second frame cut short", concat({packed, Bytes(packed.begin(), packed.begin() + 30)}), damaged},
        {"too large a window", wide, "**** ERROR - Compressed patch p.mlv needs a window over 128 MiB: "},
    };
    const Bytes before = bytesOf("the new file before the run");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("p.mlv"), c.patch);
        writeFile(dir.file("old.bin"), s.reference());
        writeFile(dir.file("new.bin"), before);
        for (const bool quiet : {true, false}) {
            const auto r = runExe(MOLVEN_EXE, quiet ? std::vector<std::string>{"-q", "p.mlv", "old.bin", "new.bin"}
                                                    : std::vector<std::string>{"p.mlv", "old.bin", "new.bin"},
                                  dir.path.string());
            EXPECT_EQ(r.status, 255);
            // Found while the header is read, before the announcement.
            const std::string head = quiet ? "" : bannerBytes();
            ASSERT_EQ(r.out.substr(0, head.size() + c.line.size()), head + c.line) << r.out;
            const std::string reason = r.out.substr(head.size() + c.line.size());
            EXPECT_GT(reason.size(), 1u);
            EXPECT_EQ(reason.find('\n'), reason.size() - 1) << r.out;
            EXPECT_EQ(readFile(dir.file("new.bin")), before);
            EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
        }
    }
}

Bytes lastOf(const Bytes& b, size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(std::min(n, b.size())), b.end()); }

// An index frame is a hint: where what it tells is not what the patch
// decompresses to, the run fails as a damaged compressed patch, found while
// the patch is read, before anything is committed; one that is not ours, or
// of a later version, is not read, and the run is the plain patch's.
// (Where the rebuild ends before the decompression, readPatchToEnd finds
// it: the read-ahead tests.)
TEST(CompressedPatch, AnIndexFrameThatLiesFailsAndOneNotOursIsLeftAlone) {
    for (const bool withTrailer : {true, false}) {
        Scenario s = mediumScenario(false, withTrailer);
        const Bytes plain = s.bytes();
        const uint64_t size = plain.size();
        const Bytes packed = frame(plain, true);
        const Bytes last = lastOf(plain, 90);
        Bytes lastFlipped = last;
        lastFlipped[40] ^= 1;  // inside the trailer's reference hash, where there is one
        // Bytes the run never reaches when it believes the patch ends where the plain one does.
        const Bytes longer = concat({plain, Bytes(300000, 0)});
        const std::string recorded = " bytes its index frame records";
        struct Case {
            const char* name;
            Bytes patch;
            std::string reason;  // of the damage; "-" for zstd's own; empty: runs as the plain patch
        };
        const std::vector<Case> cases = {
            {"a size one byte too large", concat({packed, indexFrame(size + 1, last)}),
             "it decompresses to " + std::to_string(size) + " bytes, not the " + std::to_string(size + 1) + recorded},
            {"a size one byte too small", concat({packed, indexFrame(size - 1, lastOf(part(plain, 1, size - 1), 90))}),
             "it decompresses to more than the " + std::to_string(size - 1) + recorded},
            {"a patch that goes on well past the size told", concat({frame(longer, true), indexFor(plain)}),
             "it decompresses to more than the " + std::to_string(size) + recorded},
            {"last bytes that differ", concat({packed, indexFrame(size, lastFlipped)}),
             "its last bytes are not those its index frame records"},
            {"the patch's frame damaged", concat({[&] {
                                                      Bytes p = packed;
                                                      p[p.size() / 2] ^= 0x10;
                                                      return p;
                                                  }(),
                                                  indexFor(plain)}),
             "-"},
            {"another tag", concat({packed, indexFrame(size + 1, last, "MLVJ")}), ""},
            {"a later version", concat({packed, indexFrame(size + 1, last, "MLVI", 2)}), ""},
            {"a length byte that does not fit the size", concat({packed, indexFrame(size, lastOf(plain, 89))}), ""},
        };
        const Bytes before = bytesOf("the new file before the run");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withTrailer ? ", with the trailer" : ", without the trailer"));
            TempDir dir;
            writeFile(dir.file("p.mlv"), c.patch);
            writeFile(dir.file("old.bin"), s.reference());
            writeFile(dir.file("new.bin"), before);
            const auto r = runExe(MOLVEN_EXE, {"p.mlv", "old.bin", "new.bin"}, dir.path.string());
            const std::string head = bannerBytes() + announcement("new.bin", "old.bin", "p.mlv");
            if (c.reason.empty()) {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(r.out, head + s.progress() + "\n\nDone.\n");
                EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
                continue;
            }
            EXPECT_EQ(r.status, 255);
            // Found while the patch is read: for one this small, as its header is.
            EXPECT_EQ(r.out.substr(0, bannerBytes().size()), bannerBytes()) << r.out;
            const std::string line = "**** ERROR - Damaged compressed patch p.mlv: ";
            const size_t at = r.out.find(line);
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("**** ERROR"), at);
            const std::string reason = r.out.substr(at + line.size());
            if (c.reason == "-")
                EXPECT_GT(reason.size(), 1u);
            else
                EXPECT_EQ(reason, c.reason + "\n");
            EXPECT_EQ(reason.find('\n'), reason.size() - 1) << r.out;
            EXPECT_EQ(readFile(dir.file("new.bin")), before);
            EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
        }
    }
}

// A run that fails early on the patch's own bytes, far from its end, reads
// the rest first when an index frame stood in for the first pass: a frame
// that lied is then the failure, and one that told the truth leaves the
// plain patch's failure as it is.
TEST(CompressedPatch, AnEarlyFailureBehindAnIndexFrameReadsThePatchToItsEnd) {
    Scenario s(randomBytes(3000, 41));
    s.copy(2).raw(Bytes{0x70}).raw(Bytes(600000, 0));  // an opcode that means nothing, then far more
    const Bytes plain = s.bytes();
    const Bytes packed = frame(plain, true);
    TempDir plainDir;
    writeFile(plainDir.file("p.mlv"), plain);
    writeFile(plainDir.file("old.bin"), s.reference());
    const auto want = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, plainDir.path.string());
    ASSERT_EQ(want.status, 255);
    ASSERT_EQ(want.out.find("**** ERROR - Damaged"), std::string::npos) << want.out;
    const std::string told = std::to_string(plain.size() + 1);
    const struct {
        const char* name;
        Bytes patch;
        std::string out;
        std::vector<std::string> files;  // what the run leaves
    } cases[] = {
        {"an index frame that tells the truth", concat({packed, indexFor(plain)}), want.out, listDir(plainDir)},
        {"one that tells a size too large", concat({packed, indexFrame(plain.size() + 1, lastOf(plain, 90))}),
         "**** ERROR - Damaged compressed patch p.mlv: it decompresses to " + std::to_string(plain.size()) +
             " bytes, not the " + told + " bytes its index frame records\n",
         {"old.bin", "p.mlv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("p.mlv"), c.patch);
        writeFile(dir.file("old.bin"), s.reference());
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, dir.path.string());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(listDir(dir), c.files);
    }
}

// With -o the frame's magic may begin a patch by chance: a 40-byte new
// file name (0x28) whose first bytes are the rest of the magic. Read as
// it stands unless a valid frame header follows.
TEST(CompressedPatch, OriginalFormatThatOnlyLooksCompressed) {
    Scenario s(randomBytes(3000, 31));
    std::string name = "\xB5\x2F\xFD";
    name += '\x08';  // a frame header's reserved bit: no valid header
    name += std::string(36, 'n');
    s.patch.original().names(name, "old.bin");
    s.copy(64).literal(randomBytes(32, 32)).counted(bytesOf("tail"));
    TempDir dir;
    place(dir, s);
    ASSERT_EQ(readFile(dir.file("p.mlv"))[0], 0x28);
    const auto r = runExe(MOLVEN_EXE, {"-q", "-o", "p.mlv", "old.bin", "new.bin"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
}

}  // namespace
}  // namespace molven::test

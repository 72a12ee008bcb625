#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/strong_hash.hpp"
#include "inspect_support.hpp"
#include "patch/trailer.hpp"
#include "zstd_frames.hpp"

namespace molven::test {
namespace {

TEST(InspectProgram, UsageErrorsExitWithOne) {
    struct Usage {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string hint = "\nTry 'molven-inspect --help' for more information.\n";
    const Usage cases[] = {
        {{}, "molven-inspect: no patch file named" + hint},
        {{"--summary"}, "molven-inspect: no patch file named" + hint},
        {{"--bogus", "p.mvp"}, "molven-inspect: unknown option '--bogus'" + hint},
        {{"-O", "p.mvp"}, "molven-inspect: unknown option '-O'" + hint},
        {{"a.mvp", "b.mvp"}, "molven-inspect: more than one patch file named ('b.mvp')" + hint},
    };
    for (const Usage& u : cases) {
        // No p.mvp is written for these runs. An absent file would give 2, so status 1 shows that
        // the arguments are judged before a file is opened.
        const Captured c = runCaptured(MOLVEN_INSPECT_EXE, u.args);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, u.err);
        EXPECT_EQ(c.out, "");
    }
}

TEST(InspectProgram, HelpAndVersion) {
    const Captured help = runCaptured(MOLVEN_INSPECT_EXE, {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 can match just at the start, so this tests how the text begins.
    EXPECT_EQ(help.out.rfind("Usage: molven-inspect [options] PATCHFILE\n", 0), 0u) << help.out;
    for (const char* option : {"--original", "--summary", "--json", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const Captured version = runCaptured(MOLVEN_INSPECT_EXE, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("molven-inspect ", 0), 0u);
    EXPECT_EQ(version.err, "");
}

TEST(InspectProgram, FilesThatCannotBeReadExitWithTwo) {
    TempDir dir;
    const Captured missing = runCaptured(MOLVEN_INSPECT_EXE, {"absent.mvp"}, dir.path.string());
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "molven-inspect: cannot open absent.mvp: No such file or directory\n");
    const Captured directory = runCaptured(MOLVEN_INSPECT_EXE, {"."}, dir.path.string());
    EXPECT_EQ(directory.status, 2);
    EXPECT_EQ(directory.err, "molven-inspect: .: is a directory\n");
}

TEST(InspectProgram, AMalformedPatchGivesItsListingAndOneErrorLine) {
    TempDir dir;
    PatchBuilder p;
    // The copy takes the single byte at 26, which puts the bad opcode at 27 and makes the file 28
    // bytes long.
    p.copy(1).raw(Bytes{0x70});
    writeFile(dir.file("bad.mvp"), p.bytes());
    const Captured c = runCaptured(MOLVEN_INSPECT_EXE, {"bad.mvp"}, dir.path.string());
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.err, "molven-inspect: bad.mvp: invalid opcode 0x70 at offset 27\n");
    EXPECT_NE(c.out.find("        26  BlockCopy                     0  count 1"), std::string::npos) << c.out;
    // Read as the original format, the magic's first byte (108) is taken as a name length.
    const Captured original = runCaptured(MOLVEN_INSPECT_EXE, {"-o", "--", "bad.mvp"}, dir.path.string());
    EXPECT_EQ(original.status, 2);
    EXPECT_EQ(original.out, "Patch:       \"bad.mvp\", 28 bytes\nFormat:      original\n");
    // 114 is the least such a header can take: 1 length byte, 108 of name, 1 more length byte and
    // 4 bytes of sums. The reference's name counts as empty because its length would lie past the
    // end of the 28 bytes.
    EXPECT_EQ(original.err, "molven-inspect: bad.mvp: the patch ends inside its header: the header needs 114 bytes, "
                            "the patch holds 28\n");
}

TEST(InspectProgram, AGoodPatchExitsWithZeroAndNothingOnStandardError) {
    TempDir dir;
    PatchBuilder p;
    p.literal(randomBytes(32, 4)).counted(bytesOf("x"));
    writeFile(dir.file("good.mvp"), p.bytes());
    for (const char* mode : {"--summary", "--json"}) {
        const Captured c = runCaptured(MOLVEN_INSPECT_EXE, {mode, "good.mvp"}, dir.path.string());
        EXPECT_EQ(c.status, 0) << mode;
        EXPECT_EQ(c.err, "") << mode;
    }
    const Captured both = runCaptured(MOLVEN_INSPECT_EXE, {"--json", "--summary", "good.mvp"}, dir.path.string());
    const Json j = parseJson(both.out);
    EXPECT_EQ(j["summary"]["new_size"].integer(), 33);
    EXPECT_FALSE(j.has("instructions"));
}

// A compressed patch lists as the patch it decompresses to; one that does
// not decompress is an error.
TEST(InspectProgram, ACompressedPatchListsAsItsContent) {
    TempDir dir;
    PatchBuilder p;
    p.literal(randomBytes(48, 5)).copy(2).counted(bytesOf("tail"));
    const Bytes plain = p.bytes();
    Bytes packed(ZSTD_compressBound(plain.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 19));
    writeFile(dir.file("p.mvp"), plain);
    writeFile(dir.file("z.mvp"), packed);
    const Captured want = runCaptured(MOLVEN_INSPECT_EXE, {"--json", "p.mvp"}, dir.path.string());
    const Captured got = runCaptured(MOLVEN_INSPECT_EXE, {"--json", "z.mvp"}, dir.path.string());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    ASSERT_NE(want.out.find("p.mvp"), std::string::npos);
    std::string expected = want.out;
    expected.replace(expected.find("p.mvp"), 5, "z.mvp");
    EXPECT_EQ(got.out, expected);

    // With an index frame: the same listing; with one that lies, its failure.
    writeFile(dir.file("z.mvp"), concat({packed, indexFor(plain)}));
    const Captured indexed = runCaptured(MOLVEN_INSPECT_EXE, {"--json", "z.mvp"}, dir.path.string());
    EXPECT_EQ(indexed.status, 0) << indexed.err;
    EXPECT_EQ(indexed.out, expected);
    Bytes flipped = plain;  // shorter than 90 bytes: all of it is the last bytes
    flipped.back() ^= 1;
    writeFile(dir.file("z.mvp"), concat({packed, indexFrame(plain.size(), flipped)}));
    const Captured lied = runCaptured(MOLVEN_INSPECT_EXE, {"z.mvp"}, dir.path.string());
    EXPECT_EQ(lied.status, 2);
    EXPECT_EQ(lied.err, "molven-inspect: z.mvp: Damaged compressed patch z.mvp: its last bytes are not those its index "
                        "frame records\n");

    packed.resize(packed.size() - 3);
    writeFile(dir.file("z.mvp"), packed);
    const Captured cut = runCaptured(MOLVEN_INSPECT_EXE, {"z.mvp"}, dir.path.string());
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(cut.err, "molven-inspect: z.mvp: Damaged compressed patch z.mvp: it ends inside a frame (cut short?)\n");
}

}  // namespace
}  // namespace molven::test

namespace molven::test {
namespace {

// "-" and a pipe are read whole before the listing: the same listing as
// the file gives, under the name given.
TEST(InspectProgram, StandardInputAndPipesListAsTheFileDoes) {
    TempDir dir;
    PatchBuilder p;
    p.copy(40).literal(randomBytes(32, 3)).counted(bytesOf("end"));
    writeFile(dir.file("p.mvp"), p.bytes());
    const std::string exe = MOLVEN_INSPECT_EXE;
    for (const std::string options : {"", "--json"}) {
        // The shell is needed for the pipe below. This run uses it too, so that an empty option
        // vanishes from the command instead of reaching the program as an empty argument. The
        // quotes keep a path with spaces whole.
        const Captured file = runCaptured("/bin/bash", {"-c", "'" + exe + "' " + options + " p.mvp"}, dir.path.string());
        ASSERT_EQ(file.status, 0) << file.err;
        for (const std::string name : {"-", "/dev/stdin"}) {
            const Captured piped = runCaptured(
                "/bin/bash", {"-c", "cat p.mvp | '" + exe + "' " + options + " " + name}, dir.path.string());
            // A pipeline's status is that of its last command, here the inspector's.
            EXPECT_EQ(piped.status, 0) << piped.err;
            std::string expected = file.out;
            expected.replace(expected.find("p.mvp"), 5, name);
            EXPECT_EQ(piped.out, expected) << name;
        }
    }
}

}  // namespace
}  // namespace molven::test

namespace molven::test {
namespace {

// A summary of a pipe is read as it comes, in one pass, the whole listing
// and the picture from a copy: either way the output is the file's, for
// patches that span many windows and pipe reads, compressed or not, whole
// or broken.
TEST(InspectProgram, EveryModeGivesForAPipeWhatItGivesForTheFile) {
    TempDir dir;
    const Bytes old = randomBytes(4000, 71);
    Bytes neu(old.begin(), old.begin() + 1024);
    PatchBuilder body;
    body.copy(64);
    for (uint32_t i = 0; i < 200; ++i) {
        const Bytes lit = randomBytes(1024, 100 + i);
        body.literal(lit);
        neu.insert(neu.end(), lit.begin(), lit.end());
    }
    const Bytes end = bytesOf("the end");
    neu.insert(neu.end(), end.begin(), end.end());
    body.counted(end);
    body.sums(old, neu);
    const Bytes plain = body.bytes();
    const Bytes whole = concat({plain, encodeTrailer(trailerFor(old, neu))});
    const Bytes half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    // An invalid opcode after the header and the first copy, far from the end.
    Bytes early = whole;
    early.insert(early.begin() + 27, 0x70);
    Bytes damaged = zstdFrame(whole);
    damaged.resize(damaged.size() - 3);
    Bytes damagedEarly = zstdFrame(early);
    damagedEarly.resize(damagedEarly.size() - 3);
    writeFile(dir.file("old.bin"), old);
    writeFile(dir.file("other.bin"), randomBytes(4000, 72));
    std::filesystem::create_directory(dir.path / "file");
    std::filesystem::create_directory(dir.path / "fifo");
    struct Patch {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Patch> patches = {
        {"with trailer", whole},
        {"without trailer", plain},
        {"compressed", zstdFrame(whole)},
        {"compressed, size not recorded", zstdFrame(whole, false)},
        {"cut into the trailer", Bytes(whole.begin(), whole.end() - 44)},
        {"cut short", half},
        {"compressed, its content cut short", zstdFrame(half)},
        {"compressed frame cut short", damaged},
        {"malformed near its start", early},
        {"compressed, malformed near its start", zstdFrame(early)},
        {"compressed, malformed near its start, frame cut short", damagedEarly},
    };
    const std::vector<std::string> modes = {"--summary", "--json --summary", "--check-reference ../old.bin",
                                            "--check-reference ../other.bin", "", "--json", "--svg"};
    const std::string exe = MOLVEN_INSPECT_EXE;
    for (const Patch& p : patches) {
        writeFile(dir.file("file/p.mvp"), p.bytes);
        for (const std::string& mode : modes) {
            SCOPED_TRACE(std::string(p.name) + " [" + mode + "]");
            std::string run = "'";
            run += exe;
            run += "' " + mode + " ";
            const Captured named = runCaptured("/bin/bash", {"-c", run + "p.mvp"}, dir.file("file"));
            EXPECT_NE(named.out + named.err, "");
            const Captured fifo = runCaptured(
                "/bin/bash", {"-c", "rm -f p.mvp; mkfifo p.mvp; cat ../file/p.mvp > p.mvp & " + run + "p.mvp"},
                dir.file("fifo"));
            EXPECT_EQ(fifo.status, named.status);
            EXPECT_EQ(fifo.out, named.out);
            EXPECT_EQ(fifo.err, named.err);
            const Captured piped = runCaptured("/bin/bash", {"-c", "cat p.mvp | " + run + "-"}, dir.file("file"));
            auto asPiped = [](const std::string& text) {
                std::string named;
                for (size_t i = 0; i < text.size();) {
                    const bool name = text.compare(i, 5, "p.mvp") == 0;
                    named += name ? '-' : text[i];
                    i += name ? 5 : 1;
                }
                return named;
            };
            EXPECT_EQ(piped.status, named.status);
            EXPECT_EQ(piped.out, asPiped(named.out));
            EXPECT_EQ(piped.err, asPiped(named.err));
        }
    }
}

}  // namespace
}  // namespace molven::test

namespace molven::test {
namespace {

// A read that fails partway through a patch on standard input is a read
// error, named as such, and not the end of a patch cut short. A Unix socket
// whose peer closes with bytes of ours unread fails the next read, after
// what it holds, with ECONNRESET.
TEST(InspectProgram, APatchOnStandardInputWhoseReadFailsIsUnreadable) {
    TempDir dir;
    PatchBuilder p;
    p.copy(16);
    for (uint32_t i = 0; i < 30; ++i) p.literal(randomBytes(1024, 300 + i));
    p.counted(bytesOf("end"));
    const Bytes whole = p.bytes();
    const Bytes half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    const std::string exe = MOLVEN_INSPECT_EXE;
    const std::string reason = std::strerror(ECONNRESET);
    struct Mode {
        const char* options;
        std::string err;
    };
    const Mode modes[] = {
        {"--summary", "molven-inspect: cannot read -: " + reason + "\n"},
        {"--json --summary", "molven-inspect: cannot read -: " + reason + "\n"},
        {"--check-reference old.bin", "molven-inspect: cannot read -: " + reason + "\n"},
    };
    writeFile(dir.file("old.bin"), randomBytes(64, 1));
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.options);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ASSERT_EQ(::write(ends[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
        ASSERT_EQ(::write(ends[0], "x", 1), 1);  // left unread by the peer
        ::close(ends[1]);
        const Captured c = runCaptured(
            "/bin/bash", {"-c", "exec '" + exe + "' " + m.options + " - <&" + std::to_string(ends[0])}, dir.path.string());
        ::close(ends[0]);
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, m.err);
    }
}

}  // namespace
}  // namespace molven::test

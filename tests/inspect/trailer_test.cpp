// molven-inspect and the check trailer: shown in text and JSON with the
// hashes as the standard tool prints them, its instructions marked, and
// --check-reference telling the reference from other files.
#include <gtest/gtest.h>

#include "engine/strong_hash.hpp"
#include "inspect_support.hpp"
#include "patch/trailer.hpp"

namespace molven::test {
namespace {

// Holds what the tests share: a directory, a reference of 3000 bytes and the new file made from
// it. Members are initialised in the order declared, so old is filled before the constructor body
// copies from it.
struct Fixture {
    TempDir dir;
    Bytes old = randomBytes(3000, 61);
    Bytes neu;
    Fixture() {
        // 2048 bytes are two copies of 64 blocks of 16, as patch() encodes them; with the 11 of
        // the tail the new file has the 2059 bytes the tests expect. These places must change
        // together.
        neu = Bytes(old.begin(), old.begin() + 2048);
        const Bytes tail = bytesOf("the new end");
        neu.insert(neu.end(), tail.begin(), tail.end());
        writeFile(dir.file("old.bin"), old);
        writeFile(dir.file("new.bin"), neu);
    }
    // Two copies and a CountedLiteral, with the trailer when asked.
    Bytes patch(bool withTrailer) const {
        PatchBuilder p;
        p.sums(old, neu).copy(64).copy(64).counted(bytesOf("the new end"));
        // The trailer goes behind the CountedLiteral as ordinary instructions: 30 AdjustOffsets of
        // 3 bytes, 90 in all. They write no output, so the same file is rebuilt with or without
        // them.
        if (withTrailer) p.raw(encodeTrailer(trailerFor(old, neu)));
        return p.bytes();
    }
};

// The first word of what `xxhsum -H2 FILE` prints.
std::string xxhsum(const TempDir& dir, const std::string& file) {
    // An outside program computes the hash, so the expected value does not rest on the code that
    // made the trailer.
    const Captured c = runCaptured(MOLVEN_XXHSUM, {"-H2", file}, dir.path.string());
    EXPECT_EQ(c.status, 0) << c.err;
    return c.out.substr(0, c.out.find(' '));
}

TEST(InspectTrailer, TextShowsTheHashesTheStandardToolPrints) {
    Fixture f;
    writeFile(f.dir.file("p.mlv"), f.patch(true));
    const Captured c = runCaptured(MOLVEN_INSPECT_EXE, {"p.mlv"}, f.dir.path.string());
    ASSERT_EQ(c.status, 0) << c.err;
    // patch() gives the same bytes on each call for one Fixture, so the offset taken from this
    // second build holds for the file written above.
    const int64_t start = static_cast<int64_t>(f.patch(true).size() - kTrailerBytes);
    EXPECT_NE(c.out.find("Check trailer: version 1, XXH3-128, 90 bytes (30 AdjustOffsets) at offset " +
                         std::to_string(start) + "\n  Reference:   3000 bytes, XXH3-128 " + xxhsum(f.dir, "old.bin") +
                         "\n  New file:    2059 bytes, XXH3-128 " + xxhsum(f.dir, "new.bin") + "\n"),
              std::string::npos)
        << c.out;
    // Exactly the trailer's instructions are marked.
    size_t marked = 0;
    for (const std::string& line : linesOf(c.out)) {
        if (line.find("[check trailer]") == std::string::npos) continue;
        ++marked;
        EXPECT_NE(line.find("AdjustOffset"), std::string::npos) << line;
        // stoll skips the leading spaces and stops after the digits, which yields the offset
        // column. Together with the count below, this shows that the marked lines are the
        // trailer's and no others.
        EXPECT_GE(std::stoll(line), start) << line;
    }
    EXPECT_EQ(marked, kTrailerInstructions);

    writeFile(f.dir.file("plain.mlv"), f.patch(false));
    const Captured plain = runCaptured(MOLVEN_INSPECT_EXE, {"--summary", "plain.mlv"}, f.dir.path.string());
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("\nCheck trailer: none\n"), std::string::npos) << plain.out;
}

TEST(InspectTrailer, Json) {
    Fixture f;
    writeFile(f.dir.file("p.mlv"), f.patch(true));
    const Captured c = runCaptured(MOLVEN_INSPECT_EXE, {"--json", "p.mlv"}, f.dir.path.string());
    ASSERT_EQ(c.status, 0) << c.err;
    const Json j = parseJson(c.out);
    const Json& t = j["trailer"];
    EXPECT_EQ(t["version"].integer(), 1);
    EXPECT_EQ(t["algorithm"].text, "XXH3-128");
    EXPECT_EQ(t["bytes"].integer(), 90);
    EXPECT_EQ(t["reference_size"].integer(), 3000);
    EXPECT_EQ(t["reference_hash"].text, xxhsum(f.dir, "old.bin"));
    EXPECT_EQ(t["new_size"].integer(), 2059);
    EXPECT_EQ(t["new_hash"].text, xxhsum(f.dir, "new.bin"));
    size_t marked = 0;
    for (const Json& in : j["instructions"].items) {
        // The presence of the key is the mark; its value is not looked at.
        if (!in.has("trailer")) continue;
        ++marked;
        EXPECT_GE(in["offset"].integer(), t["offset"].integer());
    }
    EXPECT_EQ(marked, kTrailerInstructions);

    writeFile(f.dir.file("plain.mlv"), f.patch(false));
    const Json plain = parseJson(runCaptured(MOLVEN_INSPECT_EXE, {"--json", "plain.mlv"}, f.dir.path.string()).out);
    EXPECT_EQ(plain["trailer"].kind, Json::Null);
}

TEST(InspectTrailer, DamagedTrailerIsAnError) {
    Fixture f;
    Bytes p = f.patch(true);
    // Flipping the lowest bit turns version 1 into the 0 of the message. The trailer keeps its
    // full length, so it is refused as damaged, where a shortened one counts as absent.
    p[p.size() - 17] ^= 1;  // the version
    writeFile(f.dir.file("p.mlv"), p);
    const Captured c = runCaptured(MOLVEN_INSPECT_EXE, {"--json", "p.mlv"}, f.dir.path.string());
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.err, "molven-inspect: p.mlv: damaged check trailer at the end of the patch, which molven refuses: "
                     "check trailer version 0 is not known to this program\n");
    EXPECT_EQ(parseJson(c.out)["trailer"].kind, Json::Null);
}

// A patch cut inside its trailer is applied as one without (molven rebuilds
// the same file); the inspector agrees, and warns where the stream ends in
// what could be a trailer's first instructions.
TEST(InspectTrailer, CutOffIsNoTrailerWithAWarning) {
    Fixture f;
    const Bytes whole = f.patch(true);
    // cut is the number of bytes taken off the end, where the trailer has 90, and warned tells
    // whether the inspector is to mention it.
    struct Case {
        size_t cut;
        bool warned;
    };
    // 87 leaves one whole instruction, an AdjustOffset by 0 like the one
    // molven-make puts after a stream that ends in the magic by chance.
    const Case cases[] = {{1, true}, {2, true}, {3, true}, {44, true}, {86, true}, {88, true}, {87, false}, {90, false}};
    // A cut of 3 leaves 29 whole instructions and still warns, so the warning does not depend on a
    // broken instruction. A cut of 86 leaves one instruction and a byte, 88 leaves two bytes of
    // the first; both warn. 90 removes the trailer exactly and leaves nothing to suspect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        writeFile(f.dir.file("p.mlv"), Bytes(whole.begin(), whole.end() - static_cast<long>(c.cut)));
        const Captured text = runCaptured(MOLVEN_INSPECT_EXE, {"--summary", "p.mlv"}, f.dir.path.string());
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_NE(text.out.find("\nExpected size of the new file: 2059 bytes\nCheck trailer: none\n"), std::string::npos)
            << text.out;
        EXPECT_EQ(text.out.find("Warning: the check trailer may have been cut off") != std::string::npos, c.warned)
            << text.out;
        const Captured json = runCaptured(MOLVEN_INSPECT_EXE, {"--json", "p.mlv"}, f.dir.path.string());
        EXPECT_EQ(json.status, 0) << json.err;
        const Json j = parseJson(json.out);
        EXPECT_EQ(j["trailer"].kind, Json::Null);
        EXPECT_EQ(j["error"].kind, Json::Null);
        EXPECT_EQ(j.has("warning"), c.warned);
        if (c.warned) {
            EXPECT_TRUE(j["warning"].text.starts_with("the check trailer may have been cut off")) << json.out;
        }
        // molven itself must accept the same bytes and rebuild the file, which holds the
        // inspector's status 0 to what applying the patch does.
        const ExeResult applied = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "out.bin"}, f.dir.path.string());
        EXPECT_EQ(applied.status, 0) << applied.out;
        EXPECT_EQ(readFile(f.dir.file("out.bin")), f.neu);
    }
    // Cut into the CountedLiteral: malformed for both.
    writeFile(f.dir.file("p.mlv"), Bytes(whole.begin(), whole.end() - 91));
    // 91 is one byte more than the trailer, so the CountedLiteral loses its last byte.
    EXPECT_EQ(runCaptured(MOLVEN_INSPECT_EXE, {"--summary", "p.mlv"}, f.dir.path.string()).status, 2);
    // A patch without a trailer gets no warning.
    writeFile(f.dir.file("p.mlv"), f.patch(false));
    const Captured plain = runCaptured(MOLVEN_INSPECT_EXE, {"--summary", "p.mlv"}, f.dir.path.string());
    EXPECT_EQ(plain.out.find("Warning"), std::string::npos) << plain.out;
}

TEST(InspectTrailer, CheckReference) {
    Fixture f;
    writeFile(f.dir.file("p.mlv"), f.patch(true));
    writeFile(f.dir.file("plain.mlv"), f.patch(false));
    Bytes other = f.old;
    // Byte 2500 lies behind the 2048 that the patch copies, and the length stays 3000, so it takes
    // the hash over the whole reference to tell this file apart.
    other[2500] ^= 0xFF;
    writeFile(f.dir.file("other.bin"), other);
    Bytes longer = f.old;
    // Here the size already differs, and the expected message names the two sizes and no hash.
    longer.push_back(0);
    writeFile(f.dir.file("longer.bin"), longer);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::string hash = xxhsum(f.dir, "old.bin");
    // Status 0 is a match, and 2 covers both a mismatch and a check that cannot be made. The
    // stream tells those two apart: a verdict goes to standard output, a failure to standard
    // error. An option without its FILE is a usage error, status 1.
    const std::vector<Case> cases = {
        {{"--check-reference", "old.bin", "p.mlv"}, 0,
         "old.bin is the reference p.mlv was made for: 3000 bytes, XXH3-128 " + hash + "\n", ""},
        {{"--check-reference", "other.bin", "p.mlv"}, 2,
         "other.bin is not the reference p.mlv was made for: its XXH3-128 is " + xxhsum(f.dir, "other.bin") +
             ", not " + hash + "\n",
         ""},
        {{"--check-reference", "longer.bin", "p.mlv"}, 2,
         "longer.bin is not the reference p.mlv was made for: it holds 3001 bytes, not 3000\n", ""},
        {{"--check-reference", "old.bin", "plain.mlv"}, 2, "",
         "molven-inspect: plain.mlv has no check trailer (made with --no-check?), so old.bin cannot be checked "
         "against it\n"},
        {{"--check-reference", "absent.bin", "p.mlv"}, 2, "",
         "molven-inspect: cannot open absent.bin: No such file or directory\n"},
        {{"p.mlv", "--check-reference"}, 1, "",
         "molven-inspect: option '--check-reference' needs a FILE\nTry 'molven-inspect --help' for more "
         "information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Captured r = runCaptured(MOLVEN_INSPECT_EXE, c.args, f.dir.path.string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// "-" as the reference is read from standard input, hashed as it comes:
// the verdicts a named file gets, under the name "-".
TEST(InspectTrailer, CheckReferenceFromStandardInput) {
    Fixture f;
    writeFile(f.dir.file("p.mlv"), f.patch(true));
    writeFile(f.dir.file("plain.mlv"), f.patch(false));
    Bytes other = f.old;
    other[2999] ^= 1;
    writeFile(f.dir.file("other.bin"), other);
    Bytes shorter(f.old.begin(), f.old.end() - 1);
    writeFile(f.dir.file("shorter.bin"), shorter);
    std::string exe = MOLVEN_INSPECT_EXE;
    exe = "'" + exe + "'";
    const std::string hash = xxhsum(f.dir, "old.bin");
    struct Case {
        std::string command;
        int status;
        std::string out;
        std::string err;
    };
    const std::string both =
        "molven-inspect: the patch and the reference cannot both be read from standard input\nTry 'molven-inspect "
        "--help' for more information.\n";
    const std::vector<Case> cases = {
        {"cat old.bin | " + exe + " --check-reference - p.mlv", 0,
         "- is the reference p.mlv was made for: 3000 bytes, XXH3-128 " + hash + "\n", ""},
        {"cat other.bin | " + exe + " --check-reference - p.mlv", 2,
         "- is not the reference p.mlv was made for: its XXH3-128 is " + xxhsum(f.dir, "other.bin") + ", not " +
             hash + "\n",
         ""},
        {"cat shorter.bin | " + exe + " --check-reference - p.mlv", 2,
         "- is not the reference p.mlv was made for: it holds 2999 bytes, not 3000\n", ""},
        {"cat old.bin old.bin | " + exe + " --check-reference - p.mlv", 2,
         "- is not the reference p.mlv was made for: it holds 6000 bytes, not 3000\n", ""},
        {exe + " --check-reference - p.mlv < old.bin", 0,
         "- is the reference p.mlv was made for: 3000 bytes, XXH3-128 " + hash + "\n", ""},
        {"cat old.bin | " + exe + " --check-reference - plain.mlv", 2, "",
         "molven-inspect: plain.mlv has no check trailer (made with --no-check?), so - cannot be checked against it\n"},
        {exe + " --check-reference - p.mlv <&-", 2, "",
         "molven-inspect: standard input is not open, so the reference cannot be read from there\n"},
        {"cat p.mlv | " + exe + " --check-reference - -", 1, "", both},
        {"cat p.mlv | " + exe + " --check-reference - /dev/stdin", 1, "", both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Captured r = runCaptured("/bin/bash", {"-c", c.command}, f.dir.path.string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace molven::test

// molven-make and the check trailer: written by default with the hashes of
// both files, left out by --no-check, and never imitated by chance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "engine/strong_hash.hpp"
#include "make/make_check.hpp"
#include "make/make_progress.hpp"
#include "make/make_verify.hpp"
#include "make/make_run.hpp"
#include "patch/trailer.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

// Runs runMake inside the test process and returns its exit status alone; what it prints is caught
// in two local strings and dropped. The views point into `args`, which outlives the call.
int make(const std::vector<std::string>& args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    std::string out, err;
    return runMake(views, sys::ProgramIo{1, 2, &out, &err});
}

TEST(MakeCheck, TrailerByDefaultAndNotWithNoCheck) {
    TempDir dir;
    const Bytes old = randomBytes(70000, 81);
    Bytes neu = old;
    neu[100] = static_cast<uint8_t>(neu[100] + 1);
    // The insertion makes the new file 70300 bytes against 70000 for the old one, so a trailer
    // with the two sizes swapped would not pass below.
    neu.insert(neu.begin() + 40000, 300, 'x');
    writeFile(dir.file("old.bin"), old);
    writeFile(dir.file("new.bin"), neu);
    ASSERT_EQ(make({"-q", dir.file("old.bin"), dir.file("new.bin"), dir.file("c.mlv")}), 0);
    ASSERT_EQ(make({"-q", "--no-check", dir.file("old.bin"), dir.file("new.bin"), dir.file("n.mlv")}), 0);
    const Bytes checked = readFile(dir.file("c.mlv"));
    const Bytes plain = readFile(dir.file("n.mlv"));

    const TrailerParse t = parseTrailer(std::span(checked).last(kTrailerBytes), static_cast<int64_t>(checked.size()));
    ASSERT_EQ(t.shape, TrailerShape::Valid);
    EXPECT_EQ(t.trailer.referenceSize, 70000);
    EXPECT_EQ(t.trailer.referenceHash, strongDigestOf(old));
    EXPECT_EQ(t.trailer.newSize, static_cast<int64_t>(neu.size()));
    EXPECT_EQ(t.trailer.newHash, strongDigestOf(neu));
    // The same stream, with and without the trailer at its end.
    ASSERT_EQ(checked.size(), plain.size() + kTrailerBytes);
    // This form of std::equal reads plain.size() bytes from `checked` without a bound of its own;
    // the size assertion before it makes that many bytes certain.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), checked.begin()));
    EXPECT_EQ(parseTrailer(std::span(plain).last(kTrailerBytes), static_cast<int64_t>(plain.size())).shape,
              TrailerShape::Absent);

    for (const char* patch : {"c.mlv", "n.mlv"}) {
        SCOPED_TRACE(patch);
        // Both patches must rebuild the same file, trailer or not. The names are relative because
        // the program runs in the temporary directory, and each patch gets its own output name.
        const auto r = runExe(MOLVEN_EXE, {"-q", patch, "old.bin", std::string("out-") + patch}, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(dir.file(std::string("out-") + patch)), neu);
    }
}

// The creator's own check applies the trailer too: a patch whose Sumchecks
// agree but whose trailer records other files is not verified.
TEST(MakeCheck, VerificationIncludesTheTrailer) {
    TempDir dir;
    const Bytes old = randomBytes(4000, 85);
    // The new file is the first 3200 bytes of the old one. The first case below, which expects no
    // error, shows that the hand-built stream does rebuild it.
    const Bytes neu(old.begin(), old.begin() + 3200);
    PatchBuilder p;
    p.sums(old, neu);
    for (int k = 0; k < 3; ++k) p.copy(64);
    p.copy(8).counted({});
    const Bytes plain = p.bytes();
    writeFile(dir.file("old.bin"), old);
    writeFile(dir.file("new.bin"), neu);
    Bytes otherNew = neu;
    // One flipped bit keeps the length at 3200, so only the hash can tell this file from the real
    // one, and the expected message quotes both hashes.
    otherNew[10] ^= 1;
    struct Case {
        const char* name;
        Trailer trailer;
        std::string error;  // empty: verified
    };
    Bytes otherOld = old;
    // One byte shorter, 3999 against 4000: the expected message names the sizes, although the
    // hashes differ too.
    otherOld.pop_back();
    const std::vector<Case> cases = {
        {"the right files", trailerFor(old, neu), ""},
        {"another new file", trailerFor(old, otherNew),
         "Rebuilt file new.bin is not the one the patch was made to create: its XXH3-128 is " +
             digestHex(strongDigestOf(neu)) + ", not " + digestHex(strongDigestOf(otherNew))},
        {"another old file", trailerFor(otherOld, neu),
         "Reference file old.bin is not the one the patch was made for: it holds 4000 bytes, not 3999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the patch without a trailer, so that trailers do not pile
        // up.
        Bytes patch = plain;
        const Bytes t = encodeTrailer(c.trailer);
        patch.insert(patch.end(), t.begin(), t.end());
        writeFile(dir.file("p.mlv"), patch);
        const int fd = ::open(dir.file("p.mlv").c_str(), O_RDONLY);
        const int oldFd = ::open(dir.file("old.bin").c_str(), O_RDONLY);
        const int newFd = ::open(dir.file("new.bin").c_str(), O_RDONLY);
        ASSERT_TRUE(fd >= 0 && oldFd >= 0 && newFd >= 0);
        MakeProgress progress;
        // The short names are what the expected messages quote; the files themselves were opened
        // by their full paths.
        const VerifyFiles files{fd, "p.mlv", oldFd, "old.bin", newFd, "new.bin", static_cast<int64_t>(neu.size())};
        const VerifyOutcome v = verifyPatch(files, true, progress);
        EXPECT_EQ(v.wrong, c.error);
        // A mismatch is reported in `wrong` alone; `unreadable` stays empty in every case here.
        EXPECT_EQ(v.unreadable, "");
        for (int f : {fd, oldFd, newFd}) ::close(f);
    }
}

// A stream that ends in the trailer's magic by chance gets one AdjustOffset
// by 0 after it under --no-check, so that no reader takes it for a trailer;
// the tail is followed across pieces of any size.
TEST(MakeCheck, StreamEndingInTheMagicIsCloaked) {
    Trailer t;
    const Bytes lookalike = encodeTrailer(t);
    const Bytes magicOnly(lookalike.end() - 15, lookalike.end());
    const Bytes trailer = encodeTrailer(trailerFor(bytesOf("o"), bytesOf("n")));
    // Pieces of 1 and 7 bytes split the 15-byte ending over several calls. With 7, bytes 150 to
    // 164 fall in the pieces starting at 147, 154 and 161. With 15, the ending arrives as one
    // whole piece, since 150 is a multiple of 15.
    for (size_t piece : {1u, 7u, 15u, 200u}) {
        SCOPED_TRACE(piece);
        for (const Bytes* ending : {&lookalike, &magicOnly}) {
            Bytes stream = randomBytes(150, 83);
            stream.insert(stream.end(), ending->begin(), ending->end());
            StreamTail tail;
            for (size_t at = 0; at < stream.size(); at += piece)
                noteStreamBytes(tail, std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            EXPECT_EQ(streamEnding(tail, {}), (Bytes{0x10, 0x00, 0x00}));
            // With a real trailer to write, the ending is that trailer and nothing else: no
            // cloaking bytes come before it.
            EXPECT_EQ(streamEnding(tail, trailer), trailer);
            // One changed bit in the last byte breaks the magic, so nothing is added. A fresh
            // StreamTail is needed, as `tail` already holds the earlier stream's end.
            stream.back() ^= 1;
            StreamTail other;
            noteStreamBytes(other, stream);
            EXPECT_TRUE(streamEnding(other, {}).empty());
        }
    }
}

}  // namespace
}  // namespace molven::test

// The patch header in both formats, parsed from a loaded patch window.
#include <gtest/gtest.h>

#include <memory>

#include "cli/failure_line.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"
#include "patch_builder.hpp"

namespace molven {
namespace {

using test::Bytes;
using namespace std::string_literals;

// Builds header bytes with layout, parses them through a loaded patch window and compares the
// fields and the cursor. The cursor matters as much as the fields, since it must rest on the first
// instruction: header length + 1, as positions count from 1. Bytes beyond the end of a short patch
// read as spaces, so a truncated header yields odd values and not an error. Only the extended
// format has a magic to check and a timestamp to read. The last test sends encodeHeader's output
// back through the same path.
struct Parsed {
    PatchHeader header;
    int64_t cursor = 0;
};

// The window points at the source without owning it, so both stay alive until the header and
// cursor are copied out. `name` serves only for the error message.
Parsed parse(const Bytes& file, bool extended, const std::string& name = "p.mol") {
    auto src = std::make_unique<FileSource>();
    auto w = std::make_unique<InputWindow>();
    attachMemory(*src, file);
    w->file = src.get();
    loadPatchWindow(*w);
    Parsed p;
    p.header = parseHeader(*w, extended, name);
    p.cursor = w->cursor;
    return p;
}

std::string parseError(const Bytes& file, bool extended, const std::string& name) {
    try {
        parse(file, extended, name);
    } catch (const Failure& e) {
        return e.message;
    }
    // Returning a fixed text lets success be tested with the same comparison as a failure.
    return "(no error)";
}

using test::layout;

struct HeaderCase {
    const char* what;
    bool extended;
    std::string newname, refname;
    Bytes stamp;
    int64_t length;  // header bytes
    std::string expectNew, expectRef;
    uint32_t expectStamp;
};

TEST(Header, LayoutsOfBothFormats) {
    const std::string n255(255, 'n'), r255(255, 'r');
    const std::string withZero("ab\0cd", 5);
    // The length byte says 5 and all five bytes are consumed, although the name stops at the zero.
    // That gives 2 + (1 + 5 + 2) + (1 + 2 + 2) + 4 = 19 header bytes.
    const HeaderCase cases[] = {
        {"extended 8+8", true, "new.file", "old.file", {1, 0, 0, 0}, 28, "new.file", "old.file", 1},
        {"original 8+8", false, "new.file", "old.file", {}, 22, "new.file", "old.file", 0},
        {"extended empty names", true, "", "", {0, 0, 0, 0}, 12, "", "", 0},
        {"original empty names", false, "", "", {}, 6, "", "", 0},
        {"extended 255+255", true, n255, r255, {0xFF, 0xFF, 0xFF, 0xFF}, 522, n255, r255, 0xFFFFFFFFu},
        {"original 255+255", false, n255, r255, {}, 516, n255, r255, 0},
        {"stamp past 2038 is unsigned", true, "a", "b", {0x00, 0x00, 0x00, 0x80}, 14, "a", "b", 2147483648u},
        {"stamp little-endian", true, "a", "b", {0x01, 0x02, 0x03, 0x04}, 14, "a", "b", 0x04030201u},
        {"zero byte ends a name", true, withZero, "x\0"s, {0, 0, 0, 0}, 19, "ab", "x", 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The sums are four different values, so a swap between the two files or between sum1 and
        // sum2 shows up.
        Bytes file = layout(c.extended, c.newname, {12, 34}, c.refname, {255, 7}, c.stamp);
        ASSERT_EQ(static_cast<int64_t>(file.size()), c.length);
        file.push_back(0x61);  // first instruction
        file.push_back(0x00);
        const Parsed p = parse(file, c.extended);
        EXPECT_EQ(p.cursor, c.length + 1);
        EXPECT_EQ(p.header.extended, c.extended);
        EXPECT_EQ(p.header.newname, c.expectNew);
        EXPECT_EQ(p.header.refname, c.expectRef);
        EXPECT_EQ(p.header.newsum.sum1, 12);
        EXPECT_EQ(p.header.newsum.sum2, 34);
        EXPECT_EQ(p.header.refsum.sum1, 255) << "any Sumcheck byte is accepted";
        EXPECT_EQ(p.header.refsum.sum2, 7);
        // The original format stores no stamp, so there is nothing in the file to compare here.
        if (c.extended) {
            EXPECT_EQ(p.header.timestamp, c.expectStamp);
        }
    }
}

TEST(Header, WrongMagicNamesThePatchFile) {
    const Bytes good = layout(true, "n", {}, "r", {}, {0, 0, 0, 0});
    Bytes upper = good;
    upper[0] = 'L';
    Bytes upperS = good;
    upperS[1] = 'S';
    // Its first byte is the name length 3, where the extended format wants 0x6C.
    const Bytes original = layout(false, "new", {}, "old", {}, {});
    struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"upper-case L", upper},
        {"upper-case S", upperS},
        {"empty file reads as spaces", {}},
        {"one byte", {0x6C}},
        {"original format read as extended", original},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(c.file, true, "dir/patch file.mol"), "Unknown file format in dir/patch file.mol") << c.what;
    }
    EXPECT_EQ(parseError(good, true, "x"), "(no error)");
    EXPECT_EQ(parseError({}, false, "x"), "(no error)") << "the original format checks nothing";
}

TEST(Header, ExtendedFileReadAsOriginalIsMisread) {
    Bytes file = layout(true, "new.bin", {1, 2}, "old.bin", {3, 4}, {9, 9, 9, 9});
    // The filler makes the file longer than the 179 bytes the misreading consumes, so every later
    // field is a known 0x41 and not a space from beyond the end.
    file.resize(400, 0x41);
    const Parsed p = parse(file, false);
    // 0x6C = 108 is taken as the first name's length.
    ASSERT_EQ(p.header.newname.size(), 108u);
    EXPECT_EQ(p.header.newname[0], 's');
    EXPECT_EQ(p.header.newname[1], 7);  // the real L1
    EXPECT_EQ(p.header.newsum.sum1, 0x41);
    EXPECT_EQ(p.header.refname, std::string(0x41, 'A'));
    // The 65 in this sum is the filler byte 0x41 taken as the second name's length.
    EXPECT_EQ(p.cursor, 1 + 1 + 108 + 2 + 1 + 0x41 + 2);
    EXPECT_FALSE(p.header.extended);
}

TEST(Header, PatchEndingInsideItsHeaderReadsTheSpacesBeyond) {
    // The missing length of the second name also reads as a space, which is 32, so that name
    // becomes 32 spaces. The cursor ends at 50, far past the three bytes given.
    const Parsed p = parse({0x6C, 0x73, 0x05}, true);
    EXPECT_EQ(p.header.newname, "     ");
    EXPECT_EQ(p.header.newsum.sum1, ' ');
    EXPECT_EQ(p.header.refname, std::string(32, ' '));
    EXPECT_EQ(p.header.timestamp, 0x20202020u);
    EXPECT_EQ(p.cursor, 3 + 1 + 5 + 2 + 1 + 32 + 2 + 4);
}

TEST(Header, EncodeRoundTrip) {
    std::string all;
    // Zero is left out because it would end the name when parsed back. The 255 values that remain
    // also reach the largest length one byte can hold.
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    struct {
        bool extended;
        std::string newname, refname;
        uint32_t stamp;
    } cases[] = {
        {true, "new.bin", "old.bin", 1700000000u}, {false, "new.bin", "old.bin", 0},
        {true, "", "", 0},                         {true, all, "r", 0x80000000u},
        {false, "n", all, 0},
    };
    for (const auto& c : cases) {
        PatchHeader h;
        h.extended = c.extended;
        h.newname = c.newname;
        h.refname = c.refname;
        h.newsum = {254, 0};
        h.refsum = {17, 255};
        h.timestamp = c.stamp;
        const Bytes bytes = encodeHeader(h);
        // The bytes are compared before they are parsed, because a round trip alone would pass if
        // writer and reader shared the same mistake.
        EXPECT_EQ(bytes, layout(c.extended, c.newname, h.newsum, c.refname, h.refsum,
                                {static_cast<uint8_t>(c.stamp), static_cast<uint8_t>(c.stamp >> 8),
                                 static_cast<uint8_t>(c.stamp >> 16), static_cast<uint8_t>(c.stamp >> 24)}));
        const Parsed p = parse(bytes, c.extended);
        EXPECT_EQ(p.cursor, static_cast<int64_t>(bytes.size()) + 1);
        EXPECT_EQ(p.header.newname, c.newname);
        EXPECT_EQ(p.header.refname, c.refname);
        EXPECT_EQ(p.header.newsum.sum1, 254);
        EXPECT_EQ(p.header.newsum.sum2, 0);
        EXPECT_EQ(p.header.refsum.sum1, 17);
        EXPECT_EQ(p.header.refsum.sum2, 255);
        EXPECT_EQ(p.header.timestamp, c.extended ? c.stamp : 0u);
    }
}

}  // namespace
}  // namespace molven

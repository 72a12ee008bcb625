// molven_read_header: what a patch's first bytes say, and MOLVEN_RAN_OUT
// until they hold the whole header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "molven/molven.h"
#include "patch_builder.hpp"
#include "zstd_frames.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::PatchBuilder;

// Reads a whole patch, then exactly its header, then every shorter prefix, for both formats and
// for the longest names used.
TEST(CApiHeader, ReadsEachFormatAndWaitsForTheWholeHeader) {
    const Bytes ref = test::randomBytes(100, 1);
    const std::string longName(255, 'n');
    const struct {
        const char* what;
        Bytes patch;
        unsigned flags;
        int extended;
        std::string newName;
        std::string refName;
        unsigned long stamp;
    } cases[] = {
        {"extended", PatchBuilder().names("new.txt", "old.txt").stamp(1234567890).copy(1).bytes(), 0, 1, "new.txt",
         "old.txt", 1234567890},
        {"original", PatchBuilder().original().names("a", "").copy(1).bytes(), MOLVEN_ORIGINAL_FORMAT, 0, "a", "", 0},
        {"longest names", PatchBuilder().names(longName, longName).stamp(7).bytes(), 0, 1, longName, longName, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Works out the header's length apart from the library: new.txt and old.txt in the
        // extended format give 6 + 3 + 7 + 3 + 7 = 26 bytes, and the original format with "a" and
        // no second name gives 3 + 1 + 3 = 7.
        const size_t size = (c.extended ? 2 + 4 : 0) + 3 + c.newName.size() + 3 + c.refName.size();
        molven_header h;
        // The pattern holds no zero byte, so a name left without its terminator would not compare
        // equal by luck.
        std::memset(&h, 0x55, sizeof h);
        ASSERT_EQ(molven_read_header(c.patch.data(), c.patch.size(), c.flags, &h), MOLVEN_OK);
        EXPECT_EQ(h.extended, c.extended);
        EXPECT_EQ(std::string(h.new_name), c.newName);
        EXPECT_EQ(std::string(h.reference_name), c.refName);
        EXPECT_EQ(h.timestamp, c.stamp);
        EXPECT_EQ(h.header_size, size);
        // Exactly the header is enough; any shorter prefix is not.
        EXPECT_EQ(molven_read_header(c.patch.data(), size, c.flags, &h), MOLVEN_OK);
        for (size_t n = 0; n < size; ++n)
            ASSERT_EQ(molven_read_header(c.patch.data(), n, c.flags, &h), MOLVEN_RAN_OUT) << n;
    }
}

// An answer that more bytes cannot change must come at once, while an undecided prefix must ask
// for more.
TEST(CApiHeader, AWrongMagicIsKnownFromTheFirstBytes) {
    const Bytes original = PatchBuilder().original().names("abc", "def").bytes();
    molven_header h;
    EXPECT_EQ(molven_read_header(original.data(), original.size(), 0, &h), MOLVEN_UNKNOWN_FORMAT);
    // One byte of an original-format patch already rules out the extended format that flags of 0
    // ask for.
    EXPECT_EQ(molven_read_header(original.data(), 1, 0, &h), MOLVEN_UNKNOWN_FORMAT);
    // This byte does begin the extended magic, so the same length of input is still undecided.
    const unsigned char l = 0x6C;
    EXPECT_EQ(molven_read_header(&l, 1, 0, &h), MOLVEN_RAN_OUT);
}

// A compressed patch's header comes from its first compressed bytes:
// the same record as from the plain patch, MOLVEN_RAN_OUT until enough of
// the frame has come, and never a different answer once it is there.
TEST(CApiHeader, ACompressedPatchGivesTheHeaderItHolds) {
    // Four magic bytes, the length 3 with its low byte first, and three bytes of content that the
    // reader has to pass over before the real frame.
    const Bytes skippable{0x5A, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
    const struct {
        const char* what;
        Bytes plain;
        unsigned flags;
        bool skip;
    } cases[] = {
        {"extended", PatchBuilder().names("new.txt", "old.txt").stamp(99).raw(test::randomBytes(3000, 4)).bytes(), 0,
         false},
        {"original", PatchBuilder().original().names("n", "o").raw(test::randomBytes(500, 5)).bytes(),
         MOLVEN_ORIGINAL_FORMAT, false},
        {"after a skippable frame", PatchBuilder().names(std::string(255, 'x'), "r").stamp(1).bytes(), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        molven_header plain, packed;
        ASSERT_EQ(molven_read_header(c.plain.data(), c.plain.size(), c.flags, &plain), MOLVEN_OK);
        const Bytes frame = c.skip ? test::concat({skippable, test::zstdFrame(c.plain)}) : test::zstdFrame(c.plain);
        ASSERT_FALSE(frame.empty());
        size_t firstWhole = 0;
        // Goes up to and including the full size, so the complete frame is tried as well as each
        // prefix.
        for (size_t n = 0; n <= frame.size(); ++n) {
            const molven_status s = molven_read_header(frame.data(), n, c.flags, &packed);
            // Zero means that no prefix has sufficed yet. From the first success on, every longer
            // prefix must succeed too, so an answer that falls back to MOLVEN_RAN_OUT fails the
            // test.
            if (firstWhole == 0 && s == MOLVEN_OK) firstWhole = n;
            ASSERT_EQ(s, firstWhole ? MOLVEN_OK : MOLVEN_RAN_OUT) << n;
        }
        ASSERT_NE(firstWhole, 0u);
        EXPECT_EQ(packed.extended, plain.extended);
        EXPECT_EQ(std::string(packed.new_name), plain.new_name);
        EXPECT_EQ(std::string(packed.reference_name), plain.reference_name);
        EXPECT_EQ(packed.timestamp, plain.timestamp);
        // The size counts bytes of the plain patch, not of the frame, so it must agree with the
        // uncompressed reading.
        EXPECT_EQ(packed.header_size, plain.header_size);
    }
    // Damage inside the frame's first block is zstd's to report.
    Bytes damaged = test::zstdFrame(PatchBuilder().names("a", "b").stamp(1).raw(test::randomBytes(50, 6)).bytes());
    // Index 4 is the first byte after zstd's four magic bytes, so the input is still recognised as
    // compressed and the damage is not taken for an unknown format.
    damaged[4] ^= 0xFF;
    molven_header h;
    EXPECT_EQ(molven_read_header(damaged.data(), damaged.size(), 0, &h), MOLVEN_DAMAGED_COMPRESSED_PATCH);
}

}  // namespace
}  // namespace molven

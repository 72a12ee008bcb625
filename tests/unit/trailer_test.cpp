// The check trailer's own encoding: what it carries, the operands' signs,
// and how the end of a patch is classified.
#include <gtest/gtest.h>

#include <cstdlib>

#include "patch/trailer.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

Trailer randomTrailer(uint32_t seed) {
    const Bytes r = randomBytes(48, seed);
    Trailer t;
    t.referenceSize = static_cast<int64_t>(r[0]) << 24 | r[1] << 16 | r[2] << 8 | r[3];
    t.newSize = static_cast<int64_t>(r[4]) << 32 | r[5];
    std::copy_n(r.begin() + 8, 16, t.referenceHash.begin());
    std::copy_n(r.begin() + 24, 16, t.newHash.begin());
    return t;
}

TEST(Trailer, CarriesItsFieldsInTwoByteAdjustOffsetsWithASmallRunningTotal) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const Trailer t = randomTrailer(seed);
        const Bytes b = encodeTrailer(t);
        ASSERT_EQ(b.size(), kTrailerBytes);
        int64_t total = 0;
        for (size_t i = 0; i < b.size(); i += 3) {
            ASSERT_TRUE(b[i] == 0x10 || b[i] == 0x11) << i;
            const int64_t v = b[i + 1] * 256 + b[i + 2];
            total += b[i] == 0x11 ? -v : v;
            ASSERT_LE(std::abs(total), 65535) << "seed " << seed << " at " << i;
        }
        const TrailerParse p = parseTrailer(b, static_cast<int64_t>(b.size()));
        ASSERT_EQ(p.shape, TrailerShape::Valid) << p.fault;
        EXPECT_EQ(p.trailer.referenceSize, t.referenceSize);
        EXPECT_EQ(p.trailer.referenceHash, t.referenceHash);
        EXPECT_EQ(p.trailer.newSize, t.newSize);
        EXPECT_EQ(p.trailer.newHash, t.newHash);
        EXPECT_EQ(p.trailer.version, kTrailerVersion);
        EXPECT_EQ(p.trailer.algorithm, kHashXxh3_128);
    }
}

TEST(Trailer, EndsOfPatches) {
    const Bytes whole = encodeTrailer(randomTrailer(7));
    auto shape = [](const Bytes& tail, int64_t stream) { return parseTrailer(tail, stream).shape; };
    // A longer tail than the trailer is read from its end; stream bytes decide what may be a trailer.
    Bytes longer = randomBytes(40, 8);
    longer.insert(longer.end(), whole.begin(), whole.end());
    EXPECT_EQ(shape(Bytes(longer.end() - kTrailerBytes, longer.end()), 130), TrailerShape::Valid);
    EXPECT_EQ(shape(whole, 89), TrailerShape::Broken);  // the header would hold its first byte
    EXPECT_EQ(shape(whole, 14), TrailerShape::Absent);  // not even the magic lies in the stream
    // Without the magic there is no trailer, whatever precedes it.
    for (size_t k = 1; k <= 15; ++k) {
        Bytes b = whole;
        if (k % 3 == 0) continue;  // an opcode byte of the magic's instructions is no part of it
        b[b.size() - k] ^= 0x01;
        EXPECT_EQ(shape(b, 1000), TrailerShape::Absent) << k;
    }
    for (uint32_t seed = 0; seed < 200; ++seed) EXPECT_EQ(shape(randomBytes(90, seed), 1000), TrailerShape::Absent);
    // The magic's own opcodes are checked as part of the trailer.
    Bytes opcode = whole;
    opcode[opcode.size() - 3] = 0x00;
    const TrailerParse p = parseTrailer(opcode, 1000);
    EXPECT_EQ(p.shape, TrailerShape::Broken);
    EXPECT_EQ(p.fault, "instruction 30 of 30 has opcode 0x00, not an AdjustOffset with a two-byte operand");
    // A patch cut into the trailer, or shorter than one, ending in the magic.
    const Bytes magicOnly(whole.end() - 15, whole.end());
    EXPECT_EQ(shape(magicOnly, 1000), TrailerShape::Broken);
}

TEST(Trailer, DigestsAsTheStandardToolPrintsThem) {
    StrongDigest d{};
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 17);
    EXPECT_EQ(digestHex(d), "00112233445566778899aabbccddeeff");
    EXPECT_STREQ(hashAlgorithmName(kHashXxh3_128), "XXH3-128");
}

}  // namespace
}  // namespace molven::test

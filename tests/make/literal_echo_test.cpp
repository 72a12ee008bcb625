// New content that the patch already carries as literal, met again where
// the old file holds a near copy of it: as difference runs it needs
// SetDifferences and code words, as literal again it is a repeat that
// the compressor of the patch takes for a few bytes.
#include <gtest/gtest.h>

#include <random>

#include "patch/opcode.hpp"
#include "encode_kit.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

// Random old bytes (20..230) holding at `near` a block with every 4th byte
// raised by one of `deltas`; the new file inserts the block itself at
// `inserted` and has it, unchanged, in place of its near copy.
Pair repeatedBlock(uint32_t seed, size_t block, size_t inserted, size_t near, const std::vector<int>& deltas) {
    std::mt19937 rng(seed);
    Bytes b(block);
    for (auto& x : b) x = static_cast<uint8_t>(20 + rng() % 211);
    Pair p;
    p.old.resize(96 * 1024);
    for (auto& x : p.old) x = static_cast<uint8_t>(20 + rng() % 211);
    for (size_t k = 0; k < block; ++k)
        p.old[near + k] = static_cast<uint8_t>(b[k] + (k % 4 == 1 ? deltas[rng() % deltas.size()] : 0));
    Bytes mid = p.old;
    std::copy(b.begin(), b.end(), mid.begin() + static_cast<long>(near));
    p.neu.assign(mid.begin(), mid.begin() + static_cast<long>(inserted));
    p.neu.insert(p.neu.end(), b.begin(), b.end());
    p.neu.insert(p.neu.end(), mid.begin() + static_cast<long>(inserted), mid.end());
    return p;
}

// Literal bytes an instruction stream carries.
size_t literalBytes(const Bytes& stream) {
    size_t n = 0;
    size_t p = 0;
    while (p < stream.size()) {
        const Instruction& in = kOpcodeTable[stream[p]];
        if (in.codecase == kBlockLiteral) n += in.operands;
        if (in.codecase == kCountedLiteral) n += stream[p + 1];
        if (in.codecase < kSingleDifferenceRun) {
            p += 1 + (in.codecase == kCountedLiteral ? 1 + stream[p + 1] : in.operands);
            continue;
        }
        // A run: its code words, by the format's trees.
        size_t bit = 8 * (p + 1);
        auto next = [&] { return (stream[bit / 8] >> (7 - bit % 8)) & 1; };
        for (int k = 0; k < 16 * in.count; ++k) {
            const int first = next();
            ++bit;
            if (!first || in.codecase == kSingleDifferenceRun) continue;
            const int second = next();
            ++bit;
            if (in.codecase == kPairDifferenceRun || (in.codecase == kTripleDifferenceRun && second)) continue;
            ++bit;
        }
        p = (bit + 7) / 8;
    }
    return n;
}

TEST(LiteralEcho, NewBytesCarriedAlreadyGoAsLiteralAgain) {
    struct Case {
        size_t block;
        size_t inserted;
        size_t near;
        std::vector<int> deltas;
    };
    const Case cases[] = {
        {2048, 20000, 60000, {1, 2, 3, 5, 7, 11, 13, 19}},
        {4096, 8000, 40000, {-9, 4, 17, -3, 8, 12, -15, 6, 9}},
        {1024, 30000, 33000, {2, -2, 6, -6, 10, -10, 14, -14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block << "-byte block");
        const Pair p = repeatedBlock(static_cast<uint32_t>(c.block + c.near), c.block, c.inserted, c.near, c.deltas);
        EncodeEffort without = packedEffort(EncodeEffort{});
        without.echoCost = 0;
        const EncodeEffort with = packedEffort(EncodeEffort{});
        const Bytes a = encodeStream(p.old, p.neu, without);
        const Bytes b = encodeStream(p.old, p.neu, with);
        // Once as new content, and (most of it) again in place of its near
        // copy, where a cheap unit may still go as differences.
        EXPECT_LT(literalBytes(a), c.block + c.block / 4);
        EXPECT_GT(literalBytes(b), literalBytes(a) + c.block / 2);
        const Bytes pa = patchOf(p, a);
        const Bytes pb = patchOf(p, b);
        EXPECT_TRUE(rebuilds(p, pa));
        EXPECT_TRUE(rebuilds(p, pb));
        EXPECT_LT(packedSize(pb), packedSize(pa));
    }
}

}  // namespace
}  // namespace molven::test

// The efforts for a patch that will be compressed: new text made of short
// phrases the old file holds elsewhere. Taking each as a copy saves plain
// patch bytes but costs compressed ones: each copy needs an offset switch
// to a near random place, while the phrases left in the literal recur
// there and zstd finds them; the packed effort leaves them in the
// literal, and still rebuilds.
#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <zstd.h>

#include "engine/apply.hpp"
#include "make/encoder.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

struct Pair {
    Bytes old;
    Bytes neu;
};

// Records of the new file: a few new bytes, then one of a few dozen
// phrases that the old file holds too, at places of its own.
Pair sprinkled(uint32_t seed, size_t piece, size_t gap) {
    std::mt19937 rng(seed);
    auto letter = [&] { return static_cast<uint8_t>('a' + rng() % 26); };
    std::vector<Bytes> phrases(40, Bytes(piece));
    for (auto& ph : phrases)
        for (auto& x : ph) x = letter();
    Pair p;
    while (p.old.size() < 64 * 1024) {
        for (size_t k = 0; k < 200; ++k) p.old.push_back(letter());
        const Bytes& ph = phrases[rng() % phrases.size()];
        p.old.insert(p.old.end(), ph.begin(), ph.end());
    }
    while (p.neu.size() < 48 * 1024) {
        for (size_t k = 0; k < gap; ++k) p.neu.push_back(static_cast<uint8_t>('0' + rng() % 10));
        const Bytes& ph = phrases[rng() % phrases.size()];
        p.neu.insert(p.neu.end(), ph.begin(), ph.end());
    }
    return p;
}

Bytes patchOf(const Pair& p, const EncodeEffort& effort) {
    PatchBuilder b;
    b.names("new", "old").raw(encodeStream(p.old, p.neu, effort)).sums(p.old, p.neu);
    return b.bytes();
}

size_t packedSize(const Bytes& patch) {
    Bytes out(ZSTD_compressBound(patch.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), patch.data(), patch.size(), 19);
    return ZSTD_isError(n) ? SIZE_MAX : n;
}

bool rebuilds(const Pair& p, const Bytes& patch) {
    std::basic_string<uint8_t> out;
    const ApplyResult r = applyPatchToMemory(patch, p.old, true, out);
    return r.ok() && Bytes(out.begin(), out.end()) == p.neu;
}

TEST(PackedEffort, LeavesShortPiecesFoundElsewhereInTheLiteral) {
    struct Case {
        size_t piece;
        size_t gap;
    };
    for (const Case c : {Case{20, 8}, Case{30, 16}, Case{40, 6}}) {
        SCOPED_TRACE(testing::Message() << c.piece << "-byte pieces every " << c.gap << " bytes");
        const Pair p = sprinkled(static_cast<uint32_t>(c.piece * 1000 + c.gap), c.piece, c.gap);
        for (const EncodeEffort& plain : effortsForLevel(kMaxLevel)) {
            const Bytes a = patchOf(p, plain);
            const Bytes b = patchOf(p, packedEffort(plain));
            EXPECT_TRUE(rebuilds(p, a));
            EXPECT_TRUE(rebuilds(p, b));
            // Larger as it stands, smaller once compressed.
            EXPECT_GT(b.size(), a.size());
            EXPECT_LT(packedSize(b), packedSize(a));
        }
    }
}

}  // namespace
}  // namespace molven::test

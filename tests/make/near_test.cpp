// Resuming after a literal under an offset used earlier, when the content
// there differs from the old file by a few recurring amounts (code whose
// addresses moved): no 8-byte word of it is found unchanged. The literal
// bytes at each chunk's end also leave the phase of the units open.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "encode_kit.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

constexpr size_t kChunk = 512;
constexpr size_t kOtherOffset = 3000;

// The new file takes its chunks alternately from the old file's same
// position and from 3000 bytes further on, every 4th byte raised by `step`
// (byte values stay below 250, so no difference leaves 0..255), and ends
// each chunk with a few bytes found nowhere. The first two chunks are
// unchanged, so both offsets are known before the differences begin.
Pair interleaved(uint32_t seed, int step, int lastValue) {  // lastValue: the clamp
    std::mt19937 rng(seed);
    Pair p;
    p.old.resize(64 * 1024);
    for (auto& x : p.old) x = static_cast<uint8_t>(rng() % 250);
    p.neu.resize(56 * 1024);
    for (size_t c = 0; c * kChunk < p.neu.size(); ++c) {
        const size_t from = c * kChunk + (c % 2 ? kOtherOffset : 0);
        for (size_t k = 0; k < kChunk && c * kChunk + k < p.neu.size(); ++k) {
            int v = p.old[from + k];
            if (c >= 2 && k % 4 == 3) v = std::clamp(v + step, 0, lastValue);
            p.neu[c * kChunk + k] = static_cast<uint8_t>(v);
        }
        if (c >= 2)
            for (size_t k = kChunk - 20; k < kChunk && c * kChunk + k < p.neu.size(); ++k)
                p.neu[c * kChunk + k] = static_cast<uint8_t>(rng());
    }
    return p;
}

TEST(NearOffsets, ResumeUnderAnEarlierOffsetAndStayCorrect) {
    struct Case {
        const char* name;
        int step;
        int lastValue;  // below 250: bytes near the top get other amounts
        bool cheaper;   // few enough amounts that runs beat literals
    };
    const Case cases[] = {
        {"one amount", 3, 255, true},
        {"negative amount, low bytes clamped at 0", -5, 255, true},
        {"amounts clamped at the top", 9, 245, true},
        {"the largest register value", 255, 255, false},
        {"amounts of every size", 128, 255, false},
    };
    for (const Case& c : cases) {
        const Pair p = interleaved(7, c.step, c.lastValue);
        const Bytes plain = patchOf(p, EncodeEffort{64, 2, false, false});
        EXPECT_TRUE(rebuilds(p, plain)) << c.name;
        // Near offsets alone, and with the resume phase chosen by cost.
        for (const bool phase : {false, true}) {
            const Bytes near = patchOf(p, EncodeEffort{64, 2, true, phase});
            EXPECT_TRUE(rebuilds(p, near)) << c.name << ", phase " << phase;
            // The chunks under the offset not in use become difference
            // runs instead of literals.
            if (c.cheaper) {
                EXPECT_LT(near.size() + p.neu.size() / 4, plain.size()) << c.name << ", phase " << phase;
            }
            EXPECT_LE(near.size(), plain.size() + plain.size() / 50) << c.name << ", phase " << phase;
        }
    }
}

}  // namespace
}  // namespace molven::test

// The efforts for a patch that will be compressed: new text made of short
// phrases the old file holds elsewhere. Taking each as a copy saves plain
// patch bytes but costs compressed ones: each copy needs an offset switch
// to a near random place, while the phrases left in the literal recur
// there and zstd finds them; the packed effort leaves them in the
// literal, and still rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "patch/opcode.hpp"
#include "encode_kit.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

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


// Records of digits, each changed the same way in a few places (a version
// digit, a time stamp), as in the member headers of a tarball, and in one
// place differently (a check digit), with more values than registers.
Pair recurringEdits(uint32_t seed, int records) {
    constexpr size_t kRecord = 512;
    struct Edit {
        size_t at;
        int delta;
    };
    const Edit fixed[] = {{10, 1}, {138, 1}, {139, -2}, {140, -5}, {141, 1}, {142, -2}, {143, 3}, {144, -4}, {146, -2}};
    const int check[] = {-1, 7, 6, 2};
    std::mt19937 rng(seed);
    Pair p;
    for (int k = 0; k < records; ++k) {
        Bytes r(kRecord);
        for (auto& x : r) x = static_cast<uint8_t>('0' + 1 + rng() % 6);
        p.old.insert(p.old.end(), r.begin(), r.end());
        for (const Edit e : fixed) r[e.at] = static_cast<uint8_t>(r[e.at] + e.delta);
        r[153] = static_cast<uint8_t>(r[153] + check[rng() % 4]);
        p.neu.insert(p.neu.end(), r.begin(), r.end());
    }
    return p;
}

// The instructions of a stream: kind, where it stands, where it writes.
struct Listed {
    int codecase;
    size_t at;
    int64_t output;
};

std::vector<Listed> listStream(const Bytes& stream) {
    std::vector<Listed> list;
    size_t at = 0;
    int64_t output = 0;
    while (at < stream.size()) {
        const Instruction& in = decodeOpcode(stream[at]);
        list.push_back({in.codecase, at, output});
        switch (in.codecase) {
            case kBlockLiteral: at += 1 + 16 * size_t(in.count); output += 16 * in.count; break;
            case kBlockCopy: at += 1; output += 16 * in.count; break;
            case kAdjustOffset: at += 1 + size_t(in.size); break;
            case kSetDifference: at += 2; break;
            case kMoveReference: at += 3; break;
            case kCountedLiteral: output += stream[at + 1]; at += 2 + stream[at + 1]; break;
            default: {
                // Code words: 0 selects nothing; single 1; pair 1x; quad 1xx; triple 1xx or 11.
                size_t bit = 0;
                auto next = [&] { const size_t b = bit++; return (stream[at + 1 + b / 8] >> (7 - b % 8)) & 1; };
                for (int w = 0; w < 16 * in.count; ++w) {
                    if (!next() || in.codecase == kSingleDifferenceRun) continue;
                    const int first = next();
                    if (in.codecase == kQuadDifferenceRun || (in.codecase == kTripleDifferenceRun && !first)) next();
                }
                at += 1 + (bit + 7) / 8;
                output += 16 * in.count;
            }
        }
    }
    return list;
}

// The registers each value is set into by the stream's SetDifferences.
std::map<int, std::set<int>> registersByValue(const Bytes& stream) {
    std::map<int, std::set<int>> seen;
    for (const Listed& l : listStream(stream))
        if (l.codecase == kSetDifference) {
            const Instruction& in = decodeOpcode(stream[l.at]);
            seen[in.sign ? -stream[l.at + 1] : stream[l.at + 1]].insert(in.reg);
        }
    return seen;
}

TEST(PackedEffort, SetsARecurringDifferenceIntoTheSameRegisterEveryTime) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Pair p = recurringEdits(seed, 200);
        const EncodeEffort plain;
        const EncodeEffort packed = packedEffort(plain);
        ASSERT_TRUE(packed.homeRegisters);
        const Bytes stream = encodeStream(p.old, p.neu, packed);
        std::map<int, std::set<int>> regs = registersByValue(stream);
        for (const int value : {1, -2, -5, 3, -4}) EXPECT_EQ(regs[value].size(), 1u) << "value " << value;
        const Bytes a = patchOf(p, plain);
        const Bytes b = patchOf(p, packed);
        EXPECT_TRUE(rebuilds(p, b));
        EXPECT_LT(packedSize(b), packedSize(a));
    }
}

// The same records, some of which also carry a real edit that ends a few
// bytes short of a multiple of 16, with small changes after it that leave
// no exact match: the difference runs after it must still meet the 16-byte
// units at the phase the other records do.
TEST(PackedEffort, ResumesOnTheGridAfterAnEditThatEndsJustShortOfIt) {
    for (const uint32_t seed : {4u, 5u, 6u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Pair p = recurringEdits(seed, 200);
        std::mt19937 rng(seed);
        for (size_t record = 3; record < 200; record += 7) {
            const size_t end = record * 512 + 16 * (20 + rng() % 8) + 12 + rng() % 4;  // 1..4 short of the grid
            for (size_t k = end - 20 - rng() % 40; k < end; ++k) p.neu[k] = static_cast<uint8_t>('a' + rng() % 26);
            for (size_t k = end + 3; k < end + 48; k += 8) ++p.neu[k];
        }
        const EncodeEffort packed = packedEffort(EncodeEffort{});
        ASSERT_TRUE(packed.alignedResume);
        EncodeEffort offGrid = packed;
        offGrid.alignedResume = false;
        const Bytes stream = encodeStream(p.old, p.neu, packed);
        for (const Listed& l : listStream(stream)) {
            if (l.codecase >= kSingleDifferenceRun) {
                EXPECT_EQ(l.output % 16, 0) << "run at " << l.output;
            }
        }
        const Bytes b = patchOf(p, packed);
        EXPECT_TRUE(rebuilds(p, b));
        EXPECT_LT(packedSize(b), packedSize(patchOf(p, offGrid)));
    }
}

// An unchanged file: the window follows the copy in moves of one size, so
// that the stream repeats itself, and the frame is smaller for it.
TEST(PackedEffort, FollowsALongCopyInMovesOfOneSize) {
    for (const size_t size : {size_t{3} << 20, (size_t{5} << 20) + 777}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        Pair p;
        p.old = randomBytes(size, static_cast<uint32_t>(size));
        p.neu = p.old;
        const EncodeEffort packed = packedEffort(EncodeEffort{});
        ASSERT_TRUE(packed.periodicMoves);
        EncodeEffort irregular = packed;
        irregular.periodicMoves = false;
        const Bytes stream = encodeStream(p.old, p.neu, packed);
        std::set<int> amounts;
        for (const Listed& l : listStream(stream))
            if (l.codecase == kMoveReference && l.output >= (int64_t{2} << 20))
                amounts.insert(stream[l.at + 1] << 8 | stream[l.at + 2]);
        EXPECT_EQ(amounts.size(), 1u);
        const Bytes b = patchOf(p, packed);
        EXPECT_TRUE(rebuilds(p, b));
        EXPECT_LT(packedSize(b), packedSize(patchOf(p, irregular)));
    }
}

// Lines of text with a few bytes inserted every few kilobytes: among the
// edits the window moves by one amount each time too, wherever the offset
// stands, so that the MoveReferences repeat.
TEST(PackedEffort, MovesByOneAmountAmongEdits) {
    for (const uint32_t seed : {21u, 22u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Pair p;
        while (p.old.size() < 600 * 1024) {
            for (int k = 0; k < 40 + static_cast<int>(rng() % 40); ++k) p.old.push_back(static_cast<uint8_t>('a' + rng() % 26));
            p.old.push_back('\n');
        }
        for (size_t at = 0; at < p.old.size();) {
            const size_t next = std::min(p.old.size(), at + 3000 + rng() % 3000);
            p.neu.insert(p.neu.end(), p.old.begin() + static_cast<long>(at), p.old.begin() + static_cast<long>(next));
            for (size_t k = rng() % 40 + 1; k > 0; --k) p.neu.push_back(static_cast<uint8_t>('A' + rng() % 26));
            at = next;
        }
        const EncodeEffort packed = packedEffort(EncodeEffort{});
        std::map<int, int> amounts;
        int moves = 0;
        const Bytes stream = encodeStream(p.old, p.neu, packed);
        for (const Listed& l : listStream(stream))
            if (l.codecase == kMoveReference) {
                ++amounts[stream[l.at + 1] << 8 | stream[l.at + 2]];
                ++moves;
            }
        ASSERT_GT(moves, 10);
        int most = 0;
        for (const auto& [amount, n] : amounts) most = std::max(most, n);
        EXPECT_GE(10 * most, 9 * moves);
        EXPECT_TRUE(rebuilds(p, patchOf(p, packed)));
    }
}

// A table of 24-byte entries whose addresses moved, as in a library: the
// same few differences recur, at phases of the 16-byte units that repeat
// every third unit. Each unit is a run of its own, so each is written the
// same way wherever it falls, and the frame is smaller for it.
TEST(PackedEffort, WritesEachDifferenceUnitAsARunOfItsOwn) {
    struct Case {
        int first;
        int second;
    };
    for (const Case c : {Case{32, -9}, Case{1, 2}, Case{-64, 8}}) {
        SCOPED_TRACE(testing::Message() << c.first << ", " << c.second);
        Pair p;
        p.old = randomBytes(96 * 1024, static_cast<uint32_t>(c.first + 300));
        for (auto& x : p.old) x = static_cast<uint8_t>(64 + x % 128);
        p.neu = p.old;
        for (size_t at = 0; at + 24 <= p.neu.size(); at += 24) {
            p.neu[at] = static_cast<uint8_t>(p.neu[at] + c.first);
            p.neu[at + 8] = static_cast<uint8_t>(p.neu[at + 8] + c.second);
        }
        const EncodeEffort packed = packedEffort(EncodeEffort{});
        ASSERT_TRUE(packed.unitRuns);
        EncodeEffort merged = packed;
        merged.unitRuns = false;
        const Bytes stream = encodeStream(p.old, p.neu, packed);
        int runs = 0;
        for (const Listed& l : listStream(stream)) {
            if (l.codecase < kSingleDifferenceRun) continue;
            ++runs;
            EXPECT_EQ(decodeOpcode(stream[l.at]).count, 1) << "run at " << l.output;
        }
        EXPECT_GT(runs, 0);
        const Bytes b = patchOf(p, packed);
        EXPECT_TRUE(rebuilds(p, b));
        EXPECT_LT(packedSize(b), packedSize(patchOf(p, merged)));
    }
}

// Inserted notes of text that each end in the same phrase, which the old
// file holds too, a few bytes longer than the first note has it: the first
// stays literal, too short to copy, and every later one, long enough to
// copy, repeats it. The packed effort leaves them literal too, where zstd
// finds the repeat, instead of switching the offset for each.
Pair repeatedPhrases(uint32_t seed, int notes) {
    std::mt19937 rng(seed);
    auto line = [&](Bytes& to, size_t length) {
        for (size_t k = 0; k < length; ++k) to.push_back(static_cast<uint8_t>(rng() % 6 ? 'a' + rng() % 26 : ' '));
        to.push_back('.');
    };
    Bytes phrase;
    line(phrase, 43);
    Pair p;
    while (p.old.size() < 16 * 1024) {
        line(p.old, 20 + rng() % 60);
        p.old.push_back('\n');
    }
    p.old.insert(p.old.end(), phrase.begin(), phrase.end());
    for (const char c : std::string("\n\tzz\n")) p.old.push_back(static_cast<uint8_t>(c));
    while (p.old.size() < 32 * 1024) {
        line(p.old, 20 + rng() % 60);
        p.old.push_back('\n');
    }
    p.neu.assign(p.old.begin(), p.old.begin() + 2048);
    for (int k = 0; k < notes; ++k) {
        line(p.neu, 20 + rng() % 40);
        p.neu.insert(p.neu.end(), phrase.begin(), phrase.end());
        for (const char c : std::string(k == 0 ? "\n\tqq\n" : "\n\tzz\n")) p.neu.push_back(static_cast<uint8_t>(c));
    }
    p.neu.insert(p.neu.end(), p.old.begin() + 2048, p.old.end());
    return p;
}

TEST(PackedEffort, LeavesALaterCopyOfLiteralTextInTheLiteral) {
    for (const uint32_t seed : {7u, 8u, 9u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Pair p = repeatedPhrases(seed, 60);
        const EncodeEffort packed = packedEffort(EncodeEffort{});
        ASSERT_TRUE(packed.literalRepeats);
        EncodeEffort copying = packed;
        copying.literalRepeats = false;
        auto adjusts = [&](const EncodeEffort& effort) {
            const Bytes stream = encodeStream(p.old, p.neu, effort);
            int n = 0;
            for (const Listed& l : listStream(stream)) n += l.codecase == kAdjustOffset;
            return n;
        };
        EXPECT_LT(adjusts(packed), 10);
        EXPECT_GT(adjusts(copying), 50);
        const Bytes b = patchOf(p, packed);
        EXPECT_TRUE(rebuilds(p, b));
        EXPECT_LT(packedSize(b), packedSize(patchOf(p, copying)));
    }
}

// Lines of text, each with a few bytes changed by values that do not
// recur: each unit would need its own SetDifferences.
Pair scatteredEdits(uint32_t seed) {
    std::mt19937 rng(seed);
    Pair p;
    while (p.old.size() < 32 * 1024) {
        for (int k = 0; k < 63; ++k) p.old.push_back(static_cast<uint8_t>('a' + rng() % 26));
        p.old.push_back('\n');
    }
    p.neu = p.old;
    for (size_t line = 0; line + 64 <= p.neu.size(); line += 64)
        for (size_t k = 0; k < 3; ++k) p.neu[line + 20 + 2 * k] = static_cast<uint8_t>('A' + rng() % 26);
    return p;
}

// The patch bytes of the costliest difference unit of a stream: its run
// and the SetDifferences just before it.
int costliestUnit(const Bytes& stream) {
    const std::vector<Listed> list = listStream(stream);
    int costliest = 0;
    int sets = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].codecase == kSetDifference) {
            ++sets;
            continue;
        }
        if (list[i].codecase >= kSingleDifferenceRun) {
            const size_t end = i + 1 < list.size() ? list[i + 1].at : stream.size();
            costliest = std::max(costliest, 2 * sets + static_cast<int>(end - list[i].at));
        }
        sets = 0;
    }
    return costliest;
}

// Each further try for a small compressed patch does what it is for on a
// pair made for it, and rebuilds: costly difference units in text left
// literal, short phrases found elsewhere not copied.
TEST(PackedEffort, SmallPatchTriesEachChangeTheirPart) {
    const EncodeEffort packed = packedEffort(EncodeEffort{});
    const std::vector<EncodeEffort> more = smallPatchEfforts(packed);
    ASSERT_EQ(more.size(), 2u);
    {
        SCOPED_TRACE("cheap differences");
        const Pair p = scatteredEdits(12);
        EXPECT_GT(costliestUnit(encodeStream(p.old, p.neu, packed)), more[0].maxTextDiffCost);
        EXPECT_LE(costliestUnit(encodeStream(p.old, p.neu, more[0])), more[0].maxTextDiffCost);
        EXPECT_TRUE(rebuilds(p, patchOf(p, more[0])));
    }
    {
        SCOPED_TRACE("longer matches");
        const Pair p = sprinkled(13, 50, 16);
        auto adjusts = [&](const EncodeEffort& effort) {
            int n = 0;
            for (const Listed& l : listStream(encodeStream(p.old, p.neu, effort))) n += l.codecase == kAdjustOffset;
            return n;
        };
        EXPECT_LT(2 * adjusts(more[1]), adjusts(packed));
        EXPECT_TRUE(rebuilds(p, patchOf(p, more[1])));
    }
}

}  // namespace
}  // namespace molven::test

// Seeded random pairs: the new file is the old one after a few random
// edits of the kinds real files see. Every patch must rebuild it.
#include <gtest/gtest.h>

#include <random>

#include "engine/apply.hpp"
#include "make/encoder.hpp"
#include "patch_builder.hpp"
#include "run_make.hpp"

namespace molven::test {
namespace {

Bytes randomOld(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 2);
    const size_t n = std::uniform_int_distribution<size_t>(0, rng() % 8 == 0 ? 90000 : 4000)(rng);
    Bytes b(n);
    const int k = kind(rng);
    for (auto& x : b) {
        const uint32_t r = rng();
        x = static_cast<uint8_t>(k == 0 ? r : k == 1 ? r % 4 : (r % 3 ? 0 : r));  // noise, few symbols, sparse
    }
    return b;
}

// One edit: insert, delete, overwrite, add a small amount to a region,
// or copy a stretch from elsewhere.
void edit(Bytes& b, std::mt19937& rng) {
    auto pick = [&](size_t hi) { return hi ? std::uniform_int_distribution<size_t>(0, hi)(rng) : size_t{0}; };
    const size_t at = pick(b.size());
    const size_t len = pick(rng() % 4 ? 40 : 3000);
    switch (rng() % 5) {
        case 0: {
            Bytes ins(len);
            for (auto& x : ins) x = static_cast<uint8_t>(rng());
            b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
            break;
        }
        case 1: b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + len))); break;
        case 2:
            for (size_t i = at; i < std::min(b.size(), at + len); ++i) b[i] = static_cast<uint8_t>(rng());
            break;
        case 3: {
            const int delta = static_cast<int>(rng() % 9) - 4;
            for (size_t i = at; i < std::min(b.size(), at + len); ++i)
                b[i] = static_cast<uint8_t>(std::clamp(b[i] + delta, 0, 255));
            break;
        }
        default: {
            const size_t from = pick(b.size());
            const size_t n = std::min(len, b.size() - from);
            const Bytes piece(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
            b.insert(b.begin() + static_cast<long>(at), piece.begin(), piece.end());
        }
    }
}

TEST(Property, RandomPairsRoundTrip) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 400; ++round) {
        const Bytes old = randomOld(rng);
        Bytes neu = rng() % 10 == 0 ? randomOld(rng) : old;
        const int edits = static_cast<int>(rng() % 6);
        for (int i = 0; i < edits; ++i) edit(neu, rng);

        const bool extended = rng() % 2 == 0;
        // Every effort of each level in turn.
        for (const EncodeEffort& effort : effortsForLevel(1 + round % kMaxLevel)) {
            const auto stream = encodeStream(old, neu, effort);
            PatchBuilder p;
            p.names("new", "old").raw(stream).sums(old, neu);
            if (!extended) p.original();

            std::basic_string<uint8_t> out;
            const ApplyResult r = applyPatchToMemory(p.bytes(), old, extended, out);
            ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.error;
            ASSERT_TRUE(Bytes(out.begin(), out.end()) == neu) << "round " << round;
        }
    }
}

// Code-like old bytes: short records whose fields recur with small
// changes, where near offsets and denser plans make a difference.
Bytes recordsOld(std::mt19937& rng, size_t n) {
    Bytes b(n);
    uint32_t field = rng();
    for (size_t i = 0; i < n; ++i) {
        if (i % 8 == 0) field += rng() % 64;
        b[i] = static_cast<uint8_t>(i % 8 < 4 ? field >> (8 * (i % 4)) : rng() % 16);
    }
    return b;
}

// The patch written is what must not grow: with --zstd, the frame.
TEST(Property, NoLevelWritesMoreThanTheLevelBelow) {
    struct Form {
        const char* name;
        std::vector<std::string> options;
        bool plain;  // applied here as it stands; a frame is checked by molven-make's own verification
    };
    const Form forms[] = {{"plain", {}, true}, {"--zstd=3", {"--zstd=3"}, false}};
    TempDir dir;
    const std::string oldName = dir.file("old"), newName = dir.file("new"), patchName = dir.file("patch");
    for (const Form& form : forms) {
        std::mt19937 rng(20261224);
        for (int round = 0; round < 24; ++round) {
            const Bytes old = recordsOld(rng, 100000 + rng() % 200000);
            Bytes neu = old;
            const int edits = 10 + static_cast<int>(rng() % 30);
            for (int i = 0; i < edits; ++i) edit(neu, rng);
            writeFile(oldName, old);
            writeFile(newName, neu);
            size_t below = SIZE_MAX;
            for (int level = 1; level <= kMaxLevel; ++level) {
                const std::string where = std::string(form.name) + " round " + std::to_string(round) + " level " + std::to_string(level);
                std::vector<std::string> args{"-q", "-f", std::string{'-', static_cast<char>('0' + level)}};
                args.insert(args.end(), form.options.begin(), form.options.end());
                args.insert(args.end(), {oldName, newName, patchName});
                const MakeResult r = make(args);
                ASSERT_EQ(r.status, 0) << where << ": " << r.err;
                const Bytes patch = readFile(patchName);
                if (form.plain) {
                    std::basic_string<uint8_t> out;
                    const ApplyResult a = applyPatchToMemory(patch, old, true, out);
                    ASSERT_TRUE(a.ok()) << where << ": " << a.error;
                    ASSERT_TRUE(Bytes(out.begin(), out.end()) == neu) << where;
                }
                EXPECT_LE(patch.size(), below) << where;
                below = patch.size();
            }
        }
    }
}

}  // namespace
}  // namespace molven::test

// Content that moves: the reference window only goes forward, so a patch
// can copy moved content only where the window plan keeps it reachable.
// Every pair must round-trip at every level, and where a forward path
// covers most of the new file the patch must be small.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "engine/apply.hpp"
#include "make/encoder.hpp"
#include "make/window_plan.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

using Span = std::span<const uint8_t>;

Bytes cat(std::initializer_list<Span> parts) {
    Bytes r;
    for (Span p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

Span part(const Bytes& b, size_t from, size_t to) { return {b.data() + from, to - from}; }

struct MovedPair {
    const char* name;
    Bytes old;
    Bytes neu;
    // Largest patch as a share of the new file: the part that no forward
    // path can copy, with room for the instructions.
    double maxShare;
};

// Blocks of the old file in another order.
Bytes reordered(const Bytes& old, std::span<const size_t> cuts, std::span<const int> order) {
    Bytes r;
    for (int k : order) r.insert(r.end(), old.begin() + static_cast<long>(cuts[k]), old.begin() + static_cast<long>(cuts[k + 1]));
    return r;
}

std::vector<MovedPair> movedPairs() {
    std::vector<MovedPair> v;
    const Bytes a = randomBytes(400000, 11);
    v.push_back({"halves swapped", a, cat({part(a, 200000, 400000), part(a, 0, 200000)}), 0.52});
    v.push_back({"section moved to the end", a, cat({part(a, 0, 50000), part(a, 150000, 400000), part(a, 50000, 150000)}), 0.27});
    v.push_back({"section moved to the start", a, cat({part(a, 300000, 360000), part(a, 0, 300000), part(a, 360000, 400000)}), 0.17});
    // Moved back by about the window: just within reach, and just beyond.
    for (size_t back : {30000u, 31400u, 31600u, 32000u, 32100u, 40000u}) {
        const size_t at = 100000;
        const Bytes neu = cat({part(a, 0, at + back), part(a, at, at + 20000), part(a, at + back, 400000)});
        v.push_back({"block repeated from behind", a, neu, 0.07});
    }
    {
        const std::vector<size_t> cuts{0, 20000, 90000, 100000, 180000, 240000, 250000, 330000, 400000};
        const std::vector<int> order{0, 2, 1, 3, 6, 4, 5, 7};  // two pairs of neighbours swapped, one moved on
        v.push_back({"members reordered", a, reordered(a, cuts, order), 0.28});
    }
    {
        // Identical small blocks reordered entirely within the window.
        std::vector<size_t> cuts;
        for (size_t c = 0; c <= 32000; c += 4000) cuts.push_back(c);
        std::vector<int> order(cuts.size() - 1);
        std::iota(order.begin(), order.end(), 0);
        std::reverse(order.begin(), order.end());
        const Bytes small(a.begin(), a.begin() + 32000);
        v.push_back({"small blocks reversed", small, reordered(small, cuts, order), 0.05});
    }
    return v;
}

ApplyResult applyStream(const Bytes& old, const Bytes& neu, const std::vector<uint8_t>& stream, Bytes& rebuilt) {
    PatchBuilder patch;
    patch.names("new", "old").original().raw(stream).sums(old, neu);
    std::basic_string<uint8_t> out;
    const ApplyResult r = applyPatchToMemory(patch.bytes(), old, false, out);
    rebuilt.assign(out.begin(), out.end());
    return r;
}

TEST(Moved, EveryLevelRoundTripsAndCopiesWhatIsReachable) {
    for (const MovedPair& p : movedPairs()) {
        for (int level = 1; level <= kMaxLevel; ++level) {
            for (const EncodeEffort& effort : effortsForLevel(level)) {
                const std::vector<uint8_t> stream = encodeStream(p.old, p.neu, effort);
                Bytes rebuilt;
                const ApplyResult r = applyStream(p.old, p.neu, stream, rebuilt);
                ASSERT_TRUE(r.ok()) << p.name << " level " << level << ": " << r.error;
                ASSERT_TRUE(rebuilt == p.neu) << p.name << " level " << level;
                EXPECT_LE(static_cast<double>(stream.size()), p.maxShare * static_cast<double>(p.neu.size()))
                    << p.name << " level " << level << " stride " << effort.planStride;
            }
        }
    }
}

// The plan itself: in order, no overlaps, matches that are real, and no
// segment starting a window behind an old byte read before it.
TEST(Moved, PlanKeepsEveryReadWithinReach) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const Bytes old = randomBytes(60000 + rng() % 300000, rng());
        std::vector<size_t> cuts{0};
        while (cuts.back() < old.size()) cuts.push_back(std::min(old.size(), cuts.back() + 1000 + rng() % 60000));
        std::vector<int> order(cuts.size() - 1);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        const Bytes neu = reordered(old, cuts, order);
        const WindowPlan plan = buildWindowPlan(old, neu, PlanEffort{8 << (round % 4), 1 + round % 4});
        int64_t frontier = 0;
        int64_t newEnd = 0;
        int64_t taken = 0;
        for (const PlanSegment& s : plan.segments) {
            ASSERT_GE(s.newStart, newEnd) << "round " << round;
            // The window, held at the chunk of the segment's start, still
            // holds the furthest byte read before.
            ASSERT_LE(frontier, s.oldStart / 100 * 100 + 32000) << "round " << round;
            ASSERT_LE(s.oldStart + s.length, static_cast<int64_t>(old.size()));
            ASSERT_LE(s.newStart + s.length, static_cast<int64_t>(neu.size()));
            int64_t equal = 0;
            for (int64_t k = 0; k < s.length; ++k) equal += old[static_cast<size_t>(s.oldStart + k)] == neu[static_cast<size_t>(s.newStart + k)];
            ASSERT_EQ(equal, s.matched) << "round " << round;
            frontier = std::max(frontier, s.oldStart + s.length);
            newEnd = s.newStart + s.length;
            taken += s.matched;
        }
        // The block at the start of the new file alone is always a path.
        const size_t first = cuts[static_cast<size_t>(order[0]) + 1] - cuts[static_cast<size_t>(order[0])];
        EXPECT_GE(taken + 64, static_cast<int64_t>(first)) << "round " << round;
    }
}

// A match through most of both files still pauses as it goes, so that a
// caller can let go of the pages compared (molven-make's memory bound).
TEST(Moved, PlanPausesWithinALongMatch) {
    const size_t n = 3 * static_cast<size_t>(kPlanPauseEvery) + 4096;
    const Bytes old = randomBytes(n, 5);
    int pauses = 0;
    const WindowPlan plan = buildWindowPlan(old, old, PlanEffort{64, 2}, [](void* c) { ++*static_cast<int*>(c); }, &pauses);
    ASSERT_EQ(plan.segments.size(), 1u);
    EXPECT_EQ(plan.segments[0].matched, static_cast<int64_t>(n));
    // Indexing the old file pauses once a stretch, and comparing once a
    // stretch too.
    EXPECT_GE(pauses, 2 * static_cast<int>(n / static_cast<size_t>(kPlanPauseEvery)));
}

}  // namespace
}  // namespace molven::test

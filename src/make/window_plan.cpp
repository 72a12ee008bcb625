#include "make/window_plan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "make/match_index.hpp"
#include "sys/mapped_pages.hpp"

namespace molven {

namespace {

constexpr int kSeed = 16;
// Shorter matches are left to the encoder's search of the window itself.
constexpr int64_t kMinSegment = 32;
// Matches under one offset this close together are one segment: the
// encoder bridges the gap with difference units or a short literal.
constexpr int64_t kMergeGap = 512;
// What taking a segment costs in instructions besides its bytes.
constexpr int64_t kSegmentCost = 4;
constexpr int64_t kPauseEvery = kPlanPauseEvery;

struct Pause {
    ScanPause call = nullptr;
    void* context = nullptr;
    void operator()() const {
        if (call) call(context);
    }
};


// The bucket comes from the high bits, a tag from the low ones.
uint64_t seedHash(const uint8_t* p) {
    const uint64_t h = wordAt(p) * 0x9E3779B97F4A7C15ull ^ wordAt(p + 8) * 0xC2B2AE3D27D4EB4Full;
    return (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ull;
}

// Zeroed memory for a table that is read at random.
template <typename T>
struct Table {
    T* data = nullptr;
    size_t count = 0;
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() {
        sys::unmapTable(data, count * sizeof(T));
    }
    void assign(size_t n) {
        data = static_cast<T*>(sys::mapZeroedTable(n * sizeof(T)));
        count = n;
    }
    T& operator[](size_t i) { return data[i]; }
    const T& operator[](size_t i) const { return data[i]; }
};

struct SeedIndex {
    Table<uint32_t> slots;  // position + 1, newest first in a bucket; 0 empty
    // Low hash bits of each slot's seed: a candidate is compared with the
    // old file only when they agree, so that misses touch no page of it.
    Table<uint16_t> tags;
    int shift = 64;
    int ways = 4;
};

void indexOld(SeedIndex& idx, std::span<const uint8_t> old, const PlanEffort& effort, const Pause& pause) {
    idx.ways = effort.ways;
    const int64_t n = static_cast<int64_t>(old.size());
    // At most one slot per 16 old bytes (with its tag, 3/8 of the old
    // file's size), however dense the effort.
    const auto perBucket = [&](int64_t stride) { return static_cast<uint64_t>(std::max<int64_t>(n / stride / effort.ways, 256)); };
    const uint64_t buckets = std::min(std::bit_ceil(perBucket(effort.stride)), std::bit_floor(perBucket(16)));
    idx.shift = 64 - std::countr_zero(buckets);
    idx.slots.assign(buckets * static_cast<uint64_t>(effort.ways));
    idx.tags.assign(idx.slots.count);
    // Buckets are fetched a few seeds ahead: the table is far larger than
    // the caches, and the inserts would otherwise wait on memory one by one.
    constexpr int kAhead = 8;
    const int64_t ahead = int64_t{kAhead} * effort.stride;
    for (int64_t q = 0; q + kSeed <= n; q += effort.stride) {
        if (q % kPauseEvery < effort.stride) pause();
        if (q + ahead + kSeed <= n) {
            const size_t next = static_cast<size_t>(seedHash(old.data() + q + ahead) >> idx.shift) * static_cast<size_t>(idx.ways);
            __builtin_prefetch(&idx.slots[next], 1);
            __builtin_prefetch(&idx.tags[next], 1);
        }
        const uint8_t* p = old.data() + q;
        if (!informative(p)) continue;
        const uint64_t h = seedHash(p);
        const size_t at = static_cast<size_t>(h >> idx.shift) * static_cast<size_t>(idx.ways);
        uint32_t* b = &idx.slots[at];
        uint16_t* t = &idx.tags[at];
        std::copy_backward(b, b + idx.ways - 1, b + idx.ways);
        std::copy_backward(t, t + idx.ways - 1, t + idx.ways);
        b[0] = static_cast<uint32_t>(q + 1);
        t[0] = static_cast<uint16_t>(h);
    }
}

struct Scan {
    std::span<const uint8_t> old;
    std::span<const uint8_t> neu;
    Pause pause;
    int64_t lastEnd = 0;    // new position the last segment ends at
    int64_t lastOffset = 0; // its old position - new position
};

// A match may run through most of both files: it is compared a stretch at
// a time, pausing between, so that the pages compared can be let go of.
int64_t forward(const Scan& s, int64_t p, int64_t q) {
    const int64_t limit = std::min(static_cast<int64_t>(s.neu.size()) - p, static_cast<int64_t>(s.old.size()) - q);
    const uint8_t* a = s.neu.data() + p;
    const uint8_t* b = s.old.data() + q;
    int64_t n = 0;
    for (int64_t stop = std::min(limit, kPauseEvery);; stop = std::min(limit, stop + kPauseEvery)) {
        while (n + 8 <= stop && wordAt(a + n) == wordAt(b + n)) n += 8;
        while (n < stop && a[n] == b[n]) ++n;
        if (n < stop || stop == limit) return n;
        s.pause();
    }
}

int64_t backward(const Scan& s, int64_t p, int64_t q) {
    const int64_t limit = std::min(p - s.lastEnd, q);
    const uint8_t* a = s.neu.data() + p;
    const uint8_t* b = s.old.data() + q;
    int64_t n = 0;
    for (int64_t stop = std::min(limit, kPauseEvery);; stop = std::min(limit, stop + kPauseEvery)) {
        while (n < stop && a[-n - 1] == b[-n - 1]) ++n;
        if (n < stop || stop == limit) return n;
        s.pause();
    }
}

// The longest match through new position p, preferring the old file's
// continuation after the last one when it is about as long.
bool bestAt(const Scan& s, const SeedIndex& idx, int64_t p, PlanSegment& best) {
    best = PlanSegment{};
    const uint8_t* at = s.neu.data() + p;
    const uint64_t h = seedHash(at);
    const size_t slot = static_cast<size_t>(h >> idx.shift) * static_cast<size_t>(idx.ways);
    const uint32_t* b = &idx.slots[slot];
    const uint16_t* t = &idx.tags[slot];
    for (int i = 0; i < idx.ways && b[i]; ++i) {
        if (t[i] != static_cast<uint16_t>(h)) continue;
        const int64_t q = int64_t{b[i]} - 1;
        if (std::memcmp(at, s.old.data() + q, kSeed) != 0) continue;
        const int64_t back = backward(s, p, q);
        const int64_t len = back + forward(s, p, q);
        const bool continues = q - p == s.lastOffset;
        const int64_t score = len + (continues ? 64 : 0);
        const int64_t bestScore = best.length + (best.oldStart - best.newStart == s.lastOffset ? 64 : 0);
        if (best.length == 0 || score > bestScore) best = PlanSegment{p - back, q - back, len, len};
    }
    return best.length >= kMinSegment;
}

// Matches over the whole new file, one after another, each as long as it
// goes; matches under one offset close together merge.
std::vector<PlanSegment> findSegments(std::span<const uint8_t> old, std::span<const uint8_t> neu, const SeedIndex& idx,
                                      const Pause& pause) {
    std::vector<PlanSegment> out;
    Scan s{old, neu, pause};
    const int64_t n = static_cast<int64_t>(neu.size());
    int64_t p = 0;
    int64_t nextPause = kPauseEvery;
    while (p + kSeed <= n) {
        if (p >= nextPause) {
            pause();
            nextPause = p + kPauseEvery;
        }
        // The old file usually goes on where the last match left it.
        const int64_t q = p + s.lastOffset;
        PlanSegment m;
        if (!out.empty() && q >= 0 && q + kSeed <= static_cast<int64_t>(old.size()) &&
            std::memcmp(neu.data() + p, old.data() + q, kSeed) == 0) {
            const int64_t len = backward(s, p, q) ;
            m = PlanSegment{p - len, q - len, len + forward(s, p, q), 0};
            m.matched = m.length;
        } else if (!bestAt(s, idx, p, m)) {
            ++p;
            continue;
        }
        if (m.length < kMinSegment) {
            ++p;
            continue;
        }
        PlanSegment* last = out.empty() ? nullptr : &out.back();
        if (last && last->oldStart - last->newStart == m.oldStart - m.newStart &&
            m.newStart - (last->newStart + last->length) <= kMergeGap) {
            last->length = m.newStart + m.length - last->newStart;
            last->matched += m.matched;
        } else {
            out.push_back(m);
        }
        s.lastEnd = m.newStart + m.length;
        s.lastOffset = m.oldStart - m.newStart;
        p = s.lastEnd;
    }
    return out;
}

// Best score per frontier (the furthest old byte read, as an index into
// the sorted frontiers), with the path that reached it.
struct Best {
    int64_t score = std::numeric_limits<int64_t>::min();
    int32_t node = -1;
};

struct MaxTree {
    size_t size = 1;
    std::vector<Best> t;
    std::vector<int32_t> at;  // leaf index of the best in each subtree
    explicit MaxTree(size_t n) {
        while (size < n) size *= 2;
        t.assign(2 * size, Best{});
        at.assign(2 * size, -1);
        for (size_t i = 0; i < size; ++i) at[size + i] = static_cast<int32_t>(i);
    }
    void raise(size_t i, Best b) {
        size_t k = size + i;
        if (b.score <= t[k].score) return;
        t[k] = b;
        for (k /= 2; k >= 1; k /= 2) {
            const size_t c = t[2 * k].score >= t[2 * k + 1].score ? 2 * k : 2 * k + 1;
            t[k] = t[c];
            at[k] = at[c];
        }
    }
    // Leaf with the best score in [lo, hi), or -1.
    int32_t query(size_t lo, size_t hi) const {
        int32_t found = -1;
        int64_t score = std::numeric_limits<int64_t>::min();
        for (lo += size, hi += size; lo < hi; lo /= 2, hi /= 2) {
            if (lo & 1) {
                if (t[lo].score > score) score = t[lo].score, found = at[lo];
                ++lo;
            }
            if (hi & 1) {
                --hi;
                if (t[hi].score > score) score = t[hi].score, found = at[hi];
            }
        }
        return found;
    }
};

// Chooses the segments to take: the most bytes on a path along which
// every segment starts within reach of the furthest old byte read before
// it. For each frontier the best path so far is kept; a
// segment extends the best path of a frontier it can follow.
std::vector<PlanSegment> choosePath(const std::vector<PlanSegment>& segs) {
    std::vector<int64_t> keys{0};
    for (const PlanSegment& s : segs) keys.push_back(s.oldStart + s.length);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto keyIndex = [&](int64_t v) { return static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), v) - keys.begin()); };

    struct Node {
        int32_t segment;
        int32_t parent;
    };
    std::vector<Node> nodes;
    nodes.reserve(2 * segs.size());
    MaxTree tree(keys.size());
    tree.raise(0, Best{0, -1});
    for (size_t j = 0; j < segs.size(); ++j) {
        const PlanSegment& s = segs[j];
        const int64_t value = s.matched - kSegmentCost;
        if (value <= 0) continue;
        const size_t end = keyIndex(s.oldStart + s.length);
        // Frontiers below this one may be followed.
        const size_t reach = static_cast<size_t>(
            std::upper_bound(keys.begin(), keys.end(), s.oldStart / kChunkSize * kChunkSize + kWindowSize) - keys.begin());
        // From a frontier at or before the segment's end, it becomes the frontier.
        if (int32_t i = tree.query(0, std::min(end + 1, reach)); i >= 0) {
            const Best from = tree.t[tree.size + static_cast<size_t>(i)];
            nodes.push_back({static_cast<int32_t>(j), from.node});
            tree.raise(end, Best{from.score + value, static_cast<int32_t>(nodes.size() - 1)});
        }
        // From one beyond it, still within reach, the frontier stays.
        if (end + 1 < reach) {
            if (int32_t i = tree.query(end + 1, reach); i >= 0) {
                const Best from = tree.t[tree.size + static_cast<size_t>(i)];
                nodes.push_back({static_cast<int32_t>(j), from.node});
                tree.raise(static_cast<size_t>(i), Best{from.score + value, static_cast<int32_t>(nodes.size() - 1)});
            }
        }
    }
    std::vector<PlanSegment> chosen;
    const int32_t top = tree.query(0, keys.size());
    for (int32_t k = top >= 0 ? tree.t[tree.size + static_cast<size_t>(top)].node : -1; k >= 0; k = nodes[k].parent)
        chosen.push_back(segs[static_cast<size_t>(nodes[k].segment)]);
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace

WindowPlan buildWindowPlan(std::span<const uint8_t> old, std::span<const uint8_t> neu, const PlanEffort& effort,
                           ScanPause pauseCall, void* pauseContext) {
    const Pause pause{pauseCall, pauseContext};
    WindowPlan plan;
    if (old.size() < kSeed || neu.size() < kSeed) return plan;
    std::vector<PlanSegment> segs;
    {
        SeedIndex idx;
        indexOld(idx, old, effort, pause);
        segs = findSegments(old, neu, idx, pause);
    }
    plan.segments = choosePath(segs);
    plan.floorFrom.resize(plan.segments.size());
    int64_t low = std::numeric_limits<int64_t>::max();
    for (size_t i = plan.segments.size(); i-- > 0;) {
        low = std::min(low, plan.segments[i].oldStart);
        plan.floorFrom[i] = low;
    }
    return plan;
}

namespace {
size_t firstUnended(const WindowPlan& plan, PlanCursor& c, int64_t p) {
    const auto& segs = plan.segments;
    auto ends = [&](size_t i) { return segs[i].newStart + segs[i].length; };
    if (c.next > 0 && c.next <= segs.size() && ends(c.next - 1) > p) {
        c.next = static_cast<size_t>(std::upper_bound(segs.begin(), segs.end(), p, [](int64_t v, const PlanSegment& s) {
                                         return v < s.newStart + s.length;
                                     }) - segs.begin());
        return c.next;
    }
    while (c.next < segs.size() && ends(c.next) <= p) ++c.next;
    return c.next;
}
}  // namespace

int64_t planFloor(const WindowPlan& plan, PlanCursor& c, int64_t p) {
    const size_t i = firstUnended(plan, c, p);
    if (i == plan.segments.size()) return std::numeric_limits<int64_t>::max();
    const PlanSegment& s = plan.segments[i];
    const int64_t low = i + 1 < plan.floorFrom.size() ? plan.floorFrom[i + 1] : std::numeric_limits<int64_t>::max();
    return std::min(low, s.oldStart + std::max<int64_t>(p - s.newStart, 0));
}

const PlanSegment* planSegmentAt(const WindowPlan& plan, PlanCursor& c, int64_t p) {
    const size_t i = firstUnended(plan, c, p);
    if (i == plan.segments.size() || plan.segments[i].newStart > p) return nullptr;
    return &plan.segments[i];
}

}  // namespace molven

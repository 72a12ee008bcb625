#include "make/encoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "make/match_index.hpp"
#include "make/stream_writer.hpp"

namespace molven {

namespace {

// Shortest match worth switching the offset for, in bytes, and for one
// that would move the window far ahead, dropping what lies behind.
constexpr int64_t kMinMatch = 20;
constexpr int64_t kMinRepeatMatch = 16;
constexpr int64_t kMinJump = 256;
// Longest stretch compared when weighing candidates: enough to rank them,
// and it keeps the scan linear.
constexpr int64_t kCompareCap = 1024;
// A difference unit is kept while it costs at most this many patch bytes
// (a literal unit costs 16); one that resumes after literals must be cheaper.
constexpr int kMaxAlignedDiffCost = 13;
constexpr int kMaxResumeDiffCost = 6;
constexpr int64_t kProgressStep = 1 << 20;

struct Match {
    int64_t start = 0;  // new position, after extending backwards
    int64_t offset = 0; // old position - new position
    int64_t length = 0;
};

struct Encoder {
    StreamWriter w;
    MatchIndex idx;
    std::array<int64_t, 3> recent{};  // offsets used lately, newest first
    int64_t litStart = 0;
};

int64_t forwardLength(const Encoder& e, int64_t p, int64_t q, int64_t cap) {
    const int64_t limit = std::min({cap, static_cast<int64_t>(e.w.neu.size()) - p,
                                    static_cast<int64_t>(e.w.old.size()) - q});
    const uint8_t* a = e.w.neu.data() + p;
    const uint8_t* b = e.w.old.data() + q;
    int64_t n = 0;
    while (n + 8 <= limit && wordAt(a + n) == wordAt(b + n)) n += 8;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// The match of new position p with old position q, extended backwards
// over the pending literal as far as the window reaches.
void consider(const Encoder& e, int64_t p, int64_t q, int64_t minLength, Match& best) {
    if (q < e.w.moved || q >= static_cast<int64_t>(e.w.old.size())) return;
    const int64_t fl = forwardLength(e, p, q, kCompareCap);
    if (fl < kHashBytes) return;
    int64_t bl = 0;
    const uint8_t* n = e.w.neu.data();
    const uint8_t* o = e.w.old.data();
    while (p - bl > e.litStart && q - bl > e.w.moved && n[p - bl - 1] == o[q - bl - 1]) ++bl;
    const int64_t far = q - e.w.moved > kWindowMoveAfter ? kMinJump : 0;
    if (fl + bl < std::max(minLength, far) || fl + bl <= best.length) return;
    best = Match{p - bl, q - p, fl + bl};
}

bool findMatch(Encoder& e, int64_t p, Match& best) {
    const int64_t n = static_cast<int64_t>(e.w.neu.size());
    if (p + kHashBytes > n) return false;
    best = Match{};
    for (int64_t r : e.recent) consider(e, p, p + r, r == e.w.ptroffset ? kMinRepeatMatch : kMinMatch, best);
    indexWindow(e.idx, e.w.old, e.w.moved, reachEnd(e.w));
    const uint8_t* at = e.w.neu.data() + p;
    consider(e, p, localCandidate(e.idx, at), kMinMatch, best);
    if (best.length == 0) {
        if (!e.idx.globalBuilt) buildGlobalIndex(e.idx, e.w.old);
        consider(e, p, globalCandidate(e.idx, at), kMinMatch, best);
    }
    return best.length > 0;
}

void useOffset(Encoder& e, int64_t offset) {
    setOffset(e.w, offset);
    if (e.recent[0] == offset) return;
    auto it = std::find(e.recent.begin(), e.recent.end(), offset);
    if (it == e.recent.end()) it = e.recent.end() - 1;
    std::move_backward(e.recent.begin(), it, it + 1);
    e.recent[0] = offset;
}

// The unit at o under the current offset, when the window has it.
const uint8_t* alignedUnit(const Encoder& e, int64_t o) {
    const int64_t a = o + e.w.ptroffset;
    if (o + 16 > static_cast<int64_t>(e.w.neu.size())) return nullptr;
    if (a < e.w.moved || a + 16 > static_cast<int64_t>(e.w.old.size())) return nullptr;
    return e.w.old.data() + a;
}

// Encodes units under the current offset from o on; returns where the
// offset stops paying.
int64_t encodeAligned(Encoder& e, int64_t o) {
    while (const uint8_t* ref = alignedUnit(e, o)) {
        followWindow(e.w, o + e.w.ptroffset);
        const uint8_t* cur = e.w.neu.data() + o;
        if (std::memcmp(cur, ref, 16) == 0) {
            addCopyUnit(e.w);
        } else {
            DiffUnit u;
            if (!classifyUnit(cur, ref, u) || diffUnitCost(e.w, u) > kMaxAlignedDiffCost) break;
            addDiffUnit(e.w, u);
        }
        o += 16;
    }
    return o;
}

bool resumesWithDifferences(const Encoder& e, int64_t o) {
    const uint8_t* ref = alignedUnit(e, o);
    DiffUnit u;
    return ref && classifyUnit(e.w.neu.data() + o, ref, u) && diffUnitCost(e.w, u) <= kMaxResumeDiffCost;
}

}  // namespace

std::vector<uint8_t> encodeStream(std::span<const uint8_t> old, std::span<const uint8_t> neu,
                                  EncodeProgress progress, void* context) {
    auto e = std::make_unique<Encoder>();
    startStream(e->w, old, neu);
    startIndex(e->idx);
    const int64_t n = static_cast<int64_t>(neu.size());
    int64_t o = encodeAligned(*e, 0);
    int64_t nextReport = kProgressStep;
    e->litStart = o;
    while (o < n) {
        Match m;
        bool aligned = false;
        if (findMatch(*e, o, m)) {
            writeLiteral(e->w, e->litStart, m.start);
            useOffset(*e, m.offset);
            o = m.start;
            aligned = true;
        } else if (resumesWithDifferences(*e, o)) {
            writeLiteral(e->w, e->litStart, o);
            aligned = true;
        }
        if (aligned) {
            o = encodeAligned(*e, o);  // always gets past the first unit
            e->litStart = o;
        } else {
            ++o;
        }
        if (progress && o >= nextReport) {
            progress(context, o);
            nextReport = o + kProgressStep;
        }
    }
    writeLiteral(e->w, e->litStart, n);
    finishStream(e->w);
    if (progress) progress(context, n);
    return std::move(e->w.out);
}

}  // namespace molven

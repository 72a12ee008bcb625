#include "make/encoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "make/literal_history.hpp"
#include "make/match_index.hpp"
#include "make/stream_writer.hpp"
#include "make/window_plan.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

// A match under the offset in use, in bytes (the others: EncodeEffort).
constexpr int64_t kMinRepeatMatch = 16;
// Index candidates shorter than the least match count when the bytes
// after them mostly agree too.
constexpr int kAfterSpan = 16;
constexpr int kAfterEqual = 12;
// A match beyond the window that the plan did not choose moves it there
// and loses what lies behind: it needs this much real content, and that
// much scanning without any match first.
constexpr int64_t kMinJump = 256;
constexpr int64_t kMinLostBeforeJump = 1024;
// Encoded this long under one offset, that offset is where the old file
// continues, and the window follows it, as far as the plan lets it.
constexpr int64_t kAnchorAfter = 1024;
// Longest stretch compared either way when weighing candidates: enough to
// rank them, and it keeps the scan linear.
constexpr int64_t kCompareCap = 1024;
// A difference unit is kept while it costs at most this many patch bytes
// (a literal unit costs 16); one that resumes after literals must be
// cheaper (EncodeEffort).
constexpr int kMaxAlignedDiffCost = 15;
// Under an offset used lately, the AdjustOffset included, which must do
// better still: text resembles itself under many offsets by chance.
constexpr int kMaxSwitchDiffCost = 11;
// An exact match that ends a stretch of differences.
constexpr int64_t kSwitchMatch = 32;
constexpr int64_t kProgressStep = 1 << 20;
constexpr int64_t kBulk = 1024;
// Unchanged for this long, the old file is being copied whole: the window
// moves in longer steps, keeping little behind.
constexpr int64_t kLongExact = 1 << 20;
constexpr int64_t kShortKeep = 1000;
// In text, literal bytes that repeat all of a match's bytes but this few
// replace it, and how far into the match a repeat is looked for.
constexpr int64_t kRepeatSlack = 16;
constexpr int kRepeatLead = 8;
// Bytes on either side of a difference unit that must be text too for the
// text rules: code and data hold short strings.
constexpr int64_t kTextAround = 256;
// How close to the window's end the old file beside a literal may come
// before the window moves on.
constexpr int64_t kLiteralReachMargin = 2000;
constexpr int64_t kGridWait = 8;

struct Match {
    int64_t start = 0;   // new position, after extending backwards
    int64_t offset = 0;  // old position - new position
    int64_t length = 0;
    bool jump = false;   // the window must move to reach it
};

struct Encoder {
    StreamWriter w;
    LiteralHistory lit;
    MatchIndex idx;
    WindowPlan plan;
    PlanCursor planAt;
    EncodeProgress progress = nullptr;
    void* progressContext = nullptr;
    int64_t nextReport = kProgressStep;
    std::array<int64_t, 3> recent{};  // offsets used lately, newest first
    int64_t anchor = 0;               // the offset the window follows
    int64_t litStart = 0;
    bool nearOffsets = false;
    int64_t minMatch = 12;
    int64_t shortMatch = 8;
    int maxResumeDiffCost = 13;
    bool alignedResume = false;
    int echoCost = 0;
    bool literalRepeats = false;
    bool history = false;  // lit is kept (echoCost, literalRepeats)
    int maxTextDiffCost = 15;
    int64_t declinedTo = 0;  // a match left literal ends here
};

int64_t newSize(const Encoder& e) { return static_cast<int64_t>(e.w.neu.size()); }
int64_t oldSize(const Encoder& e) { return static_cast<int64_t>(e.w.old.size()); }

// Whether a difference unit at o of this cost had better be literal.
bool echoesAsLiteral(const Encoder& e, int64_t o, int cost) {
    return e.echoCost > 0 && cost > e.echoCost && echoesLiteral(e.lit, e.w.neu, o, e.litStart);
}

void literalTo(Encoder& e, int64_t to) {
    if (e.history) noteLiterals(e.lit, e.w.neu, e.litStart, to);
    writeLiteral(e.w, e.litStart, to);
}

// The window never moves beyond what the plan still reads.
int64_t floorAt(Encoder& e, int64_t p) { return planFloor(e.plan, e.planAt, p); }

// Whether old position q can be read at new position p, moving the window
// forward as far as the plan lets it.
bool reachable(Encoder& e, int64_t p, int64_t q) {
    if (q < e.w.moved) return false;
    const int64_t target = std::max(e.w.moved, std::min(floorAt(e, p), q) / kChunkSize * kChunkSize);
    return q + 16 <= std::min<int64_t>(target + kWindowSize, oldSize(e));
}

bool plannedAt(Encoder& e, int64_t p, int64_t offset) {
    const PlanSegment* s = planSegmentAt(e.plan, e.planAt, p);
    return s && s->oldStart - s->newStart == offset;
}

int64_t forwardLength(const Encoder& e, int64_t p, int64_t q, int64_t cap) {
    const int64_t limit = std::min({cap, newSize(e) - p, oldSize(e) - q});
    const uint8_t* a = e.w.neu.data() + p;
    const uint8_t* b = e.w.old.data() + q;
    int64_t n = 0;
    while (n + 8 <= limit && wordAt(a + n) == wordAt(b + n)) n += 8;
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Bytes of a stretch that a repetition of the 8 before them does not
// predict: runs of one byte or a short pattern match anywhere and say
// nothing about where the old file continues.
int64_t novelBytes(const uint8_t* p, int64_t length) {
    int64_t novel = std::min<int64_t>(length, 8);
    for (int64_t i = 8; i < length; ++i) novel += p[i] != p[i - 8];
    return novel;
}

// Text, not code or data: no control bytes but tab and line ends.
bool isText(const uint8_t* p, int64_t length) {
    for (int64_t i = 0; i < length; ++i)
        if ((p[i] < 0x20 && p[i] != '\n' && p[i] != '\t' && p[i] != '\r') || p[i] == 0x7f) return false;
    return true;
}

bool textAround(const Encoder& e, int64_t o) {
    const int64_t from = std::max<int64_t>(0, o - kTextAround);
    const int64_t to = std::min(newSize(e), o + 16 + kTextAround);
    return isText(e.w.neu.data() + o, std::min<int64_t>(16, newSize(e) - o)) && isText(e.w.neu.data() + from, to - from);
}

// Whether the old file under this offset still resembles the new one
// well beyond a match: what tells a real deletion from repeated content.
bool continuesAhead(const Encoder& e, int64_t p, int64_t offset) {
    constexpr int kSamples = 8;
    constexpr int64_t kSpacing = 512;
    int taken = 0;
    int alike = 0;
    for (int i = 1; i <= kSamples; ++i) {
        const int64_t s = p + kSpacing * i;
        if (s + 16 > newSize(e) || s + offset + 16 > oldSize(e)) break;
        const uint8_t* a = e.w.neu.data() + s;
        const uint8_t* b = e.w.old.data() + s + offset;
        if (!informative(a)) continue;
        ++taken;
        int equal = 0;
        for (int k = 0; k < 16; ++k) equal += a[k] == b[k];
        alike += equal >= 12;
    }
    return taken >= 2 && 4 * alike >= 3 * taken;
}

// Whether the bytes after a short match still mostly agree: code whose
// addresses moved differs from the old in a few bytes here and there,
// while a chance agreement of text or data ends in bytes that do not.
bool resemblesAfter(const Encoder& e, int64_t p, int64_t q) {
    if (p + kAfterSpan > newSize(e) || q + kAfterSpan > oldSize(e)) return false;
    const uint8_t* a = e.w.neu.data() + p;
    const uint8_t* b = e.w.old.data() + q;
    int equal = 0;
    for (int k = 0; k < kAfterSpan; ++k) equal += a[k] == b[k];
    return equal >= kAfterEqual;
}

// The match of new position p with old position q, extended backwards
// over the pending literal as far as the window reaches.
void consider(Encoder& e, int64_t p, int64_t q, int64_t minLength, Match& best) {
    if (q < e.w.moved || q >= oldSize(e)) return;
    const int64_t fl = forwardLength(e, p, q, kCompareCap);
    if (fl < kHashBytes) return;
    int64_t bl = 0;
    const uint8_t* n = e.w.neu.data();
    const uint8_t* o = e.w.old.data();
    const int64_t backFloor = std::max(e.litStart, e.declinedTo);
    while (bl < kCompareCap && p - bl > backFloor && q - bl > e.w.moved && n[p - bl - 1] == o[q - bl - 1]) ++bl;
    if (fl + bl < minLength || fl + bl <= best.length) return;
    if (fl + bl < e.minMatch && !resemblesAfter(e, p + fl, q + fl)) return;
    const bool jump = q - bl + 16 > reachEnd(e.w);
    if (jump && !reachable(e, p - bl, q - bl)) return;
    if (jump && !plannedAt(e, p, q - p) &&
        (p - e.litStart < kMinLostBeforeJump || novelBytes(n + p - bl, fl + bl) < kMinJump ||
         !continuesAhead(e, p, q - p)))
        return;
    best = Match{p - bl, q - p, fl + bl, jump};
}

bool findMatch(Encoder& e, int64_t p, Match& best) {
    if (p + kHashBytes > newSize(e)) return false;
    best = Match{};
    for (int64_t r : e.recent) consider(e, p, p + r, r == e.w.ptroffset ? kMinRepeatMatch : e.minMatch, best);
    indexWindow(e.idx, e.w.old, e.w.moved, reachEnd(e.w));
    const uint8_t* at = e.w.neu.data() + p;
    const uint32_t* c = localCandidates(e.idx, at);
    for (int i = 0; i < kLocalWays && c[i]; ++i) consider(e, p, int64_t{c[i]} - 1, e.shortMatch, best);
    if (const PlanSegment* s = planSegmentAt(e.plan, e.planAt, p)) consider(e, p, p + s->oldStart - s->newStart, e.minMatch, best);
    return best.length > 0;
}

// Whether a match under another offset should stay literal
// (EncodeEffort::literalRepeats); if so, how far.
int64_t leftLiteral(const Encoder& e, const Match& m) {
    if (m.offset == e.w.ptroffset || !isText(e.w.neu.data() + m.start, m.length)) return 0;
    const int64_t r = repeatedInLiterals(e.lit, e.w.neu, m.start, m.length, kRepeatLead);
    return r >= 16 && r >= m.length - kRepeatSlack ? r : 0;
}

void useOffset(Encoder& e, int64_t offset) {
    setOffset(e.w, offset);
    if (e.recent[0] == offset) return;
    auto it = std::find(e.recent.begin(), e.recent.end(), offset);
    if (it == e.recent.end()) it = e.recent.end() - 1;
    std::move_backward(e.recent.begin(), it, it + 1);
    e.recent[0] = offset;
}

void report(Encoder& e, int64_t o) {
    if (!e.progress || o < e.nextReport) return;
    e.progress(e.progressContext, o);
    e.nextReport = o + kProgressStep;
}

// The unit at o under the current offset, when the window holds it.
const uint8_t* alignedUnit(const Encoder& e, int64_t o) {
    const int64_t a = o + e.w.ptroffset;
    if (o + 16 > newSize(e) || a < e.w.moved || a + 16 > reachEnd(e.w)) return nullptr;
    return e.w.old.data() + a;
}

// Whether an exact match under another offset starts at o, long enough
// to be worth leaving the differences of this one for.
bool betterOffsetAt(Encoder& e, int64_t o) {
    if (o + kHashBytes > newSize(e)) return false;
    indexWindow(e.idx, e.w.old, e.w.moved, reachEnd(e.w));
    const uint32_t* c = localCandidates(e.idx, e.w.neu.data() + o);
    for (int i = 0; i < kLocalWays && c[i]; ++i) {
        const int64_t q = int64_t{c[i]} - 1;
        if (q >= e.w.moved && q - o != e.w.ptroffset && forwardLength(e, o, q, kSwitchMatch) >= kSwitchMatch)
            return true;
    }
    const PlanSegment* s = planSegmentAt(e.plan, e.planAt, o);
    if (!s || s->oldStart - s->newStart == e.w.ptroffset) return false;
    const int64_t q = o + s->oldStart - s->newStart;
    return reachable(e, o, q) && forwardLength(e, o, q, kSwitchMatch) >= kSwitchMatch;
}

// Notes the differences that the units after o would need under the
// current offset, in the order they are first needed.
void lookAhead(Encoder& e, int64_t o) {
    constexpr int kUnits = 16;
    StreamWriter& w = e.w;
    w.upcomingCount = 0;
    for (int i = 0; i < kUnits && w.upcomingCount < static_cast<int>(w.upcoming.size()); ++i, o += 16) {
        const int64_t a = o + w.ptroffset;
        if (o + 16 > newSize(e) || a + 16 > oldSize(e)) break;
        DiffUnit u;
        if (!classifyUnit(w.neu.data() + o, w.old.data() + a, u)) continue;
        for (int k = 0; k < u.nvalues && w.upcomingCount < static_cast<int>(w.upcoming.size()); ++k) {
            const auto end = w.upcoming.begin() + w.upcomingCount;
            if (std::find(w.upcoming.begin(), end, u.values[k]) == end) w.upcoming[w.upcomingCount++] = u.values[k];
        }
    }
}

// Encodes units under the current offset from o on; returns where the
// offset stops paying.
int64_t encodeAligned(Encoder& e, int64_t o) {
    const int64_t start = o;
    int64_t exactFrom = o;  // where the current unchanged stretch began
    int64_t nextAnchorCheck = o + kAnchorAfter;
    for (;;) {
        if (o >= nextAnchorCheck && e.anchor != e.w.ptroffset) {
            // Periodic tables resemble themselves under many offsets: only
            // real content that goes on alike makes an anchor.
            if (novelBytes(e.w.neu.data() + start, o - start) >= kMinJump && continuesAhead(e, o, e.w.ptroffset))
                e.anchor = e.w.ptroffset;
            nextAnchorCheck = o + kAnchorAfter;
        }
        if (o + 16 <= newSize(e))
            // Moves in steps among edits, not before the first: a file
            // copied whole keeps the moves of a long copy.
            followWindow(e.w, o + e.anchor, std::min(o + e.w.ptroffset, floorAt(e, o)),
                         o - exactFrom >= kLongExact ? kShortKeep : kWindowKeepBehind, exactFrom > 0);
        const uint8_t* ref = alignedUnit(e, o);
        if (!ref) break;
        const uint8_t* cur = e.w.neu.data() + o;
        // Long equal stretches go a whole BlockCopy at a time.
        const int64_t a = o + e.w.ptroffset;
        if (o + kBulk <= newSize(e) && a + kBulk <= reachEnd(e.w) && std::memcmp(cur, ref, kBulk) == 0) {
            addCopyUnits(e.w, kBulk / 16);
            o += kBulk;
            drainIfFull(e.w);
            report(e, o);
            continue;
        }
        if (std::memcmp(cur, ref, 16) == 0) {
            addCopyUnits(e.w, 1);
        } else {
            exactFrom = o + 16;
            DiffUnit u;
            if (!classifyUnit(cur, ref, u)) break;
            lookAhead(e, o + 16);
            const int cost = diffUnitCost(e.w, u);
            if (cost > kMaxAlignedDiffCost || betterOffsetAt(e, o) ||
                (echoesAsLiteral(e, o, cost) && echoesLiteral(e.lit, e.w.neu, o + 16, e.litStart)))
                break;
            if (cost > e.maxTextDiffCost && textAround(e, o)) break;
            addDiffUnit(e.w, u);
        }
        o += 16;
        drainIfFull(e.w);
        report(e, o);
    }
    return o;
}

// Patch bytes of the AdjustOffsets that change the offset by delta.
int adjustBytes(int64_t delta) {
    if (delta == 0) return 0;
    const int64_t mag = delta < 0 ? -delta : delta;
    return mag <= 256 ? 2 : static_cast<int>(3 * ((mag + 65534) / 65535));
}

// Units weighed under a near offset, and how many bytes of its first
// unit must equal the old ones: code whose addresses moved agrees in most.
constexpr int kNearAhead = 4;
constexpr int kNearEqual = 8;

// The cheapest offset for the units from o on as difference runs or
// copies, the AdjustOffset to reach it counted: the current one, those
// used lately and the plan's. Returns the cost, or a huge one when no
// offset serves.
int cheapestNearOffset(Encoder& e, int64_t o, int64_t& offset) {
    constexpr int kNone = 1 << 20;
    int best = kNone;
    if (o + 16 > newSize(e)) return best;
    const uint8_t* cur = e.w.neu.data() + o;
    auto tryOffset = [&](int64_t off) {
        const int64_t a = o + off;
        if (a < e.w.moved || a + 16 > reachEnd(e.w)) return;
        const int extra = adjustBytes(off - e.w.ptroffset);
        if (extra >= best) return;
        DiffUnit u;
        if (!classifyUnit(cur, e.w.old.data() + a, u)) return;
        if (off != e.w.ptroffset && std::count(u.which.begin(), u.which.end(), uint8_t{0}) < kNearEqual) return;
        int c = extra + (u.nvalues == 0 ? 0 : diffUnitCost(e.w, u));
        // The units after it weigh in: a chance resemblance ends at once.
        for (int k = 1; k < kNearAhead && c < best; ++k) {
            const int64_t n = o + 16 * k;
            if (n + 16 > newSize(e) || a + 16 * k + 16 > reachEnd(e.w) ||
                !classifyUnit(e.w.neu.data() + n, e.w.old.data() + a + 16 * k, u)) {
                c += 16 * (kNearAhead - k);
                break;
            }
            c += u.nvalues == 0 ? 0 : diffUnitCost(e.w, u);
        }
        if (c < best) {
            best = c;
            offset = off;
        }
    };
    tryOffset(e.w.ptroffset);
    for (int64_t r : e.recent) tryOffset(r);
    if (const PlanSegment* s = planSegmentAt(e.plan, e.planAt, o)) tryOffset(s->oldStart - s->newStart);
    return best;
}

// Whether the first unit at o under this offset is cheap enough.
bool resumesAt(const Encoder& e, int64_t o, int64_t offset, int maxCost) {
    const int64_t a = o + offset;
    if (o + 16 > newSize(e) || a < e.w.moved || a + 16 > reachEnd(e.w)) return false;
    DiffUnit u;
    if (!classifyUnit(e.w.neu.data() + o, e.w.old.data() + a, u)) return false;
    const int cost = adjustBytes(offset - e.w.ptroffset) + diffUnitCost(e.w, u);
    return cost <= maxCost && !echoesAsLiteral(e, o, cost);
}

bool resumesWithDifferences(Encoder& e, int64_t o) {
    int64_t offset = e.w.ptroffset;
    if (e.nearOffsets) cheapestNearOffset(e, o, offset);
    if (offset != e.w.ptroffset && !resumesAt(e, o, offset, kMaxSwitchDiffCost)) offset = e.w.ptroffset;
    int maxCost = e.maxResumeDiffCost;
    if (e.maxTextDiffCost < maxCost && textAround(e, o)) maxCost = e.maxTextDiffCost;
    if (!resumesAt(e, o, offset, maxCost)) return false;
    if (offset != e.w.ptroffset) useOffset(e, offset);
    return true;
}

// Where, within the next unit, a literal that begins at o should give way
// to difference runs again: the phase whose next two units cost least
// under the current offset (and the near ones), the literal bytes before
// them counted, rather than the first phase that is cheap enough.
int64_t cheapestResume(Encoder& e, int64_t o) {
    constexpr int kUnits = 2;
    int best = 16 * kUnits;
    int64_t at = o;
    std::array<int64_t, 4> offsets{e.w.ptroffset, e.recent[0], e.recent[1], e.recent[2]};
    const int tried = e.nearOffsets ? 4 : 1;
    for (int k = 0; k < 16 && k < best; ++k) {
        for (int i = 0; i < tried; ++i) {
            if (i > 0 && std::find(offsets.begin(), offsets.begin() + i, offsets[i]) != offsets.begin() + i) continue;
            int c = k + adjustBytes(offsets[i] - e.w.ptroffset);
            for (int j = 0; j < kUnits && c < best; ++j) {
                const int64_t p = o + k + 16 * j;
                const int64_t a = p + offsets[i];
                DiffUnit u;
                if (p + 16 > newSize(e) || a < e.w.moved || a + 16 > reachEnd(e.w) ||
                    !classifyUnit(e.w.neu.data() + p, e.w.old.data() + a, u)) {
                    c += 16 * (kUnits - j);
                    break;
                }
                c += u.nvalues == 0 ? 0 : diffUnitCost(e.w, u);
            }
            if (c < best) {
                best = c;
                at = o + k;
            }
        }
    }
    return at;
}

int64_t nextAligned(int64_t o) { return (o + 15) / 16 * 16; }

// Whether a resumption off the grid should wait for the next grid position,
// at most kGridWait literal bytes on, where the same offset serves as well.
// (Waiting longer took more from the large executable than it gave the
// tarball.)
bool resumesOnGridSoon(Encoder& e, int64_t o) {
    const int64_t g = nextAligned(o);
    return e.alignedResume && g != o && g - o <= kGridWait && resumesAt(e, g, e.w.ptroffset, e.maxResumeDiffCost);
}

// During a literal stretch the old file goes on either where it stopped
// (the new bytes were inserted) or beside them (they replaced old ones).
// The window keeps the first reachable and follows the second as far as
// that allows.
void followLiteral(Encoder& e, int64_t o) {
    const int64_t beside = o + e.anchor + 16;
    if (beside <= reachEnd(e.w) - kLiteralReachMargin) return;
    const int64_t stopped = e.litStart + e.anchor;
    moveWindowTo(e.w, std::min({stopped, beside + 2 * kLiteralReachMargin - kWindowSize, floorAt(e, o)}));
}

}  // namespace

namespace {

// The level strategies: each try is made from its level on. The plan's
// density barely changes the time (the encoder's search is most of it),
// so every level makes the default's patch and the levels above it add
// tries: near offsets with the cheapest resume phase, which wins on code
// and may lose a little on text, then denser plans, which find shorter
// moved stretches but may steer the encoder away from near matches.
struct LevelTry {
    int fromLevel;
    EncodeEffort effort;
};
constexpr LevelTry kLevelTries[] = {
    {1, {64, 2, false, false}},
    {7, {64, 2, true, true}},
    {8, {32, 4, false, false}},
    {9, {24, 4, false, false}},
};

}  // namespace

std::vector<EncodeEffort> effortsForLevel(int level) {
    std::vector<EncodeEffort> tries;
    for (const LevelTry& t : kLevelTries)
        if (t.fromLevel <= level) tries.push_back(t.effort);
    return tries;
}

EncodeEffort packedEffort(EncodeEffort plain) {
    plain.minMatch = 48;
    plain.shortMatch = 32;
    plain.maxResumeDiffCost = 12;
    plain.homeRegisters = true;
    plain.alignedResume = true;
    plain.periodicMoves = true;
    plain.unitRuns = true;
    plain.echoCost = 4;
    plain.literalRepeats = true;
    return plain;
}

std::vector<EncodeEffort> smallPatchEfforts(const EncodeEffort& packed) {
    // Costly difference units in text left literal; with matches under a
    // new offset from 40 bytes on and difference runs resumed only where
    // the first unit costs at most 4 bytes, more of an edited stretch stays
    // one literal, which zstd codes for less than a few short copies.
    EncodeEffort cheapDiffs = packed;
    cheapDiffs.maxTextDiffCost = 5;
    cheapDiffs.minMatch = 40;
    cheapDiffs.maxResumeDiffCost = 4;
    // Text that repeats phrases found elsewhere: only long matches copied.
    EncodeEffort longer = packed;
    longer.maxTextDiffCost = 5;
    longer.minMatch = 64;
    longer.shortMatch = 64;
    return {cheapDiffs, longer};
}

void encodeStreamTo(std::span<const uint8_t> old, std::span<const uint8_t> neu, const EncodeEffort& effort,
                    EncodeSink sink, void* sinkContext, EncodeProgress progress, void* context) {
    auto e = std::make_unique<Encoder>();
    startStream(e->w, old, neu);
    e->w.drain = sink;
    e->w.drainContext = sinkContext;
    e->w.homeRegisters = effort.homeRegisters;
    e->w.periodicMoves = effort.periodicMoves;
    e->w.unitRuns = effort.unitRuns;
    e->progress = progress;
    e->progressContext = context;
    e->nearOffsets = effort.nearOffsets;
    e->minMatch = effort.minMatch;
    e->shortMatch = effort.shortMatch;
    e->maxResumeDiffCost = effort.maxResumeDiffCost;
    e->alignedResume = effort.alignedResume;
    e->echoCost = effort.echoCost;
    e->literalRepeats = effort.literalRepeats;
    e->maxTextDiffCost = effort.maxTextDiffCost;
    e->history = e->echoCost > 0 || e->literalRepeats;
    if (e->history) startLiteralHistory(e->lit);
    startIndex(e->idx);
    struct Paused {
        EncodeProgress progress;
        void* context;
    } paused{progress, context};
    auto pause = [](void* c) {
        const auto& p = *static_cast<Paused*>(c);
        if (p.progress) p.progress(p.context, 0);
    };
    e->plan = buildWindowPlan(old, neu, PlanEffort{effort.planStride, effort.planWays}, pause, &paused);
    const int64_t n = static_cast<int64_t>(neu.size());
    int64_t o = encodeAligned(*e, 0);
    e->litStart = o;
    int64_t resumeFrom = 0;  // no resuming under differences before it
    int64_t phaseChosenAt = -1;
    while (o < n) {
        const int64_t scanned = o;
        if (effort.resumePhase && o == e->litStart && o != phaseChosenAt) {
            phaseChosenAt = o;
            resumeFrom = cheapestResume(*e, o);
        }
        Match m;
        bool aligned = false;
        if (e->history) noteLiterals(e->lit, e->w.neu, e->litStart, o);
        const bool found = findMatch(*e, o, m);
        if (const int64_t kept = found && e->literalRepeats ? leftLiteral(*e, m) : 0) {
            o = e->declinedTo = m.start + kept;
            followLiteral(*e, o);
            continue;
        }
        if (found) {
            if (e->history) unnoteLiterals(e->lit, m.start);
            literalTo(*e, m.start);
            useOffset(*e, m.offset);
            if (m.jump) e->anchor = m.offset;
            o = m.start;
            aligned = true;
        } else if (o >= resumeFrom && !resumesOnGridSoon(*e, o) && resumesWithDifferences(*e, o)) {
            literalTo(*e, o);
            aligned = true;
        }
        if (aligned) e->litStart = o;
        const int64_t before = o;
        if (aligned) o = encodeAligned(*e, o);
        if (o == before) {
            o = scanned + 1;  // nothing under this offset after all: the byte stays literal
            followLiteral(*e, o);
        } else {
            e->litStart = o;
        }
        drainIfFull(e->w);
        report(*e, o);
    }
    literalTo(*e, n);
    finishStream(e->w);
    if (progress) progress(context, n);
}

namespace {
void collect(void* context, std::span<const uint8_t> bytes) {
    auto& v = *static_cast<std::vector<uint8_t>*>(context);
    v.insert(v.end(), bytes.begin(), bytes.end());
}
}  // namespace

std::vector<uint8_t> encodeStream(std::span<const uint8_t> old, std::span<const uint8_t> neu, const EncodeEffort& effort) {
    std::vector<uint8_t> out;
    encodeStreamTo(old, neu, effort, collect, &out);
    return out;
}

}  // namespace molven

#include "make/stream_writer.hpp"

#include <algorithm>
#include <bit>

#include "patch/encode.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

// A drain's worth and the longest instruction group added before a drain.
constexpr size_t kDrainSizeReserve = (1 << 20) + 65536;

// The run opcode for a set of registers (bit r-1 for Dr) and the code
// word choice each register gets in it.
struct RunShape {
    int code1 = 0;
    int codecase = 0;
    std::array<uint8_t, 5> choice{};  // by register number; 0 = not in the run
};

RunShape shapeFor(int mask) {
    RunShape s;
    std::array<uint8_t, 4> regs{};
    int n = 0;
    if (mask == 0) mask = 1;
    if (mask == 0b0111) mask = 0b1111;  // no triple over D1, D2, D3
    for (int r = 1; r <= 4; ++r)
        if (mask & (1 << (r - 1))) regs[n++] = static_cast<uint8_t>(r);
    s.codecase = n == 1 ? kSingleDifferenceRun
               : n == 2 ? kPairDifferenceRun
               : n == 3 ? kTripleDifferenceRun
                        : kQuadDifferenceRun;
    s.code1 = runCode1(s.codecase, {regs.data(), static_cast<size_t>(n)});
    for (int i = 0; i < n; ++i) s.choice[regs[i]] = static_cast<uint8_t>(i + 1);
    return s;
}

const std::array<RunShape, 16> kShapes = [] {
    std::array<RunShape, 16> t{};
    for (int m = 0; m < 16; ++m) t[m] = shapeFor(m);
    return t;
}();

// Patch bytes of one run over these register uses.
int runBytes(int mask, const std::array<int, 5>& uses) {
    const RunShape& s = kShapes[mask];
    int bits = uses[0];
    for (int r = 1; r <= 4; ++r)
        if (uses[r]) bits += uses[r] * codeWordLength(s.codecase, s.choice[r]);
    return 1 + (bits + 7) / 8;
}

int runMask(const std::array<int, 5>& uses) {
    int mask = 0;
    for (int r = 1; r <= 4; ++r)
        if (uses[r]) mask |= 1 << (r - 1);
    return mask;
}

// Which register each of the unit's values goes to; -1 in `sets` slots
// that need no SetDifference.
struct Assignment {
    std::array<uint8_t, 4> reg{};
    int sets = 0;
};

// How soon register r's value is needed again (the count when never).
int nextNeed(const StreamWriter& w, int r) {
    for (int i = 0; i < w.upcomingCount; ++i)
        if (w.upcoming[i] == w.d[r - 1]) return i;
    return w.upcomingCount;
}

int usesOf(const StreamWriter& w, int r) { return w.valueUses[static_cast<size_t>(w.d[r - 1] + 255)]; }

// Whether register r is a better one to overwrite than register v: one
// not needed soon before one that is, then the one used less lately.
bool laterNeeded(const StreamWriter& w, int r, int v) {
    const int nr = nextNeed(w, r);
    const int nv = nextNeed(w, v);
    const bool soonR = nr < w.upcomingCount;
    const bool soonV = nv < w.upcomingCount;
    if (soonR != soonV) return soonV;
    if (soonR && nr != nv) return nr > nv;
    if (usesOf(w, r) != usesOf(w, v)) return usesOf(w, r) < usesOf(w, v);
    return w.lastUse[r - 1] < w.lastUse[v - 1];
}

void countUses(StreamWriter& w, const DiffUnit& u) {
    for (int i = 0; i < u.nvalues; ++i) {
        uint16_t& c = w.valueUses[static_cast<size_t>(u.values[i] + 255)];
        if (c < 60000) ++c;
    }
    if (++w.unitsSinceDecay == 4096) {
        w.unitsSinceDecay = 0;
        for (uint16_t& c : w.valueUses) c /= 2;
    }
}

// The register value v was first set into, unless another value of the
// unit has it; 0 otherwise. Even a register whose value is needed soon is
// taken: a value that moves between registers changes the instruction
// bytes of every record after it.
int homeFor(const StreamWriter& w, int32_t v, const bool* taken) {
    const int h = w.home[static_cast<size_t>(v + 255)];
    return h != 0 && !taken[h] ? h : 0;
}

Assignment assign(const StreamWriter& w, const DiffUnit& u) {
    Assignment a;
    bool taken[5] = {};
    bool placed[4] = {};
    for (int i = 0; i < u.nvalues; ++i)
        for (int r = 1; r <= 4; ++r)
            if (w.d[r - 1] == u.values[i] && !taken[r]) {
                a.reg[i] = static_cast<uint8_t>(r);
                taken[r] = placed[i] = true;
                break;
            }
    for (int i = 0; i < u.nvalues; ++i) {
        if (placed[i]) continue;
        int victim = w.homeRegisters ? homeFor(w, u.values[i], taken) : 0;
        if (victim == 0)
            for (int r = 1; r <= 4; ++r)
                if (!taken[r] && (victim == 0 || laterNeeded(w, r, victim))) victim = r;
        a.reg[i] = static_cast<uint8_t>(victim);
        taken[victim] = true;
        ++a.sets;
    }
    return a;
}

void unitUses(const DiffUnit& u, const Assignment& a, std::array<int, 5>& uses) {
    for (uint8_t k : u.which) ++uses[k ? a.reg[k - 1] : 0];
}

void flushCopies(StreamWriter& w) {
    while (w.pendingCopyUnits > 0) {
        const int c = static_cast<int>(std::min<int64_t>(w.pendingCopyUnits, 64));
        appendBlockCopy(w.out, c);
        w.pendingCopyUnits -= c;
    }
}

void flushRun(StreamWriter& w) {
    if (w.runUnits == 0) return;
    const RunShape& s = kShapes[runMask(w.runUses)];
    std::array<uint8_t, 128> choices{};
    const int n = 16 * w.runUnits;
    for (int k = 0; k < n; ++k) choices[k] = w.runRegs[k] ? s.choice[w.runRegs[k]] : 0;
    appendDifferenceRun(w.out, s.code1, {choices.data(), static_cast<size_t>(n)});
    w.runUnits = 0;
    w.runUses = {};
}

}  // namespace

void startStream(StreamWriter& w, std::span<const uint8_t> old, std::span<const uint8_t> neu) {
    w = StreamWriter{};
    w.old = old;
    w.neu = neu;
    w.out.reserve(kDrainSizeReserve);
}

int64_t reachEnd(const StreamWriter& w) {
    return std::min<int64_t>(w.moved + kWindowSize, static_cast<int64_t>(w.old.size()));
}

void followWindow(StreamWriter& w, int64_t a, int64_t needed, int64_t keepBehind, bool stepped) {
    a = std::min(a, static_cast<int64_t>(w.old.size()));  // a move never passes the end of the file
    if (a - w.moved <= kWindowMoveAfter) return;
    int64_t target = std::min(a - keepBehind, needed);
    // Moves by whole periods while long stretches are copied: one MoveReference
    // after every so many BlockCopies, the same bytes each time; never so
    // short that `a` is left as far in as it was.
    constexpr int64_t kPeriod = 25 * 1024;  // a whole number of chunks and of BlockCopies
    static_assert(kPeriod % kChunkSize == 0);
    const int64_t periods = w.moved + (target - w.moved) / kPeriod * kPeriod;
    if (w.periodicMoves && periods > w.moved && a - periods <= kWindowMoveAfter) {
        target = periods;
    } else if (w.periodicMoves && stepped) {
        // Otherwise, near edits, by whole steps of what a move usually spans,
        // so that the MoveReferences between them repeat too.
        constexpr int64_t kStep = kWindowMoveAfter - kWindowKeepBehind;
        static_assert(kStep % kChunkSize == 0);
        const int64_t steps = w.moved + (target - w.moved) / kStep * kStep;
        if (steps > w.moved) target = steps;
    }
    moveWindowTo(w, target);
}

void moveWindowTo(StreamWriter& w, int64_t target) {
    target = std::min(target, static_cast<int64_t>(w.old.size()));
    // Whole chunks only, so that the window stays an exact copy of the file.
    target = target / kChunkSize * kChunkSize;
    if (target <= w.moved) return;
    flushPending(w);
    while (w.moved < target) {
        const int64_t step = std::min<int64_t>(target - w.moved, kWindowSize);
        appendMoveReference(w.out, static_cast<int>(step));
        w.moved += step;
    }
}

void setOffset(StreamWriter& w, int64_t ptroffset) {
    if (ptroffset == w.ptroffset) return;
    flushPending(w);
    appendAdjustOffset(w.out, ptroffset - w.ptroffset);
    w.ptroffset = ptroffset;
}

void writeLiteral(StreamWriter& w, int64_t from, int64_t to) {
    if (to <= from) return;
    flushPending(w);
    const uint8_t* p = w.neu.data() + from;
    int64_t len = to - from;
    const int64_t rest = len % 16;
    // One CountedLiteral is a byte cheaper than a block and a counted tail.
    if (rest != 0 && len <= 255) {
        appendCountedLiteral(w.out, {p, static_cast<size_t>(len)});
        w.countedSeen = true;
        return;
    }
    while (len >= 16) {
        const int64_t n = std::min<int64_t>(len - len % 16, 1024);
        appendBlockLiteral(w.out, {p, static_cast<size_t>(n)});
        p += n;
        len -= n;
        drainIfFull(w);
    }
    if (len > 0) {
        appendCountedLiteral(w.out, {p, static_cast<size_t>(len)});
        w.countedSeen = true;
    }
}

void addCopyUnits(StreamWriter& w, int64_t units) {
    // After an open run the copies wait: the next difference unit may
    // take them in. The run's instruction always comes before them.
    w.pendingCopyUnits += units;
    if (w.runUnits > 0 && w.runUnits + w.pendingCopyUnits >= 8) flushRun(w);
}

bool classifyUnit(const uint8_t* n, const uint8_t* o, DiffUnit& u) {
    u.nvalues = 0;
    for (int k = 0; k < 16; ++k) {
        const int32_t v = int32_t{n[k]} - int32_t{o[k]};
        if (v == 0) {
            u.which[k] = 0;
            continue;
        }
        int i = 0;
        while (i < u.nvalues && u.values[i] != v) ++i;
        if (i == u.nvalues) {
            if (u.nvalues == 4) return false;
            u.values[u.nvalues++] = v;
        }
        u.which[k] = static_cast<uint8_t>(i + 1);
    }
    return true;
}

int diffUnitCost(const StreamWriter& w, const DiffUnit& u) {
    const Assignment a = assign(w, u);
    std::array<int, 5> uses{};
    unitUses(u, a, uses);
    return 2 * a.sets + runBytes(runMask(uses), uses);
}

// Copy units that follow the open run may join it as unchanged bytes
// when the next unit is a difference unit: one opcode less.
bool joinCopiesToRun(StreamWriter& w, const std::array<int, 5>& mine) {
    const int copies = static_cast<int>(w.pendingCopyUnits);
    if (w.runUnits + copies + 1 > 8) return false;
    std::array<int, 5> joined = w.runUses;
    joined[0] += 16 * copies;
    for (int r = 0; r <= 4; ++r) joined[r] += mine[r];
    const int apart = runBytes(runMask(w.runUses), w.runUses) + 1 + runBytes(runMask(mine), mine);
    if (runBytes(runMask(joined), joined) > apart) return false;
    std::fill_n(w.runRegs.begin() + 16 * w.runUnits, 16 * copies, uint8_t{0});
    w.runUnits += copies;
    w.runUses[0] += 16 * copies;
    w.pendingCopyUnits = 0;
    return true;
}

void addDiffUnit(StreamWriter& w, const DiffUnit& u) {
    const Assignment a = assign(w, u);
    std::array<int, 5> mine{};
    unitUses(u, a, mine);
    if (w.unitRuns) flushPending(w);
    // Registers the open run does not read may be set before it, and the
    // unit can still join it.
    bool setsBeforeRun = w.runUnits > 0;
    for (int i = 0; i < u.nvalues; ++i)
        if (w.d[a.reg[i] - 1] != u.values[i] && w.runUses[a.reg[i]] != 0) setsBeforeRun = false;
    if (a.sets > 0) {
        if (!setsBeforeRun) flushPending(w);
        for (int i = 0; i < u.nvalues; ++i) {
            const int r = a.reg[i];
            if (w.d[r - 1] != u.values[i]) {
                appendSetDifference(w.out, r, u.values[i]);
                w.d[r - 1] = u.values[i];
                uint8_t& h = w.home[static_cast<size_t>(u.values[i] + 255)];
                if (h == 0) h = static_cast<uint8_t>(r);
            }
        }
    }
    if (a.sets > 0 && !setsBeforeRun) {
        // A fresh run follows the settings.
    } else if (w.runUnits > 0 && w.pendingCopyUnits > 0) {
        if (!joinCopiesToRun(w, mine)) flushPending(w);
    } else if (w.runUnits > 0) {
        std::array<int, 5> joined = w.runUses;
        for (int r = 0; r <= 4; ++r) joined[r] += mine[r];
        const int together = runBytes(runMask(joined), joined);
        const int apart = runBytes(runMask(w.runUses), w.runUses) + runBytes(runMask(mine), mine);
        if (w.runUnits == 8 || together > apart) flushRun(w);
    } else {
        flushCopies(w);
    }
    for (int k = 0; k < 16; ++k) w.runRegs[16 * w.runUnits + k] = u.which[k] ? a.reg[u.which[k] - 1] : 0;
    for (int r = 0; r <= 4; ++r) w.runUses[r] += mine[r];
    ++w.runUnits;
    ++w.useClock;
    for (int i = 0; i < u.nvalues; ++i) w.lastUse[a.reg[i] - 1] = w.useClock;
    countUses(w, u);
}

void flushPending(StreamWriter& w) {
    flushRun(w);
    flushCopies(w);
}

namespace {
constexpr size_t kDrainSize = 1 << 20;

void drainAll(StreamWriter& w) {
    if (!w.out.empty() && w.drain) w.drain(w.drainContext, w.out);
    w.out.clear();
}
}  // namespace

void drainIfFull(StreamWriter& w) {
    if (w.out.size() >= kDrainSize) drainAll(w);
}

void finishStream(StreamWriter& w) {
    flushPending(w);
    if (!w.countedSeen) appendCountedLiteral(w.out, {});
    w.countedSeen = true;
    drainAll(w);
}

}  // namespace molven

// A yardstick for molven-make: how small a patch these instructions allow
// for a pair, found by a slower search than the creator's.
//
//   molven_estimate OLD NEW [PATCH]  ->  "<bytes> verified <program's own cost>"
// (the patch is written to PATCH when given)
//
// A dense window plan (every 8th old position, 8 candidates a bucket)
// gives, for each new position, the offsets worth trying: those of the
// planned stretch there and of the next one, besides the offsets the
// states already hold, the three each used before its current one (code
// between edits resumes under them, as difference runs), and the latest
// old occurrence of the next 8 bytes.
// A dynamic program over every byte position then chooses, with the
// format's costs, between a literal byte and a 16-byte unit under each
// offset (a copy when equal, else a difference run when at most four
// distinct differences, with register loads charged for values the
// registers do not hold), and AdjustOffset between offsets. A state is
// the offset, the registers and the frontier (the furthest old byte read
// on its way: a unit may read only within a window of it, and never so
// far ahead that the window would leave behind what the plan still reads);
// a few states
// are kept at each position, the cheapest that no other beats on both
// cost and frontier, and the one furthest back. Its path is then
// re-priced instruction by instruction by the creator's own stream
// writer (real opcodes, run packing, register choices told the values the
// path's next units need, window moves held behind the path's own floor)
// and applied, so the first figure is that
// of a patch that exists; the second is what the program itself counted.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/apply.hpp"
#include "patch/sumcheck.hpp"
#include "make/stream_writer.hpp"
#include "make/window_plan.hpp"
#include "patch/header.hpp"

namespace {

using namespace molven;
using Bytes = std::vector<uint8_t>;

// Costs in 1/64 of a patch byte.
constexpr int64_t kByte = 64;
constexpr int64_t kLiteralStart = 2 * kByte;  // a CountedLiteral's two bytes, or a BlockLiteral's opcode
constexpr int64_t kCopyUnit = kByte / 64;     // one BlockCopy carries 64 units
constexpr int64_t kRunOpcode = kByte / 4;     // a run's opcode, shared by a few units
constexpr int64_t kRegisterLoad = 2 * kByte;
constexpr int64_t kNone = std::numeric_limits<int64_t>::max() / 4;

struct State {
    int64_t cost = kNone;
    int64_t offset = 0;              // the applier's offset after it
    int64_t frontier = 0;            // just past the furthest old byte read on the way
    std::array<int32_t, 4> regs{};   // the register values, as far as known
    std::array<int64_t, 3> recent{}; // offsets used before the current one, newest first
    uint8_t mode = 0;                // 0: after a literal byte, 1: after a unit
};

// How the best way into a state came: from which state, by which step.
struct Back {
    uint8_t from = 0;   // state at the step's start
    uint8_t unit = 0;   // 1: a 16-byte unit, 0: one literal byte
};

Bytes readAll(const char* name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

int adjustCost(int64_t delta) {
    if (delta == 0) return 0;
    const int64_t mag = delta < 0 ? -delta : delta;
    return static_cast<int>((mag <= 256 ? 2 : 3 * ((mag + 65534) / 65535)) * kByte);
}

struct Candidates {
    std::array<int64_t, 2> offset{};
    std::array<bool, 2> valid{};
};

// The offsets of the planned stretch at or before p and of the next one.
Candidates candidatesAt(const WindowPlan& plan, int64_t p) {
    Candidates c;
    const auto& s = plan.segments;
    auto it = std::upper_bound(s.begin(), s.end(), p, [](int64_t v, const PlanSegment& x) { return v < x.newStart; });
    if (it != s.begin()) {
        const PlanSegment& prev = *(it - 1);
        c.offset[0] = prev.oldStart - prev.newStart;
        c.valid[0] = true;
    }
    if (it != s.end()) {
        c.offset[1] = it->oldStart - it->newStart;
        c.valid[1] = !c.valid[0] || c.offset[1] != c.offset[0];
    }
    return c;
}

// Patch cost of the unit at p under `offset` coming from `from`, or kNone.
// Patch cost of a unit under `offset` after state `from`; the registers after it.
int64_t unitCost(const DiffUnit& u, int64_t offset, const State& from, std::array<int32_t, 4>& regs) {
    int64_t cost = adjustCost(offset - from.offset);
    regs = from.regs;
    if (u.nvalues == 0) return cost + kCopyUnit;
    int bits = 0;
    for (uint8_t w : u.which) bits += w == 0 ? 1 : u.nvalues == 1 ? 1 : u.nvalues == 2 ? 2 : 3;
    cost += kRunOpcode + bits * kByte / 8;
    // Values already held cost nothing; the others replace the oldest.
    for (int i = 0; i < u.nvalues; ++i) {
        if (std::find(regs.begin(), regs.end(), u.values[i]) != regs.end()) continue;
        std::move_backward(regs.begin(), regs.end() - 1, regs.end());
        regs[0] = u.values[i];
        cost += kRegisterLoad;
    }
    return cost;
}

// Room left ahead when the window moves, so that it moves in long steps;
// the path's own floor keeps what it reads later.
constexpr int64_t kRoomAhead = kWindowSize - 1000;

// Whether old position q can still be read once the furthest old byte
// read lies just before `frontier` (a chunk of slack for whole-chunk moves).
bool reachableFrom(int64_t frontier, int64_t q) { return q + kWindowSize - kChunkSize >= frontier; }

struct Step {
    int64_t p;
    bool unit;
    int64_t offset;
};


// Latest old position of each 8-byte word, for offsets the plan missed.
struct WordIndex {
    std::vector<uint32_t> slot;  // position + 1
    int shift = 64;
};

uint64_t word8(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

WordIndex indexWords(std::span<const uint8_t> old) {
    WordIndex w;
    size_t n = 1024;
    while (n < old.size()) n *= 2;
    w.slot.assign(n, 0);
    w.shift = 64 - __builtin_ctzll(n);
    for (size_t q = 0; q + 8 <= old.size(); ++q)
        w.slot[(word8(old.data() + q) * 0x9E3779B97F4A7C15ull) >> w.shift] = static_cast<uint32_t>(q + 1);
    return w;
}

// The states kept at each position: the cheapest few that no other beats
// on both cost and frontier (a state further back can still take what
// moved), counting what it would cost to turn one into the other: an
// AdjustOffset and a literal's start.
constexpr int kKeep = 5;

struct Cand {
    State state;
    uint8_t from;
    uint8_t unit;
};

bool beats(const State& a, const State& b) {
    if (a.frontier > b.frontier) return false;
    return a.cost + adjustCost(b.offset - a.offset) + (a.mode == b.mode ? 0 : kLiteralStart) <= b.cost;
}

int keepBest(std::span<Cand> cands, std::array<State, kKeep>& keep, std::array<Back, kKeep>& back,
             std::array<int32_t, kKeep>& offs) {
    std::sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.state.cost < b.state.cost; });
    int n = 0;
    auto take = [&](const Cand& c) {
        keep[n] = c.state;
        back[n] = {c.from, c.unit};
        offs[n] = static_cast<int32_t>(c.state.offset);
        ++n;
    };
    size_t i = 0;
    for (; i < cands.size() && n < kKeep - 1; ++i) {
        bool beaten = false;
        for (int k = 0; k < n && !beaten; ++k) beaten = beats(keep[k], cands[i].state);
        if (!beaten) take(cands[i]);
    }
    // The last place: the one left whose frontier lies furthest back, if
    // it lies behind every state kept.
    size_t low = cands.size();
    for (; i < cands.size(); ++i)
        if (low == cands.size() || cands[i].state.frontier < cands[low].state.frontier) low = i;
    if (low < cands.size()) {
        bool behind = true;
        for (int k = 0; k < n; ++k) behind = behind && cands[low].state.frontier < keep[k].frontier;
        if (behind) take(cands[low]);
    }
    return n;
}

std::vector<Step> bestPath(std::span<const uint8_t> old, std::span<const uint8_t> neu, const WindowPlan& plan,
                           int64_t& programCost) {
    const int64_t n = static_cast<int64_t>(neu.size());
    const WordIndex words = indexWords(old);
    std::vector<std::array<Back, kKeep>> back(static_cast<size_t>(n) + 1);
    std::vector<std::array<int32_t, kKeep>> offsets(static_cast<size_t>(n) + 1);
    struct Row {
        std::array<State, kKeep> s{};
        int count = 0;
    };
    std::vector<Row> ring(17);
    auto at = [&](int64_t p) -> Row& { return ring[static_cast<size_t>(p % 17)]; };
    at(0).s[0].cost = 0;
    at(0).count = 1;
    std::vector<Cand> cands;
    PlanCursor cursor;
    for (int64_t p = 1; p <= n; ++p) {
        cands.clear();
        const Row& prev = at(p - 1);
        for (int k = 0; k < prev.count; ++k) {
            State st = prev.s[k];
            st.cost += kByte + (st.mode == 1 ? kLiteralStart : 0);
            st.mode = 0;
            cands.push_back({st, static_cast<uint8_t>(k), 0});
        }
        if (p >= 16) {
            const int64_t start = p - 16;
            const Row& from = at(start);
            std::array<int64_t, 4 * kKeep + 4> tryOffsets{};
            int count = 0;
            auto add = [&](int64_t o) {
                for (int i = 0; i < count; ++i)
                    if (tryOffsets[i] == o) return;
                tryOffsets[count++] = o;
            };
            for (int k = 0; k < from.count; ++k) add(from.s[k].offset);
            // Where an earlier stretch went on: code between two edits
            // often resumes under an offset used before the last one.
            for (int k = 0; k < from.count; ++k)
                for (int64_t r : from.s[k].recent)
                    if (count < static_cast<int>(tryOffsets.size())) add(r);
            const Candidates cand = candidatesAt(plan, start);
            for (int k = 0; k < 2; ++k)
                if (cand.valid[k]) add(cand.offset[k]);
            // The latest old occurrence of the unit's first word, when it lies
            // near where the plan reads: far ones are mostly chance.
            if (const uint32_t q1 = words.slot[(word8(neu.data() + start) * 0x9E3779B97F4A7C15ull) >> words.shift]) {
                const int64_t o = int64_t{q1} - 1 - start;
                const int64_t near = cand.valid[0] ? cand.offset[0] : cand.valid[1] ? cand.offset[1] : o;
                if (o - near < kWindowSize && near - o < kWindowSize) add(o);
            }
            // No read so far ahead that the window would have to leave
            // behind what the plan still reads: the plan has weighed the
            // whole pair, this program only a few states.
            const int64_t floor = planFloor(plan, cursor, start);
            const int64_t ceiling = floor == std::numeric_limits<int64_t>::max() ? floor : floor / kChunkSize * kChunkSize + kWindowSize;
            for (int i = 0; i < count; ++i) {
                const int64_t o = tryOffsets[i];
                const int64_t q = start + o;
                if (q < 0 || q + 16 > static_cast<int64_t>(old.size()) || q + 16 > ceiling) continue;
                DiffUnit u;
                if (!classifyUnit(neu.data() + start, old.data() + q, u)) continue;
                for (int k = 0; k < from.count; ++k) {
                    const State& f = from.s[k];
                    if (!reachableFrom(f.frontier, q)) continue;
                    State st;
                    st.cost = f.cost + unitCost(u, o, f, st.regs);
                    st.offset = o;
                    st.recent = f.recent;
                    if (o != f.offset) {
                        auto it = std::find(st.recent.begin(), st.recent.end(), o);
                        if (it == st.recent.end()) it = st.recent.end() - 1;
                        std::move_backward(st.recent.begin(), it, it + 1);
                        st.recent[0] = f.offset;
                    }
                    st.frontier = std::max(f.frontier, q + 16);
                    st.mode = 1;
                    cands.push_back({st, static_cast<uint8_t>(k), 1});
                }
            }
        }
        Row& cur = at(p);
        cur.count = keepBest(cands, cur.s, back[static_cast<size_t>(p)], offsets[static_cast<size_t>(p)]);
    }
    int best = 0;
    for (int k = 1; k < at(n).count; ++k)
        if (at(n).s[k].cost < at(n).s[best].cost) best = k;
    programCost = at(n).s[best].cost / kByte;
    std::vector<Step> path;
    for (int64_t p = n; p > 0;) {
        const Back b = back[static_cast<size_t>(p)][best];
        if (b.unit) {
            path.push_back({p - 16, true, offsets[static_cast<size_t>(p)][best]});
            p -= 16;
        } else {
            path.push_back({p - 1, false, 0});
            p -= 1;
        }
        best = b.from;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

void collect(void* context, std::span<const uint8_t> bytes) {
    auto& v = *static_cast<Bytes*>(context);
    v.insert(v.end(), bytes.begin(), bytes.end());
}

// The differences the path's next units need, soonest first, so that the
// writer overwrites the register needed last.
void noteUpcoming(StreamWriter& w, std::span<const uint8_t> old, std::span<const uint8_t> neu,
                  const std::vector<Step>& path, size_t from) {
    w.upcomingCount = 0;
    int units = 0;
    for (size_t i = from; i < path.size() && units < 16; ++i) {
        if (!path[i].unit) continue;
        ++units;
        DiffUnit u;
        if (!classifyUnit(neu.data() + path[i].p, old.data() + path[i].p + path[i].offset, u)) continue;
        for (int k = 0; k < u.nvalues && w.upcomingCount < static_cast<int>(w.upcoming.size()); ++k) {
            const auto end = w.upcoming.begin() + w.upcomingCount;
            if (std::find(w.upcoming.begin(), end, u.values[k]) == end) w.upcoming[w.upcomingCount++] = u.values[k];
        }
    }
}

// The path as instructions; units the window cannot serve become literals.
Bytes reprice(std::span<const uint8_t> old, std::span<const uint8_t> neu, const std::vector<Step>& path) {
    Bytes out;
    StreamWriter w;
    startStream(w, old, neu);
    w.drain = collect;
    w.drainContext = &out;
    // The lowest old position the path reads from each step on: the window
    // never moves beyond it.
    std::vector<int64_t> floorFrom(path.size() + 1, std::numeric_limits<int64_t>::max());
    for (size_t i = path.size(); i-- > 0;)
        floorFrom[i] = path[i].unit ? std::min(floorFrom[i + 1], path[i].p + path[i].offset) : floorFrom[i + 1];
    int64_t litFrom = -1;
    for (size_t i = 0; i < path.size(); ++i) {
        const Step& s = path[i];
        bool asUnit = s.unit;
        if (asUnit) {
            const int64_t q = s.p + s.offset;
            if (q + 16 > reachEnd(w)) moveWindowTo(w, std::min(floorFrom[i], q + 16 - kWindowSize + kRoomAhead));
            asUnit = q >= w.moved && q + 16 <= reachEnd(w);
        }
        if (!asUnit) {  // a literal byte, or a unit out of reach whose bytes join the literal
            if (litFrom < 0) litFrom = s.p;
            continue;
        }
        if (litFrom >= 0) writeLiteral(w, litFrom, s.p);
        litFrom = -1;
        setOffset(w, s.offset);
        DiffUnit u;
        classifyUnit(neu.data() + s.p, old.data() + s.p + s.offset, u);
        if (u.nvalues == 0) {
            addCopyUnits(w, 1);
        } else {
            noteUpcoming(w, old, neu, path, i + 1);
            addDiffUnit(w, u);
        }
        drainIfFull(w);
    }
    if (litFrom >= 0) writeLiteral(w, litFrom, static_cast<int64_t>(neu.size()));
    finishStream(w);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: molven_estimate OLD NEW [PATCH]\n");
        return 2;
    }
    const Bytes old = readAll(argv[1]);
    const Bytes neu = readAll(argv[2]);
    const WindowPlan plan = buildWindowPlan(old, neu, PlanEffort{8, 8});
    int64_t programCost = 0;
    const Bytes stream = reprice(old, neu, bestPath(old, neu, plan, programCost));

    PatchHeader h;
    h.extended = true;
    h.refname = "old";
    h.newname = "new";
    h.refsum = sumcheckOf({old.data(), std::min<size_t>(old.size(), 1000)});
    h.newsum = sumcheckOf(neu);
    Bytes patch = encodeHeader(h);
    patch.insert(patch.end(), stream.begin(), stream.end());
    std::basic_string<uint8_t> rebuilt;
    const ApplyResult r = applyPatchToMemory(patch, old, true, rebuilt);
    const bool ok = r.ok() && rebuilt.size() == neu.size() && std::equal(rebuilt.begin(), rebuilt.end(), neu.begin());
    if (argc == 4) std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(patch.data()), static_cast<std::streamsize>(patch.size()));
    std::printf("%zu %s %lld\n", patch.size(), ok ? "verified" : "WRONG", static_cast<long long>(programCost));
    return ok ? 0 : 1;
}

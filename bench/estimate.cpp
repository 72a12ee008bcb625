// A yardstick for molven-make: how small a patch these instructions allow
// for a pair, found by a slower search than the creator's.
//
//   molven_estimate OLD NEW   ->  "<bytes> verified"
//
// A dense window plan (every 8th old position, 8 candidates a bucket)
// gives, for each new position, the offsets worth trying: those of the
// planned stretch there and of the next one. A dynamic program over every
// byte position then chooses, with the format's costs, between a literal
// byte and a 16-byte unit under each offset (a copy when equal, else a
// difference run when at most four distinct differences, with register
// loads charged for values the registers do not hold), and between
// staying on an offset and AdjustOffset. Its path is then re-priced
// instruction by instruction by the creator's own stream writer (real
// opcodes, run packing, register choices, window moves held behind the
// plan's floor) and applied, so the figure is that of a patch that exists.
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
#include "engine/sumcheck.hpp"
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
constexpr int kStates = 3;  // 0: in a literal; 1, 2: a unit under candidate offset 1 or 2
constexpr int64_t kNone = std::numeric_limits<int64_t>::max() / 4;

struct State {
    int64_t cost = kNone;
    int64_t offset = 0;              // the applier's offset after it
    std::array<int32_t, 4> regs{};   // the register values, as far as known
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
int64_t unitCost(std::span<const uint8_t> old, std::span<const uint8_t> neu, int64_t p, int64_t offset,
                 const State& from, std::array<int32_t, 4>& regs) {
    const int64_t q = p + offset;
    if (q < 0 || q + 16 > static_cast<int64_t>(old.size())) return kNone;
    DiffUnit u;
    if (!classifyUnit(neu.data() + p, old.data() + q, u)) return kNone;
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

struct Step {
    int64_t p;
    bool unit;
    int64_t offset;
};

std::vector<Step> bestPath(std::span<const uint8_t> old, std::span<const uint8_t> neu, const WindowPlan& plan) {
    const int64_t n = static_cast<int64_t>(neu.size());
    std::vector<std::array<Back, kStates>> back(static_cast<size_t>(n) + 1);
    std::vector<std::array<State, kStates>> ring(17);
    auto at = [&](int64_t p) -> std::array<State, kStates>& { return ring[static_cast<size_t>(p % 17)]; };
    at(0) = {};
    at(0)[0].cost = 0;
    for (int64_t p = 1; p <= n; ++p) {
        std::array<State, kStates>& cur = at(p);
        cur = {};
        // A literal byte, after anything.
        const auto& prev = at(p - 1);
        for (int s = 0; s < kStates; ++s) {
            if (prev[s].cost >= kNone) continue;
            const int64_t c = prev[s].cost + kByte + (s == 0 ? 0 : kLiteralStart);
            if (c < cur[0].cost) {
                cur[0] = prev[s];
                cur[0].cost = c;
                back[static_cast<size_t>(p)][0] = {static_cast<uint8_t>(s), 0};
            }
        }
        // A unit ending here, under each candidate offset of its start.
        if (p >= 16) {
            const int64_t start = p - 16;
            const Candidates cand = candidatesAt(plan, start);
            const auto& from = at(start);
            for (int k = 0; k < 2; ++k) {
                if (!cand.valid[k]) continue;
                for (int s = 0; s < kStates; ++s) {
                    if (from[s].cost >= kNone) continue;
                    std::array<int32_t, 4> regs;
                    const int64_t u = unitCost(old, neu, start, cand.offset[k], from[s], regs);
                    if (u >= kNone) continue;
                    const int64_t c = from[s].cost + u;
                    if (c < cur[1 + k].cost) {
                        cur[1 + k] = State{c, cand.offset[k], regs};
                        back[static_cast<size_t>(p)][1 + k] = {static_cast<uint8_t>(s), 1};
                    }
                }
            }
        }
    }
    int best = 0;
    for (int s = 1; s < kStates; ++s)
        if (at(n)[s].cost < at(n)[best].cost) best = s;
    std::vector<Step> path;
    for (int64_t p = n; p > 0;) {
        const Back b = back[static_cast<size_t>(p)][best];
        if (b.unit) {
            path.push_back({p - 16, true, candidatesAt(plan, p - 16).offset[best - 1]});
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

// The path as instructions; units the window cannot serve become literals.
Bytes reprice(std::span<const uint8_t> old, std::span<const uint8_t> neu, const WindowPlan& plan,
              const std::vector<Step>& path) {
    Bytes out;
    StreamWriter w;
    startStream(w, old, neu);
    w.drain = collect;
    w.drainContext = &out;
    PlanCursor cursor;
    int64_t litFrom = -1;
    for (const Step& s : path) {
        bool asUnit = s.unit;
        if (asUnit) {
            const int64_t q = s.p + s.offset;
            if (q + 16 > reachEnd(w)) moveWindowTo(w, std::min(planFloor(plan, cursor, s.p), q - kWindowKeepBehind));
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
        if (u.nvalues == 0)
            addCopyUnits(w, 1);
        else
            addDiffUnit(w, u);
        drainIfFull(w);
    }
    if (litFrom >= 0) writeLiteral(w, litFrom, static_cast<int64_t>(neu.size()));
    finishStream(w);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: molven_estimate OLD NEW\n");
        return 2;
    }
    const Bytes old = readAll(argv[1]);
    const Bytes neu = readAll(argv[2]);
    const WindowPlan plan = buildWindowPlan(old, neu, PlanEffort{8, 8});
    const Bytes stream = reprice(old, neu, plan, bestPath(old, neu, plan));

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
    const bool ok = r.ok && rebuilt.size() == neu.size() && std::equal(rebuilt.begin(), rebuilt.end(), neu.begin());
    std::printf("%zu %s\n", patch.size(), ok ? "verified" : "WRONG");
    return ok ? 0 : 1;
}

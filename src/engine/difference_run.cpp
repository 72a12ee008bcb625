#include <array>
#include <cstring>

#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "patch/decode.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

using Lanes = uint8_t __attribute__((vector_size(16)));

Lanes loadLanes(const uint8_t* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Lanes splat(int v) {
    const uint64_t bytes = static_cast<uint8_t>(v) * 0x0101010101010101ull;
    const uint64_t both[2] = {bytes, bytes};
    Lanes l;
    std::memcpy(&l, both, sizeof l);
    return l;
}

// What a register of -255..255 raises and lowers each byte by, ready in
// lanes: a register changes far less often than a run reads it.
struct RegisterLanes {
    Lanes up, down;
};
using LanesTable = std::array<RegisterLanes, 511>;

LanesTable buildLanesTable() {
    LanesTable t;
    for (int d = -255; d <= 255; ++d) t[static_cast<size_t>(d + 255)] = {splat(d > 0 ? d : 0), splat(d < 0 ? -d : 0)};
    return t;
}

const LanesTable kLanesTable = buildLanesTable();

// out[j] = ref[j] + the register of symbols[j], 16 bytes at a time; a
// register is added as what it raises and what it lowers, and a carry or
// a borrow in either marks a value outside 0..255. Returns false then.
template <int kRegisters>
bool addRegisters(const uint8_t* ref, const uint8_t* symbols, int n, const std::array<int32_t, 4>& delta,
                  uint8_t* out) {
    std::array<Lanes, kRegisters> key, up, down;
    for (int k = 0; k < kRegisters; ++k) {
        key[k] = splat(k + 1);
        up[k] = kLanesTable[static_cast<size_t>(delta[k] + 255)].up;
        down[k] = kLanesTable[static_cast<size_t>(delta[k] + 255)].down;
    }
    Lanes bad{};
    for (int j = 0; j < n; j += 16) {
        const Lanes s = loadLanes(symbols + j);
        const Lanes r = loadLanes(ref + j);
        Lanes raise{}, lower{};
        for (int k = 0; k < kRegisters; ++k) {
            const Lanes selected = reinterpret_cast<Lanes>(s == key[k]);
            raise |= selected & up[k];
            lower |= selected & down[k];
        }
        const Lanes raised = r + raise;
        const Lanes v = raised - lower;
        bad |= reinterpret_cast<Lanes>(raised < r) | reinterpret_cast<Lanes>(v > raised);
        std::memcpy(out + j, &v, sizeof v);
    }
    uint64_t halves[2];
    std::memcpy(halves, &bad, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}

// The whole run at once, when every byte it can touch lies inside the
// reference window and every value lies in 0..255. Otherwise nothing is
// changed and false is returned, and the run is done byte by byte, which
// fails at the exact byte.
template <int kRegisters>
bool wholeRun(Engine& e, const Instruction& in, const uint8_t* symbols) {
    const int n = 16 * in.count;
    const int64_t first = e.state.cnt + e.state.ptroffset + 1;
    if (first < 1 || first + n - 1 > kWindowSize) return false;
    std::array<int32_t, 4> delta;
    for (int k = 0; k < kRegisters; ++k) {
        delta[k] = e.state.d[in.regs[k] - 1u];
        if (delta[k] < -255 || delta[k] > 255) return false;  // lanes hold a byte's worth
    }
    const uint8_t* ref = &e.ref->buffer[static_cast<size_t>(first)];
    const size_t length = static_cast<size_t>(n);
    if (uint8_t* space = emitSpace(*e.sink, length)) {
        if (!addRegisters<kRegisters>(ref, symbols, n, delta, space)) return false;
        commitSpace(*e.sink, length);
    } else {
        std::array<uint8_t, 128> out;
        if (!addRegisters<kRegisters>(ref, symbols, n, delta, out.data())) return false;
        emitBytes(*e.sink, {out.data(), length});
    }
    e.state.cnt += n;
    return true;
}

bool wholeRun(Engine& e, const Instruction& in, const uint8_t* symbols) {
    switch (in.codecase) {
        case kSingleDifferenceRun: return wholeRun<1>(e, in, symbols);
        case kPairDifferenceRun: return wholeRun<2>(e, in, symbols);
        case kQuadDifferenceRun: return wholeRun<4>(e, in, symbols);
        default: return wholeRun<3>(e, in, symbols);
    }
}

}  // namespace

void executeRun(Engine& e, const Instruction& in, int decoded, const uint8_t* symbols) {
    const bool whole = decoded == 16 * in.count;
    if (!whole || !wholeRun(e, in, symbols)) {
        // Each byte as its code word comes, up to the end of the window.
        for (int k = 0; k < decoded; ++k) {
            const int64_t position = e.state.cnt + e.state.ptroffset + 1;
            if (position < 1 || position > kWindowSize) failReferencePosition(position);
            const int reg = symbolRegister(in, symbols[k]);
            emit(*e.sink, e.ref->buffer[static_cast<size_t>(position)] + (reg ? e.state.d[reg - 1] : 0));
            e.state.cnt += 1;
        }
        if (!whole) failPatchPosition(kWindowSize + 1);
    }
}

}  // namespace molven

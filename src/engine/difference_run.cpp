#include <array>
#include <cstring>

#include "patch/bit_reader.hpp"
#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

// A run's code words name a symbol: 0 for none, k for the run's k-th
// register. The tree depends only on the kind of run, so one table per
// kind serves all fourteen register sets.
enum RunKind { kSingle, kPair, kQuad, kTriple, kRunKinds };

// The code words that lie whole within a given byte of bits: their
// symbols in order (a byte each), how many there are (at least two, as no
// word is longer than three bits), and the bits taken by the first k of
// them in the k-th nibble of `taken`.
struct CodeStep {
    uint64_t symbols = 0;
    uint32_t taken = 0;
    uint8_t count = 0;
    uint8_t bits = 0;
};
using StepTable = std::array<std::array<CodeStep, 256>, kRunKinds>;

// The symbol and length of the code word at the top of three bits,
// derived from readCodeWord itself so that the two cannot disagree.
std::array<uint8_t, 2> decodeOne(InputWindow& w, RunKind kind, int bits3) {
    static constexpr uint8_t kFirstOfKind[kRunKinds] = {differenceRunOpcode(1, 2), differenceRunOpcode(1, 6),
                                                        differenceRunOpcode(1, 12), differenceRunOpcode(1, 13)};
    Instruction in = kOpcodeTable[kFirstOfKind[kind]];
    in.reg = 1;
    in.regs = {1, 2, 3, 4};
    w.buffer[1] = static_cast<uint8_t>(bits3 << 5);
    w.cursor = 1;
    BitReader r;
    beginRun(r);
    const int symbol = readCodeWord(r, w, in);
    return {static_cast<uint8_t>(symbol), static_cast<uint8_t>(r.bitindex)};
}

StepTable buildStepTable() {
    StepTable t{};
    InputWindow w;
    for (int kind = 0; kind < kRunKinds; ++kind) {
        for (int byte = 0; byte < 256; ++byte) {
            CodeStep& s = t[static_cast<size_t>(kind)][static_cast<size_t>(byte)];
            for (int at = 0;;) {
                const auto [symbol, length] = decodeOne(w, static_cast<RunKind>(kind), (byte << at >> 5) & 7);
                if (at + length > 8) break;
                at += length;
                s.symbols |= static_cast<uint64_t>(symbol) << (8 * s.count);
                s.taken |= static_cast<uint32_t>(at) << (4 * s.count);
                ++s.count;
                s.bits = static_cast<uint8_t>(at);
            }
        }
    }
    return t;
}

const StepTable kStepTable = buildStepTable();

uint64_t bigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Reads the n symbols of a run from the bits at p into `symbols` (with
// eight bytes to spare) and returns the bits they take. One table step per
// byte of bits: eight symbols for a single run of unchanged bytes, never
// fewer than two. Reads at most 3 * n / 8 + 8 bytes.
size_t decodeSymbols(RunKind kind, const uint8_t* p, int n, uint8_t* symbols) {
    const auto& table = kStepTable[kind];
    size_t pos = 0;        // bits taken
    uint64_t word = bigEndian64(p);  // the bits from `pos` on, at the top
    int left = 64;         // of them valid
    for (int done = 0;;) {
        if (left < 8) {
            word = bigEndian64(p + pos / 8) << (pos % 8);
            left = 64 - static_cast<int>(pos % 8);
        }
        const CodeStep& s = table[word >> 56];
        // The builtin, not fortify's checked call: the eight bytes to spare
        // bound it, and the check would turn this store into a call.
        __builtin_memcpy(symbols + done, &s.symbols, 8);
        if (done + s.count >= n) return pos + (s.taken >> (4 * (n - done - 1)) & 15);
        done += s.count;
        pos += s.bits;
        word <<= s.bits;
        left -= s.bits;
    }
}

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

// The whole run at once, when every byte it can touch lies inside both
// windows and every value lies in 0..255. Otherwise nothing is changed and
// false is returned, and the run is done code word by code word, which
// fails at the exact byte.
template <RunKind kKind, int kRegisters>
bool wholeRun(Engine& e, const Instruction& in) {
    const int n = 16 * in.count;
    const int64_t bits = e.patch->cursor + 1;
    const int64_t first = e.state.cnt + e.state.ptroffset + 1;
    if (bits + 6 * in.count + 8 > kWindowSize || first < 1 || first + n - 1 > kWindowSize) return false;
    std::array<int32_t, 4> delta;
    for (int k = 0; k < kRegisters; ++k) {
        delta[k] = e.state.d[in.regs[k] - 1u];
        if (delta[k] < -255 || delta[k] > 255) return false;  // lanes hold a byte's worth
    }
    std::array<uint8_t, 128 + 8> symbols;
    const size_t taken = decodeSymbols(kKind, &e.patch->buffer[static_cast<size_t>(bits)], n, symbols.data());
    const uint8_t* ref = &e.ref->buffer[static_cast<size_t>(first)];
    const size_t length = static_cast<size_t>(n);
    if (uint8_t* space = emitSpace(*e.sink, length)) {
        if (!addRegisters<kRegisters>(ref, symbols.data(), n, delta, space)) return false;
        commitSpace(*e.sink, length);
    } else {
        std::array<uint8_t, 128> out;
        if (!addRegisters<kRegisters>(ref, symbols.data(), n, delta, out.data())) return false;
        emitBytes(*e.sink, {out.data(), length});
    }
    e.patch->cursor = bits + static_cast<int64_t>((taken + 7) / 8);
    e.state.cnt += n;
    return true;
}

bool wholeRun(Engine& e, const Instruction& in) {
    switch (in.codecase) {
        case kSingleDifferenceRun: return wholeRun<kSingle, 1>(e, in);
        case kPairDifferenceRun: return wholeRun<kPair, 2>(e, in);
        case kQuadDifferenceRun: return wholeRun<kQuad, 4>(e, in);
        default: return wholeRun<kTriple, 3>(e, in);
    }
}

}  // namespace

void executeRun(Engine& e, const Instruction& in) {
    if (wholeRun(e, in)) return;
    BitReader r;
    beginRun(r);
    InputWindow& w = *e.patch;
    w.cursor += 1;
    const int n = 16 * in.count;
    for (int k = 0; k < n; ++k) {
        const int reg = readCodeWord(r, w, in);
        const int64_t position = e.state.cnt + e.state.ptroffset + 1;
        if (position < 1 || position > kWindowSize) failReferencePosition(position);
        const int32_t value = e.ref->buffer[static_cast<size_t>(position)] + (reg ? e.state.d[reg - 1] : 0);
        emit(*e.sink, value);
        e.state.cnt += 1;
    }
}

}  // namespace molven

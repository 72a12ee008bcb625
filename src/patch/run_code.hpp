#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "patch/opcode.hpp"

namespace molven {

// The code words of a difference run, one per output byte, most
// significant bit first. A word's symbol is 0 for an unchanged byte and k
// for the run's k-th register (Instruction::regs[k - 1]).

// A run's symbols, with eight bytes to spare for the decode by table.
using RunSymbols = std::array<uint8_t, 128 + 8>;

// The symbol of the code word whose bits `next()` gives in turn: the one
// definition of the code, from which the table below is derived.
template <typename NextBit>
constexpr int readCodeWord(int codecase, NextBit&& next) {
    if (next() == 0) return 0;
    switch (codecase) {
        case kSingleDifferenceRun: return 1;
        case kPairDifferenceRun: return 1 + next();
        case kQuadDifferenceRun: {
            const int high = next();
            return 1 + 2 * high + next();
        }
        default:  // triple: 11 is the third, 100 and 101 the first two
            if (next()) return 3;
            return 1 + next();
    }
}

namespace detail {

// The code words that lie whole within a given byte of bits: their symbols
// in order (a byte each), how many there are (at least two, as no word is
// longer than three bits), and the bits taken by the first k of them in the
// k-th nibble of `taken`. The tree depends only on the kind of run.
struct CodeStep {
    uint64_t symbols = 0;
    uint32_t taken = 0;
    uint8_t count = 0;
    uint8_t bits = 0;
};
inline constexpr int kRunKinds = kTripleDifferenceRun - kSingleDifferenceRun + 1;
using CodeStepTable = std::array<std::array<CodeStep, 256>, kRunKinds>;

constexpr CodeStep codeStepOf(int codecase, int byte) {
    CodeStep s;
    for (int at = 0;;) {
        int used = 0;
        const int symbol = readCodeWord(codecase, [&] {
            const int bit = at + used < 8 ? (byte >> (7 - at - used)) & 1 : 0;
            ++used;
            return bit;
        });
        if (at + used > 8) return s;
        at += used;
        s.symbols |= static_cast<uint64_t>(symbol) << (8 * s.count);
        s.taken |= static_cast<uint32_t>(at) << (4 * s.count);
        ++s.count;
        s.bits = static_cast<uint8_t>(at);
    }
}

constexpr CodeStepTable buildCodeSteps() {
    CodeStepTable t{};
    for (int kind = 0; kind < kRunKinds; ++kind)
        for (int byte = 0; byte < 256; ++byte) t[kind][byte] = codeStepOf(kSingleDifferenceRun + kind, byte);
    return t;
}

inline constexpr CodeStepTable kCodeSteps = buildCodeSteps();

static_assert(kCodeSteps[0][0xFF].count == 8 && kCodeSteps[0][0xFF].symbols == 0x0101010101010101ull);
// 111 110 0 0: the fourth register, the third, two unchanged bytes.
static_assert(kCodeSteps[kQuadDifferenceRun - kSingleDifferenceRun][0xF8].count == 4 &&
              kCodeSteps[kQuadDifferenceRun - kSingleDifferenceRun][0xF8].symbols == 0x0304);

inline uint64_t bigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

}  // namespace detail

// Reads the n symbols of a run from the bits at p into `symbols` and
// returns the bits they take. One table step per byte of bits: eight
// symbols for a single run of unchanged bytes, never fewer than two. Reads
// at most 3 * n / 8 + 8 bytes.
inline int64_t readRunSymbols(int codecase, const uint8_t* p, int n, uint8_t* symbols) {
    const auto& table = detail::kCodeSteps[static_cast<size_t>(codecase - kSingleDifferenceRun)];
    size_t pos = 0;                          // bits taken
    uint64_t word = detail::bigEndian64(p);  // the bits from `pos` on, at the top
    int left = 64;                           // of them valid
    for (int done = 0;;) {
        if (left < 8) {
            word = detail::bigEndian64(p + pos / 8) << (pos % 8);
            left = 64 - static_cast<int>(pos % 8);
        }
        const detail::CodeStep& s = table[word >> 56];
        // The builtin, not fortify's checked call: the eight bytes to spare
        // bound it, and the check would turn this store into a call.
        __builtin_memcpy(symbols + done, &s.symbols, 8);
        if (done + s.count >= n) return static_cast<int64_t>(pos + (s.taken >> (4 * (n - done - 1)) & 15));
        done += s.count;
        pos += s.bits;
        word <<= s.bits;
        left -= s.bits;
    }
}

// As readRunSymbols, bit by bit, from the `bytes` bytes at p that may be
// read: returns how many of the n code words lie whole in them, and their
// bits in `bits`.
inline int readRunSymbolsWithin(int codecase, const uint8_t* p, int64_t bytes, int n, uint8_t* symbols,
                                int64_t& bits) {
    int64_t pos = 0;
    bool ranOut = false;
    const auto next = [&] {
        if (pos >= 8 * bytes) {
            ranOut = true;
            return 0;
        }
        const int bit = (p[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return bit;
    };
    int k = 0;
    for (; k < n; ++k) {
        const int symbol = readCodeWord(codecase, next);
        if (ranOut) break;
        symbols[k] = static_cast<uint8_t>(symbol);
    }
    bits = pos;
    return k;
}

}  // namespace molven

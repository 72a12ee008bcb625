#pragma once
#include <cstdint>

#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

// The bits of a difference run, taken from the patch window.
struct BitReader {
    uint8_t curbyte = 0;
    int bitindex = 0;
};

inline void beginRun(BitReader& r) { r.bitindex = 0; }

// Most significant bit first; the cursor moves when a byte is fetched.
inline int readBit(BitReader& r, InputWindow& w) {
    if (r.bitindex == 0) {
        if (w.cursor > kWindowSize) failPatchPosition(w.cursor);
        r.curbyte = w.buffer[static_cast<size_t>(w.cursor++)];
    } else {
        r.curbyte = static_cast<uint8_t>(r.curbyte << 1);
    }
    r.bitindex = (r.bitindex + 1) & 7;
    return r.curbyte >> 7;
}

// The register a code word selects, 1..4, or 0 for none.
inline int readCodeWord(BitReader& r, InputWindow& w, const Instruction& in) {
    if (readBit(r, w) == 0) return 0;
    switch (in.codecase) {
        case kSingleDifferenceRun: return in.reg;
        case kPairDifferenceRun: return in.regs[readBit(r, w)];
        case kQuadDifferenceRun: {
            const int high = readBit(r, w);
            return in.regs[high * 2 + readBit(r, w)];
        }
        default:  // triple: 11 is the third, 100 and 101 the first two
            if (readBit(r, w)) return in.regs[2];
            return in.regs[readBit(r, w)];
    }
}

}  // namespace molven

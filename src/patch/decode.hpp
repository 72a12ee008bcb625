#pragma once
#include <array>
#include <cstdint>

#include "patch/bit_reader.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

// Decoding the instruction whose opcode is at the cursor, for every reader
// of a patch. Operand bytes are read at cursor + 1 on; the caller makes
// sure they lie in the window (operandBytes tells how many there are).

// Bytes after the opcode, but for a run's code words and a CountedLiteral's
// literal bytes, which vary.
inline int64_t operandBytes(const Instruction& in) { return in.operands; }

inline int64_t operandAt(const InputWindow& w, int64_t i) {
    return w.buffer[static_cast<size_t>(w.cursor + i)];
}

// The signed amount an AdjustOffset adds to the offset.
inline int64_t adjustOffsetValue(const InputWindow& w, const Instruction& in) {
    int64_t v = operandAt(w, 1);
    if (in.size == 2) v = v * 256 + operandAt(w, 2);
    if (in.size == 1 && v == 0) v = 256;
    return in.sign ? -v : v;
}

// The signed value a SetDifference puts in its register.
inline int32_t setDifferenceValue(const InputWindow& w, const Instruction& in) {
    const auto v = static_cast<int32_t>(operandAt(w, 1));
    return in.sign ? -v : v;
}

inline int64_t moveReferenceAmount(const InputWindow& w) { return operandAt(w, 1) * 256 + operandAt(w, 2); }

// The literal bytes a CountedLiteral carries after its count.
inline int64_t countedLiteralLength(const InputWindow& w) { return operandAt(w, 1); }

// The one operand of a fixed-length instruction as a number (0 when it has none).
inline int64_t operandValue(const InputWindow& w, const Instruction& in) {
    switch (in.codecase) {
        case kAdjustOffset: return adjustOffsetValue(w, in);
        case kSetDifference: return setDifferenceValue(w, in);
        case kMoveReference: return moveReferenceAmount(w);
        case kCountedLiteral: return countedLiteralLength(w);
        default: return 0;
    }
}

// Patch bytes from the opcode on, for all but runs; `literal` is a
// CountedLiteral's count.
inline int64_t instructionLength(const Instruction& in, int64_t literal = 0) { return 1 + in.operands + literal; }

// The register each output byte of a run takes (0 for none), read from the
// code words after the opcode; the cursor is left where it was. Returns the
// bytes the code words take.
inline int64_t readRunChoices(InputWindow& w, const Instruction& in, std::array<uint8_t, 128>& choices) {
    const int64_t start = w.cursor;
    BitReader bits;
    beginRun(bits);
    w.cursor += 1;
    for (int i = 0; i < 16 * in.count; ++i)
        choices[static_cast<size_t>(i)] = static_cast<uint8_t>(readCodeWord(bits, w, in));
    const int64_t taken = w.cursor - start - 1;
    w.cursor = start;
    return taken;
}

// One instruction as the readers that walk a patch take it: its entry in
// the table and the patch bytes it spans from the opcode on.
struct InstructionStep {
    const Instruction* in = nullptr;
    int64_t length = 0;
    int64_t bitBytes = 0;  // a run's code words
};

// Decodes the instruction at the cursor without moving it, `room` patch
// bytes from the opcode on being readable. False for an invalid opcode or
// fixed operands past the room; a CountedLiteral's or a run's bytes past
// it are the caller's to judge from `length`. A run's choices go to
// `choices`.
inline bool decodeStep(InputWindow& w, int64_t room, InstructionStep& s, std::array<uint8_t, 128>& choices) {
    const Instruction& in = kOpcodeTable[w.buffer[static_cast<size_t>(w.cursor)]];
    s.in = &in;
    s.bitBytes = 0;
    s.length = 1;
    if (in.codecase == kInvalid) return false;
    if (in.codecase >= kSingleDifferenceRun) {
        s.bitBytes = readRunChoices(w, in, choices);
        s.length = 1 + s.bitBytes;
        return true;
    }
    const bool fits = 1 + operandBytes(in) <= room;
    s.length = instructionLength(in, in.codecase == kCountedLiteral && fits ? countedLiteralLength(w) : 0);
    return fits;
}

}  // namespace molven

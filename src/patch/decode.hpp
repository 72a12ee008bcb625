#pragma once
#include <cstdint>
#include <type_traits>

#include "patch/opcode.hpp"
#include "patch/run_code.hpp"
#include "patch/window.hpp"

namespace molven {

// The instruction at the cursor as every reader of a patch takes it: the
// engine, the walk to the check trailer and the inspector.
struct InstructionStep {
    const Instruction* in = nullptr;
    // The operand as a number: an AdjustOffset's signed amount, a
    // SetDifference's value, a MoveReference's amount, a CountedLiteral's
    // count; 0 for the others and whenever the operand does not fit.
    int64_t value = 0;
    int64_t length = 1;  // patch bytes from the opcode on; a run's code words follow the opcode
    int symbols = 0;     // a run's code words read whole
    // False for an invalid opcode, fixed operands past the room, and a run
    // whose code words pass the window's end. A BlockLiteral's or a
    // CountedLiteral's literal bytes past the room are the caller's to judge
    // from `length`.
    bool fits = false;
};

namespace detail {

inline int64_t operandAt(const InputWindow& w, int64_t i) { return w.buffer[static_cast<size_t>(w.cursor + i)]; }

inline int64_t adjustOffsetValue(const InputWindow& w, const Instruction& in) {
    int64_t v = operandAt(w, 1);
    if (in.size == 2) v = v * 256 + operandAt(w, 2);
    if (in.size == 1 && v == 0) v = 256;
    return in.sign ? -v : v;
}

// A run's code words up to the window's end: how many were read whole and
// the bits they took. By table while eight bytes to spare lie inside the
// window.
struct RunRead {
    int symbols;
    int64_t bits;
};

inline RunRead readRun(const InputWindow& w, const Instruction& in, RunSymbols& symbols) {
    const int n = 16 * in.count;
    const int64_t first = w.cursor + 1;
    const uint8_t* p = &w.buffer[static_cast<size_t>(first)];
    if (first + 6 * in.count + 8 <= kWindowSize) return {n, readRunSymbols(in.codecase, p, n, symbols.data())};
    RunRead r;
    r.symbols = readRunSymbolsWithin(in.codecase, p, kWindowSize + 1 - first, n, symbols.data(), r.bits);
    return r;
}

inline InstructionStep runStep(const InputWindow& w, const Instruction& in, RunSymbols& symbols) {
    const RunRead r = readRun(w, in, symbols);
    return {&in, 0, 1 + (r.bits + 7) / 8, r.symbols, r.symbols == 16 * in.count};
}

}  // namespace detail

// The kind of instruction a step decoded, as a constant that a caller's
// action can branch on as it is compiled.
template <int kCodecase>
using StepKind = std::integral_constant<int, kCodecase>;

// Decodes the instruction at the cursor without moving it, `room` patch
// bytes from the opcode on being readable (a run's symbols go to
// `symbols`), and returns what take(StepKind<codecase>{}, step) returns.
// One switch, always inline: an action that branches on the kind as it is
// compiled adds no second one, which the engine's short instructions notice.
template <typename Take>
[[gnu::always_inline]] inline decltype(auto) visitStep(const InputWindow& w, int64_t room, RunSymbols& symbols,
                                                       Take&& take) {
    using detail::operandAt;
    const Instruction& in = kOpcodeTable[w.buffer[static_cast<size_t>(w.cursor)]];
    const int64_t fixed = 1 + in.operands;
    const bool fits = fixed <= room;
    switch (in.codecase) {
        case kInvalid: return take(StepKind<kInvalid>{}, InstructionStep{&in, 0, 1, 0, false});
        case kBlockLiteral: return take(StepKind<kBlockLiteral>{}, InstructionStep{&in, 0, fixed, 0, fits});
        case kBlockCopy: return take(StepKind<kBlockCopy>{}, InstructionStep{&in, 0, 1, 0, true});
        case kAdjustOffset: {
            const int64_t v = fits ? detail::adjustOffsetValue(w, in) : 0;
            return take(StepKind<kAdjustOffset>{}, InstructionStep{&in, v, fixed, 0, fits});
        }
        case kSetDifference: {
            const int64_t v = fits ? (in.sign ? -operandAt(w, 1) : operandAt(w, 1)) : 0;
            return take(StepKind<kSetDifference>{}, InstructionStep{&in, v, fixed, 0, fits});
        }
        case kMoveReference: {
            const int64_t v = fits ? operandAt(w, 1) * 256 + operandAt(w, 2) : 0;
            return take(StepKind<kMoveReference>{}, InstructionStep{&in, v, fixed, 0, fits});
        }
        case kCountedLiteral: {
            const int64_t n = fits ? operandAt(w, 1) : 0;
            return take(StepKind<kCountedLiteral>{}, InstructionStep{&in, n, fixed + n, 0, fits});
        }
        case kSingleDifferenceRun: return take(StepKind<kSingleDifferenceRun>{}, detail::runStep(w, in, symbols));
        case kPairDifferenceRun: return take(StepKind<kPairDifferenceRun>{}, detail::runStep(w, in, symbols));
        case kQuadDifferenceRun: return take(StepKind<kQuadDifferenceRun>{}, detail::runStep(w, in, symbols));
        default: return take(StepKind<kTripleDifferenceRun>{}, detail::runStep(w, in, symbols));
    }
}

// The step as a record, for readers that look at it before acting.
inline InstructionStep decodeStep(const InputWindow& w, int64_t room, RunSymbols& symbols) {
    return visitStep(w, room, symbols, [](auto, const InstructionStep& s) { return s; });
}

// The register a run's symbol selects, 1..4, or 0 for an unchanged byte.
inline int symbolRegister(const Instruction& in, int symbol) {
    return symbol ? in.regs[static_cast<size_t>(symbol - 1)] : 0;
}

}  // namespace molven

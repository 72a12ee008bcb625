#include "engine/engine.hpp"

#include <string>

#include "engine/output_sink.hpp"
#include "patch/failure.hpp"
#include "patch/decode.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

void initEngine(Engine& e) {
    e.state = EngineState{};
    e.offsetRunEnd = -1;
    e.offsetRunLength = 0;
}

namespace {

void reportProgress(const Engine& e) {
    if (e.hooks.progress) e.hooks.progress(e.hooks.context, *e.patch);
}

// The first reference position of the next `length` output bytes; when any
// of them lies outside the window, those before it are emitted and the run
// fails there.
int64_t referenceSpan(Engine& e, int64_t length) {
    const int64_t first = e.state.cnt + e.state.ptroffset + 1;
    if (first >= 1 && first + length - 1 <= kWindowSize) return first;
    if (first >= 1 && first <= kWindowSize) {
        emitBytes(*e.sink, {&e.ref->buffer[static_cast<size_t>(first)],
                            static_cast<size_t>(kWindowSize + 1 - first)});
    }
    failReferencePosition(first < 1 ? first : std::max<int64_t>(first, kWindowSize + 1));
}

// Operand bytes cursor + 1 .. cursor + n must lie in the window.
void needOperands(const Engine& e, int64_t n) {
    if (e.patch->cursor + n > kWindowSize) failPatchPosition(kWindowSize + 1);
}

const uint8_t* patchAt(const Engine& e, int64_t offset) {
    return &e.patch->buffer[static_cast<size_t>(e.patch->cursor + offset)];
}

// Literal bytes at cursor + first .. cursor + first + n - 1; those that lie in
// the window are emitted before a patch that runs past it fails.
void emitLiteral(Engine& e, int64_t first, int64_t n) {
    const int64_t start = e.patch->cursor + first;
    const int64_t inside = std::min<int64_t>(n, kWindowSize + 1 - start);
    if (inside > 0) emitBytes(*e.sink, {patchAt(e, first), static_cast<size_t>(inside)});
    if (inside < n) failPatchPosition(start + std::max<int64_t>(inside, 0));
}

void blockLiteral(Engine& e, const Instruction& in) {
    const int64_t length = operandBytes(in);
    emitLiteral(e, 1, length);
    e.patch->cursor += instructionLength(in);
    e.state.cnt += length;
}

void blockCopy(Engine& e, const Instruction& in) {
    const int64_t length = 16 * in.count;
    const int64_t first = referenceSpan(e, length);
    emitBytes(*e.sink, {&e.ref->buffer[static_cast<size_t>(first)], static_cast<size_t>(length)});
    e.patch->cursor += instructionLength(in);
    e.state.cnt += length;
}

void adjustOffset(Engine& e, const Instruction& in) {
    needOperands(e, operandBytes(in));
    e.state.ptroffset += adjustOffsetValue(*e.patch, in);
    if (in.size == 2) {
        const int64_t at = e.patch->consumed + e.patch->cursor - 1;
        e.offsetRunLength = at == e.offsetRunEnd ? e.offsetRunLength + 1 : 1;
        e.offsetRunEnd = at + 3;
    }
    e.patch->cursor += instructionLength(in);
}

void setDifference(Engine& e, const Instruction& in) {
    needOperands(e, operandBytes(in));
    e.state.d[in.reg - 1] = setDifferenceValue(*e.patch, in);
    e.patch->cursor += instructionLength(in);
}

void moveReference(Engine& e, const Instruction& in) {
    reportProgress(e);
    needOperands(e, operandBytes(in));
    const int64_t m = moveReferenceAmount(*e.patch);
    if (m > e.ref->fill) {
        failDataFormat(MOLVEN_MOVE_OUTSIDE_WINDOW, "Reference move by " + std::to_string(m) + " exceeds the " +
                       std::to_string(e.ref->fill) + " bytes in the window");
    }
    e.patch->cursor += instructionLength(in);
    e.state.cnt -= m;
    shiftReferenceWindow(*e.ref, m);
    if (e.hooks.move) e.hooks.move(e.hooks.context, m);
    refillReferenceWindow(*e.ref);
}

void countedLiteral(Engine& e, const Instruction& in) {
    e.state.finished = true;
    needOperands(e, operandBytes(in));
    const int64_t n = countedLiteralLength(*e.patch);
    emitLiteral(e, 2, n);
    e.patch->cursor += instructionLength(in, n);
    e.state.cnt += n;
}

}  // namespace

namespace {

// The loop over the instructions; without hooks (a quiet run with no
// trace) it asks for none, which a million short instructions notice.
template <bool kHooked>
void interpret(Engine& e) {
    const SlideHook slide{e.hooks.progress, e.hooks.context};
    while (advancePatchWindow(*e.patch, slide)) {
        if constexpr (kHooked) reportProgress(e);
        const uint8_t code = e.patch->buffer[static_cast<size_t>(e.patch->cursor)];
        const Instruction& in = decodeOpcode(code);
        if constexpr (kHooked) {
            if (e.hooks.instruction) e.hooks.instruction(e.hooks.context, e.state, code, in.codecase);
        }
        switch (in.codecase) {
            case kBlockLiteral: blockLiteral(e, in); break;
            case kBlockCopy: blockCopy(e, in); break;
            case kAdjustOffset: adjustOffset(e, in); break;
            case kSetDifference: setDifference(e, in); break;
            case kMoveReference: moveReference(e, in); break;
            case kCountedLiteral: countedLiteral(e, in); break;
            default: executeRun(e, in); break;
        }
    }
}

}  // namespace

bool runEngine(Engine& e) {
    if (e.hooks.progress || e.hooks.instruction)
        interpret<true>(e);
    else
        interpret<false>(e);
    if (e.patch->starved) return false;
    if (!e.state.finished) failDataFormat(MOLVEN_RAN_OUT, "Ran out of difference file before finished");
    return true;
}

}  // namespace molven

#include "engine/engine.hpp"

#include <string>

#include "cli/progress.hpp"
#include "engine/output_sink.hpp"
#include "engine/run_error.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

void initEngine(Engine& e) { e.state = EngineState{}; }

void failPatchPosition(int64_t position) {
    failDataFormat("Patch position " + std::to_string(position) + " lies outside the window");
}

void failReferencePosition(int64_t position) {
    failDataFormat("Reference position " + std::to_string(position) + " lies outside the window");
}

namespace {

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
    const int64_t length = 16 * in.count;
    emitLiteral(e, 1, length);
    e.patch->cursor += length + 1;
    e.state.cnt += length;
}

void blockCopy(Engine& e, const Instruction& in) {
    const int64_t length = 16 * in.count;
    const int64_t first = referenceSpan(e, length);
    emitBytes(*e.sink, {&e.ref->buffer[static_cast<size_t>(first)], static_cast<size_t>(length)});
    e.patch->cursor += 1;
    e.state.cnt += length;
}

void adjustOffset(Engine& e, const Instruction& in) {
    needOperands(e, in.size);
    int64_t v = *patchAt(e, 1);
    if (in.size == 2) v = v * 256 + *patchAt(e, 2);
    if (in.size == 1 && v == 0) v = 256;
    if (in.sign) v = -v;
    e.state.ptroffset += v;
    if (e.patch->consumed + e.patch->cursor - 1 == e.watchAt) e.watchSeen = true;
    e.patch->cursor += in.size + 1;
}

void setDifference(Engine& e, const Instruction& in) {
    needOperands(e, 1);
    const int32_t v = *patchAt(e, 1);
    e.state.d[in.reg - 1] = in.sign ? -v : v;
    e.patch->cursor += 2;
}

void moveReference(Engine& e) {
    showProgress(*e.progress, *e.patch);
    needOperands(e, 2);
    const int64_t m = *patchAt(e, 1) * 256 + *patchAt(e, 2);
    if (m > e.ref->fill) {
        failDataFormat("Reference move by " + std::to_string(m) + " exceeds the " +
                       std::to_string(e.ref->fill) + " bytes in the window");
    }
    e.patch->cursor += 3;
    e.state.cnt -= m;
    shiftReferenceWindow(*e.ref, m);
    if (e.trace->on) writeMoveTrace(*e.trace, m);
    refillReferenceWindow(*e.ref);
}

void countedLiteral(Engine& e) {
    e.state.finished = true;
    needOperands(e, 1);
    const int64_t n = *patchAt(e, 1);
    emitLiteral(e, 2, n);
    e.patch->cursor += n + 2;
    e.state.cnt += n;
}

}  // namespace

void runEngine(Engine& e) {
    while (advancePatchWindow(*e.patch, *e.progress)) {
        showProgress(*e.progress, *e.patch);
        const uint8_t code = e.patch->buffer[static_cast<size_t>(e.patch->cursor)];
        const Instruction& in = decodeOpcode(code);
        if (e.trace->on) writeTraceRecord(*e.trace, in.codecase, e.state.ptroffset, e.state.cnt, code, e.state.d);
        switch (in.codecase) {
            case kBlockLiteral: blockLiteral(e, in); break;
            case kBlockCopy: blockCopy(e, in); break;
            case kAdjustOffset: adjustOffset(e, in); break;
            case kSetDifference: setDifference(e, in); break;
            case kMoveReference: moveReference(e); break;
            case kCountedLiteral: countedLiteral(e); break;
            default: executeRun(e, in); break;
        }
    }
    if (!e.state.finished) fail("Data format error - Ran out of difference file before finished", WorkFate::Delete);
}

}  // namespace molven

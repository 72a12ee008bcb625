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

RunProgress patchProgress(const InputWindow& patch) {
    const bool sized = !patch.file || patch.file->sizeKnown;
    return {patch.consumed + patch.cursor - 1, sized ? patch.filesize : -1};
}

namespace {

void reportProgress(const Engine& e) {
    if (e.hooks.progress) e.hooks.progress(e.hooks.context, runProgress(e));
}

void reportSlide(void* engine) { reportProgress(*static_cast<const Engine*>(engine)); }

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

// Operands that run past the window.
void needOperands(bool fit) {
    if (!fit) failPatchPosition(kWindowSize + 1);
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

void blockLiteral(Engine& e, int64_t length) {
    emitLiteral(e, 1, length);
    e.state.cnt += length;
}

void blockCopy(Engine& e, const Instruction& in) {
    const int64_t length = 16 * in.count;
    const int64_t first = referenceSpan(e, length);
    emitBytes(*e.sink, {&e.ref->buffer[static_cast<size_t>(first)], static_cast<size_t>(length)});
    e.state.cnt += length;
}

void adjustOffset(Engine& e, const Instruction& in, int64_t amount) {
    e.state.ptroffset += amount;
    if (in.size == 2) {
        const int64_t at = e.patch->consumed + e.patch->cursor - 1;
        e.offsetRunLength = at == e.offsetRunEnd ? e.offsetRunLength + 1 : 1;
        e.offsetRunEnd = at + 3;
    }
}

void moveReference(Engine& e, int64_t m) {
    if (m > e.ref->fill) {
        failDataFormat(MOLVEN_MOVE_OUTSIDE_WINDOW, "Reference move by " + std::to_string(m) + " exceeds the " +
                       std::to_string(e.ref->fill) + " bytes in the window");
    }
    e.state.cnt -= m;
    shiftReferenceWindow(*e.ref, m);
    if (e.hooks.move) e.hooks.move(e.hooks.context, m);
    refillReferenceWindow(*e.ref);
}

void countedLiteral(Engine& e, int64_t n) {
    emitLiteral(e, 2, n);
    e.state.cnt += n;
}

// What the engine does with an instruction of kind K, once decoded.
template <bool kHooked, int K>
[[gnu::always_inline]] inline void execute(Engine& e, const InstructionStep& s, const uint8_t* symbols) {
    const Instruction& in = *s.in;
    if constexpr (K == kInvalid) {
        failInvalidOpcode();
    } else {
        if constexpr (kHooked) {
            if (e.hooks.instruction) e.hooks.instruction(e.hooks.context, e.state, in.code, K);
        }
        if constexpr (K == kBlockLiteral) {
            blockLiteral(e, s.length - 1);
        } else if constexpr (K == kBlockCopy) {
            blockCopy(e, in);
        } else if constexpr (K == kAdjustOffset) {
            needOperands(s.fits);
            adjustOffset(e, in, s.value);
        } else if constexpr (K == kSetDifference) {
            needOperands(s.fits);
            e.state.d[in.reg - 1] = static_cast<int32_t>(s.value);
        } else if constexpr (K == kMoveReference) {
            if constexpr (kHooked) reportProgress(e);
            needOperands(s.fits);
            moveReference(e, s.value);
        } else if constexpr (K == kCountedLiteral) {
            e.state.finished = true;
            needOperands(s.fits);
            countedLiteral(e, s.value);
        } else {
            executeRun(e, in, s.symbols, symbols);
        }
        // Read by none of the above before they are done.
        e.patch->cursor += s.length;
    }
}

// The loop over the instructions; without hooks (a quiet run with no
// trace) it asks for none, which a million short instructions notice.
template <bool kHooked>
void interpret(Engine& e) {
    const SlideHook slide{e.hooks.progress ? reportSlide : nullptr, &e};
    InputWindow& w = *e.patch;
    RunSymbols symbols;
    while (advancePatchWindow(w, slide)) {
        if constexpr (kHooked) reportProgress(e);
        visitStep(w, kWindowSize + 1 - w.cursor, symbols, [&](auto kind, const InstructionStep& s) {
            execute<kHooked, decltype(kind)::value>(e, s, symbols.data());
        });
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

#include "engine/bit_reader.hpp"
#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

void executeRun(Engine& e, const Instruction& in) {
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

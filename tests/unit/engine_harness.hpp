#pragma once
// Runs the engine directly over an instruction stream (no header) and a
// reference held in memory, keeping every byte emitted, also those still
// pending in the sink when an error ends the run.
#include <memory>
#include <optional>
#include <string>

#include "cli/failure_line.hpp"
#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "patch/window.hpp"
#include "patch_builder.hpp"

namespace molven::test {

struct EngineOutcome {
    std::optional<Failure> error;
    Bytes emitted;
    EngineState state;
    int64_t cursor = 0;    // patch window position
    int64_t consumed = 0;  // patch bytes dropped by slides
    int64_t refFill = 0;
    int64_t moved = 0;
};

struct EngineHarness {
    FileSource patchSource, refSource;
    InputWindow patch, ref;
    OutputSink sink;
    Engine engine;
    EngineHooks hooks;  // none unless a test sets them
    Bytes drained;

    static bool collect(void* context, std::span<const uint8_t> bytes) {
        auto* out = static_cast<Bytes*>(context);
        out->insert(out->end(), bytes.begin(), bytes.end());
        return true;
    }

    // `setup` may change the engine state before the first instruction.
    template <typename Setup>
    EngineOutcome run(const Bytes& stream, const Bytes& reference, Setup setup) {
        attachMemory(patchSource, stream);
        attachMemory(refSource, reference);
        patch.file = &patchSource;
        ref.file = &refSource;
        loadPatchWindow(patch);
        patch.cursor = 1;
        loadReferenceWindow(ref, static_cast<int64_t>(reference.size()));
        attachDrain(sink, collect, &drained);
        engine = Engine{{}, &patch, &ref, &sink, hooks};
        initEngine(engine);
        setup(engine.state);
        EngineOutcome out;
        try {
            runEngine(engine);
            flush(sink);
        } catch (const Failure& e) {
            out.error = e;
        }
        out.emitted = drained;
        out.emitted.insert(out.emitted.end(), sink.buffer.begin(),
                           sink.buffer.begin() + static_cast<long>(sink.buffered));
        out.state = engine.state;
        out.cursor = patch.cursor;
        out.consumed = patch.consumed;
        out.refFill = ref.fill;
        out.moved = ref.moved;
        return out;
    }
    EngineOutcome run(const Bytes& stream, const Bytes& reference) {
        return run(stream, reference, [](EngineState&) {});
    }
};

// The harness is large (two windows and the sink's buffer): keep it off the stack.
inline EngineOutcome runStream(const Bytes& stream, const Bytes& reference) {
    return std::make_unique<EngineHarness>()->run(stream, reference);
}
template <typename Setup>
EngineOutcome runStream(const Bytes& stream, const Bytes& reference, Setup setup) {
    return std::make_unique<EngineHarness>()->run(stream, reference, setup);
}

}  // namespace molven::test

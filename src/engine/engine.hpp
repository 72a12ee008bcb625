#pragma once
#include <array>
#include <cstdint>

namespace molven {

struct InputWindow;
struct OutputSink;
struct Progress;
struct Trace;
struct Instruction;

struct EngineState {
    int64_t ptroffset = 0;
    int64_t cnt = 0;
    std::array<int32_t, 4> d{};  // D1..D4
    bool finished = false;
};

// What the engine works on; the records belong to the run.
struct Engine {
    EngineState state;
    InputWindow* patch = nullptr;
    InputWindow* ref = nullptr;
    OutputSink* sink = nullptr;
    const Progress* progress = nullptr;
    Trace* trace = nullptr;
    // Patch file offset at which an AdjustOffset is looked for (the check
    // trailer's first instruction), and whether the engine decoded one there.
    int64_t watchAt = -1;
    bool watchSeen = false;
};

void initEngine(Engine& e);
// Returns when the instruction stream is over and a CountedLiteral was seen.
void runEngine(Engine& e);

void executeRun(Engine& e, const Instruction& in);
[[noreturn]] void failPatchPosition(int64_t position);
[[noreturn]] void failReferencePosition(int64_t position);

}  // namespace molven

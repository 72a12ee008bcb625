#pragma once
#include <array>
#include <cstdint>

namespace molven {

struct InputWindow;
struct OutputSink;
struct Instruction;

struct EngineState {
    int64_t ptroffset = 0;
    int64_t cnt = 0;
    std::array<int32_t, 4> d{};  // D1..D4
    bool finished = false;
};

// What the engine tells a program as it goes; any of them may be null.
// `progress` comes before every instruction, before the patch window slides
// and first thing in a MoveReference; `instruction` once an opcode is
// known to be valid, with the state it starts from; `move` after the
// reference window has shifted and before it is refilled.
struct EngineHooks {
    void (*progress)(void* context, const InputWindow& patch) = nullptr;
    void (*instruction)(void* context, const EngineState& state, uint8_t code, int codecase) = nullptr;
    void (*move)(void* context, int64_t amount) = nullptr;
    void* context = nullptr;
};

// What the engine works on; the records belong to the run.
struct Engine {
    EngineState state;
    InputWindow* patch = nullptr;
    InputWindow* ref = nullptr;
    OutputSink* sink = nullptr;
    EngineHooks hooks;
    // Patch file offset at which an AdjustOffset is looked for (the check
    // trailer's first instruction), and whether the engine decoded one there.
    int64_t watchAt = -1;
    bool watchSeen = false;
};

void initEngine(Engine& e);
// Returns when the instruction stream is over and a CountedLiteral was seen.
void runEngine(Engine& e);

void executeRun(Engine& e, const Instruction& in);

}  // namespace molven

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

// How far a run has come through the patch, for a program to show: the
// patch bytes before the instruction at the cursor, of `size` (-1 when the
// patch does not record its size, as a compressed one may not).
struct RunProgress {
    int64_t position = 0;
    int64_t size = -1;
};

// What the engine tells a program as it goes; any of them may be null.
// `progress` comes before every instruction, before the patch window slides
// and first thing in a MoveReference; `instruction` once an opcode is
// known to be valid, with the state it starts from; `move` after the
// reference window has shifted and before it is refilled.
struct EngineHooks {
    void (*progress)(void* context, RunProgress at) = nullptr;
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
    // The latest run of adjacent AdjustOffsets with a two-byte operand:
    // the patch file offset where it ends and how many it holds. The check
    // trailer is such a run at the patch's end.
    int64_t offsetRunEnd = -1;
    int64_t offsetRunLength = 0;
};

void initEngine(Engine& e);
RunProgress patchProgress(const InputWindow& patch);
inline RunProgress runProgress(const Engine& e) { return patchProgress(*e.patch); }
// Returns true when the instruction stream is over and a CountedLiteral
// was seen, false when a fed patch must bring more bytes first; called
// again then, it goes on where it stopped.
bool runEngine(Engine& e);

// The run the step decoded: `decoded` of its symbols at `symbols`, fewer
// than its bytes when the window ends first. The caller moves the cursor.
void executeRun(Engine& e, const Instruction& in, int decoded, const uint8_t* symbols);

}  // namespace molven

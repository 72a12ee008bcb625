#pragma once
// A patch built instruction by instruction together with what applying it
// must give: the new file, the trace file and the progress indicator's
// bytes. The expectations come from the window model and plain engine
// registers, written apart from the library so that the two can disagree.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "patch_builder.hpp"
#include "window_model.hpp"

namespace molven::test {

struct ScriptedPatch {
    PatchBuilder patch;
    ModelWindow ref;
    Bytes expected;  // the new file
    std::string trace;
    int64_t cnt = 0;
    int64_t ptroffset = 0;
    std::array<int, 4> d{};
    bool finished = false;
    struct Step {
        size_t offset;  // of the opcode in the instruction stream
        bool move;
    };
    std::vector<Step> steps;

    explicit ScriptedPatch(Bytes reference);
    const Bytes& reference() const { return ref.file; }

    ScriptedPatch& literal(const Bytes& bytes);
    ScriptedPatch& copy(int count);
    ScriptedPatch& adjust(int64_t delta);
    // AdjustOffsets given as their bytes, each taken as the engine reads it.
    ScriptedPatch& adjustBytes(const Bytes& instructions);
    ScriptedPatch& difference(int reg, int value);
    ScriptedPatch& move(int amount);
    ScriptedPatch& counted(const Bytes& bytes);
    // A difference run over the given registers (in the order the opcode
    // lists them); choices as for appendDifferenceRun.
    ScriptedPatch& run(int codecase, std::vector<uint8_t> regs, const Bytes& choices);

    // Bytes the model does not interpret. As `step`, they stand where an
    // instruction is decoded (and rejected): progress is shown, no record.
    ScriptedPatch& raw(const Bytes& bytes, bool step = false);

    // The patch with both Sumchecks set from the model.
    Bytes bytes();
    // What the progress indicator writes for this patch, from the first
    // instruction to the report after the last batch (`complete`), or up
    // to the last step when the run stops there.
    std::string progress(bool complete = true);

private:
    void record(size_t offset, int codecase, bool isMove);
    ScriptedPatch& interpretAdjustments(size_t from);
    uint8_t refAt(int64_t position) const;
};

// "  7%\b\b\b\b" and so on.
std::string percentText(int64_t percent);

}  // namespace molven::test

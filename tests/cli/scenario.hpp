#pragma once
// A patch built together with what applying it must give: the new file,
// the trace file and the progress indicator's bytes. The expectations come
// from a plain model of the reference window (100-byte chunks through one
// chunk buffer) and of the engine registers, written apart from the
// program so that the two can disagree.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "patch_builder.hpp"

namespace molven::test {

struct ReferenceModel {
    Bytes file;
    size_t readAt = 0;
    bool exhausted = false;
    std::array<uint8_t, 32001> window{};
    int64_t fill = 0;
    int64_t moved = 0;

    explicit ReferenceModel(Bytes reference);
    void refill(int64_t n);
    void move(int64_t m);
};

struct Scenario {
    PatchBuilder patch;
    ReferenceModel ref;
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

    explicit Scenario(Bytes reference);
    const Bytes& reference() const { return ref.file; }

    Scenario& literal(const Bytes& bytes);
    Scenario& copy(int count);
    Scenario& adjust(int64_t delta);
    // AdjustOffsets given as their bytes, each taken as the engine reads it.
    Scenario& adjustBytes(const Bytes& instructions);
    Scenario& difference(int reg, int value);
    Scenario& move(int amount);
    Scenario& counted(const Bytes& bytes);
    // A difference run over the given registers (in the order the opcode
    // lists them); choices as for appendDifferenceRun.
    Scenario& run(int codecase, std::vector<uint8_t> regs, const Bytes& choices);

    // Bytes the model does not interpret. As `step`, they stand where an
    // instruction is decoded (and rejected): progress is shown, no record.
    Scenario& raw(const Bytes& bytes, bool step = false);

    // The patch with both Sumchecks set from the model.
    Bytes bytes();
    // What the progress indicator writes for this patch, from the first
    // instruction to the report after the last batch (`complete`), or up
    // to the last step when the run stops there.
    std::string progress(bool complete = true);

private:
    void record(size_t offset, int codecase, bool isMove);
    Scenario& interpretAdjustments(size_t from);
    uint8_t refAt(int64_t position) const;
};

// "  7%\b\b\b\b" and so on.
std::string percentText(int64_t percent);

// The console of a successful run that is not quiet.
std::string bannerBytes();
std::string announcement(const std::string& newName, const std::string& refName, const std::string& patchName);


// A short patch over a 3000-byte reference: a copy, a literal, a counted literal.
Scenario smallScenario();
// Writes the scenario's reference and patch into the directory.
void place(const TempDir& dir, Scenario& s, const std::string& patchName = "p.mlv",
           const std::string& refName = "old.bin");

}  // namespace molven::test

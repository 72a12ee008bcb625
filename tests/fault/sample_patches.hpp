#pragma once
// Valid patches for the fault tests, each with the new file it rebuilds,
// worked out here from what each instruction means rather than by the applier.
#include <array>
#include <cstdint>

#include "patch_builder.hpp"

namespace molven::test {

struct SamplePatch {
    Bytes reference;
    Bytes patch;
    Bytes result;
};

// Builds a patch and, beside it, the file it must produce. Moves keep the
// reference window mirroring its file, so positions can be counted in the file.
struct ScriptedPatch {
    PatchBuilder builder;
    Bytes reference;
    Bytes result;
    int64_t ptroffset = 0;
    std::array<int, 4> d{};

    explicit ScriptedPatch(Bytes ref) : reference(std::move(ref)) {}
    size_t position() const { return static_cast<size_t>(static_cast<int64_t>(result.size()) + ptroffset); }
    void literal(const Bytes& bytes);
    void copy(int count);
    void adjust(int64_t delta);
    void difference(int reg, int value);
    void run(int code1, const Bytes& choices);
    void move(int amount);  // a multiple of 100
    void counted(const Bytes& bytes);
    SamplePatch finish();
};

// Bytes 20..230, so that small differences stay in range.
Bytes mildBytes(size_t n, uint32_t seed);

// About 300 bytes: every codecase once or more, no slide.
SamplePatch smallSample();
// Longer than the patch window (slides) over a reference that needs moves.
SamplePatch largeSample();
// A short patch that produces `size` bytes of output by copying the reference over and over.
SamplePatch bulkSample(size_t size);

}  // namespace molven::test

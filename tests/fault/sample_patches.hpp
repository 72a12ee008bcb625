#pragma once
// Valid patches for the fault tests, each with the new file it rebuilds,
// worked out by the scripted patch rather than by the applier.
#include <cstdint>

#include "scripted_patch.hpp"

namespace molven::test {

struct SamplePatch {
    Bytes reference;
    Bytes patch;
    Bytes result;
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

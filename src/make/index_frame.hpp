#pragma once
#include <cstdint>
#include <string>

namespace molven {

struct PatchOutput;

// Smaller patches go without: their first pass costs an applier well under
// a millisecond, while the frame's bytes would weigh on the smallest
// compressed patches (an identical pair's 175 bytes).
inline constexpr int64_t kIndexFrameFrom = 1 << 18;

// From kIndexFrameFrom bytes on, appends to `packed` the index frame of the
// plain patch in `plain` (its fd open, `written` bytes long): its size and
// last bytes, so that an applier that can seek reads the compressed patch
// once. Returns the reason on failure.
std::string appendIndexFrame(const PatchOutput& plain, PatchOutput& packed);

}  // namespace molven

#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

struct MakeProgress;

// Applies the patch file (open at `patchFd`) in-process to the old file's
// bytes, through the applier's own windows, and compares every byte
// produced with `expected`. Returns an empty string when they agree,
// otherwise what went wrong.
std::string verifyPatch(int patchFd, std::span<const uint8_t> old, bool extended, std::span<const uint8_t> expected,
                        MakeProgress& progress);

}  // namespace molven

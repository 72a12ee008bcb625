#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

struct MakeProgress;

// Applies the patch in-process, reading the old file through `oldFd` as
// the applier would, and compares every byte produced with `expected`.
// Returns an empty string when they agree, otherwise what went wrong.
std::string verifyPatch(std::span<const uint8_t> patch, int oldFd, bool extended,
                        std::span<const uint8_t> expected, MakeProgress& progress);

}  // namespace molven

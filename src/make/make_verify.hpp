#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

struct MakeProgress;

// Applies the patch file (open at `patchFd`) in-process to the old file
// (open at `oldFd`, read from its start), through the applier's own
// windows, and compares every byte produced with the new file's
// `newSize` bytes (open at `newFd`). Returns an empty string when they
// agree, otherwise what went wrong.
std::string verifyPatch(int patchFd, int oldFd, bool extended, int newFd, int64_t newSize, MakeProgress& progress);

}  // namespace molven

#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

struct MakeProgress;

// The files of a verification, each open, with the name its failures give.
struct VerifyFiles {
    int patchFd = -1;
    std::string patchName;
    int oldFd = -1;  // read from its start
    std::string oldName;
    int newFd = -1;
    std::string newName;
    int64_t newSize = 0;
};

struct VerifyOutcome {
    std::string wrong;       // empty when the patch rebuilds the new file
    std::string unreadable;  // a file that could not be read, and why
};

// Applies the patch in-process to the old file, through the applier's own
// windows, and compares every byte produced with the new file's.
VerifyOutcome verifyPatch(const VerifyFiles& files, bool extended, MakeProgress& progress);

}  // namespace molven

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace molven {

struct WorkFileIdentity {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// Puts the closed, synced work file in the new file's place in one step.
// The new file is never removed first; any failure is an error and leaves
// it as it was. The time stamp, when given, is set afterwards; its outcome
// is not looked at.
void commitWorkFile(const WorkFileIdentity& work, const std::string& newName,
                    std::optional<uint32_t> timestamp);

}  // namespace molven

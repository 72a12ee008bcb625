#pragma once
#include <string>

namespace molven {

// Both names refer to one file: the same device and inode where both
// exist, otherwise the same path once made absolute and normal.
bool sameFile(const std::string& a, const std::string& b);

// A name taken from a patch must stay below the current directory.
bool isUnsafeHeaderName(const std::string& name);

}  // namespace molven

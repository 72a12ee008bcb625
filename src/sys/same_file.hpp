#pragma once
#include <string>

namespace molven::sys {

// Both names refer to one file: the same device and inode where both
// exist, otherwise the same path once made absolute and normal.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace molven::sys

#pragma once
#include <string>

namespace molven {

// A name taken from a patch must stay below the current directory.
bool isUnsafeHeaderName(const std::string& name);

}  // namespace molven

#pragma once
// What the fault tests need beyond the shared helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch_builder.hpp"

namespace molven::test {

// True when the exit status is one the program gives (0 or 255), not a signal.
inline bool isProgramStatus(int status) { return status == 0 || status == 255; }

}  // namespace molven::test

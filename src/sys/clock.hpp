#pragma once
#include <cstdint>

namespace molven::sys {

// Monotonic time in nanoseconds, to a tick or so: cheap enough to read
// for every piece of console text.
int64_t coarseNowNs();

}  // namespace molven::sys

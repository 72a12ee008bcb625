#pragma once
#include <string>

#include "molven/molven.h"

namespace molven {

// How every C entry point ends: `result` (when given) filled, the status returned.
molven_status finishResult(molven_result* result, molven_status status, const std::string& message,
                           unsigned long long written);

}  // namespace molven

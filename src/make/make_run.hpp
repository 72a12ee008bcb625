#pragma once
#include <span>
#include <string>
#include <string_view>

#include "sys/text_out.hpp"

namespace molven {

inline constexpr int kMakeDone = 0;
inline constexpr int kMakeUsage = 1;
inline constexpr int kMakeError = 2;

// One whole run of the patch creator (no progress bar when standard error
// is captured).
int runMake(std::span<const std::string_view> args, sys::ProgramIo io = {});

}  // namespace molven

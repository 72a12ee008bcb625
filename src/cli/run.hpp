#pragma once
#include <span>
#include <string>
#include <string_view>

#include "sys/text_out.hpp"

namespace molven {

// One whole run of the applier: 0 after a commit, 1 after the help text,
// 255 after an error (whose one line it has printed). Its console is
// standard output, or standard error when standard output carries the
// new file; the patch "-" is read from `io.inFd`.
int runMolven(std::span<const std::string_view> args, sys::ProgramIo io = {});

}  // namespace molven

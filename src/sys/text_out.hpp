#pragma once
#include <string>
#include <string_view>

namespace molven::sys {

// A program's text to one of its streams, or to a string that captures it
// when the program runs in-process (the tests). A stream that fails is
// given up silently: a broken terminal is no reason to stop a run.
void putText(int fd, std::string* capture, std::string_view text);

}  // namespace molven::sys

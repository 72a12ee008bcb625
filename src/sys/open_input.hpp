#pragma once
#include <string>

namespace molven::sys {

// Opens a file for reading that can be measured: positioned at its start,
// its length known by seeking. A directory, a pipe or a terminal is no such
// file. Returns -1 with errno set (EISDIR for a directory, ESPIPE for what
// cannot be measured) when it cannot be opened so.
int openMeasurableInput(const std::string& name);

}  // namespace molven::sys

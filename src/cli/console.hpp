#pragma once
#include <string>
#include <string_view>

namespace molven {

// Standard output of a run, or a string that captures it in-process.
// Every write reaches its destination before the call returns.
struct Console {
    int fd = 1;
    std::string* capture = nullptr;
};

void consoleWrite(Console& c, std::string_view text);

}  // namespace molven

#pragma once
#include <span>
#include <string>
#include <string_view>

namespace molven {

// Where a run's console goes: a file descriptor, or a string in-process;
// standard error takes it when standard output carries the new file.
struct RunIo {
    int stdoutFd = 1;
    std::string* capture = nullptr;
    int stderrFd = 2;
    int stdinFd = 0;  // the patch "-"
};

// One whole run of the applier: 0 after a commit, 1 after the help text,
// 255 after an error (whose one line it has printed).
int runMolven(std::span<const std::string_view> args, RunIo io = {});

}  // namespace molven

#pragma once
#include <span>
#include <string>
#include <string_view>

namespace molven {

// Where a run's messages go: file descriptors, or strings in-process.
struct MakeIo {
    int stdoutFd = 1;
    int stderrFd = 2;
    std::string* out = nullptr;  // when set, standard output is captured here
    std::string* err = nullptr;  // and standard error here (no progress bar then)
    int stdinFd = 0;  // NEWFILE "-"
};

inline constexpr int kMakeDone = 0;
inline constexpr int kMakeUsage = 1;
inline constexpr int kMakeError = 2;

// One whole run of the patch creator.
int runMake(std::span<const std::string_view> args, MakeIo io = {});

}  // namespace molven

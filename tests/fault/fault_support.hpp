#pragma once
// Running the real executable under conditions the shared runExe does not
// set up: a file-size limit, or a run that is killed part way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch_builder.hpp"

namespace molven::test {

struct ChildLimits {
    std::optional<uint64_t> fileSizeLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
};

ExeResult runExeLimited(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                        const ChildLimits& limits);

// Starts the executable with standard output discarded; returns its pid.
int startExe(const std::string& exe, const std::vector<std::string>& args, const std::string& dir);
// Waits for the child; exit status, or 128 + signal.
int waitExe(int pid);

// True when the exit status is one the program gives (0 or 255), not a signal.
inline bool isProgramStatus(int status) { return status == 0 || status == 255; }

// Whole-file read in large blocks (the shared readFile goes byte by byte).
Bytes readWhole(const std::string& name);

// Names in a directory, sorted.
std::vector<std::string> listDir(const std::string& dir);

}  // namespace molven::test

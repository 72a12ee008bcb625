#pragma once
// Catching a run in the middle of its rebuild, whatever the machine's load.
#include <cstdint>
#include <filesystem>

#include "patch_builder.hpp"
#include "patch_builder.hpp"

namespace molven::test {

// Bytes in a file the run has open in `dir` other than its inputs and the
// new file: its work file, which /proc/PID/fd reaches even when it has no name.
int64_t workFileBytes(int pid, const std::filesystem::path& dir);

// Stops the run again and again until it is caught with part of the new
// file written and new.bin still holding `oldContent` (empty: no new.bin),
// and kills it there, stopped, so that the kill lands before the commit.
// False when the run ended before it was caught; `status` is how it ended.
bool killMidRebuild(int pid, const TempDir& dir, const Bytes& oldContent, int& status);

}  // namespace molven::test

#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

// The patch on its way to disk: a temporary file beside the patch file's
// name, renamed into place only once it is complete, synced and checked.
struct PatchOutput {
    std::string name;  // the patch file
    std::string temp;
    std::string dir;
    int fd = -1;
    bool replace = false;  // an existing patch file may be replaced
    int64_t written = 0;
    std::string error;  // the first failure; later writes are skipped
    PatchOutput() = default;
    PatchOutput(const PatchOutput&) = delete;
    PatchOutput& operator=(const PatchOutput&) = delete;
    ~PatchOutput();  // removes the temporary file unless committed
};

// Creates the temporary file; returns the reason on failure.
std::string openPatchOutput(PatchOutput& p, const std::string& name, bool replace);
void writePatchBytes(PatchOutput& p, std::span<const uint8_t> bytes);
// Syncs the temporary file and renames it to the patch file's name, then
// syncs the directory. Returns the reason on failure.
std::string commitPatchOutput(PatchOutput& p);

}  // namespace molven

#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "sys/replace_file.hpp"

namespace molven {

// The patch on its way to disk: a temporary file beside the patch file's
// name, renamed into place only once it is complete, synced and checked.
struct PatchOutput {
    std::string name;  // the patch file
    sys::Destination dest;  // where it goes: the file a link leads to, in that file's directory
    std::string temp;
    std::string dir;
    int fd = -1;
    bool replace = false;  // an existing patch file may be replaced
    int64_t written = 0;
    std::string error;  // the first failure; later writes are skipped
    int streamFd = -1;  // PATCHFILE "-": the complete patch is copied here instead
    PatchOutput() = default;
    PatchOutput(const PatchOutput&) = delete;
    PatchOutput& operator=(const PatchOutput&) = delete;
    ~PatchOutput();  // removes the temporary file unless committed
};

// Looks at the patch file's name before anything is created: returns why
// it cannot be written (no regular file, a link to nothing), else empty.
// Follows links, so that the file they lead to is replaced.
std::string resolvePatchOutput(PatchOutput& p, const std::string& name);
// Creates the temporary file beside the file to replace (an unnamed one
// for a patch that goes to `streamFd`); returns the reason on failure.
std::string openPatchOutput(PatchOutput& p, const std::string& name, bool replace);
void writePatchBytes(PatchOutput& p, std::span<const uint8_t> bytes);
// Gives the temporary file the replaced file's mode (owner and group where
// allowed; a new file the umask's), syncs it and renames it onto the patch
// file (the file its links lead to), then syncs the directory; or copies
// it to `streamFd`. Returns the reason on failure.
std::string commitPatchOutput(PatchOutput& p);

}  // namespace molven

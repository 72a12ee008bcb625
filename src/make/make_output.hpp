#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "sys/pending_file.hpp"
#include "sys/replace_file.hpp"

namespace molven {

// The patch on its way to disk: a file beside the patch file's name with
// no name of its own where the file system allows (else a hidden
// temporary one), named only once it is complete, synced and checked.
struct PatchOutput {
    std::string name;  // the patch file
    sys::Destination dest;  // where it goes: the file a link leads to, in that file's directory
    sys::PendingFile file;  // abandoned with the output unless committed
    int fd = -1;            // file.fd while it is written
    bool replace = false;   // an existing patch file may be replaced
    int64_t written = 0;
    std::string error;  // the first failure; later writes are skipped
    int streamFd = -1;  // PATCHFILE "-": the complete patch is copied here instead
    PatchOutput() = default;
    PatchOutput(const PatchOutput&) = delete;
    PatchOutput& operator=(const PatchOutput&) = delete;
};

// Looks at the patch file's name before anything is created: returns why
// it cannot be written (no regular file, a link to nothing), else empty.
// Follows links, so that the file they lead to is replaced.
std::string resolvePatchOutput(PatchOutput& p, const std::string& name);
// Creates the pending file beside the file to replace (an unnamed one in
// $TMPDIR for a patch that goes to `streamFd`); returns the reason on
// failure.
std::string openPatchOutput(PatchOutput& p, const std::string& name, bool replace);
// How messages name the file being written: its temporary name, or where
// the unnamed one lies.
std::string shownName(const PatchOutput& p);
void writePatchBytes(PatchOutput& p, std::span<const uint8_t> bytes);
// Gives the pending file the replaced file's mode (owner and group where
// allowed; a new file the umask's), syncs it and puts it at the patch
// file (the file its links lead to), then syncs the directory; or copies
// it to `streamFd`. Returns the reason on failure.
std::string commitPatchOutput(PatchOutput& p);

}  // namespace molven

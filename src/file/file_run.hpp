#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "patch/failure.hpp"

namespace molven {

struct PatchHeader;

// The files of a run. A program may leave the reference and the new file
// to be completed from the header (see FileRunHooks::named).
struct FileRunNames {
    std::string patch;
    std::string reference;
    std::string newfile;
    std::optional<std::string> work;  // none: a temporary beside the new file
    // When set, the new file's bytes go here as they are made (standard
    // output; `newfile` only names it): no work file, no commit.
    int outputFd = -1;
    // The patch is read once, in order, as it comes (a pipe): from
    // `patchFd` when set (standard input, not closed here), else from
    // `patch` opened plainly. Its check trailer is met only at its end.
    bool patchStream = false;
    int patchFd = -1;
};

// What a program adds to a file-level run; any of them may be null, and
// any may fail as the library does, by throwing a Failure.
struct FileRunHooks {
    // After the header is read, before any name is checked: completes the
    // names and checks the program's own files against them.
    void (*named)(void* context, const PatchHeader& header, FileRunNames& names) = nullptr;
    // Every name has passed its checks; the reference is opened next.
    void (*starting)(void* context, const FileRunNames& names) = nullptr;
    // The new file is rebuilt in the work file, which is synced next.
    void (*rebuilt)(void* context, RunProgress at) = nullptr;
    // After a failure: true keeps the work file with the batches completed
    // so far; without it the work file is removed.
    bool (*keepWork)(molven_status status) = nullptr;
    EngineHooks engine;
    void* context = nullptr;
};

struct FileRunEnd {
    Failure failure;      // status MOLVEN_OK after the commit
    int64_t written = 0;  // bytes that reached the work file
};

// The whole safe run over files: the patch and its header, the names'
// checks (the work file is no other file of the run; the new file is a
// regular file or none, in a directory that takes a file), the reference
// and its Sumcheck, the check trailer's size and hash of the reference
// (before the work file exists), the work file, the rebuild, the output
// Sumcheck and the trailer's check of the output, and the durable commit
// onto the new file, with the header's time stamp. A patch read as a
// stream goes through the fed run instead: the same steps, but the trailer
// is checked against the reference once it has come, at the end (a wrong
// reference then fails after the rebuild, and the work file is removed).
// Never throws.
FileRunEnd runFile(FileRunNames& names, bool extended, const FileRunHooks& hooks);

}  // namespace molven

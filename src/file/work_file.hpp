#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

#include "sys/background_sync.hpp"
#include "sys/pending_file.hpp"
#include "sys/plain_file.hpp"
#include "sys/signal_cleanup.hpp"

namespace molven {

struct OutputSink;

// The file the new file is rebuilt in before it is committed. The sink
// hands it completed batches through workFileDrain. It is a named file
// (molven's work file, registered for removal on a fatal signal) or a
// pending file beside the new file (the library's temporary, which has no
// name until the commit where the file system allows).
struct WorkFile {
    int fd = -1;              // the descriptor written, while it is written
    int64_t written = 0;      // bytes the file has received
    int64_t writtenBack = 0;  // of them, handed to the disk ahead of the final sync
    sys::BackgroundSync syncing;  // of what has been handed to the disk
    bool created = false;     // by this run, so it may be removed on failure
    std::string name;         // for messages: its path, or where an unnamed one lies
    sys::GuardedPath guard;   // a named work file's path
    sys::PendingFile pending; // the temporary beside the new file, when there is no work name
    sys::FileIdentity identity;  // of the file created, to tell it from one put in its place
};

// Deletes a file of the work file's name and creates the work file so that
// it follows no link and opens no file that appeared in between; the sink
// is attached to it.
void createWorkFile(WorkFile& w, OutputSink& sink, const std::string& name);
// A pending file in `directory` (unnamed where the file system allows, else
// of a name no other file has): made beside the new file so that the
// commit is a rename, never a copy.
void createTemporaryWorkFile(WorkFile& w, OutputSink& sink, const std::string& directory);
// Fails (MOLVEN_CANNOT_WRITE, with the system's reason) when the write does.
bool workFileDrain(void* context, std::span<const uint8_t> bytes);
// Syncs and closes the work file; any failure is an error. A pending file
// stays open: closing it before the commit would lose it.
void closeWorkFile(WorkFile& w);
// After an error: the work file keeps the batches completed so far, or is
// removed, and is closed either way. Never fails.
void abandonWorkFile(WorkFile& w, OutputSink& sink, bool remove);

}  // namespace molven

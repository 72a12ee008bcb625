#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

#include "sys/background_sync.hpp"

namespace molven {

struct Failure;
struct OutputSink;

// The file the new file is rebuilt in before it is committed. The sink
// hands it completed batches through workFileDrain.
struct WorkFile {
    int fd = -1;
    int64_t written = 0;      // bytes the file has received
    int64_t writtenBack = 0;  // of them, handed to the disk ahead of the final sync
    int writeError = 0;       // errno of a write that failed
    sys::BackgroundSync syncing;  // of what has been handed to the disk
    bool created = false;     // by this run, so it may be removed on failure
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// Deletes a file of the work file's name and creates the work file so that
// it follows no link and opens no file that appeared in between; the sink
// is attached to it.
void createWorkFile(WorkFile& w, OutputSink& sink, const std::string& name);
// A work file of a name no other file has, in `directory`: made beside the
// new file so that the commit is a rename, never a copy.
void createTemporaryWorkFile(WorkFile& w, OutputSink& sink, const std::string& directory);
bool workFileDrain(void* context, std::span<const uint8_t> bytes);
// Syncs and closes the work file; any failure is an error.
void closeWorkFile(WorkFile& w);
// A write the sink refused because the work file could not take it is
// worded with the file's name and the system's reason.
void explainWriteFailure(const WorkFile& w, Failure& f);
// After an error: the work file keeps the batches completed so far, or is
// removed, and is closed either way. Never fails.
void abandonWorkFile(WorkFile& w, OutputSink& sink, bool remove);

}  // namespace molven

#pragma once
// Opening, syncing, closing and naming a file by descriptor, for the layers
// above, which never call the system themselves. Failures are -1 or an
// errno; no message texts here.
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace molven::sys {

// For reading, close-on-exec; -1 with errno.
int openForReading(const std::string& name);
// For writing, created with `mode` when missing (kept, not emptied, when
// present), close-on-exec; -1 with errno.
int openForWriting(const std::string& name, mode_t mode);
// A file that did not exist, never reached through a link; -1 with errno.
int createExclusive(const std::string& name, mode_t mode);

// Empties the file; false with errno (a pipe, say, cannot be emptied).
bool emptyFile(int fd);
// Its data and attributes on the device: 0 or errno. A file that cannot be
// synced at all (a device, a read-only file system) counts as synced.
int syncFile(int fd);
// Starts the device writes of [from, from + length) without waiting; a
// refusal is ignored, as the final sync writes them anyway.
void startWriteback(int fd, int64_t from, int64_t length);

// Closes `fd` if it is open and marks it closed; a failure is of no
// interest (an input, or a file given up).
void closeFile(int& fd);
// Closes it where the result counts (a file written): 0 or errno.
int closeWritten(int fd);
// Removes the name, if there is one; false with errno.
bool removeName(const std::string& name);

// Which file a descriptor or a name is.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
bool identifyOpenFile(int fd, FileIdentity& id);
// What the name leads to, links followed; false when nothing.
bool identifyName(const std::string& name, FileIdentity& id);
inline FileIdentity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }
// The open file's status; false with errno.
bool examineOpenFile(int fd, struct stat& st);
// The name itself (a link is not followed) is that very file.
bool nameIsFile(const std::string& name, const FileIdentity& id);

// `wanted` less what the process's file creation mask takes away.
mode_t maskedMode(mode_t wanted);

}  // namespace molven::sys

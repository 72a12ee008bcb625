#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "sys/replace_file.hpp"

namespace molven {

struct WorkFile;

// Looks at the new file's name at start-up: a name that is no regular
// file (a device, FIFO, socket, directory or a link that leads nowhere)
// is refused with an error of its own; a link is followed to its target.
sys::Destination resolveNewFile(const std::string& newName);

// Before the work file is created: the directory that will receive the
// new file must exist and take a file, else "Cannot replace".
void checkNewFileDirectory(const sys::Destination& dest);

// Gives the open work file the new file's mode (its owner and group where
// allowed) and the time stamp, when given, before it is synced. A failure
// is "Cannot write work file" (the work file is then deleted).
void prepareWorkFile(int fd, const std::string& workName, const sys::Destination& dest,
                     std::optional<uint32_t> timestamp);

// Puts the closed, synced work file in the new file's place in one step
// (the file a link leads to, in that file's directory). The new file is
// never removed first; any failure is an error and leaves it as it was.
void commitWorkFile(WorkFile& work, const sys::Destination& dest, std::optional<uint32_t> timestamp);

// The rebuilt work file given the new file's attributes, synced and closed.
void finishWorkFile(WorkFile& w, const sys::Destination& dest, std::optional<uint32_t> timestamp);

}  // namespace molven

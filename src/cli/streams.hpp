#pragma once
#include "cli/settings.hpp"
#include "patch/failure.hpp"

namespace molven {

// Where the command line's "-" names lead: the patch "-" is standard
// input, read as a stream unless it is a file; a patch that is a pipe,
// FIFO, socket or character device is read as a stream too; a new file "-", or a link to the process's own standard output
// that is no regular file (/dev/stdout on a pipe), is standard output.
struct StreamChoice {
    int patchFd = -1;          // the patch "-"
    bool patchStream = false;  // read once, in order, its size unknown: no percentage
    int outputFd = -1;  // the new file goes here; the console then goes to standard error
};

StreamChoice chooseStreams(const RunSettings& s, int stdinFd, int stdoutFd);

// Refuses what a stream cannot be, before anything is read: a terminal as
// the new file's stream, "-" as the reference or the work file.
void refuseStreams(const RunSettings& s, const StreamChoice& c);

}  // namespace molven

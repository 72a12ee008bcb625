#pragma once
// Standard input and output as a run's patch or new file: what a
// descriptor or a name is, a pipe whose reader has gone, and a stream kept
// whole in a temporary file for the tools that need to read it twice.
#include <cstdint>
#include <string>

namespace molven::sys {

enum class StreamKind {
    File,      // a regular file or a block device: it can be read twice
    Stream,    // a pipe, FIFO, socket or character device: read once, in order
    Terminal,
    Closed,    // no open descriptor
};

StreamKind kindOfDescriptor(int fd);
bool isTerminal(int fd);
// Looks at the name without opening it (opening a FIFO may block); a
// name that does not exist is a File, to be reported by whoever opens it.
StreamKind kindOfName(const std::string& name);

// Opens a stream for reading (a FIFO waits for its writer); -1 with errno.
int openStream(const std::string& name);

// "a FIFO" or "a socket" when the name is one (or a link to one, such as
// the /dev/fd name of a pipe), else null; the name is not opened.
const char* pipeKindOf(const std::string& name);

// `name` is a symbolic link (such as /dev/stdout or /proc/self/fd/1) that
// leads to the very file open on `fd`.
bool linkLeadsTo(const std::string& name, int fd);

// Both descriptors are open on the same file.
bool sameOpenFile(int a, int b);
// The name and the descriptor are the same file.
bool nameIsOpenFile(const std::string& name, int fd);

// A write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process.
void ignoreBrokenPipe();

// $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectory();

// A file that has no name (removed at its last close), open for reading
// and writing: made in $TMPDIR (/tmp when unset) or, where that fails, in
// `fallbackDirectory`. -1 with errno set when neither takes one.
int openUnnamedTemporary(const std::string& fallbackDirectory);

// Copies what `from` delivers from where it stands to its end onto `to`:
// the bytes copied, or -1 with errno set (EFBIG after more than `limit`).
int64_t copyStream(int from, int to, int64_t limit);
// The whole of the file `from`, from its first byte, onto `to`.
bool copyWholeFile(int from, int to);

// Copies everything `from` delivers into an unnamed temporary file,
// positioned at its start. Returns the new
// descriptor, or -1 with errno set; EFBIG when more than `limit` bytes came.
int spoolToTemporary(int from, int64_t limit, const std::string& fallbackDirectory);

}  // namespace molven::sys

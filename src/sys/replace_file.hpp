#pragma once
// Replacing a file by a finished work file, safely wherever it lies:
// symbolic links followed to the file they finally lead to, anything but
// a regular file refused, the directory checked before any work is done,
// the replacement given the old file's mode, owner and group and its time
// stamp by descriptor, then renamed in one step in the target's own
// directory (copied there first when it lies on another file system),
// and the directory synced. No message texts here: results and errno.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace molven::sys {

enum class FileKind {
    Missing,  // nothing of that name: a new file is created
    Regular,
    Directory,
    CharacterDevice,
    BlockDevice,
    Fifo,
    Socket,
    DanglingLink,  // a symbolic link that leads to no file (or in a loop)
    Other,
};

// "a character device", "a FIFO", ... for the callers' messages.
const char* describe(FileKind kind);

struct Destination {
    std::string name;       // as given
    std::string target;     // the name renamed onto: `name`, or where its links finally lead
    std::string directory;  // the directory that holds `target`
    FileKind kind = FileKind::Missing;
    bool throughLink = false;  // `name` is a symbolic link
    struct stat existing {};   // of the target, when it is a regular file
    int directoryError = 0;    // why no file can be put in `directory`, 0 when one can
};

// Looks at `name` without changing anything.
Destination resolveDestination(const std::string& name);

// Only a missing or regular target may be replaced.
inline bool replaceable(const Destination& d) {
    return d.kind == FileKind::Missing || d.kind == FileKind::Regular;
}

struct Attributes {
    mode_t newFileMode = 0644;       // when there was no file to take after
    std::optional<int64_t> stamp;    // access and modification time, seconds
};

// Gives the open file `fd` the existing target's permission bits and,
// where the process may set them, its owner and group (else `newFileMode`),
// and the time stamp when there is one. Returns 0 or errno.
int applyAttributes(int fd, const Destination& d, const Attributes& a);

enum class ReplaceStep { Done, TemporaryFile, Copy, Rename };
struct ReplaceResult {
    ReplaceStep step = ReplaceStep::Done;  // where it failed
    int error = 0;
    explicit operator bool() const { return error == 0; }
};

// Renames the closed, synced work file `work` onto d.target. When it lies
// on another file system, copies it into a temporary file in d.directory
// (one without a name where the file system allows; removed after any
// failure), gives that `a` (applyAttributes), syncs and renames it, then
// removes `work`. The target is never removed first: a failure leaves it as it
// was (and `work` in place). The directory is synced afterwards.
ReplaceResult replaceFile(const std::string& work, const Destination& d, const Attributes& a);

void syncDirectory(const std::string& dir);

}  // namespace molven::sys

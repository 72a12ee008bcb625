#pragma once
// An output file on its way to its name. Where the file system allows
// (Linux O_TMPFILE: ext4, xfs, btrfs, tmpfs) it has no name at all while
// it is written, so that a process killed before the commit leaves
// nothing; elsewhere it has a fresh, exclusive hidden name beside its
// target, removed on any failure and by the programs' signal handlers.
// Written through `fd`; the commit gives it the target's attributes,
// syncs it and names it in one step.
#include <string>

#include "sys/replace_file.hpp"
#include "sys/signal_cleanup.hpp"

namespace molven::sys {

struct PendingFile {
    int fd = -1;            // open for reading and writing, close-on-exec
    std::string directory;  // where it lives and is named
    std::string stem;       // hidden names are directory/<stem>XXXXXX
    std::string path;       // its temporary name; empty while it has none
    GuardedPath guard;      // that name, or the hidden one while it is linked
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();  // abandons it unless committed
};

// Creates the file in `directory`; without `allowUnnamed` (the tests of the
// other way) it is named from the start. Returns 0 or errno.
int openPendingFile(PendingFile& p, const std::string& directory, const std::string& stem,
                    bool allowUnnamed = true);

enum class PendingStep { Done, Attributes, Sync, Name };
struct PendingResult {
    PendingStep step = PendingStep::Done;  // where it failed
    int error = 0;
    explicit operator bool() const { return error == 0; }
};

// Gives the file d's attributes (applyAttributes) and syncs its data.
PendingResult settlePendingFile(PendingFile& p, const Destination& d, const Attributes& a);
// Puts the settled file at d.target in one step: over an existing file
// with `replace`, else only where none exists (EEXIST otherwise). Then it
// is closed and the directory synced. After a failure it stays pending.
PendingResult namePendingFile(PendingFile& p, const Destination& d, bool replace);
// Both, in that order: what a writer does once its last byte is written.
PendingResult commitPendingFile(PendingFile& p, const Destination& d, const Attributes& a, bool replace);
// Closes it and removes its temporary name, if it has one. Never fails.
void abandonPendingFile(PendingFile& p);

}  // namespace molven::sys

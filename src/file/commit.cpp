/*
 * Moves a finished work file into the new file's place. The Destination from resolveNewFile feeds
 * the later steps: checkNewFileDirectory, then finishWorkFile to set attributes and close, then
 * commitWorkFile. Refused names, write failures and replace failures each carry their own status.
 */
#include "file/commit.hpp"

#include <cerrno>

#include "file/work_file.hpp"
#include "patch/failure.hpp"

namespace molven {

namespace {

[[noreturn]] void failCommit(const std::string& what, int err) {
    failSystem(MOLVEN_CANNOT_REPLACE, "Cannot replace " + what, err);
}

sys::Attributes attributesFor(std::optional<uint32_t> timestamp) {
    sys::Attributes a;
    a.newFileMode = 0644;
    if (timestamp) a.stamp = *timestamp;
    return a;
}

}  // namespace

sys::Destination resolveNewFile(const std::string& newName) {
    sys::Destination d = sys::resolveDestination(newName);
    // Tested before replaceable, so that a link leading nowhere gets its own message instead of
    // the general one.
    if (d.kind == sys::FileKind::DanglingLink)
        fail(MOLVEN_REFUSED_NAME, "New file " + newName + " is a symbolic link that leads to no file");
    if (!sys::replaceable(d)) {
        if (d.throughLink)
            fail(MOLVEN_REFUSED_NAME, "New file " + newName + " is a symbolic link to " + d.target + ", which is " + sys::describe(d.kind) +
                 ", not a regular file");
        fail(MOLVEN_REFUSED_NAME, "New file " + newName + " is " + sys::describe(d.kind) + ", not a regular file");
    }
    return d;
}

void checkNewFileDirectory(const sys::Destination& dest) {
    if (dest.directoryError != 0) failCommit(dest.name, dest.directoryError);
}

void prepareWorkFile(int fd, const std::string& workName, const sys::Destination& dest,
                     std::optional<uint32_t> timestamp) {
    // Without an open descriptor there is nothing to set, and the call succeeds.
    if (fd < 0) return;
    if (const int err = sys::applyAttributes(fd, dest, attributesFor(timestamp)); err != 0)
        failSystem(MOLVEN_CANNOT_WRITE, "Cannot write work file " + workName, err);
}

void commitWorkFile(WorkFile& work, const sys::Destination& dest, std::optional<uint32_t> timestamp) {
    // An open pending descriptor means the file has yet to get its name: naming it is the whole
    // commit, and the identity check and replaceFile below are skipped.
    if (work.pending.fd >= 0) {
        // Beside the new file, given its attributes and synced already.
        if (const sys::PendingResult r = sys::namePendingFile(work.pending, dest, true); !r)
            failCommit(dest.name, r.error);
        // Cleared only after success; a failure above throws with `created` still set.
        work.created = false;
        return;
    }
    // Another run may have replaced the work file since this run wrote it.
    if (!sys::nameIsFile(work.name, work.identity)) {
        fail(MOLVEN_CANNOT_REPLACE,
             "Work file " + work.name + " is no longer the file this run wrote; " + dest.name + " was not replaced");
    }
    const sys::ReplaceResult r = sys::replaceFile(work.name, dest, attributesFor(timestamp));
    // A failure at this step concerns the directory, so the message names it as well as the new
    // file.
    if (r.step == sys::ReplaceStep::TemporaryFile)
        failCommit(dest.name + " (temporary file in " + dest.directory + ")", r.error);
    if (!r) failCommit(dest.name, r.error);
    work.created = false;
    // Released last, so the guard is still held while the file is being replaced.
    sys::releasePath(work.guard);
}

void finishWorkFile(WorkFile& w, const sys::Destination& dest, std::optional<uint32_t> timestamp) {
    prepareWorkFile(w.fd, w.name, dest, timestamp);
    closeWorkFile(w);
}

}  // namespace molven

#include "file/work_file.hpp"

#include <cerrno>
#include <cstdlib>

#include "patch/failure.hpp"
#include "engine/output_sink.hpp"
#include "sys/plain_file.hpp"
#include "sys/write_all.hpp"

namespace molven {

namespace {

// The work file is synced before the commit. Starting the disk writes of
// what has been written so far, every MiB, and a data sync of it in the
// background whenever the last one is done, lets the device write and
// flush while the rest is rebuilt instead of all at the final sync, which
// then finds little left (bin-mariadbd 0.116 -> 0.095 s). Nothing waits
// for them: waiting for older ranges, even 32 MiB back, stalled the
// rebuild (1 GiB: 1.2 s -> 1.6-1.9 s). A failed write-back start is
// ignored; a failed background sync fails the final one.
constexpr int64_t kWritebackStep = 1 << 20;

void startWriteback(WorkFile& w, size_t n) {
    w.written += static_cast<int64_t>(n);
    if (w.written - w.writtenBack < kWritebackStep) return;
    sys::startWriteback(w.fd, w.writtenBack, w.written - w.writtenBack);
    w.writtenBack = w.written;
    sys::syncInBackground(w.syncing);
}

void startWorkFile(WorkFile& w, OutputSink& sink, const std::string& name) {
    w.written = w.writtenBack = 0;
    w.name = name;
    attachDrain(sink, workFileDrain, &w);
}

void noteCreated(WorkFile& w) {
    w.created = true;
    sys::openBackgroundSync(w.syncing, w.fd);
    sys::identifyOpenFile(w.fd, w.identity);
}

}  // namespace

void createWorkFile(WorkFile& w, OutputSink& sink, const std::string& name) {
    startWorkFile(w, sink, name);
    // Registered first: a file of this name goes anyway.
    sys::guardPath(w.guard, name);
    sys::removeName(name);
    w.fd = sys::createExclusive(name, 0644);
    if (w.fd < 0) failSystem(MOLVEN_CANNOT_CREATE, "Cannot create work file " + name, errno);
    noteCreated(w);
}

void createTemporaryWorkFile(WorkFile& w, OutputSink& sink, const std::string& directory) {
    if (const int err = sys::openPendingFile(w.pending, directory, ".molven-"); err != 0)
        failSystem(MOLVEN_CANNOT_CREATE, "Cannot create work file in " + directory, err);
    w.fd = w.pending.fd;
    startWorkFile(w, sink, w.pending.path.empty() ? "in " + directory : w.pending.path);
    noteCreated(w);
}

bool workFileDrain(void* context, std::span<const uint8_t> bytes) {
    auto& w = *static_cast<WorkFile*>(context);
    if (w.fd < 0) return true;
    if (!sys::writeAll(w.fd, bytes)) failSystem(MOLVEN_CANNOT_WRITE, "Cannot write work file " + w.name, errno);
    startWriteback(w, bytes.size());
    return true;
}

void closeWorkFile(WorkFile& w) {
    if (w.fd < 0) return;
    const int fd = w.fd;
    w.fd = -1;
    const int earlier = sys::closeBackgroundSync(w.syncing);
    const bool pending = fd == w.pending.fd;
    if (const int err = earlier != 0 ? earlier : sys::syncFile(fd); err != 0) {
        if (!pending) sys::closeWritten(fd);
        failSystem(MOLVEN_CANNOT_WRITE, "Cannot write work file " + w.name, err);
    }
    if (pending) return;
    if (const int err = sys::closeWritten(fd); err != 0) failSystem(MOLVEN_CANNOT_WRITE, "Cannot close work file " + w.name, err);
}

void abandonWorkFile(WorkFile& w, OutputSink& sink, bool remove) {
    const bool pending = w.pending.fd >= 0;
    if (w.fd >= 0) {
        // What the completed batches hold; a failure here changes nothing more.
        if (!remove && !pending) {
            Failure ignored;
            captureFailure(ignored, [&] { drainCompletedBatches(sink); });
        }
        sys::closeBackgroundSync(w.syncing);
        if (pending) w.fd = -1;
        else sys::closeFile(w.fd);
    }
    // A pending file cannot be kept: it may have no name.
    sys::abandonPendingFile(w.pending);
    if (remove && w.created && !pending) sys::removeName(w.name);
    sys::releasePath(w.guard);
    w.created = false;
}

}  // namespace molven

#include "file/file_run.hpp"

#include <memory>
#include <new>
#include <unistd.h>

#include "engine/apply.hpp"
#include "engine/output_sink.hpp"
#include "engine/patch_check.hpp"
#include "file/commit.hpp"
#include "file/work_file.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"
#include "sys/open_input.hpp"
#include "sys/same_file.hpp"

namespace molven {

namespace {

// Everything a run holds, made once at start-up.
struct FileRun {
    FileRunNames& names;
    const FileRunHooks& hooks;
    PatchHeader header;
    FileSource patchFile;
    FileSource refFile;
    InputWindow ref;
    InputWindow patch;
    OutputSink sink;
    WorkFile work;
    Engine engine;
    PatchCheck check;
    sys::Destination newFile;  // where the commit puts the new file
    int patchFd = -1;
    int refFd = -1;
    FileRun(FileRunNames& n, const FileRunHooks& h) : names(n), hooks(h) {}
    ~FileRun() { closeInputs(); }
    void closeInputs() {
        stopReadAhead(patchFile);
        if (patchFd >= 0) ::close(patchFd);
        if (refFd >= 0) ::close(refFd);
        patchFd = refFd = -1;
    }
};

std::optional<uint32_t> timestampOf(const FileRun& r) {
    if (r.header.extended) return r.header.timestamp;
    return std::nullopt;
}

void checkNames(FileRun& r) {
    const FileRunNames& n = r.names;
    if (n.work) {
        for (const std::string* other : {&n.patch, &n.reference, &n.newfile}) {
            if (sys::sameFile(*n.work, *other))
                fail(MOLVEN_REFUSED_NAME, "Work file " + *n.work + " is the same file as " + *other);
        }
    }
    // Before anything is announced: a new file that is no regular file.
    r.newFile = resolveNewFile(n.newfile);
}

void startUp(FileRun& r, bool extended) {
    const FileRunHooks& h = r.hooks;
    r.ref.file = &r.refFile;
    r.patch.file = &r.patchFile;
    r.patchFd = sys::openMeasurableInput(r.names.patch);
    if (r.patchFd < 0) fail(MOLVEN_PATCH_UNREADABLE, "File " + r.names.patch + " not found!");
    attachFile(r.patchFile, r.patchFd);
    r.patchFile.readAhead = true;
    Failure f;
    if (readPatchHeader(r.patch, extended, r.names.patch, r.header, f) != MOLVEN_OK) throw f;
    if (h.named && h.named(h.context, r.header, r.names, f) != MOLVEN_OK) throw f;
    checkNames(r);
    if (h.starting) h.starting(h.context, r.names);
    r.refFd = sys::openMeasurableInput(r.names.reference);
    if (r.refFd < 0) fail(MOLVEN_REFERENCE_UNREADABLE, "Reference file " + r.names.reference + " not found!");
    attachFile(r.refFile, r.refFd);
}

void createWork(FileRun& r) {
    if (r.names.work)
        createWorkFile(r.work, r.sink, *r.names.work);
    else
        createTemporaryWorkFile(r.work, r.sink, r.newFile.directory);
}

void reconstruct(FileRun& r) {
    Failure f;
    if (openReference(r.ref, r.header.refsum, f) != MOLVEN_OK) throw f;
    if (checkTrailerReference(r.check, r.patch, r.ref, r.names.reference, f) != MOLVEN_OK) throw f;
    r.engine.patch = &r.patch;
    r.engine.ref = &r.ref;
    r.engine.sink = &r.sink;
    r.engine.hooks = r.hooks.engine;
    checkNewFileDirectory(r.newFile);
    createWork(r);
    watchTrailer(r.check, r.engine, r.sink);
    if (rebuild(r.engine, f) != MOLVEN_OK) {
        if (f.status == MOLVEN_CANNOT_WRITE && r.work.writeError)
            failSystem(MOLVEN_CANNOT_WRITE, "Cannot write work file " + r.work.name, r.work.writeError);
        throw f;
    }
    if (r.hooks.rebuilt) r.hooks.rebuilt(r.hooks.context, r.patch);
    r.closeInputs();
    prepareWorkFile(r.work.fd, r.work.name, r.newFile, timestampOf(r));
    closeWorkFile(r.work);
    if (checkOutput(r.sink, r.header.newsum, f) != MOLVEN_OK) throw f;
    if (checkTrailerOutput(r.check, r.engine, r.sink, r.names.newfile, f) != MOLVEN_OK) throw f;
}

void commit(FileRun& r) { commitWorkFile(r.work, r.newFile, timestampOf(r)); }

}  // namespace

FileRunEnd runFile(FileRunNames& names, bool extended, const FileRunHooks& hooks) {
    FileRunEnd end;
    std::unique_ptr<FileRun> run(new (std::nothrow) FileRun(names, hooks));
    if (!run) {
        end.failure = {MOLVEN_OUT_OF_MEMORY, "Out of memory"};
        return end;
    }
    FileRun& r = *run;
    const molven_status status = captureFailure(end.failure, [&] {
        startUp(r, extended);
        reconstruct(r);
        commit(r);
    });
    if (status != MOLVEN_OK) abandonWorkFile(r.work, r.sink, !(hooks.keepWork && hooks.keepWork(status)));
    end.written = r.work.written;
    return end;
}

}  // namespace molven

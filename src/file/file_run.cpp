#include "file/file_run.hpp"

#include <cerrno>
#include <memory>
#include <new>

#include "engine/apply.hpp"
#include "engine/fed_run.hpp"
#include "engine/output_sink.hpp"
#include "engine/patch_check.hpp"
#include "file/commit.hpp"
#include "file/fed_file.hpp"
#include "file/output_stream.hpp"
#include "file/reference_file.hpp"
#include "file/work_file.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"
#include "sys/open_input.hpp"
#include "sys/plain_file.hpp"
#include "sys/read_file.hpp"
#include "sys/same_file.hpp"
#include "sys/streams.hpp"

namespace molven {

namespace {

// What only a patch read at offsets needs; a stream run has its own in
// FedRun, so each run makes just one set of windows and buffers.
struct PulledRun {
    FileSource refFile;
    InputWindow ref;
    InputWindow patch;
    OutputSink sink;
    Engine engine;
    PatchCheck check;
};

// Everything a run holds, made once at start-up.
struct FileRun {
    FileRunNames& names;
    const FileRunHooks& hooks;
    PatchHeader header;
    FileSource patchFile;  // a stream run's pieces are read into its buffer
    WorkFile work;
    OutputStream stream;
    sys::Destination newFile;  // where the commit puts the new file
    std::unique_ptr<PulledRun> pulled;  // a patch read at offsets
    std::unique_ptr<FedRun> fed;        // a patch read as a stream
    OutputSink* out = nullptr;          // the sink of whichever run makes the new file
    int patchFd = -1;
    bool ownsPatchFd = true;
    int refFd = -1;
    uint64_t refSize = 0;
    FileRun(FileRunNames& n, const FileRunHooks& h) : names(n), hooks(h) {}
    ~FileRun() { closeInputs(); }
    void closeInputs() {
        stopReadAhead(patchFile);  // its thread may read patchFd
        if (ownsPatchFd) sys::closeFile(patchFd);
        sys::closeFile(refFd);
        // The destructor calls closeInputs again after a successful run; with the number cleared,
        // that second call cannot close a descriptor that has since been given to another file.
        patchFd = -1;
    }
};

std::optional<uint32_t> timestampOf(const FileRun& r) {
    if (r.header.extended) return r.header.timestamp;
    return std::nullopt;
}

void checkNames(FileRun& r) {
    const FileRunNames& n = r.names;
    if (n.outputFd >= 0) return;  // no work file, and no new file to replace
    if (n.work) {
        for (const std::string* other : {&n.patch, &n.reference, &n.newfile}) {
            if (sys::sameFile(*n.work, *other))
                fail(MOLVEN_REFUSED_NAME, "Work file " + *n.work + " is the same file as " + *other);
        }
    }
    // Before anything is announced: a new file that is no regular file.
    r.newFile = resolveNewFile(n.newfile);
}

// The header is read: the names, their checks, the announcement and the reference.
void openReferenceFile(FileRun& r) {
    const FileRunHooks& h = r.hooks;
    if (h.named) h.named(h.context, r.header, r.names);
    checkNames(r);
    if (h.starting) h.starting(h.context, r.names);
    openMeasuredReference(r.names.reference, r.refFd, r.refSize);
}

void openPatch(FileRun& r) {
    if (r.names.patchFd >= 0) {
        r.patchFd = r.names.patchFd;
        r.ownsPatchFd = false;
        return;
    }
    r.patchFd = r.names.patchStream ? sys::openStream(r.names.patch) : sys::openMeasurableInput(r.names.patch);
    if (r.patchFd < 0) fail(MOLVEN_PATCH_UNREADABLE, "File " + r.names.patch + " not found!");
}

void startUp(FileRun& r, bool extended) {
    r.pulled.reset(new PulledRun);  // not value-initialised: that would zero (and make resident) every buffer
    PulledRun& p = *r.pulled;
    r.out = &p.sink;
    p.ref.file = &p.refFile;
    p.patch.file = &r.patchFile;
    openPatch(r);
    attachFile(r.patchFile, r.patchFd, MOLVEN_PATCH_UNREADABLE, "patch file " + r.names.patch);
    r.patchFile.readAhead = true;
    readPatchHeader(p.patch, extended, r.names.patch, r.header);
    openReferenceFile(r);
    attachFile(p.refFile, r.refFd, MOLVEN_REFERENCE_UNREADABLE, "reference file " + r.names.reference);
}

void createWork(FileRun& r, OutputSink& sink) {
    if (r.names.outputFd >= 0) {
        // From here on stream.fd shows that the drain is attached; runFile tests it before it
        // drains after a failure.
        r.stream.fd = r.names.outputFd;
        r.stream.name = r.names.newfile;
        attachDrain(sink, outputStreamDrain, &r.stream);
        return;
    }
    checkNewFileDirectory(r.newFile);
    if (r.names.work)
        createWorkFile(r.work, sink, *r.names.work);
    else
        createTemporaryWorkFile(r.work, sink, r.newFile.directory);
}

// The rebuilt file is complete and has passed its checks.
void closeOutput(FileRun& r) {
    if (r.names.outputFd >= 0) return;
    finishWorkFile(r.work, r.newFile, timestampOf(r));
}

void reconstruct(FileRun& r) {
    PulledRun& p = *r.pulled;
    openReference(p.ref, r.header.refsum);
    checkTrailerReference(p.check, p.patch, p.ref, r.names.reference);
    p.engine.patch = &p.patch;
    p.engine.ref = &p.ref;
    p.engine.sink = &p.sink;
    p.engine.hooks = r.hooks.engine;
    createWork(r, p.sink);
    watchTrailer(p.check, p.sink);
    rebuild(p.engine);
    if (r.hooks.rebuilt) r.hooks.rebuilt(r.hooks.context, runProgress(p.engine));
    r.closeInputs();
    closeOutput(r);
    checkOutput(p.sink, r.header.newsum);
    checkTrailerOutput(p.check, p.engine, p.sink, r.names.newfile);
}

// Called back by the fed run, with the FileRun as context. The reference can be named only once
// the header is known, so its real size is set here, and the names as completed by the hook go
// back into the run's header.
void fedHeader(void* context, FedRun& fed) {
    FileRun& r = *static_cast<FileRun*>(context);
    r.header = fed.header;
    openReferenceFile(r);
    setFedReference(fed, readReferenceFd, &r.refFd, r.refSize);
    fed.header.refname = r.names.reference;
    fed.header.newname = r.names.newfile;
}

void fedStarted(void* context, FedRun& fed) { createWork(*static_cast<FileRun*>(context), fed.sink); }

// Read once, in order: each piece goes to the fed run as it comes.
void feedPatch(FileRun& r, bool extended) {
    openPatch(r);
    r.fed.reset(new FedRun);  // as the pulled run: its buffers are written before they are read
    FedRun& fed = *r.fed;
    startFedRun(fed, extended, readReferenceFd, &r.refFd, 0, nullptr, nullptr);
    fed.engine.hooks = r.hooks.engine;
    fed.hooks = {fedHeader, fedStarted, &r};
    fed.patchName = r.names.patch;
    r.out = &fed.sink;
    Failure f;
    const molven_status status = captureFailure(f, [&] {
        feedFromFd(fed, r.patchFd, r.patchFile.buffer, "Cannot read patch file " + r.names.patch);
        finishRun(fed);
    });
    if (status != MOLVEN_OK) {
        Failure ignored;  // the first failure is the one reported
        captureFailure(ignored, [&] { abandonRun(fed, status); });
        throw f;
    }
    r.header = fed.header;
    if (r.hooks.rebuilt) r.hooks.rebuilt(r.hooks.context, runProgress(fed.engine));
    r.closeInputs();
    closeOutput(r);
}

void commit(FileRun& r) {
    if (r.names.outputFd >= 0) return;
    commitWorkFile(r.work, r.newFile, timestampOf(r));
}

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
        if (names.patchStream) {
            feedPatch(r, extended);
        } else {
            checkingIndex(r.patchFile, [&] {
                startUp(r, extended);
                reconstruct(r);
            });
        }
        commit(r);
    });
    // From a stream, a reference the trailer refuses is known only once the new file is made.
    const bool late = r.fed && status == MOLVEN_REFERENCE_MISMATCH;
    const bool keep = hooks.keepWork && hooks.keepWork(status) && !late;
    if (status != MOLVEN_OK && names.outputFd >= 0 && keep && r.stream.fd >= 0) {
        Failure ignored;
        captureFailure(ignored, [&] { drainCompletedBatches(*r.out); });
    }
    // No sink yet: no run was made, so no work file either.
    if (status != MOLVEN_OK && r.out) abandonWorkFile(r.work, *r.out, !keep);
    end.written = names.outputFd >= 0 ? r.stream.written : r.work.written;
    return end;
}

}  // namespace molven

#include "cli/run.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/commit.hpp"
#include "cli/file_names.hpp"
#include "cli/progress.hpp"
#include "cli/settings.hpp"
#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "engine/patch_check.hpp"
#include "engine/run_error.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

// Everything a run holds, made once at start-up.
struct Run {
    RunSettings settings;
    PatchHeader header;
    Console* console = nullptr;
    Progress progress;
    Trace trace;
    FileSource patchFile;
    FileSource refFile;
    InputWindow ref;
    InputWindow patch;
    OutputSink sink;
    Engine engine;
    PatchCheck check;
    sys::Destination newFile;  // where the commit puts the new file
    int patchFd = -1;
    int refFd = -1;
    ~Run() {
        closeInputs();
        closeTrace(trace);
    }
    void closeInputs() {
        if (patchFd >= 0) ::close(patchFd);
        if (refFd >= 0) ::close(refFd);
        patchFd = refFd = -1;
    }
};

// Open for reading, as a file that can be measured; a directory is no such file.
int openInput(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The trace file must not be one of the run's other files. Names that the
// header completes are known only after the trace is open, so it is
// emptied only once they have been checked too (or when start-up fails
// before that, as the header's names are then unknown).
void refuseTraceName(Run& r) {
    const RunSettings& s = r.settings;
    if (!s.trace) return;
    for (const std::string* other : {s.patch ? &*s.patch : nullptr, s.reference ? &*s.reference : nullptr,
                                     s.newfile ? &*s.newfile : nullptr, &s.work}) {
        if (other && sameFile(*s.trace, *other)) {
            closeTrace(r.trace);
            fail("Trace file " + *s.trace + " would overwrite input or output file " + *other);
        }
    }
}

void completeNames(Run& r) {
    RunSettings& s = r.settings;
    if (!s.newfile) {
        if (isUnsafeHeaderName(r.header.newname))
            fail("Refusing new file name " + r.header.newname + " from the patch: not below the current directory");
        s.newfile = r.header.newname;
    }
    if (!s.reference) {
        if (isUnsafeHeaderName(r.header.refname))
            fail("Refusing reference file name " + r.header.refname + " from the patch: not below the current directory");
        s.reference = r.header.refname;
    }
    refuseTraceName(r);
    for (const auto* other : {&s.patch, &s.reference, &s.newfile}) {
        if (sameFile(s.work, **other))
            fail("Work file " + s.work + " is the same file as " + **other);
    }
    // Before anything is announced: a new file that is no regular file.
    r.newFile = resolveNewFile(*s.newfile);
}

void startUp(Run& r) {
    RunSettings& s = r.settings;
    r.ref.file = &r.refFile;
    r.patch.file = &r.patchFile;
    refuseTraceName(r);
    if (s.trace) openTrace(r.trace, s.trace->c_str());
    r.patchFd = openInput(*s.patch);
    if (r.patchFd < 0) fail("File " + *s.patch + " not found!");
    attachFile(r.patchFile, r.patchFd);
    loadPatchWindow(r.patch);
    r.header = parseHeader(r.patch, s.extended, *s.patch);
    completeNames(r);
    emptyTrace(r.trace);
    if (!s.quiet)
        consoleWrite(*r.console, "Creating " + *s.newfile + " from " + *s.reference + " and " + *s.patch + " ... ");
    r.refFd = openInput(*s.reference);
    if (r.refFd < 0) fail("Reference file " + *s.reference + " not found!");
    attachFile(r.refFile, r.refFd);
}

std::optional<uint32_t> timestampOf(const Run& r) {
    if (r.header.extended) return r.header.timestamp;
    return std::nullopt;
}

void reconstruct(Run& r) {
    const int64_t referenceSize = verifyReference(r.ref, r.header.refsum);
    checkTrailerReference(r.check, r.patch, r.ref, referenceSize, *r.settings.reference);
    loadReferenceWindow(r.ref, referenceSize);
    r.engine.patch = &r.patch;
    r.engine.ref = &r.ref;
    r.engine.sink = &r.sink;
    r.engine.progress = &r.progress;
    r.engine.trace = &r.trace;
    initEngine(r.engine);
    checkNewFileDirectory(r.newFile);
    createWorkFile(r.sink, r.settings.work);
    watchTrailer(r.check, r.engine, r.sink);
    runEngine(r.engine);
    flush(r.sink);
    showProgress(r.progress, r.patch);
    consoleFlush(*r.console);  // on screen before the final sync, which may take a while
    r.closeInputs();
    prepareWorkFile(r.sink.fd, r.sink.name, r.newFile, timestampOf(r));
    closeWorkFile(r.sink);
    verifyOutput(r.sink, r.header.newsum);
    checkTrailerOutput(r.check, r.engine, r.sink, *r.settings.newfile);
}

void commit(Run& r) {
    const WorkFileIdentity work{r.sink.name, r.sink.device, r.sink.inode};
    commitWorkFile(work, r.newFile, timestampOf(r));
    r.sink.created = false;
}

int runWith(Console& console, const RunSettings& settings) {
    if (!settings.quiet || settings.help) consoleWrite(console, bannerText());
    if (settings.positionals == 0 || settings.help) {
        consoleWrite(console, helpText());
        return 1;
    }
    std::unique_ptr<Run> run;
    try {
        run = std::make_unique<Run>();
        Run& r = *run;
        r.settings = settings;
        r.console = &console;
        r.progress = {&console, settings.quiet};
        startUp(r);
        reconstruct(r);
        commit(r);
        if (!settings.quiet) consoleWrite(console, "\n\nDone.\n");
        return 0;
    } catch (const RunError& e) {
        if (run) {
            emptyTrace(run->trace);
            abandonWorkFile(run->sink, e.fate == WorkFate::Delete);
        }
        consoleWrite(console, "**** ERROR - " + e.message + "\n");
    } catch (const std::bad_alloc&) {
        if (run) abandonWorkFile(run->sink, true);
        consoleWrite(console, "**** ERROR - Out of memory\n");
    }
    return 255;
}

}  // namespace

int runMolven(std::span<const std::string_view> args, RunIo io) {
    Console console = openConsole(io.stdoutFd, io.capture);
    const int status = runWith(console, scanArguments(args));
    consoleFlush(console);
    return status;
}

}  // namespace molven

#include "cli/run.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>


#include "cli/commit.hpp"
#include "cli/failure_line.hpp"
#include "cli/file_names.hpp"
#include "cli/progress.hpp"
#include "cli/settings.hpp"
#include "cli/work_file.hpp"
#include "engine/apply.hpp"
#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "engine/patch_check.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"
#include "sys/open_input.hpp"

namespace molven {

namespace {

// Everything a run holds, made once at start-up.
struct Run {
    RunSettings settings;
    PatchHeader header;
    Console* console = nullptr;
    Reporting report;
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
    ~Run() {
        closeInputs();
        closeTrace(report.trace);
    }
    void closeInputs() {
        if (patchFd >= 0) ::close(patchFd);
        if (refFd >= 0) ::close(refFd);
        patchFd = refFd = -1;
    }
};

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
            closeTrace(r.report.trace);
            fail(MOLVEN_REFUSED_NAME, "Trace file " + *s.trace + " would overwrite input or output file " + *other);
        }
    }
}

void completeNames(Run& r) {
    RunSettings& s = r.settings;
    if (!s.newfile) {
        if (isUnsafeHeaderName(r.header.newname))
            fail(MOLVEN_REFUSED_NAME, "Refusing new file name " + r.header.newname + " from the patch: not below the current directory");
        s.newfile = r.header.newname;
    }
    if (!s.reference) {
        if (isUnsafeHeaderName(r.header.refname))
            fail(MOLVEN_REFUSED_NAME, "Refusing reference file name " + r.header.refname + " from the patch: not below the current directory");
        s.reference = r.header.refname;
    }
    refuseTraceName(r);
    for (const auto* other : {&s.patch, &s.reference, &s.newfile}) {
        if (sameFile(s.work, **other))
            fail(MOLVEN_REFUSED_NAME, "Work file " + s.work + " is the same file as " + **other);
    }
    // Before anything is announced: a new file that is no regular file.
    r.newFile = resolveNewFile(*s.newfile);
}

void startUp(Run& r) {
    RunSettings& s = r.settings;
    r.ref.file = &r.refFile;
    r.patch.file = &r.patchFile;
    refuseTraceName(r);
    if (s.trace) openTrace(r.report.trace, s.trace->c_str());
    r.patchFd = sys::openMeasurableInput(*s.patch);
    if (r.patchFd < 0) fail(MOLVEN_PATCH_UNREADABLE, "File " + *s.patch + " not found!");
    attachFile(r.patchFile, r.patchFd);
    Failure f;
    if (readPatchHeader(r.patch, s.extended, *s.patch, r.header, f) != MOLVEN_OK) throw f;
    completeNames(r);
    emptyTrace(r.report.trace);
    if (!s.quiet)
        consoleWrite(*r.console, "Creating " + *s.newfile + " from " + *s.reference + " and " + *s.patch + " ... ");
    r.refFd = sys::openMeasurableInput(*s.reference);
    if (r.refFd < 0) fail(MOLVEN_REFERENCE_UNREADABLE, "Reference file " + *s.reference + " not found!");
    attachFile(r.refFile, r.refFd);
}

std::optional<uint32_t> timestampOf(const Run& r) {
    if (r.header.extended) return r.header.timestamp;
    return std::nullopt;
}

void reconstruct(Run& r) {
    Failure f;
    if (openReference(r.ref, r.header.refsum, f) != MOLVEN_OK) throw f;
    if (checkTrailerReference(r.check, r.patch, r.ref, *r.settings.reference, f) != MOLVEN_OK) throw f;
    r.engine.patch = &r.patch;
    r.engine.ref = &r.ref;
    r.engine.sink = &r.sink;
    r.engine.hooks = reportingHooks(r.report);
    checkNewFileDirectory(r.newFile);
    createWorkFile(r.work, r.sink, r.settings.work);
    watchTrailer(r.check, r.engine, r.sink);
    if (rebuild(r.engine, f) != MOLVEN_OK) {
        if (f.status == MOLVEN_CANNOT_WRITE && r.work.writeError)
            failSystem(MOLVEN_CANNOT_WRITE, "Cannot write work file " + r.work.name, r.work.writeError);
        throw f;
    }
    showProgress(r.report.progress, r.patch);
    consoleFlush(*r.console);  // on screen before the final sync, which may take a while
    r.closeInputs();
    prepareWorkFile(r.work.fd, r.work.name, r.newFile, timestampOf(r));
    closeWorkFile(r.work);
    if (checkOutput(r.sink, r.header.newsum, f) != MOLVEN_OK) throw f;
    if (checkTrailerOutput(r.check, r.engine, r.sink, *r.settings.newfile, f) != MOLVEN_OK) throw f;
}

void commit(Run& r) {
    const WorkFileIdentity work{r.work.name, r.work.device, r.work.inode};
    commitWorkFile(work, r.newFile, timestampOf(r));
    r.work.created = false;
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
        r.report.progress = {&console, settings.quiet};
        startUp(r);
        reconstruct(r);
        commit(r);
        if (!settings.quiet) consoleWrite(console, "\n\nDone.\n");
        return 0;
    } catch (const Failure& e) {
        if (run) {
            emptyTrace(run->report.trace);
            abandonWorkFile(run->work, run->sink, workFate(e.status) == WorkFate::Delete);
        }
        consoleWrite(console, failureLine(e));
    } catch (const std::bad_alloc&) {
        if (run) abandonWorkFile(run->work, run->sink, true);
        consoleWrite(console, failureLine({MOLVEN_OUT_OF_MEMORY, "Out of memory"}));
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

#include "cli/run.hpp"

#include <memory>
#include <new>

#include "cli/failure_line.hpp"
#include "cli/progress.hpp"
#include "cli/settings.hpp"
#include "cli/streams.hpp"
#include "file/file_run.hpp"
#include "patch/file_name.hpp"
#include "patch/header.hpp"
#include "sys/same_file.hpp"
#include "sys/streams.hpp"

namespace molven {

namespace {

// What the program adds to the library's file-level run: names from the
// header, the trace file, the console.
struct Program {
    RunSettings settings;
    StreamChoice streams;
    Console* console = nullptr;
    Reporting report;
    ~Program() { closeTrace(report.trace); }
};

[[noreturn]] void refuseTrace(Program& p, const std::string& other) {
    closeTrace(p.report.trace);
    fail(MOLVEN_REFUSED_NAME, "Trace file " + *p.settings.trace + " would overwrite input or output file " + other);
}

// The trace file must not be one of the run's other files. Names that the
// header completes are known only after the trace is open, so it is
// emptied only once they have been checked too (or when start-up fails
// before that, as the header's names are then unknown).
void refuseTraceName(Program& p) {
    const RunSettings& s = p.settings;
    if (!s.trace) return;
    const StreamChoice& c = p.streams;
    // A stream is compared by what is open on it, not by its name.
    const bool patchStream = c.patchFd >= 0, newStream = c.outputFd >= 0;
    for (const std::string* other : {s.patch && !patchStream ? &*s.patch : nullptr, s.reference ? &*s.reference : nullptr,
                                     s.newfile && !newStream ? &*s.newfile : nullptr, newStream ? nullptr : &s.work}) {
        if (other && sys::sameFile(*s.trace, *other)) refuseTrace(p, *other);
    }
    for (const auto& [fd, name] : {std::pair{c.patchFd, s.patch}, std::pair{c.outputFd, s.newfile}}) {
        if (fd >= 0 && sys::nameIsOpenFile(*s.trace, fd)) refuseTrace(p, *name);
    }
}

// A name taken from the patch must stay below the current directory and
// must not reach the console with bytes a terminal would act on.
std::string headerName(const std::string& name, const char* which) {
    const NameFault fault = nameFault(name);
    if (fault == NameFault::Empty) fail(MOLVEN_REFUSED_NAME, std::string("Refusing the empty ") + which + " name from the patch");
    if (fault != NameFault::None)
        fail(MOLVEN_REFUSED_NAME, std::string("Refusing ") + which + " name " + shownName(name) + " from the patch: " +
                                      nameFaultReason(fault));
    return name;
}

void completeNames(Program& p, const PatchHeader& header) {
    RunSettings& s = p.settings;
    if (!s.newfile) s.newfile = headerName(header.newname, "new file");
    if (!s.reference) s.reference = headerName(header.refname, "reference file");
    refuseTraceName(p);
}

void named(void* context, const PatchHeader& header, FileRunNames& names) {
    auto& p = *static_cast<Program*>(context);
    completeNames(p, header);
    names.reference = *p.settings.reference;
    names.newfile = *p.settings.newfile;
}

void starting(void* context, const FileRunNames& names) {
    auto& p = *static_cast<Program*>(context);
    emptyTrace(p.report.trace);
    if (!p.settings.quiet)
        consoleWrite(*p.console, "Creating " + names.newfile + " from " + names.reference + " and " + names.patch + " ... ");
}

void rebuilt(void* context, RunProgress at) {
    auto& p = *static_cast<Program*>(context);
    showProgress(p.report.progress, at);
    consoleFlush(*p.console);  // on screen before the final sync, which may take a while
}

bool keepWork(molven_status status) { return workFate(status) == WorkFate::Keep; }

molven_status runProgram(Program& p, Failure& f) {
    FileRunNames names;
    FileRunHooks hooks;
    if (captureFailure(f, [&] {
            refuseTraceName(p);
            if (p.settings.trace) openTrace(p.report.trace, p.settings.trace->c_str());
            names.patch = *p.settings.patch;
            names.work = p.settings.work;
            names.outputFd = p.streams.outputFd;
            names.patchFd = p.streams.patchFd;
            names.patchStream = p.streams.patchStream;
        }) != MOLVEN_OK)
        return f.status;
    hooks.named = named;
    hooks.starting = starting;
    hooks.rebuilt = rebuilt;
    hooks.keepWork = keepWork;
    hooks.engine = reportingHooks(p.report);
    hooks.context = &p;
    f = runFile(names, p.settings.extended, hooks).failure;
    return f.status;
}

int runWith(Console& console, const RunSettings& settings, const StreamChoice& streams) {
    if (!settings.quiet || settings.help) consoleWrite(console, bannerText());
    if (settings.positionals == 0 || settings.help) {
        consoleWrite(console, helpText());
        return 1;
    }
    std::unique_ptr<Program> program;
    Failure f;
    if (captureFailure(f, [&] {
            program = std::make_unique<Program>();
            program->settings = settings;
            program->streams = streams;
            program->console = &console;
            refuseStreams(settings, streams);
            program->report.progress = {&console, settings.quiet || streams.patchStream};
        }) == MOLVEN_OK &&
        runProgram(*program, f) == MOLVEN_OK) {
        if (!settings.quiet) consoleWrite(console, "\n\nDone.\n");
        return 0;
    }
    // Out of memory has always left the trace as it was.
    if (program && f.status != MOLVEN_OUT_OF_MEMORY) emptyTrace(program->report.trace);
    consoleWrite(console, failureLine(f));
    return 255;
}

}  // namespace

int runMolven(std::span<const std::string_view> args, sys::ProgramIo io) {
    const RunSettings settings = scanArguments(args);
    const StreamChoice streams = chooseStreams(settings, io.inFd, io.outFd);
    Console console = streams.outputFd >= 0 ? openConsole(io.errFd, io.err) : openConsole(io.outFd, io.out);
    const int status = runWith(console, settings, streams);
    consoleFlush(console);
    return status;
}

}  // namespace molven

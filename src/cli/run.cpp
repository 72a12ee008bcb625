#include "cli/run.hpp"

#include <memory>
#include <new>

#include "cli/failure_line.hpp"
#include "cli/progress.hpp"
#include "cli/settings.hpp"
#include "file/file_run.hpp"
#include "patch/file_name.hpp"
#include "patch/header.hpp"
#include "sys/same_file.hpp"

namespace molven {

namespace {

// What the program adds to the library's file-level run: names from the
// header, the trace file, the console.
struct Program {
    RunSettings settings;
    Console* console = nullptr;
    Reporting report;
    ~Program() { closeTrace(report.trace); }
};

// The trace file must not be one of the run's other files. Names that the
// header completes are known only after the trace is open, so it is
// emptied only once they have been checked too (or when start-up fails
// before that, as the header's names are then unknown).
void refuseTraceName(Program& p) {
    const RunSettings& s = p.settings;
    if (!s.trace) return;
    for (const std::string* other : {s.patch ? &*s.patch : nullptr, s.reference ? &*s.reference : nullptr,
                                     s.newfile ? &*s.newfile : nullptr, &s.work}) {
        if (other && sys::sameFile(*s.trace, *other)) {
            closeTrace(p.report.trace);
            fail(MOLVEN_REFUSED_NAME, "Trace file " + *s.trace + " would overwrite input or output file " + *other);
        }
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

molven_status named(void* context, const PatchHeader& header, FileRunNames& names, Failure& failure) {
    auto& p = *static_cast<Program*>(context);
    return captureFailure(failure, [&] {
        completeNames(p, header);
        names.reference = *p.settings.reference;
        names.newfile = *p.settings.newfile;
    });
}

void starting(void* context, const FileRunNames& names) {
    auto& p = *static_cast<Program*>(context);
    emptyTrace(p.report.trace);
    if (!p.settings.quiet)
        consoleWrite(*p.console, "Creating " + names.newfile + " from " + names.reference + " and " + names.patch + " ... ");
}

void rebuilt(void* context, const InputWindow& patch) {
    auto& p = *static_cast<Program*>(context);
    showProgress(p.report.progress, patch);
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

int runWith(Console& console, const RunSettings& settings) {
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
            program->console = &console;
            program->report.progress = {&console, settings.quiet};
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

int runMolven(std::span<const std::string_view> args, RunIo io) {
    Console console = openConsole(io.stdoutFd, io.capture);
    const int status = runWith(console, scanArguments(args));
    consoleFlush(console);
    return status;
}

}  // namespace molven

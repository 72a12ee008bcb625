/*
 * Decides which command-line names stand for descriptors that are already open, then turns down
 * those that cannot serve. chooseStreams only classifies, leaving a descriptor at -1 where its
 * name is an ordinary one; refuseStreams takes that result and fails at the first name it cannot
 * accept.
 */
#include "cli/streams.hpp"

#include "sys/streams.hpp"

namespace molven {

namespace {

constexpr std::string_view kStandardStream = "-";

bool isStandardOutput(const std::string& name, int stdoutFd) {
    // Settled before the descriptor is looked at, so "-" means standard output even when that is
    // redirected to a regular file.
    if (name == kStandardStream) return true;
    // On a regular file the link is followed and the file replaced, as before.
    return sys::kindOfDescriptor(stdoutFd) != sys::StreamKind::File && sys::linkLeadsTo(name, stdoutFd);
}

}  // namespace

StreamChoice chooseStreams(const RunSettings& s, int stdinFd, int stdoutFd) {
    StreamChoice c;
    if (s.patch && *s.patch == kStandardStream) {
        c.patchFd = stdinFd;
        // Every kind but a regular file counts as a stream here, a terminal included.
        c.patchStream = sys::kindOfDescriptor(stdinFd) != sys::StreamKind::File;
    } else if (s.patch) {
        c.patchStream = sys::kindOfName(*s.patch) == sys::StreamKind::Stream;
    }
    if (s.newfile && isStandardOutput(*s.newfile, stdoutFd)) c.outputFd = stdoutFd;
    return c;
}

void refuseStreams(const RunSettings& s, const StreamChoice& c) {
    // A descriptor is set only when a new file was named, so newfile can be dereferenced below.
    if (c.outputFd >= 0) {
        const sys::StreamKind kind = sys::kindOfDescriptor(c.outputFd);
        if (kind == sys::StreamKind::Terminal)
            fail(MOLVEN_REFUSED_NAME, "New file " + *s.newfile +
                                          " is standard output, which is a terminal; send it to a file or a pipe");
        if (kind == sys::StreamKind::Closed)
            fail(MOLVEN_REFUSED_NAME, "New file " + *s.newfile + " is standard output, which is not open");
    }
    if (s.reference && *s.reference == kStandardStream)
        fail(MOLVEN_REFUSED_NAME, "Reference file - is standard input, not a file that can be read twice");
    if (s.work == kStandardStream) fail(MOLVEN_REFUSED_NAME, "Work file - is standard output, not a file");
}

}  // namespace molven

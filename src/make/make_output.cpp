/*
 * Gathers the patch in a temporary file and hands it over only at commit, by renaming it into
 * place or, when streamFd is set, by copying it to that stream. The calls run in the order open,
 * write for each piece, commit; the destination may be resolved earlier, to refuse a bad one
 * before any work. PatchOutput carries the state between them, and an empty reason means success.
 */
#include "make/make_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "sys/plain_file.hpp"
#include "sys/streams.hpp"
#include "sys/write_all.hpp"

namespace molven {

namespace {

std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

std::string shownName(const PatchOutput& p) {
    return p.file.path.empty() ? "the patch for " + p.name : p.file.path;
}

std::string resolvePatchOutput(PatchOutput& p, const std::string& name) {
    p.name = name;
    p.dest = sys::resolveDestination(name);
    if (p.dest.kind == sys::FileKind::DanglingLink) return name + " is a symbolic link that leads to no file";
    if (!sys::replaceable(p.dest)) {
        if (p.dest.throughLink)
            return name + " is a symbolic link to " + p.dest.target + ", which is " + sys::describe(p.dest.kind) +
                   ", not a regular file";
        return name + " is " + sys::describe(p.dest.kind) + ", not a regular file";
    }
    return {};
}

std::string openPatchOutput(PatchOutput& p, const std::string& name, bool replace) {
    if (p.streamFd >= 0) {  // kept until it is complete, then copied out
        p.name = name;
        const std::string dir = sys::temporaryDirectory();
        int err = sys::openPendingFile(p.file, dir, ".molven-make-");
        // Falls back to the current directory; if that fails too, err holds the second failure,
        // not the first.
        if (err != 0) err = sys::openPendingFile(p.file, ".", ".molven-make-");
        if (err != 0) return reason("cannot create a temporary file in " + dir + " or .", err);
        p.fd = p.file.fd;
        return {};
    }
    // A destination already resolved under this name is not looked up again.
    if (p.name != name || p.dest.name != name) {
        if (std::string refused = resolvePatchOutput(p, name); !refused.empty()) return refused;
    }
    const std::filesystem::path target(p.dest.target);
    p.replace = replace;
    // For a target out.patch the stem is .out.patch. with both dots. The file is made in the
    // destination's own directory, as a rename cannot cross file systems.
    std::string stem = ".";
    stem.append(target.filename().string()).append(".");
    if (const int err = sys::openPendingFile(p.file, p.dest.directory, stem); err != 0)
        return reason("cannot create a temporary file in " + p.dest.directory, err);
    p.fd = p.file.fd;
    return {};
}

void writePatchBytes(PatchOutput& p, std::span<const uint8_t> bytes) {
    // The first failure sticks: later pieces are dropped and commitPatchOutput returns the reason,
    // so a caller need not check after each write.
    if (!p.error.empty()) return;
    if (!sys::writeAll(p.fd, bytes)) {
        p.error = reason("cannot write " + shownName(p), errno);
        return;
    }
    p.written += static_cast<int64_t>(bytes.size());
}

namespace {

std::string copyToStream(PatchOutput& p) {
    if (!sys::copyWholeFile(p.fd, p.streamFd))
        return reason("cannot write the patch to standard output", errno);
    return {};
}

}  // namespace

std::string commitPatchOutput(PatchOutput& p) {
    if (!p.error.empty()) return p.error;
    if (p.streamFd >= 0) return copyToStream(p);
    sys::Attributes attributes;
    attributes.newFileMode = sys::maskedMode(0666);
    const sys::PendingResult r = sys::commitPendingFile(p.file, p.dest, attributes, p.replace);
    switch (r.step) {
        case sys::PendingStep::Done: break;
        case sys::PendingStep::Attributes: return reason("cannot set the mode of " + shownName(p), r.error);
        case sys::PendingStep::Sync: return reason("cannot sync " + shownName(p), r.error);
        case sys::PendingStep::Name:
            if (r.error == EEXIST) return p.name + " already exists (use -f to replace it)";
            return reason("cannot rename " + shownName(p) + " to " + p.name, r.error);
    }
    // Only a finished commit to a named file clears the descriptor; after an error or a copy to
    // the stream fd keeps its value.
    p.fd = -1;
    return {};
}

}  // namespace molven

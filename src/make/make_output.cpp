#include "make/make_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/streams.hpp"
#include "sys/write_all.hpp"

namespace molven {

namespace {

std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Puts `from` at `to`; without `replace`, fails if `to` exists.
int renameInto(const std::string& from, const std::string& to, bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

PatchOutput::~PatchOutput() {
    if (fd >= 0) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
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
    if (p.streamFd >= 0) {
        p.name = name;
        p.temp.clear();
        p.fd = sys::openUnnamedTemporary(".");
        if (p.fd < 0) return reason("cannot create a temporary file in $TMPDIR, /tmp or .", errno);
        return {};
    }
    if (p.name != name || p.dest.name != name) {
        if (std::string refused = resolvePatchOutput(p, name); !refused.empty()) return refused;
    }
    const std::filesystem::path target(p.dest.target);
    p.replace = replace;
    p.dir = p.dest.directory;
    std::string temp = p.dir + "/." + target.filename().string() + ".XXXXXX";
    p.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (p.fd < 0) return reason("cannot create a temporary file in " + p.dir, errno);
    p.temp = temp;
    return {};
}

void writePatchBytes(PatchOutput& p, std::span<const uint8_t> bytes) {
    if (!p.error.empty()) return;
    if (!sys::writeAll(p.fd, bytes)) {
        p.error = reason("cannot write " + (p.temp.empty() ? std::string("a temporary file") : p.temp), errno);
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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    sys::Attributes attributes;
    attributes.newFileMode = 0666 & ~mask;
    if (const int err = sys::applyAttributes(p.fd, p.dest, attributes); err != 0)
        return reason("cannot set the mode of " + p.temp, err);
    if (::fsync(p.fd) != 0) return reason("cannot sync " + p.temp, errno);
    const int fd = p.fd;
    p.fd = -1;
    if (::close(fd) != 0) return reason("cannot close " + p.temp, errno);
    int err = 0;
    if (p.replace) {
        err = sys::replaceFile(p.temp, p.dest, attributes).error;
    } else {
        err = renameInto(p.temp, p.dest.target, false);
        if (err == 0) sys::syncDirectory(p.dir);
    }
    if (err == EEXIST) return p.name + " already exists (use -f to replace it)";
    if (err != 0) return reason("cannot rename " + p.temp + " to " + p.name, err);
    p.temp.clear();
    return {};
}

}  // namespace molven

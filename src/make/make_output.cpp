#include "make/make_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

PatchOutput::~PatchOutput() {
    if (fd >= 0) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
}

std::string openPatchOutput(PatchOutput& p, const std::string& name, bool replace) {
    const std::filesystem::path target(name);
    p.name = name;
    p.replace = replace;
    p.dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    std::string temp = p.dir + "/." + target.filename().string() + ".XXXXXX";
    p.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (p.fd < 0) return reason("cannot create a temporary file in " + p.dir, errno);
    p.temp = temp;
    return {};
}

void writePatchBytes(PatchOutput& p, std::span<const uint8_t> bytes) {
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0 && p.error.empty()) {
        const ssize_t r = ::write(p.fd, at, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            p.error = reason("cannot write " + p.temp, r < 0 ? errno : ENOSPC);
            return;
        }
        at += r;
        left -= static_cast<size_t>(r);
        p.written += r;
    }
}

std::string commitPatchOutput(PatchOutput& p) {
    if (!p.error.empty()) return p.error;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(p.fd, 0666 & ~mask) != 0) return reason("cannot set the mode of " + p.temp, errno);
    if (::fsync(p.fd) != 0) return reason("cannot sync " + p.temp, errno);
    const int fd = p.fd;
    p.fd = -1;
    if (::close(fd) != 0) return reason("cannot close " + p.temp, errno);
    const int err = renameInto(p.temp, p.name, p.replace);
    if (err == EEXIST) return p.name + " already exists (use -f to replace it)";
    if (err != 0) return reason("cannot rename " + p.temp + " to " + p.name, err);
    p.temp.clear();
    syncDirectory(p.dir);
    return {};
}

}  // namespace molven

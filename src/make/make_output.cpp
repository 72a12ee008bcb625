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

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t r = ::write(fd, p, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        left -= static_cast<size_t>(r);
    }
    return true;
}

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

std::string writePatchFile(const std::string& name, std::span<const uint8_t> bytes, bool replace) {
    const std::filesystem::path target(name);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    std::string temp = dir + "/." + target.filename().string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return reason("cannot create a temporary file in " + dir, errno);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::string failure;
    if (!writeAll(fd, bytes)) failure = reason("cannot write " + temp, errno);
    else if (::fchmod(fd, 0666 & ~mask) != 0) failure = reason("cannot set the mode of " + temp, errno);
    else if (::fsync(fd) != 0) failure = reason("cannot sync " + temp, errno);
    if (::close(fd) != 0 && failure.empty()) failure = reason("cannot close " + temp, errno);
    if (failure.empty()) {
        const int err = renameInto(temp, name, replace);
        if (err == EEXIST) failure = name + " already exists (use -f to replace it)";
        else if (err != 0) failure = reason("cannot rename " + temp + " to " + name, err);
    }
    if (!failure.empty()) {
        ::unlink(temp.c_str());
        return failure;
    }
    syncDirectory(dir);
    return {};
}

}  // namespace molven

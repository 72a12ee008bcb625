/*
 * Sorts descriptors and names by what stat reports about them, and turns input that can be read
 * only once into a file that can be read again. For the latter, spoolToTemporary takes a nameless
 * file from openUnnamedTemporary, fills it with copyStream and rewinds it before handing the
 * descriptor to the caller, who must close it. Where a descriptor or a byte count is returned, -1
 * means failure and errno tells why.
 */
#include "sys/streams.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/read_file.hpp"
#include "sys/write_all.hpp"

namespace molven::sys {

namespace {

StreamKind kindOfMode(mode_t mode) {
    if (S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode)) return StreamKind::Stream;
    return StreamKind::File;
}

int openUnnamed(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, removed at once.
    std::string name = dir + "/.molven-spool-XXXXXX";
    // mkostemp writes the name it chose over the X's in `name`, so the unlink removes the very
    // file just made; the open descriptor keeps its contents alive.
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

// Takes the error by value, since close may overwrite errno.
int fail(int fd, int err) {
    ::close(fd);
    errno = err;
    return -1;
}

}  // namespace

StreamKind kindOfDescriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return StreamKind::Closed;
    // Asked before the mode: a terminal is a character device too, which kindOfMode would call a
    // Stream.
    if (isTerminal(fd)) return StreamKind::Terminal;
    return kindOfMode(st.st_mode);
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

StreamKind kindOfName(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return StreamKind::File;
    return kindOfMode(st.st_mode);
}

int openStream(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }

const char* pipeKindOf(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return nullptr;
}

bool linkLeadsTo(const std::string& name, int fd) {
    struct stat link {};
    // lstat looks at the link itself; the stat in nameIsOpenFile follows it to its target.
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    return nameIsOpenFile(name, fd);
}

bool sameOpenFile(int a, int b) {
    struct stat sa {}, sb {};
    // Inode numbers are unique only within one device, so both must match.
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool nameIsOpenFile(const std::string& name, int fd) {
    struct stat sn {}, sf {};
    return ::stat(name.c_str(), &sn) == 0 && ::fstat(fd, &sf) == 0 && sn.st_dev == sf.st_dev &&
           sn.st_ino == sf.st_ino;
}

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

std::string temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

int openUnnamedTemporary(const std::string& fallbackDirectory) {
    const int fd = openUnnamed(temporaryDirectory());
    return fd >= 0 ? fd : openUnnamed(fallbackDirectory);
}

int64_t copyStream(int from, int to, int64_t limit) {
    std::array<uint8_t, 1 << 16> buffer;
    int64_t total = 0;
    for (;;) {
        const ssize_t n = readSome(from, buffer);
        if (n < 0) return -1;
        if (n == 0) return total;
        total += n;
        // Checked before the write, so the piece that crosses the limit is dropped but earlier
        // ones stay in `to`. With a limit of 100000 and full reads, the first 65536 bytes are
        // written, then the total reaches 131072 and the copy fails. Exactly `limit` bytes still
        // pass.
        if (total > limit) {
            errno = EFBIG;
            return -1;
        }
        if (!writeAll(to, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)))) return -1;
    }
}

bool copyWholeFile(int from, int to) {
    return seekToStart(from) && copyStream(from, to, INT64_MAX) >= 0;
}

int spoolToTemporary(int from, int64_t limit, const std::string& fallbackDirectory) {
    const int fd = openUnnamedTemporary(fallbackDirectory);
    if (fd < 0) return -1;
    if (copyStream(from, fd, limit) < 0) return fail(fd, errno);
    if (!seekToStart(fd)) return fail(fd, errno);
    return fd;
}

}  // namespace molven::sys

/*
 * Thin wrappers that open, sync, close and identify files through system calls. The three open
 * functions share one helper, which adds close-on-exec and repeats interrupted calls. A file's
 * identity is its device and inode pair, so a descriptor and a name can be compared even after the
 * name has been given to another file.
 */
#include "sys/plain_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/retry.hpp"

namespace molven::sys {

namespace {

int openWith(const std::string& name, int flags, mode_t mode = 0) {
    return retryInterrupted([&] { return ::open(name.c_str(), flags | O_CLOEXEC, mode); });
}

}  // namespace

int openForReading(const std::string& name) { return openWith(name, O_RDONLY); }

int openForWriting(const std::string& name, mode_t mode) { return openWith(name, O_WRONLY | O_CREAT, mode); }

int createExclusive(const std::string& name, mode_t mode) {
    // With O_EXCL an existing name fails with EEXIST, even if it is a symbolic link.
    return openWith(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

bool emptyFile(int fd) { return retryInterrupted([&] { return ::ftruncate(fd, 0); }) == 0; }

int syncFile(int fd) {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

void startWriteback(int fd, int64_t from, int64_t length) {
#if defined(__linux__)
    ::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)from, (void)length;
#endif
}

// Never retried: on Linux the descriptor is gone even when close reports EINTR.
void closeFile(int& fd) {
    if (fd >= 0) ::close(fd);
    // The caller's variable becomes -1, so a second call does nothing and cannot close a reused
    // number.
    fd = -1;
}

int closeWritten(int fd) { return ::close(fd) == 0 ? 0 : errno; }

bool removeName(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool identifyOpenFile(int fd, FileIdentity& id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

bool identifyName(const std::string& name, FileIdentity& id) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return false;
    id = identityOf(st);
    return true;
}

bool examineOpenFile(int fd, struct stat& st) { return ::fstat(fd, &st) == 0; }

bool nameIsFile(const std::string& name, const FileIdentity& id) {
    struct stat st {};
    // Because of lstat, a symbolic link to the file shows its own inode and does not match.
    return ::lstat(name.c_str(), &st) == 0 && FileIdentity{st.st_dev, st.st_ino} == id;
}

mode_t maskedMode(mode_t wanted) {
    // umask can only be read by setting it, so the old value is put back at once. Wanted 0666
    // under mask 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return wanted & ~mask;
}

}  // namespace molven::sys

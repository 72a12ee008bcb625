/*
 * Reads from descriptors, going on after short reads and interruptions. The looping readers share
 * readLoop, where a negative offset selects read at the current position and any other selects
 * pread, which leaves the position alone. Errors reach the caller through errno and the optional
 * failed flag.
 */
#include "sys/read_fd.hpp"

#include <cerrno>
#include <unistd.h>

#include "sys/retry.hpp"

namespace molven::sys {

ssize_t readSome(int fd, std::span<uint8_t> dst) {
    return retryInterrupted([&] { return ::read(fd, dst.data(), dst.size()); });
}

namespace {

// Reads until full, the end or an error; at < 0 reads from the position.
size_t readLoop(int fd, int64_t at, std::span<uint8_t> dst, bool* failed) {
    size_t got = 0;
    while (got < dst.size()) {
        const ssize_t r = retryInterrupted([&] {
            return at < 0 ? ::read(fd, dst.data() + got, dst.size() - got)
                          : ::pread(fd, dst.data() + got, dst.size() - got, static_cast<off_t>(at) + static_cast<off_t>(got));
        });
        if (r <= 0) {
            // Written only when the loop stops early; a filled buffer leaves the flag as the
            // caller set it.
            if (failed) *failed = r < 0;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

}  // namespace

size_t readUpTo(int fd, std::span<uint8_t> dst, bool* failed) { return readLoop(fd, -1, dst, failed); }

size_t readUpToAt(int fd, uint64_t offset, std::span<uint8_t> dst, bool* failed) {
    return readLoop(fd, static_cast<int64_t>(offset), dst, failed);
}

bool readFullAt(int fd, uint64_t offset, std::span<uint8_t> dst) {
    bool failed = false;
    if (readUpToAt(fd, offset, dst, &failed) == dst.size()) return true;
    // Reaching the end sets no errno, so one is supplied here.
    if (!failed) errno = EIO;
    return false;
}

bool seekToStart(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

int64_t seekToEnd(int fd) { return ::lseek(fd, 0, SEEK_END); }

int64_t measureSeekable(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // Kept because the seek back could overwrite the errno of a failed seek to the end.
    const int err = errno;
    ::lseek(fd, at, SEEK_SET);
    errno = err;
    return end;
}

}  // namespace molven::sys

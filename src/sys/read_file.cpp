/*
 * Reads from descriptors, reporting the byte count and the error together in a ReadResult instead
 * of leaving the error in errno. The full reads share readLoop, where a negative offset means the
 * current position. The seek helpers measure a file or rewind it.
 */
#include "sys/read_file.hpp"

#include <cerrno>
#include <unistd.h>

#include "sys/retry.hpp"

namespace molven::sys {

namespace {

// Reads until full, the end or an error; at < 0 reads from the position.
ReadResult readLoop(int fd, std::span<uint8_t> dst, int64_t at) {
    ReadResult r;
    while (r.got < dst.size()) {
        const ssize_t n = retryInterrupted([&] {
            const std::span<uint8_t> rest = dst.subspan(r.got);
            // The offset moves on with the count: after 100 bytes from offset 4096, the next pread
            // starts at 4196.
            return at < 0 ? ::read(fd, rest.data(), rest.size())
                          : ::pread(fd, rest.data(), rest.size(), static_cast<off_t>(at) + static_cast<off_t>(r.got));
        });
        // Bytes read before the failure stay counted in got, so a result can hold both data and an
        // error.
        if (n < 0) r.error = errno;
        if (n <= 0) break;
        r.got += static_cast<size_t>(n);
    }
    return r;
}

}  // namespace

ReadResult readFull(int fd, std::span<uint8_t> dst) { return readLoop(fd, dst, -1); }

ReadResult readFullAt(int fd, std::span<uint8_t> dst, int64_t at) { return readLoop(fd, dst, at); }

bool readExactlyAt(int fd, std::span<uint8_t> dst, uint64_t at) {
    // An offset past what a file can hold would read from the file's position.
    if (at > static_cast<uint64_t>(INT64_MAX)) return false;
    return readLoop(fd, dst, static_cast<int64_t>(at)).got == dst.size();
}

ssize_t readSome(int fd, std::span<uint8_t> dst) {
    return retryInterrupted([&] { return ::read(fd, dst.data(), dst.size()); });
}

int64_t seekToEnd(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool seekToStart(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

int64_t measureSeekable(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // A pipe fails here, before any position has moved.
    if (at < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const int err = errno;
    ::lseek(fd, at, SEEK_SET);
    errno = err;
    return end;
}

}  // namespace molven::sys

#include "sys/read_file.hpp"

#include <cerrno>
#include <unistd.h>

namespace molven::sys {

ReadResult readFull(int fd, std::span<uint8_t> dst) {
    ReadResult r;
    while (r.got < dst.size()) {
        const ssize_t n = ::read(fd, dst.data() + r.got, dst.size() - r.got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) r.error = errno;
        if (n <= 0) break;
        r.got += static_cast<size_t>(n);
    }
    return r;
}

ReadResult readFullAt(int fd, std::span<uint8_t> dst, int64_t at) {
    ReadResult r;
    while (r.got < dst.size()) {
        const ssize_t n = ::pread(fd, dst.data() + r.got, dst.size() - r.got, static_cast<off_t>(at) + static_cast<off_t>(r.got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) r.error = errno;
        if (n <= 0) break;
        r.got += static_cast<size_t>(n);
    }
    return r;
}

int64_t seekToEnd(int fd) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    return end < 0 ? -1 : static_cast<int64_t>(end);
}

void seekToStart(int fd) { ::lseek(fd, 0, SEEK_SET); }

}  // namespace molven::sys

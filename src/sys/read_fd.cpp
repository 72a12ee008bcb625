#include "sys/read_fd.hpp"

#include <cerrno>
#include <unistd.h>

namespace molven::sys {

ssize_t readSome(int fd, std::span<uint8_t> dst) {
    for (;;) {
        const ssize_t r = ::read(fd, dst.data(), dst.size());
        if (r >= 0 || errno != EINTR) return r;
    }
}

bool readFullAt(int fd, uint64_t offset, std::span<uint8_t> dst) {
    size_t got = 0;
    while (got < dst.size()) {
        const ssize_t r = ::pread(fd, dst.data() + got, dst.size() - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

int64_t measureSeekable(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const int err = errno;
    ::lseek(fd, at, SEEK_SET);
    errno = err;
    return end;
}

}  // namespace molven::sys

#include "sys/write_all.hpp"

#include <cerrno>
#include <unistd.h>

namespace molven::sys {

namespace {

bool writeBytes(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool writeAll(int fd, std::span<const uint8_t> bytes) { return writeBytes(fd, bytes.data(), bytes.size()); }
bool writeAll(int fd, std::span<const char> bytes) { return writeBytes(fd, bytes.data(), bytes.size()); }

}  // namespace molven::sys

/*
 * Writes whole buffers through one loop, writeBytes, which the public write functions share.
 * writeAllQuietly also keeps SIGPIPE from the process: a socket needs just a send flag, while for
 * other descriptors the signal is blocked, the bytes written, a signal raised by the write taken
 * back, and the old mask restored, in that order.
 */
#include "sys/write_all.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/retry.hpp"

namespace molven::sys {

namespace {

// A socket is written with send, which can be told not to raise SIGPIPE.
bool writeBytes(int fd, const void* data, size_t n, bool socket = false) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t r = retryInterrupted([&] { return socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n); });
        if (r <= 0) {
            // A result of 0 sets no errno, so the caller gets a reason here.
            if (r == 0) errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool pipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

bool isSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool writeAllQuietly(int fd, std::span<const uint8_t> bytes, bool socket) {
    if (socket) return writeBytes(fd, bytes.data(), bytes.size(), true);
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipe, &old) != 0) return writeBytes(fd, bytes.data(), bytes.size());
    // One already pending was not ours to take.
    const bool before = pipePending();
    const bool written = writeBytes(fd, bytes.data(), bytes.size());
    const int err = errno;
    // A standard signal is pending at most once: if one waited before, the write's own merged with
    // it, and taking it would lose the earlier one.
    if (!written && err == EPIPE && !before) {
        // With a zero timeout the wait returns at once even if no signal is pending.
        const timespec none{0, 0};
        retryInterrupted([&] { return ::sigtimedwait(&pipe, nullptr, &none); });
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return written;
}

bool writeAll(int fd, std::span<const uint8_t> bytes) { return writeBytes(fd, bytes.data(), bytes.size()); }
bool writeAll(int fd, std::span<const char> bytes) { return writeBytes(fd, bytes.data(), bytes.size()); }

}  // namespace molven::sys

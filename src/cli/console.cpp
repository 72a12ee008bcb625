#include "cli/console.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace molven {

namespace {

constexpr int64_t kGatherNs = 100'000'000;
// On a terminal the text must be on screen within a frame or two.
constexpr int64_t kTerminalGatherNs = 30'000'000;
constexpr int kTerminalTimedEvery = 16;

int64_t nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A failing console is not noticed: the run goes on.
void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        p += r;
        n -= static_cast<size_t>(r);
    }
}

}  // namespace

Console openConsole(int fd, std::string* capture) {
    Console c;
    c.fd = fd;
    c.capture = capture;
    c.gather = !capture;
    if (c.gather && ::isatty(fd)) {
        c.gatherNs = kTerminalGatherNs;
        c.timedEvery = kTerminalTimedEvery;
    } else {
        c.gatherNs = kGatherNs;
    }
    c.lastWriteNs = nowNs();
    return c;
}

void consoleFlush(Console& c) {
    if (c.used > 0) writeAll(c.fd, c.pending.data(), c.used);
    c.used = 0;
    c.lastWriteNs = nowNs();
    c.untimed = 0;
}

void consoleWrite(Console& c, std::string_view text) {
    if (c.capture) {
        c.capture->append(text);
        return;
    }
    if (c.used + text.size() > c.pending.size()) consoleFlush(c);
    if (text.size() > c.pending.size()) {
        writeAll(c.fd, text.data(), text.size());
        return;
    }
    std::memcpy(c.pending.data() + c.used, text.data(), text.size());
    c.used += text.size();
    c.untimed = 0;
    if (text.find('\n') != std::string_view::npos || nowNs() - c.lastWriteNs >= c.gatherNs) consoleFlush(c);
}

}  // namespace molven

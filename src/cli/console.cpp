/*
 * Gathers console text in a fixed buffer and writes it out on a line end, when the next text does
 * not fit or when the gathering time has passed. With a capture string set, text is appended there
 * and the buffer stays empty. Each flush restarts the waiting time.
 */
#include "cli/console.hpp"

#include <cerrno>
#include <cstring>

#include "sys/clock.hpp"
#include "sys/streams.hpp"
#include "sys/write_all.hpp"

namespace molven {

namespace {

constexpr int64_t kGatherNs = 100'000'000;
// On a terminal the text must be on screen within a frame or two.
constexpr int64_t kTerminalGatherNs = 30'000'000;
constexpr int kTerminalTimedEvery = 16;

// A failing console is not noticed: the run goes on.
void writeOut(int fd, const char* p, size_t n) { sys::writeAll(fd, std::span(p, n)); }

}  // namespace

Console openConsole(int fd, std::string* capture) {
    Console c;
    c.fd = fd;
    c.capture = capture;
    // With gather off, consoleWriteShort also goes through consoleWrite and so reaches the capture
    // string.
    c.gather = !capture;
    if (c.gather && sys::isTerminal(fd)) {
        c.gatherNs = kTerminalGatherNs;
        c.timedEvery = kTerminalTimedEvery;
    } else {
        c.gatherNs = kGatherNs;
    }
    c.lastWriteNs = sys::coarseNowNs();
    return c;
}

void consoleFlush(Console& c) {
    if (c.used > 0) writeOut(c.fd, c.pending.data(), c.used);
    c.used = 0;
    c.lastWriteNs = sys::coarseNowNs();
    c.untimed = 0;
}

void consoleWrite(Console& c, std::string_view text) {
    if (c.capture) {
        c.capture->append(text);
        return;
    }
    if (c.used + text.size() > c.pending.size()) consoleFlush(c);
    // Such a text has just forced a flush above, so writing it directly keeps the order.
    if (text.size() > c.pending.size()) {
        writeOut(c.fd, text.data(), text.size());
        return;
    }
    std::memcpy(c.pending.data() + c.used, text.data(), text.size());
    c.used += text.size();
    c.untimed = 0;
    if (text.find('\n') != std::string_view::npos || sys::coarseNowNs() - c.lastWriteNs >= c.gatherNs) consoleFlush(c);
}

}  // namespace molven

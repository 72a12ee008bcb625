#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace molven {

// Standard output of a run, or a string that captures it in-process.
// On a terminal every write reaches the screen before the call returns.
// Elsewhere (a file, a pipe) writes are gathered and passed on at least
// every 100 ms, at every line end and when the run ends: the same bytes,
// without a system call for each progress update.
struct Console {
    int fd = 1;
    std::string* capture = nullptr;
    bool gather = false;
    std::array<char, 1 << 16> pending;
    size_t used = 0;
    int64_t lastWriteNs = 0;
    int untimed = 0;  // gathered writes since the clock was last read
};

Console openConsole(int fd, std::string* capture);
void consoleWrite(Console& c, std::string_view text);
void consoleFlush(Console& c);

// For short texts without a line end, such as the progress indicator: the
// gathered case costs a copy, and the clock is read every 256 writes.
inline void consoleWriteShort(Console& c, std::string_view text) {
    if (c.gather && c.used + text.size() <= c.pending.size() && ++c.untimed < 256) {
        std::memcpy(c.pending.data() + c.used, text.data(), text.size());
        c.used += text.size();
        return;
    }
    consoleWrite(c, text);
}

}  // namespace molven

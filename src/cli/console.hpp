#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace molven {

// Standard output of a run, or a string that captures it in-process.
// Writes are gathered and passed on at every line end, before the run
// blocks on the final sync, when the run ends, and when a write finds the
// oldest gathered byte waiting too long: 30 ms on a terminal (the clock
// is read every 16 short writes), 100 ms elsewhere (a file, a pipe; every
// 256). The same bytes in the same order, without a system call for each
// progress update.
struct Console {
    int fd = 1;
    std::string* capture = nullptr;
    bool gather = false;
    std::array<char, 1 << 16> pending;
    size_t used = 0;
    int64_t lastWriteNs = 0;
    int untimed = 0;  // gathered writes since the clock was last read
    int timedEvery = 256;  // short writes between readings of the clock
    int64_t gatherNs = 100'000'000;
};

Console openConsole(int fd, std::string* capture);
void consoleWrite(Console& c, std::string_view text);
void consoleFlush(Console& c);

// For short texts without a line end, such as the progress indicator: the
// gathered case costs a copy, and the clock is read every `timedEvery` writes.
inline void consoleWriteShort(Console& c, std::string_view text) {
    if (c.gather && c.used + text.size() <= c.pending.size() && ++c.untimed < c.timedEvery) {
        std::memcpy(c.pending.data() + c.used, text.data(), text.size());
        c.used += text.size();
        return;
    }
    consoleWrite(c, text);
}

}  // namespace molven

/*
 * Draws a one-line progress bar that overwrites itself on the descriptor in MakeProgress.
 * startPhase sets the label, total and clock that later draws divide by, so it comes before
 * showMakeProgress. The `drawn` flag lets endProgress wipe the line only when a bar is there.
 */
#include "make/make_progress.hpp"

#include <cstdio>

#include "sys/write_all.hpp"

namespace molven {

namespace {

// A broken terminal is no reason to stop.
void put(int fd, const char* text, size_t n) { sys::writeAll(fd, std::span(text, n)); }

void draw(MakeProgress& p, int64_t done) {
    constexpr int kWidth = 30;
    // A total of 0 counts as complete, which avoids dividing by zero for an empty file.
    const double fraction = p.total > 0 ? static_cast<double>(done) / static_cast<double>(p.total) : 1.0;
    // Rounds down, so the last cell stays a dot until the end: 59 of 60 gives 29 of 30 cells.
    const int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds / 1e6 : 0.0;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "\r%-10s [%s] %3d%% %8.1f MB/s", p.phase, bar,
                                static_cast<int>(fraction * 100), rate);
    put(p.fd, line, static_cast<size_t>(n));
    p.drawn = true;
}

}  // namespace

void startPhase(MakeProgress& p, const char* phase, int64_t total) {
    p.phase = phase;
    p.total = total;
    p.start = p.last = std::chrono::steady_clock::now();
    if (p.on) draw(p, 0);
}

void showMakeProgress(MakeProgress& p, int64_t done) {
    if (!p.on) return;
    const auto now = std::chrono::steady_clock::now();
    // The last call, with done at the total, skips the 100 ms limit so that the bar ends at 100%.
    if (done < p.total && now - p.last < std::chrono::milliseconds(100)) return;
    p.last = now;
    draw(p, done);
}

void endProgress(MakeProgress& p) {
    if (!p.drawn) return;
    put(p.fd, "\r\x1b[K", 4);
    p.drawn = false;
}

}  // namespace molven

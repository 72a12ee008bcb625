#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace molven {

// A progress bar on a terminal: phase, bar, percentage and throughput,
// redrawn in place at most ten times a second.
struct MakeProgress {
    bool on = false;
    int fd = 2;
    const char* phase = "";
    int64_t total = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
    bool drawn = false;
};

void startPhase(MakeProgress& p, const char* phase, int64_t total);
void showMakeProgress(MakeProgress& p, int64_t done);
// Clears the bar so that the next line starts clean.
void endProgress(MakeProgress& p);

}  // namespace molven

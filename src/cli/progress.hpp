#pragma once
#include <array>
#include <cstdint>

#include "cli/console.hpp"
#include "engine/engine.hpp"

namespace molven {

struct Progress {
    Console* console = nullptr;
    bool quiet = true;
    // The text of the last percentage shown, which most calls repeat.
    mutable int64_t shownPercent = -1;
    mutable std::array<char, 32> text{};
    mutable size_t textLength = 0;
};

// The share of the patch interpreted so far, rewritten in place.
void showProgress(const Progress& p, RunProgress at);

// The debugging trace; `on` whenever a trace file was named, even when it
// could not be opened (its records then go nowhere).
struct Trace {
    bool on = false;
    int fd = -1;
    bool unemptied = false;  // opened, not yet emptied
};

// Opens (creating) the trace file but empties it only with emptyTrace, so
// that a name found to belong to an input can still be refused intact.
void openTrace(Trace& t, const char* name);
void emptyTrace(Trace& t);
void closeTrace(Trace& t);
void writeTraceRecord(Trace& t, int codecase, int64_t ptroffset, int64_t cnt, int code,
                      const std::array<int32_t, 4>& d);
void writeMoveTrace(Trace& t, int64_t m);

// What a run shows while the engine works.
struct Reporting {
    Progress progress;
    Trace trace;
};

// The engine's hooks over `r`; those with nothing to do are left out, so
// that a quiet run without a trace costs the engine nothing.
EngineHooks reportingHooks(Reporting& r);

}  // namespace molven

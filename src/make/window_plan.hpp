#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "patch/window.hpp"

namespace molven {

// A stretch of the new file that the plan takes from the old one.
struct PlanSegment {
    int64_t newStart = 0;
    int64_t oldStart = 0;
    int64_t length = 0;
    int64_t matched = 0;  // bytes of it that are equal
};

// How hard the plan looks for matches.
struct PlanEffort {
    int stride = 32;  // old positions indexed, one in `stride`
    int ways = 4;     // candidates kept per bucket
};

// Which old bytes the reference window will serve, decided over the whole
// pair before anything is written: the window only moves forward, so
// content that moved can be taken from the old file only along a path on
// which no read lies a window behind an earlier one. The chosen segments
// are in new-file order and do not overlap.
struct WindowPlan {
    std::vector<PlanSegment> segments;
    // floorFrom[i]: the lowest old position segments i.. still read.
    std::vector<int64_t> floorFrom;
};

// Called between stretches of work: a caller that maps the inputs may let
// go of the pages read so far, since the plan reads them again as it needs.
using ScanPause = void (*)(void* context);
// Bytes of a file read between two pauses, at most.
inline constexpr int64_t kPlanPauseEvery = 1 << 20;

WindowPlan buildWindowPlan(std::span<const uint8_t> old, std::span<const uint8_t> neu, const PlanEffort& effort,
                           ScanPause pause = nullptr, void* pauseContext = nullptr);

// Where in the plan the encoder is: new positions mostly only grow, so
// the segment that has not ended yet is found by stepping on.
struct PlanCursor {
    size_t next = 0;  // first segment that ends after the last position asked
};

// The lowest old position the plan still reads at new position p or
// later: the window must not move beyond it.
int64_t planFloor(const WindowPlan& plan, PlanCursor& c, int64_t p);
// The planned segment that covers new position p, or null.
const PlanSegment* planSegmentAt(const WindowPlan& plan, PlanCursor& c, int64_t p);

}  // namespace molven

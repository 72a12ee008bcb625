#pragma once
#include <array>
#include <cstdint>

#include "patch/file_source.hpp"

namespace molven {

inline constexpr int32_t kWindowSize = 32000;
inline constexpr int32_t kChunkSize = 100;
inline constexpr int32_t kSlideStep = 12000;
inline constexpr int32_t kPatchLimit = 24000;

// A stretch of one input file at positions 1..32000 of `buffer`.
// Positions and sizes are 64-bit so that no patch can overflow them.
struct InputWindow {
    std::array<uint8_t, kWindowSize + 1> buffer{};  // zeroed: unread positions read as 0
    int64_t fill = 0;
    int64_t filesize = 0;
    bool exhausted = false;
    FileSource* file = nullptr;
    // Patch window only.
    int64_t cursor = 1;
    int64_t limit = 0;
    int64_t consumed = 0;
    // Reference window only.
    int64_t moved = 0;
};

// Called before the patch window slides, so that a program can show progress.
struct SlideHook {
    void (*report)(void* context, const InputWindow& patch) = nullptr;
    void* context = nullptr;
};

int64_t measureFile(InputWindow& w);
void fillWindow(InputWindow& w, int64_t n);
void loadPatchWindow(InputWindow& w);
void loadReferenceWindow(InputWindow& w, int64_t referenceSize);
// The cursor has passed the limit: slides the window (reporting progress
// first) or, at the end of the file, returns false.
bool slideOrEnd(InputWindow& w, SlideHook hook);
// True while an instruction starts at the cursor.
inline bool advancePatchWindow(InputWindow& w, SlideHook hook) {
    return w.cursor <= w.limit || slideOrEnd(w, hook);
}
void slidePatchWindow(InputWindow& w);
// The amount must not exceed `fill` (the engine checks it).
void shiftReferenceWindow(InputWindow& w, int64_t m);
void refillReferenceWindow(InputWindow& w);

// Reads outside a window are data format errors.
[[noreturn]] void failPatchPosition(int64_t position);
[[noreturn]] void failReferencePosition(int64_t position);

}  // namespace molven

#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "patch/file_source.hpp"

namespace molven {

inline constexpr int32_t kWindowSize = 32000;
inline constexpr int32_t kChunkSize = 100;
inline constexpr int32_t kSlideStep = 12000;
inline constexpr int32_t kPatchLimit = 24000;
// Room for the window to advance through, so that a slide or move of a
// full window changes `buffer` instead of copying the bytes it keeps.
inline constexpr int32_t kWindowStorage = 1 << 18;

// A stretch of one input file at positions 1..32000 of `buffer`, which
// points into `storage`. Positions and sizes are 64-bit so that no patch
// can overflow them.
struct InputWindow {
    std::array<uint8_t, kWindowStorage> storage;
    uint8_t* buffer = storage.data();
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
    // A shift done by advancing `buffer` by this much: the refill takes
    // what it does not read from where the kept positions were.
    int64_t pendingShift = 0;
    // The patch window would have slid (or loaded) but its fed source does
    // not hold the bytes yet; the run goes on once they have come.
    bool starved = false;

    // Only the first window needs zeros (unread positions read as 0);
    // the rest of the storage is written before it is read.
    InputWindow() { std::memset(storage.data(), 0, kWindowSize + 1); }
    InputWindow(const InputWindow&) = delete;
    InputWindow& operator=(const InputWindow&) = delete;
};

// Called before the patch window slides, so that a program can show progress.
struct SlideHook {
    void (*report)(void* context) = nullptr;
    void* context = nullptr;
};

int64_t measureFile(InputWindow& w);
// Returns how many positions after n it wrote.
int64_t fillWindow(InputWindow& w, int64_t n);
void loadPatchWindow(InputWindow& w);
// Whether the first load can be done now (a fed patch may lack the bytes).
bool patchWindowReady(const InputWindow& w);
// The fed patch has ended at `size` bytes: the window learns its length.
void endPatchWindow(InputWindow& w, int64_t size);
void loadReferenceWindow(InputWindow& w, int64_t referenceSize);
// The cursor has passed the limit: slides the window (reporting progress
// first) or, at the end of the file, returns false; false with `starved`
// set when a fed source does not hold the bytes of the slide yet.
bool slideOrEnd(InputWindow& w, SlideHook hook);
// True while an instruction starts at the cursor.
inline bool advancePatchWindow(InputWindow& w, SlideHook hook) {
    return w.cursor <= w.limit || slideOrEnd(w, hook);
}
void slidePatchWindow(InputWindow& w);
// The amount must not exceed `fill` (the engine checks it). Until the
// refill, the positions after `fill` are undefined.
void shiftReferenceWindow(InputWindow& w, int64_t m);
void refillReferenceWindow(InputWindow& w);

// Reads outside a window are data format errors.
[[noreturn]] void failPatchPosition(int64_t position);
[[noreturn]] void failReferencePosition(int64_t position);

}  // namespace molven

#include "patch/window.hpp"

#include <cstring>

#include "patch/failure.hpp"

namespace molven {

int64_t measureFile(InputWindow& w) {
    w.exhausted = false;
    return measureSource(*w.file);
}

// Fills whole 100-byte chunks from position n + 1 on. The bytes are read
// straight into the window in one request; a short read is then patched
// up to what the shared chunk buffer would have left behind: the unread
// tail of the chunk repeats the previous chunk of this fill, or is spaces
// when the short read was the first of the fill.
void fillWindow(InputWindow& w, int64_t n) {
    if (w.exhausted || n < 0) return;
    const int64_t chunks = (kWindowSize - n) / kChunkSize;
    if (chunks <= 0) return;
    const size_t want = static_cast<size_t>(chunks * kChunkSize);
    uint8_t* start = &w.buffer[static_cast<size_t>(n) + 1];
    const size_t got = readSource(*w.file, {start, want});
    if (got == want) return;
    w.exhausted = true;
    const size_t full = got / kChunkSize;
    const size_t k = got % kChunkSize;
    uint8_t* tail = start + full * kChunkSize + k;
    const size_t tailLen = kChunkSize - k;
    if (full == 0)
        std::memset(tail, ' ', tailLen);
    else
        std::memcpy(tail, tail - kChunkSize, tailLen);
}

void loadPatchWindow(InputWindow& w) {
    w.filesize = measureFile(w);
    fillWindow(w, 0);
    w.fill = kWindowSize;
    w.limit = kPatchLimit;
    if (w.filesize < kWindowSize) w.fill = w.limit = w.filesize;
}

void loadReferenceWindow(InputWindow& w, int64_t referenceSize) {
    w.filesize = referenceSize;
    rewindSource(*w.file);
    w.exhausted = false;
    fillWindow(w, 0);
    w.fill = w.filesize < kWindowSize ? w.filesize : kWindowSize;
}

void slidePatchWindow(InputWindow& w) {
    w.cursor -= kSlideStep;
    w.consumed += kSlideStep;
    w.fill -= kSlideStep;
    std::memmove(&w.buffer[1], &w.buffer[kSlideStep + 1], static_cast<size_t>(w.fill));
    fillWindow(w, w.fill);
    w.fill = kWindowSize;
    w.limit = kPatchLimit;
    if (w.filesize - w.consumed <= kWindowSize) w.fill = w.limit = w.filesize - w.consumed;
}

bool slideOrEnd(InputWindow& w, SlideHook hook) {
    while (w.cursor > w.limit) {
        if (w.limit + w.consumed >= w.filesize) return false;
        if (hook.report) hook.report(hook.context, w);
        slidePatchWindow(w);
    }
    return true;
}

void shiftReferenceWindow(InputWindow& w, int64_t m) {
    w.fill -= m;
    w.moved += m;
    std::memmove(&w.buffer[1], &w.buffer[static_cast<size_t>(m) + 1], static_cast<size_t>(w.fill));
}

void refillReferenceWindow(InputWindow& w) {
    fillWindow(w, w.fill);
    const int64_t left = w.filesize - w.moved;
    w.fill = left < kWindowSize ? left : kWindowSize;
}

void failPatchPosition(int64_t position) {
    failDataFormat(MOLVEN_PATCH_OUTSIDE_WINDOW, "Patch position " + std::to_string(position) + " lies outside the window");
}

void failReferencePosition(int64_t position) {
    failDataFormat(MOLVEN_REFERENCE_OUTSIDE_WINDOW,
                   "Reference position " + std::to_string(position) + " lies outside the window");
}

}  // namespace molven

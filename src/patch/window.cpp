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
int64_t fillWindow(InputWindow& w, int64_t n) {
    if (w.exhausted || n < 0) return 0;
    const int64_t chunks = (kWindowSize - n) / kChunkSize;
    if (chunks <= 0) return 0;
    const size_t want = static_cast<size_t>(chunks * kChunkSize);
    uint8_t* start = &w.buffer[static_cast<size_t>(n) + 1];
    const size_t got = readSource(*w.file, {start, want});
    if (got == want) return static_cast<int64_t>(want);
    w.exhausted = true;
    const size_t full = got / kChunkSize;
    const size_t k = got % kChunkSize;
    uint8_t* tail = start + full * kChunkSize + k;
    const size_t tailLen = kChunkSize - k;
    if (full == 0)
        std::memset(tail, ' ', tailLen);
    else
        std::memcpy(tail, tail - kChunkSize, tailLen);
    return static_cast<int64_t>((full + 1) * kChunkSize);
}

namespace {

// Drops the first m positions of a full window by moving `buffer` on,
// first bringing the window back to the start of the storage when there
// is no room left to move into.
void advanceBuffer(InputWindow& w, int64_t m) {
    if ((w.buffer - w.storage.data()) + m + kWindowSize >= kWindowStorage) {
        std::memmove(w.storage.data(), w.buffer, kWindowSize + 1);
        w.buffer = w.storage.data();
    }
    w.buffer += m;
    w.pendingShift = m;
}

// After a fill that wrote `written` positions after n: the positions past
// them keep what they held before the shift, as a copy in place would
// have left them. Their old places lie at or before n, so the fill,
// which wrote after n, cannot have overwritten them.
void finishShift(InputWindow& w, int64_t n, int64_t written) {
    const int64_t from = n + written + 1;
    if (from <= kWindowSize) {
        std::memmove(w.buffer + from, w.buffer + (from - w.pendingShift), static_cast<size_t>(kWindowSize + 1 - from));
    }
    w.buffer[0] = 0;
    w.pendingShift = 0;
}

}  // namespace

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
    if (w.fill == kWindowSize) {
        advanceBuffer(w, kSlideStep);
        w.fill -= kSlideStep;
        finishShift(w, w.fill, fillWindow(w, w.fill));
    } else {
        w.fill -= kSlideStep;
        std::memmove(&w.buffer[1], &w.buffer[kSlideStep + 1], static_cast<size_t>(w.fill));
        fillWindow(w, w.fill);
    }
    w.fill = kWindowSize;
    w.limit = kPatchLimit;
    if (w.filesize - w.consumed <= kWindowSize) w.fill = w.limit = w.filesize - w.consumed;
}

bool patchWindowReady(const InputWindow& w) { return sourceHolds(*w.file, kWindowSize + 1); }

void endPatchWindow(InputWindow& w, int64_t size) { w.filesize = size; }

bool slideOrEnd(InputWindow& w, SlideHook hook) {
    while (w.cursor > w.limit) {
        if (w.limit + w.consumed >= w.filesize) return false;
        // The slide reads the window's end 12000 bytes on, and one byte
        // more tells whether it is the patch's last window.
        if (!sourceHolds(*w.file, kSlideStep + 1)) {
            w.starved = true;
            return false;
        }
        w.starved = false;
        if (hook.report) hook.report(hook.context);
        slidePatchWindow(w);
    }
    return true;
}

void shiftReferenceWindow(InputWindow& w, int64_t m) {
    // Only a full window has its kept positions clear of where the refill
    // will write; a shorter one, near the end of the file, is copied.
    if (w.fill == kWindowSize) {
        advanceBuffer(w, m);
        w.fill -= m;
    } else {
        w.fill -= m;
        std::memmove(&w.buffer[1], &w.buffer[static_cast<size_t>(m) + 1], static_cast<size_t>(w.fill));
    }
    w.moved += m;
}

void refillReferenceWindow(InputWindow& w) {
    const int64_t written = fillWindow(w, w.fill);
    if (w.pendingShift) finishShift(w, w.fill, written);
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

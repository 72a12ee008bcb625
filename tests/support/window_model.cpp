/*
 * Models the 32000-position windows that tests compare the library with. A load fills the buffer
 * from the file's start; after that a patch window advances in slides of 12000, while a reference
 * window is moved by given amounts. Positions count from 1, and readAt runs on across refills, so
 * each fill continues where the last one stopped.
 */
#include "window_model.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace molven::test {

namespace {

// The chunk buffer is set to spaces once per fill, not per read: the tail
// of a short read keeps what the previous chunk of the same fill left.
void modelFill(ModelWindow& w, int64_t n) {
    std::array<uint8_t, 100> chunk;
    chunk.fill(' ');
    while (!w.exhausted && n + 100 <= 32000) {
        const size_t k = std::min<size_t>(100, w.file.size() - w.readAt);
        if (k > 0) std::memcpy(chunk.data(), w.file.data() + w.readAt, k);
        w.readAt += k;
        // A 200-byte file takes a third read of 0 bytes to set this; that read stores the second
        // chunk again at 201 to 300.
        if (k < 100) w.exhausted = true;
        std::memcpy(&w.buffer[static_cast<size_t>(n) + 1], chunk.data(), 100);
        n += 100;
    }
}

void start(ModelWindow& w, Bytes file) {
    w.file = std::move(file);
    w.readAt = 0;
    w.exhausted = false;
    w.filesize = static_cast<int64_t>(w.file.size());
    modelFill(w, 0);
}

}  // namespace

void modelLoadPatch(ModelWindow& w, Bytes file) {
    start(w, std::move(file));
    w.fill = 32000;
    w.limit = 24000;
    if (w.filesize < 32000) w.fill = w.limit = w.filesize;
}

void modelLoadReference(ModelWindow& w, Bytes file) {
    start(w, std::move(file));
    w.fill = std::min<int64_t>(32000, w.filesize);
}

void modelSlide(ModelWindow& w) {
    w.cursor -= 12000;
    w.consumed += 12000;
    w.fill -= 12000;
    // modelAdvance slides only when fill is 32000, so 20000 bytes move down and the refill starts
    // at position 20001.
    std::memmove(&w.buffer[1], &w.buffer[12001], static_cast<size_t>(w.fill));
    modelFill(w, w.fill);
    w.fill = 32000;
    w.limit = 24000;
    if (w.filesize - w.consumed <= 32000) w.fill = w.limit = w.filesize - w.consumed;
}

bool modelAdvance(ModelWindow& w) {
    while (w.cursor > w.limit) {
        // With 40000 bytes and the cursor at 24001, one slide gives cursor 12001 and limit 28000;
        // past that, 28000 + 12000 reaches the file size.
        if (w.limit + w.consumed >= w.filesize) return false;
        modelSlide(w);
    }
    return true;
}

void modelMove(ModelWindow& w, int64_t m) {
    if (m < 0 || m > w.fill) throw std::logic_error("a move by more than the window holds");
    w.fill -= m;
    w.moved += m;
    std::memmove(&w.buffer[1], &w.buffer[static_cast<size_t>(m) + 1], static_cast<size_t>(w.fill));
    modelFill(w, w.fill);
    w.fill = std::min<int64_t>(32000, w.filesize - w.moved);
}

uint8_t modelAt(const ModelWindow& w, int64_t position) {
    if (position < 1 || position > 32000) throw std::logic_error("a read outside the window");
    return w.buffer[static_cast<size_t>(position)];
}

}  // namespace molven::test

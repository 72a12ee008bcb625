// The sources that are not a file read front to back: a patch fed in
// pieces, and a reference read at offsets through a function.
#include <algorithm>
#include <cstring>

#include "patch/file_source.hpp"

namespace molven {

void attachReader(FileSource& src, size_t (*reader)(void*, uint64_t, std::span<uint8_t>), void* context,
                  uint64_t size) {
    attachMemory(src, {});
    src.reader = reader;
    src.readerContext = context;
    src.readerSize = size;
    src.readerPos = 0;
}

size_t readThroughReader(FileSource& src, uint8_t* dst, size_t want) {
    const uint64_t left = src.readerSize - src.readerPos;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, left));
    if (n > 0) src.reader(src.readerContext, src.readerPos, {dst, n});
    src.readerPos += n;
    if (n < want) src.atEnd = true;
    return n;
}

void attachFed(FileSource& src) {
    attachMemory(src, {});
    src.fed = true;
    src.fedEnded = false;
    src.fedTotal = 0;
}

void feedSource(FileSource& src, std::span<const uint8_t> piece) {
    src.memory = piece;
    src.memoryPos = 0;
    src.fedTotal += static_cast<int64_t>(piece.size());
}

bool keepFedRest(FileSource& src) {
    const size_t kept = src.bufferLen - src.bufferPos;
    const size_t rest = src.memory.size() - src.memoryPos;
    if (kept + rest > src.buffer.size()) return false;
    // Moved to the front only when the end has no room, so that pieces of
    // one byte do not move the kept bytes each time.
    if (src.bufferLen + rest > src.buffer.size()) {
        std::memmove(src.buffer.data(), src.buffer.data() + src.bufferPos, kept);
        src.bufferPos = 0;
        src.bufferLen = kept;
    }
    if (rest > 0) std::memcpy(src.buffer.data() + src.bufferLen, src.memory.data() + src.memoryPos, rest);
    src.bufferLen += rest;
    src.memory = {};
    src.memoryPos = 0;
    return true;
}

void endFed(FileSource& src) { src.fedEnded = true; }

bool sourceHolds(const FileSource& src, size_t n) {
    if (!src.fed || src.fedEnded) return true;
    return (src.bufferLen - src.bufferPos) + (src.memory.size() - src.memoryPos) >= n;
}

size_t readFed(FileSource& src, std::span<uint8_t> dst) {
    const size_t kept = std::min(dst.size(), src.bufferLen - src.bufferPos);
    std::memcpy(dst.data(), src.buffer.data() + src.bufferPos, kept);
    src.bufferPos += kept;
    const size_t fresh = std::min(dst.size() - kept, src.memory.size() - src.memoryPos);
    if (fresh > 0) std::memcpy(dst.data() + kept, src.memory.data() + src.memoryPos, fresh);
    src.memoryPos += fresh;
    if (kept + fresh < dst.size()) src.atEnd = true;
    return kept + fresh;
}

}  // namespace molven

// The sources that are not a file read front to back: a patch fed in
// pieces (compressed or not), and a reference read at offsets through a
// function.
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
    src.packed.reset();
}

void feedSource(FileSource& src, std::span<const uint8_t> piece) {
    src.memory = piece;
    src.memoryPos = 0;
    if (!src.packed) src.fedTotal += static_cast<int64_t>(piece.size());
}

size_t peekFed(const FileSource& src, std::span<uint8_t> dst) {
    const size_t kept = std::min(dst.size(), src.bufferLen - src.bufferPos);
    std::memcpy(dst.data(), src.buffer.data() + src.bufferPos, kept);
    const size_t fresh = std::min(dst.size() - kept, src.memory.size() - src.memoryPos);
    if (fresh > 0) std::memcpy(dst.data() + kept, src.memory.data() + src.memoryPos, fresh);
    return kept + fresh;
}

void packFed(FileSource& src, const std::string& patchName) {
    src.packed = std::make_unique<PackedPatch>();
    PackedPatch& p = *src.packed;
    startZstd(p.stage, patchName);
    // Fewer than a frame header's bytes wait in `buffer`.
    p.inputLen = src.bufferLen - src.bufferPos;
    std::memcpy(p.input.data(), src.buffer.data() + src.bufferPos, p.inputLen);
    src.bufferPos = src.bufferLen = 0;
    src.fedTotal = 0;
}

namespace {

// The unread bytes to the front once less than half the room is left at
// the end, so that small pieces do not move them each time.
void makeRoom(FileSource& src) {
    if (src.bufferPos == 0 || src.buffer.size() - src.bufferLen >= src.buffer.size() / 2) return;
    std::memmove(src.buffer.data(), src.buffer.data() + src.bufferPos, src.bufferLen - src.bufferPos);
    src.bufferLen -= src.bufferPos;
    src.bufferPos = 0;
}

}  // namespace

bool unpackFed(FileSource& src) {
    PackedPatch& p = *src.packed;
    makeRoom(src);
    for (;;) {
        // What an earlier piece left first, then the current piece.
        const bool kept = p.inputPos < p.inputLen;
        std::span<const uint8_t> in = kept ? std::span<const uint8_t>(p.input).subspan(p.inputPos, p.inputLen - p.inputPos)
                                           : src.memory.subspan(src.memoryPos);
        std::span<uint8_t> out = std::span(src.buffer).subspan(src.bufferLen);
        if (out.empty()) return true;
        const size_t offered = in.size();
        const size_t room = out.size();
        zstdStep(p.stage, in, out);
        const size_t taken = offered - in.size();
        const size_t made = room - out.size();
        (kept ? p.inputPos : src.memoryPos) += taken;
        keepLastBytes(p.tail, p.tailLen, std::span(src.buffer).subspan(src.bufferLen, made));
        src.bufferLen += made;
        src.fedTotal += static_cast<int64_t>(made);
        // Out of input with room left: zstd has handed out all it can.
        if (taken == 0 && made == 0 && !out.empty()) return false;
    }
}

bool keepFedRest(FileSource& src) {
    const size_t rest = src.memory.size() - src.memoryPos;
    const std::span<const uint8_t> left = src.memory.subspan(src.memoryPos);
    src.memory = {};
    src.memoryPos = 0;
    if (src.packed) {
        PackedPatch& p = *src.packed;
        if (p.inputLen - p.inputPos + rest > p.input.size()) return false;
        if (p.inputLen + rest > p.input.size()) {
            std::memmove(p.input.data(), p.input.data() + p.inputPos, p.inputLen - p.inputPos);
            p.inputLen -= p.inputPos;
            p.inputPos = 0;
        }
        if (rest > 0) std::memcpy(p.input.data() + p.inputLen, left.data(), rest);
        p.inputLen += rest;
        return true;
    }
    const size_t kept = src.bufferLen - src.bufferPos;
    if (kept + rest > src.buffer.size()) return false;
    // Moved to the front only when the end has no room, so that pieces of
    // one byte do not move the kept bytes each time.
    if (src.bufferLen + rest > src.buffer.size()) {
        std::memmove(src.buffer.data(), src.buffer.data() + src.bufferPos, kept);
        src.bufferPos = 0;
        src.bufferLen = kept;
    }
    if (rest > 0) std::memcpy(src.buffer.data() + src.bufferLen, left.data(), rest);
    src.bufferLen += rest;
    return true;
}

void endFed(FileSource& src) {
    if (src.packed) zstdEnd(src.packed->stage);
    src.fedEnded = true;
}

bool sourceHolds(const FileSource& src, size_t n) {
    if (!src.fed || src.fedEnded) return true;
    size_t held = src.bufferLen - src.bufferPos;
    if (!src.packed) held += src.memory.size() - src.memoryPos;
    return held >= n;
}

size_t readFed(FileSource& src, std::span<uint8_t> dst) {
    const size_t kept = std::min(dst.size(), src.bufferLen - src.bufferPos);
    std::memcpy(dst.data(), src.buffer.data() + src.bufferPos, kept);
    src.bufferPos += kept;
    // A compressed piece is read only through its decompression.
    const size_t fresh = src.packed ? 0 : std::min(dst.size() - kept, src.memory.size() - src.memoryPos);
    if (fresh > 0) std::memcpy(dst.data() + kept, src.memory.data() + src.memoryPos, fresh);
    src.memoryPos += fresh;
    if (kept + fresh < dst.size()) src.atEnd = true;
    return kept + fresh;
}

}  // namespace molven

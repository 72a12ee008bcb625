#include "patch/file_source.hpp"

#include <algorithm>
#include <cstring>

#include "patch/failure.hpp"
#include "patch/packed_index.hpp"
#include "sys/read_file.hpp"

#include "patch/read_ahead.hpp"

namespace molven {

void attachFile(FileSource& src, int fd, molven_status unreadable, std::string_view label) {
    src.fd = fd;
    src.fed = false;
    src.reader = nullptr;
    // Kept for failUnreadable, since a read can fail long after the attach.
    src.unreadable = unreadable;
    src.label = label;
    src.memory = {};
    src.memoryPos = 0;
    src.bufferPos = src.bufferLen = 0;
    src.atEnd = false;
}

// The span is only a view, so the bytes must outlive their use through src. The descriptor of -1
// is what later makes readInput and readSourceAt turn to memory.
void attachMemory(FileSource& src, std::span<const uint8_t> bytes) {
    src.fd = -1;
    src.fed = false;
    src.reader = nullptr;
    src.memory = bytes;
    src.memoryPos = 0;
    src.bufferPos = src.bufferLen = 0;
    src.atEnd = false;
}

namespace {

[[noreturn]] void failUnreadable(const FileSource& src, int error) {
    failSystem(src.unreadable, "Cannot read " + src.label, error);
}

// Requests at least this large go straight to their destination when the
// buffer is empty: window fills are 100-byte chunks by the hundred.
constexpr size_t kDirectRead = 4096;

// Reads from the file itself, retrying short reads until full or at end.
size_t readInput(FileSource& src, uint8_t* dst, size_t want, bool& ended) {
    if (src.fd < 0) {
        const size_t left = src.memory.size() - src.memoryPos;
        const size_t n = want < left ? want : left;
        if (n > 0) std::memcpy(dst, src.memory.data() + src.memoryPos, n);
        src.memoryPos += n;
        // Set only by a short read: a request that stops exactly at the last byte leaves it alone,
        // and the next one returns 0 and sets it.
        if (n < want) ended = true;
        return n;
    }
    const sys::ReadResult r = sys::readFull(src.fd, {dst, want});
    if (r.error != 0) failUnreadable(src, r.error);
    if (r.got < want) ended = true;
    return r.got;
}

size_t unpackFrames(FileSource& src, uint8_t* dst, size_t want, bool& ended) {
    PackedPatch& p = *src.packed;
    std::span<uint8_t> out{dst, want};
    while (!out.empty()) {
        if (p.inputPos == p.inputLen && !p.inputEnd) {
            p.inputPos = 0;
            p.inputLen = readInput(src, p.input.data(), p.input.size(), p.inputEnd);
        }
        std::span<const uint8_t> in{p.input.data() + p.inputPos, p.inputLen - p.inputPos};
        const size_t outBefore = out.size();
        const size_t inBefore = in.size();
        zstdStep(p.stage, in, out);
        p.inputPos = p.inputLen - in.size();
        if (out.size() == outBefore && in.size() == inBefore && p.inputEnd && in.empty()) {
            zstdEnd(p.stage);
            ended = true;
            break;
        }
    }
    return want - out.size();
}

// What a pass has decompressed, against what the index frame says.
void countMade(PackedPatch& p, std::span<const uint8_t> bytes, bool ended) {
    p.made += static_cast<int64_t>(bytes.size());
    keepLastBytes(p.madeTail, p.madeTailLen, bytes);
    const auto recorded = [&p] { return "the " + std::to_string(p.size) + " bytes its index frame records"; };
    if (p.made > p.size) failDamaged(p.stage, "it decompresses to more than " + recorded());
    if (!ended) return;
    if (p.made != p.size) failDamaged(p.stage, "it decompresses to " + std::to_string(p.made) + " bytes, not " + recorded());
    if (p.madeTailLen != p.tailLen || !std::equal(p.tail.begin(), p.tail.begin() + static_cast<std::ptrdiff_t>(p.tailLen),
                                                  p.madeTail.begin()))
        failDamaged(p.stage, "its last bytes are not those its index frame records");
}

}  // namespace

size_t unpackPatch(FileSource& src, uint8_t* dst, size_t want, bool& ended) {
    PackedPatch& p = *src.packed;
    if (p.indexed) {
        bool end = false;
        const size_t got = unpackFrames(src, dst, want, end);
        countMade(p, {dst, got}, end);
        ended = ended || end;
        return got;
    }
    return unpackFrames(src, dst, want, ended);
}

namespace {

size_t readUnpacked(FileSource& src, uint8_t* dst, size_t want) { return unpackPatch(src, dst, want, src.atEnd); }

size_t readRaw(FileSource& src, uint8_t* dst, size_t want) {
    if (src.reader) return readThroughReader(src, dst, want);
    if (src.packed) return aheadRunning(src) ? takeAhead(src, dst, want) : readUnpacked(src, dst, want);
    return readInput(src, dst, want, src.atEnd);
}

}  // namespace

size_t readSource(FileSource& src, std::span<uint8_t> dst) {
    if (src.fed) return readFed(src, dst);
    size_t got = 0;
    const size_t want = dst.size();
    while (got < want) {
        if (src.bufferPos == src.bufferLen) {
            if (src.atEnd) break;
            // Large requests bypass the buffer.
            if (want - got >= kDirectRead) {
                // The choice rests on what is still missing: with 200 bytes buffered, a request
                // for 5000 copies those and reads 4800 directly, while one for 4200 gets its last
                // 4000 through the buffer.
                got += readRaw(src, dst.data() + got, want - got);
                break;
            }
            src.bufferPos = 0;
            src.bufferLen = readRaw(src, src.buffer.data(), src.buffer.size());
            if (src.bufferLen == 0) break;
        }
        const size_t avail = src.bufferLen - src.bufferPos;
        const size_t n = avail < want - got ? avail : want - got;
        std::memcpy(dst.data() + got, src.buffer.data() + src.bufferPos, n);
        src.bufferPos += n;
        got += n;
    }
    return got;
}

// Gives the bytes as stored, which for a packed source are the compressed ones, and leaves the
// buffer and memoryPos alone. In memory, an offset past the end is cut back to the end and yields
// 0 bytes.
size_t readSourceAt(const FileSource& src, int64_t at, std::span<uint8_t> dst) {
    if (src.fd < 0) {
        const size_t from = std::min(static_cast<size_t>(at), src.memory.size());
        const size_t n = std::min(dst.size(), src.memory.size() - from);
        if (n > 0) std::memcpy(dst.data(), src.memory.data() + from, n);  // an empty patch has no data pointer
        return n;
    }
    const sys::ReadResult r = sys::readFullAt(src.fd, dst, at);
    if (r.error != 0) failUnreadable(src, r.error);
    return r.got;
}

void rewindSource(FileSource& src) {
    stopReadAhead(src);
    if (src.fed) return;  // read once, from its start
    if (src.fd >= 0) sys::seekToStart(src.fd);
    src.readerPos = 0;
    src.memoryPos = 0;
    src.bufferPos = src.bufferLen = 0;
    src.atEnd = false;
    if (src.packed) {
        PackedPatch& p = *src.packed;
        p.inputPos = p.inputLen = 0;
        p.inputEnd = false;
        p.made = 0;
        p.madeTailLen = 0;
        restartZstd(p.stage);
    }
}

// Leaves a source that is not fed at its start, so measuring in the middle of reading loses the
// position. A fed source has no known length until endFed.
int64_t measureSource(FileSource& src) {
    if (src.fed) return src.fedEnded ? src.fedTotal : kUnknownLength;
    if (src.packed) {
        rewindSource(src);
        return src.packed->size;
    }
    int64_t length = static_cast<int64_t>(src.reader ? src.readerSize : src.memory.size());
    if (src.fd >= 0) {
        const int64_t end = sys::seekToEnd(src.fd);
        // A negative result of the seek is taken as length 0, not raised as a failure.
        length = end < 0 ? 0 : end;
    }
    rewindSource(src);
    return length;
}

}  // namespace molven

namespace molven {

namespace {

// The index frame at the end of a compressed patch that can be read at an
// offset: its size and last bytes then stand for the first pass.
bool takeIndex(FileSource& src, PackedPatch& p) {
    if (src.reader || src.fed) return false;
    int64_t length = static_cast<int64_t>(src.memory.size());
    if (src.fd >= 0) length = sys::measureSeekable(src.fd);
    if (length < static_cast<int64_t>(kPackedIndexBytes)) return false;
    std::array<uint8_t, kPackedIndexBytes> frame;
    const size_t n = readSourceAt(src, length - static_cast<int64_t>(frame.size()), frame);
    const std::optional<PackedIndex> index = parsePackedIndex(std::span(frame).first(n));
    if (!index) return false;
    p.size = index->size;
    std::copy_n(index->last.begin(), index->lastLen, p.tail.begin());
    p.tailLen = index->lastLen;
    p.indexed = true;
    return true;
}

}  // namespace

void openPatchSource(FileSource& src, bool extended, const std::string& patchName) {
    if (src.packed) {
        rewindSource(src);
        return;
    }
    rewindSource(src);
    std::array<uint8_t, kPackingProbe> first;
    bool ended = false;
    const size_t n = readInput(src, first.data(), first.size(), ended);
    rewindSource(src);
    if (!isZstdPatch(std::span(first).first(n), extended)) return;
    src.packed = std::make_unique<PackedPatch>();
    PackedPatch& p = *src.packed;
    startZstd(p.stage, patchName);
    if (takeIndex(src, p)) {
        src.sizeKnown = true;  // the frame records it, whatever the other frames do
        p.checked = true;
        rewindSource(src);
        return;
    }
    // Into the read buffer, which the rewind then drops.
    for (;;) {
        const size_t got = readUnpacked(src, src.buffer.data(), src.buffer.size());
        keepLastBytes(p.tail, p.tailLen, std::span(src.buffer).first(got));
        p.size += static_cast<int64_t>(got);
        if (got < src.buffer.size()) break;
    }
    src.sizeKnown = p.stage.sizeRecorded;
    p.checked = true;
    rewindSource(src);
}

void readPatchToEnd(FileSource& src) {
    if (!src.packed || !src.packed->indexed) return;
    src.bufferPos = src.bufferLen = 0;  // counted when they were made
    while (!src.atEnd) readRaw(src, src.buffer.data(), src.buffer.size());
}

bool failureFromPatchBytes(molven_status status) {
    switch (status) {
        case MOLVEN_UNKNOWN_FORMAT:
        case MOLVEN_REFERENCE_MISMATCH:
        case MOLVEN_INVALID_OPCODE:
        case MOLVEN_VALUE_OUT_OF_RANGE:
        case MOLVEN_PATCH_OUTSIDE_WINDOW:
        case MOLVEN_REFERENCE_OUTSIDE_WINDOW:
        case MOLVEN_MOVE_OUTSIDE_WINDOW:
        case MOLVEN_RAN_OUT:
        case MOLVEN_OUTPUT_MISMATCH:
        case MOLVEN_BAD_TRAILER:
            return true;
        default:
            return false;
    }
}

// Keeps the last bytes of a stream that arrives in pieces. With room for 8, 6 kept and 5 new, the
// last 3 of the old move to the front and the new follow, making 8.
void keepLastBytes(std::span<uint8_t> tail, size_t& length, std::span<const uint8_t> bytes) {
    const size_t room = tail.size();
    if (bytes.size() >= room) {
        std::memcpy(tail.data(), bytes.data() + bytes.size() - room, room);
        length = room;
        return;
    }
    const size_t keep = std::min(length, room - bytes.size());
    // The two ranges may overlap, hence memmove.
    std::memmove(tail.data(), tail.data() + length - keep, keep);
    if (!bytes.empty()) std::memcpy(tail.data() + keep, bytes.data(), bytes.size());
    length = keep + bytes.size();
}

// Serves only offsets inside the kept tail: with a size of 1000 and 100 bytes kept, 950 gives up
// to 50 bytes and 899 gives 0. The result is also 0 at the very end.
size_t readPackedTail(const FileSource& src, int64_t at, std::span<uint8_t> dst) {
    const PackedPatch& p = *src.packed;
    const int64_t first = p.size - static_cast<int64_t>(p.tailLen);
    if (at < first || at > p.size) return 0;
    const size_t from = static_cast<size_t>(at - first);
    const size_t n = std::min(dst.size(), p.tailLen - from);
    std::memcpy(dst.data(), p.tail.data() + from, n);
    return n;
}

}  // namespace molven

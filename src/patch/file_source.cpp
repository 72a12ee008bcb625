#include "patch/file_source.hpp"

#include <algorithm>
#include <cstring>

#include "patch/failure.hpp"
#include "sys/read_file.hpp"

namespace molven {

void attachFile(FileSource& src, int fd, molven_status unreadable, std::string_view label) {
    src.fd = fd;
    src.unreadable = unreadable;
    src.label = label;
    src.memory = {};
    src.memoryPos = 0;
    src.bufferPos = src.bufferLen = 0;
    src.atEnd = false;
}

void attachMemory(FileSource& src, std::span<const uint8_t> bytes) {
    src.fd = -1;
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
size_t readRaw(FileSource& src, uint8_t* dst, size_t want) {
    if (src.fd < 0) {
        const size_t left = src.memory.size() - src.memoryPos;
        const size_t n = want < left ? want : left;
        if (n > 0) std::memcpy(dst, src.memory.data() + src.memoryPos, n);
        src.memoryPos += n;
        if (n < want) src.atEnd = true;
        return n;
    }
    const sys::ReadResult r = sys::readFull(src.fd, {dst, want});
    if (r.error != 0) failUnreadable(src, r.error);
    if (r.got < want) src.atEnd = true;
    return r.got;
}

}  // namespace

size_t readSource(FileSource& src, std::span<uint8_t> dst) {
    size_t got = 0;
    const size_t want = dst.size();
    while (got < want) {
        if (src.bufferPos == src.bufferLen) {
            if (src.atEnd) break;
            // Large requests bypass the buffer.
            if (want - got >= kDirectRead) {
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
    if (src.fd >= 0) sys::seekToStart(src.fd);
    src.memoryPos = 0;
    src.bufferPos = src.bufferLen = 0;
    src.atEnd = false;
}

int64_t measureSource(FileSource& src) {
    int64_t length = static_cast<int64_t>(src.memory.size());
    if (src.fd >= 0) {
        const int64_t end = sys::seekToEnd(src.fd);
        length = end < 0 ? 0 : end;
    }
    rewindSource(src);
    return length;
}

}  // namespace molven

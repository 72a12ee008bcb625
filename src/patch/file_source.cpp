#include "patch/file_source.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace molven {

void attachFile(FileSource& src, int fd) {
    src.fd = fd;
    src.fed = false;
    src.reader = nullptr;
    src.memory = {};
    src.memoryPos = 0;
    src.bufferPos = src.bufferLen = 0;
    src.atEnd = false;
}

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

// Requests at least this large go straight to their destination when the
// buffer is empty: window fills are 100-byte chunks by the hundred.
constexpr size_t kDirectRead = 4096;

// Reads from the file itself, retrying short reads until full or at end.
size_t readRaw(FileSource& src, uint8_t* dst, size_t want) {
    if (src.reader) return readThroughReader(src, dst, want);
    if (src.fd < 0) {
        const size_t left = src.memory.size() - src.memoryPos;
        const size_t n = want < left ? want : left;
        if (n > 0) std::memcpy(dst, src.memory.data() + src.memoryPos, n);
        src.memoryPos += n;
        if (n < want) src.atEnd = true;
        return n;
    }
    size_t got = 0;
    while (got < want) {
        const ssize_t r = ::read(src.fd, dst + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {  // end of file, or an error that reads as one
            src.atEnd = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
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

void rewindSource(FileSource& src) {
    if (src.fed) return;  // read once, from its start
    if (src.fd >= 0) ::lseek(src.fd, 0, SEEK_SET);
    src.readerPos = 0;
    src.memoryPos = 0;
    src.bufferPos = src.bufferLen = 0;
    src.atEnd = false;
}

int64_t measureSource(FileSource& src) {
    if (src.fed) return src.fedEnded ? src.fedTotal : kUnknownLength;
    int64_t length = static_cast<int64_t>(src.reader ? src.readerSize : src.memory.size());
    if (src.fd >= 0) {
        const off_t end = ::lseek(src.fd, 0, SEEK_END);
        length = end < 0 ? 0 : static_cast<int64_t>(end);
    }
    rewindSource(src);
    return length;
}

}  // namespace molven

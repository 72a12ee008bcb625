#include "engine/output_sink.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/run_error.hpp"
#include "engine/strong_hash.hpp"
#include "patch/window.hpp"

namespace molven {

int64_t verifyReference(InputWindow& ref, StoredSum refsum) {
    std::array<uint8_t, 1000> first;
    const size_t got = readSource(*ref.file, first);
    Sumcheck sum;
    addBytes(sum, std::span(first).first(got));
    const int64_t size = measureFile(ref);
    if (!agrees(sum, refsum)) fail("Sumcheck of reference file differs from original");
    return size;
}

void createWorkFile(OutputSink& s, const std::string& name) {
    s.written = s.writtenBack = 0;
    s.buffered = 0;
    s.summed = 0;
    s.pending = 0;
    s.emitted = 0;
    s.sum = {};
    s.name = name;
    ::unlink(name.c_str());
    s.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (s.fd < 0) failSystem("Cannot create work file " + name, errno, WorkFate::Keep);
    s.created = true;
    struct stat st {};
    if (::fstat(s.fd, &st) == 0) {
        s.device = st.st_dev;
        s.inode = st.st_ino;
    }
}

void attachDrain(OutputSink& s, SinkDrain drain, void* context) {
    s.buffered = 0;
    s.summed = 0;
    s.pending = 0;
    s.emitted = 0;
    s.sum = {};
    s.fd = -1;
    s.drain = drain;
    s.drainContext = context;
}

void failOctet(int32_t v) {
    failDataFormat("Octetvalue out of range (bug): " + std::to_string(v));
}

namespace {

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The work file is synced before the commit. Starting the disk writes of
// what has been written so far, every MiB, lets them run while the
// rest is rebuilt instead of all at the final sync. Only a hint: a
// failure here is ignored, and the final sync reports any real error.
constexpr int64_t kWritebackStep = 1 << 20;

void startWriteback(OutputSink& s, size_t n) {
    s.written += static_cast<int64_t>(n);
#if defined(__linux__)
    if (s.written - s.writtenBack < kWritebackStep) return;
    ::sync_file_range(s.fd, s.writtenBack, s.written - s.writtenBack, SYNC_FILE_RANGE_WRITE);
    s.writtenBack = s.written;
#endif
}

}  // namespace

void sumBuffered(OutputSink& s) {
    addBytes(s.sum, std::span(s.buffer).subspan(s.summed, s.buffered - s.summed));
    s.summed = s.buffered;
}

// Writes the first n buffered bytes and keeps the rest at the front.
void writeOut(OutputSink& s, size_t n) {
    if (n == 0) return;
    sumBuffered(s);
    if (s.hash) addStrongHash(*s.hash, {s.buffer.data(), n});
    if (s.drain) {
        if (!s.drain(s.drainContext, {s.buffer.data(), n})) fail("Output rejected by its consumer", WorkFate::Delete);
    } else if (s.fd >= 0) {
        if (!writeAll(s.fd, s.buffer.data(), n)) failSystem("Cannot write work file " + s.name, errno);
        startWriteback(s, n);
    }
    std::memmove(s.buffer.data(), s.buffer.data() + n, s.buffered - n);
    s.buffered -= n;
    s.summed = s.buffered;
}

void emitBytes(OutputSink& s, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        if (s.pending >= kBatchSize) completeBatch(s);
        const size_t take = std::min<size_t>(bytes.size(), static_cast<size_t>(kBatchSize - s.pending));
        if (s.buffered + take > s.buffer.size()) writeOut(s, s.buffered - static_cast<size_t>(s.pending));
        std::memcpy(s.buffer.data() + s.buffered, bytes.data(), take);
        s.buffered += take;
        s.pending += static_cast<int32_t>(take);
        s.emitted += static_cast<int64_t>(take);
        bytes = bytes.subspan(take);
    }
}

void flush(OutputSink& s) {
    writeOut(s, s.buffered);
    s.pending = 0;
    reduceSumcheck(s.sum);
}

void closeWorkFile(OutputSink& s) {
    if (s.fd < 0) return;
    const int fd = s.fd;
    s.fd = -1;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        const int err = errno;
        ::close(fd);
        failSystem("Cannot write work file " + s.name, err);
    }
    if (::close(fd) != 0) failSystem("Cannot close work file " + s.name, errno);
}

void abandonWorkFile(OutputSink& s, bool remove) {
    if (s.fd >= 0) {
        if (!remove) {
            // What the completed batches hold; a failure here changes nothing more.
            writeAll(s.fd, s.buffer.data(), s.buffered - static_cast<size_t>(s.pending));
        }
        ::close(s.fd);
        s.fd = -1;
    }
    if (remove && s.created) ::unlink(s.name.c_str());
    s.created = false;
}

void verifyOutput(const OutputSink& s, StoredSum newsum) {
    Sumcheck sum = s.sum;
    addBytes(sum, std::span(s.buffer).subspan(s.summed, s.buffered - s.summed));
    if (!agrees(sum, newsum)) fail("Sumcheck of reconstituted file differs from original", WorkFate::Delete);
}

}  // namespace molven

#include "patch/read_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "sys/worker_thread.hpp"

namespace molven {

// Chunks of decompressed patch, made by the worker and taken in order by
// the reader: the second pass over a compressed patch then costs the
// rebuild little more than reading the plain patch would.
constexpr size_t kAheadChunk = 1 << 16;
constexpr size_t kAheadChunks = 4;

struct ReadAhead {
    std::mutex lock;
    std::condition_variable changed;
    std::array<std::array<uint8_t, kAheadChunk>, kAheadChunks> chunk;
    std::array<size_t, kAheadChunks> length{};
    size_t first = 0;   // the oldest chunk made and not wholly taken
    size_t filled = 0;  // chunks made and not wholly taken
    size_t taken = 0;   // bytes of the oldest already handed out
    bool running = false;
    bool stop = false;
    bool done = false;  // the last chunk is made, or the decompression failed
    std::exception_ptr error;
    sys::Worker worker;
};

namespace {

void stopAhead(ReadAhead& a) {
    {
        const std::lock_guard<std::mutex> hold(a.lock);
        a.stop = true;
    }
    a.changed.notify_all();
    sys::joinWorker(a.worker);
    a.first = a.filled = a.taken = 0;
    a.running = a.stop = a.done = false;
    a.error = nullptr;
}

void readAheadJob(void* context) {
    FileSource& src = *static_cast<FileSource*>(context);
    ReadAhead& a = *src.packed->ahead;
    try {
        for (bool ended = false; !ended;) {
            size_t slot = 0;
            {
                std::unique_lock<std::mutex> hold(a.lock);
                a.changed.wait(hold, [&] { return a.stop || a.filled < kAheadChunks; });
                if (a.stop) return;
                slot = (a.first + a.filled) % kAheadChunks;
            }
            const size_t got = unpackPatch(src, a.chunk[slot].data(), kAheadChunk, ended);
            {
                const std::lock_guard<std::mutex> hold(a.lock);
                a.length[slot] = got;
                ++a.filled;
                a.done = ended;
            }
            a.changed.notify_all();
        }
    } catch (...) {
        {
            const std::lock_guard<std::mutex> hold(a.lock);
            a.error = std::current_exception();
            a.done = true;
        }
        a.changed.notify_all();
    }
}

}  // namespace

size_t takeAhead(FileSource& src, uint8_t* dst, size_t want) {
    ReadAhead& a = *src.packed->ahead;
    size_t got = 0;
    std::unique_lock<std::mutex> hold(a.lock);
    while (got < want) {
        a.changed.wait(hold, [&] { return a.filled > 0 || a.done; });
        if (a.filled == 0) {
            if (a.error) std::rethrow_exception(a.error);
            src.atEnd = true;
            break;
        }
        const size_t slot = a.first;
        const size_t n = std::min(a.length[slot] - a.taken, want - got);
        hold.unlock();  // the worker leaves a made chunk alone
        if (n > 0) std::memcpy(dst + got, a.chunk[slot].data() + a.taken, n);
        hold.lock();
        got += n;
        a.taken += n;
        if (a.taken == a.length[slot]) {
            a.first = (slot + 1) % kAheadChunks;
            --a.filled;
            a.taken = 0;
            a.changed.notify_all();
        }
    }
    return got;
}

bool aheadRunning(FileSource& src) {
    PackedPatch& p = *src.packed;
    if (!src.readAhead || !p.checked) return false;
    if (!p.ahead) p.ahead.reset(new ReadAhead);
    ReadAhead& a = *p.ahead;
    if (!a.running) a.running = sys::startWorker(a.worker, readAheadJob, &src);
    return a.running;
}

void ReadAheadFree::operator()(ReadAhead* a) const {
    stopAhead(*a);
    delete a;
}

void stopReadAhead(FileSource& src) {
    if (src.packed && src.packed->ahead) stopAhead(*src.packed->ahead);
}

}  // namespace molven

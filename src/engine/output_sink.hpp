#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "patch/sumcheck.hpp"

namespace molven {

inline constexpr int32_t kBatchSize = 1001;

struct InputWindow;
struct StrongHash;

// Compares the first min(size, 1000) bytes of the reference with `refsum`
// and returns the reference size.
int64_t verifyReference(InputWindow& ref, StoredSum refsum);

// Where the bytes of the new file go: the program's work file, or an
// in-process consumer (tests, fuzzing, the creator's self-check).
// Returns false to stop the run as a write failure would.
using SinkDrain = bool (*)(void* context, std::span<const uint8_t> bytes);

// Every byte of the new file passes through here. The drain receives the
// bytes in batches of 1001 as far as anyone can observe: `pending`
// follows those batches exactly, while the bytes themselves are handed
// on in larger blocks, never beyond the last completed batch. Bytes of
// emitBytes enter the output Sumcheck in bulk, when the buffer is drained
// or before the next single byte, so that `sum` is always in order.
struct OutputSink {
    std::array<uint8_t, 1 << 17> buffer;  // bytes not yet written
    size_t buffered = 0;
    size_t summed = 0;  // leading buffered bytes already in `sum`
    int64_t emitted = 0;
    int32_t pending = 0;  // bytes of the current batch, 0..1001
    Sumcheck sum;
    SinkDrain drain = nullptr;
    void* drainContext = nullptr;
    StrongHash* hash = nullptr;  // when set, takes every byte as it leaves
};

// Starts a new file whose bytes go to `drain`.
void attachDrain(OutputSink& s, SinkDrain drain, void* context);

[[noreturn]] void failOctet(int32_t v);
void writeOut(OutputSink& s, size_t n);

inline void completeBatch(OutputSink& s) {
    s.pending = 0;
    reduceSumcheck(s.sum);
}

// Folds the bytes that emitBytes has buffered into the Sumcheck.
void sumBuffered(OutputSink& s);

inline void emit(OutputSink& s, int32_t v) {
    if (s.pending >= kBatchSize) completeBatch(s);
    if (static_cast<uint32_t>(v) > 255) failOctet(v);
    if (s.summed != s.buffered) sumBuffered(s);
    addByte(s.sum, static_cast<uint32_t>(v));
    if (s.buffered == s.buffer.size()) writeOut(s, s.buffered - static_cast<size_t>(s.pending));
    s.buffer[s.buffered++] = static_cast<uint8_t>(v);
    s.summed = s.buffered;
    ++s.pending;
    ++s.emitted;
}

// Emits bytes known to be 0..255, with the same effect as emitting each.
void emitBytes(OutputSink& s, std::span<const uint8_t> bytes);

// Room for n bytes after the buffered ones, for a producer to write in
// place; null when emitBytes would first have to write the buffer out.
inline uint8_t* emitSpace(OutputSink& s, size_t n) {
    return s.buffered + n <= s.buffer.size() ? s.buffer.data() + s.buffered : nullptr;
}
// Takes the n bytes written at emitSpace as emitBytes would have.
void commitAcrossBatches(OutputSink& s, size_t n);
inline void commitSpace(OutputSink& s, size_t n) {
    if (s.pending + n > static_cast<size_t>(kBatchSize)) return commitAcrossBatches(s, n);
    s.buffered += n;
    s.pending += static_cast<int32_t>(n);
    s.emitted += static_cast<int64_t>(n);
}
void flush(OutputSink& s);
// After an error: hands on what the batches completed so far still hold
// in the buffer, so that the output ends where 1001-byte batches would
// have left it. The drain's answer is not looked at.
void drainCompletedBatches(OutputSink& s);
void verifyOutput(const OutputSink& s, StoredSum newsum);

}  // namespace molven

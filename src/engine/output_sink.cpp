/*
 * Carries the rebuilt file from its producers to the drain through one buffer, keeping the
 * Sumcheck and, when `hash` is set, the strong hash as bytes pass. emitBytes copies bytes in,
 * commitAcrossBatches counts bytes already written in place, and writeOut hands the front of the
 * buffer on. A run starts with attachDrain and ends with flush, or with drainCompletedBatches
 * after an error.
 */
#include "engine/output_sink.hpp"

#include <cstring>

#include "engine/strong_hash.hpp"
#include "patch/failure.hpp"
#include "patch/window.hpp"

namespace molven {

int64_t verifyReference(InputWindow& ref, StoredSum refsum) {
    std::array<uint8_t, 1000> first;
    const size_t got = readSource(*ref.file, first);
    Sumcheck sum;
    addBytes(sum, std::span(first).first(got));
    const int64_t size = measureFile(ref);
    if (!agrees(sum, refsum)) fail(MOLVEN_REFERENCE_MISMATCH, "Sumcheck of reference file differs from original");
    return size;
}

void attachDrain(OutputSink& s, SinkDrain drain, void* context) {
    s.buffered = 0;
    s.summed = 0;
    s.pending = 0;
    s.emitted = 0;
    s.sum = {};
    s.drain = drain;
    s.drainContext = context;
}

void failOctet(int32_t v) {
    failDataFormat(MOLVEN_VALUE_OUT_OF_RANGE, "Octetvalue out of range (bug): " + std::to_string(v));
}

void sumBuffered(OutputSink& s) {
    addBytes(s.sum, std::span(s.buffer).subspan(s.summed, s.buffered - s.summed));
    s.summed = s.buffered;
}

// Writes the first n buffered bytes and keeps the rest at the front.
void writeOut(OutputSink& s, size_t n) {
    if (n == 0) return;
    // Must come before the move: it sums the kept bytes too, which is why `summed` can equal
    // `buffered` afterwards.
    sumBuffered(s);
    if (s.hash) addStrongHash(*s.hash, {s.buffer.data(), n});
    if (!s.drain(s.drainContext, {s.buffer.data(), n})) fail(MOLVEN_CANNOT_WRITE, "Output rejected by its consumer");
    std::memmove(s.buffer.data(), s.buffer.data() + n, s.buffered - n);
    s.buffered -= n;
    s.summed = s.buffered;
}

void emitBytes(OutputSink& s, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // A full batch is closed only when another byte arrives, so output ending on a boundary
        // leaves `pending` at 1001, not 0.
        if (s.pending >= kBatchSize) completeBatch(s);
        const size_t take = std::min<size_t>(bytes.size(), static_cast<size_t>(kBatchSize - s.pending));
        // From an empty start, 131,000 buffered bytes are 130 batches (130,130) plus 870 pending.
        // Taking 131 more would pass 131,072, so 130,130 go out and 870 move to the front.
        if (s.buffered + take > s.buffer.size()) writeOut(s, s.buffered - static_cast<size_t>(s.pending));
        std::memcpy(s.buffer.data() + s.buffered, bytes.data(), take);
        s.buffered += take;
        s.pending += static_cast<int32_t>(take);
        s.emitted += static_cast<int64_t>(take);
        bytes = bytes.subspan(take);
    }
}

// With 900 pending and n = 300, the first step takes 101 and closes the batch at the next, which
// takes 199. `summed` stays behind, so sumBuffered picks these bytes up later.
void commitAcrossBatches(OutputSink& s, size_t n) {
    s.emitted += static_cast<int64_t>(n);
    while (n > 0) {
        if (s.pending >= kBatchSize) completeBatch(s);
        const size_t take = std::min<size_t>(n, static_cast<size_t>(kBatchSize - s.pending));
        s.buffered += take;
        s.pending += static_cast<int32_t>(take);
        n -= take;
    }
}

void flush(OutputSink& s) {
    writeOut(s, s.buffered);
    s.pending = 0;
    reduceSumcheck(s.sum);
}

void drainCompletedBatches(OutputSink& s) {
    const size_t completed = s.buffered - static_cast<size_t>(s.pending);
    if (completed == 0 || !s.drain) return;
    sumBuffered(s);
    s.drain(s.drainContext, {s.buffer.data(), completed});
    std::memmove(s.buffer.data(), s.buffer.data() + completed, s.buffered - completed);
    s.buffered = s.summed = s.buffered - completed;
}

void verifyOutput(const OutputSink& s, StoredSum newsum) {
    // Works on a copy and adds what is still unsummed, so it gives the same answer before or after
    // flush.
    Sumcheck sum = s.sum;
    addBytes(sum, std::span(s.buffer).subspan(s.summed, s.buffered - s.summed));
    if (!agrees(sum, newsum)) fail(MOLVEN_OUTPUT_MISMATCH, "Sumcheck of reconstituted file differs from original");
}

}  // namespace molven

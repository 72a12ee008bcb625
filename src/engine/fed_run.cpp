#include "engine/fed_run.hpp"

#include <algorithm>
#include <cstring>

#include "engine/apply.hpp"
#include "patch/failure.hpp"

namespace molven {

namespace {

// What a reference read adds to the hash: the part past what it holds
// already. The engine reads the reference front to back after one rewind,
// so the hash keeps up without a pass of its own.
void hashAhead(FedRun& r, uint64_t offset, std::span<const uint8_t> bytes) {
    if (offset > r.referenceHashed || offset + bytes.size() <= r.referenceHashed) return;
    addStrongHash(r.referenceHash, bytes.subspan(static_cast<size_t>(r.referenceHashed - offset)));
    r.referenceHashed = offset + bytes.size();
}

size_t readReference(void* context, uint64_t offset, std::span<uint8_t> dst) {
    FedRun& r = *static_cast<FedRun*>(context);
    if (!r.read(r.readContext, offset, dst)) fail(MOLVEN_REFERENCE_UNREADABLE, "Cannot read reference file " + r.header.refname);
    hashAhead(r, offset, dst);
    return dst.size();
}

// The rest of the reference, through the patch source's buffer, which the
// engine no longer needs.
StrongDigest referenceDigest(void* context) {
    FedRun& r = *static_cast<FedRun*>(context);
    const std::span<uint8_t> block(r.patchSource.buffer);
    while (r.referenceHashed < r.refSource.readerSize) {
        const uint64_t at = r.referenceHashed;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), r.refSource.readerSize - at));
        readReference(&r, at, block.first(n));
    }
    return strongDigest(r.referenceHash);
}

// Whether the patch is compressed, decided from its first bytes once
// they are there (or the patch has ended).
bool packingKnown(FedRun& r, bool ended) {
    if (r.packingDecided) return true;
    std::array<uint8_t, kPackingProbe> first;
    const size_t n = peekFed(r.patchSource, first);
    if (n < first.size() && !ended) return false;
    if (isZstdPatch(std::span(first).first(n), r.extended)) packFed(r.patchSource, r.patchName);
    r.packingDecided = true;
    return true;
}

// The steps of the pull run up to the engine, once the first window's
// bytes are there.
void startEngine(FedRun& r) {
    loadPatchWindow(r.patch);
    parseHeader(r.patch, r.extended, r.patchName, r.header);
    r.headerBytes = r.patch.cursor - 1;
    if (r.hooks.header) r.hooks.header(r.hooks.context, r);
    loadReferenceWindow(r.ref, verifyReference(r.ref, r.header.refsum));
    if (r.hooks.started) r.hooks.started(r.hooks.context, r);
    initEngine(r.engine);
    r.phase = FedRun::kRunning;
}

// As far as the bytes so far go; true once the engine has ended.
bool advance(FedRun& r) {
    if (r.phase == FedRun::kHeader) {
        if (!patchWindowReady(r.patch)) return false;
        startEngine(r);
    }
    if (r.phase == FedRun::kRunning) {
        if (!runEngine(r.engine)) return false;
        r.phase = FedRun::kEnded;
    }
    return true;
}

// A compressed patch is decompressed as far as the engine takes it: the
// room in the patch source's buffer is all there is.
void advanceUnpacking(FedRun& r) {
    FileSource& src = r.patchSource;
    if (src.packed) {
        // An engine that takes nothing from a full buffer leaves the rest
        // to the packed input (keepFedRest).
        for (size_t taken = 1; taken > 0 && unpackFed(src);) {
            const size_t before = src.bufferPos;
            advance(r);
            taken = src.bufferPos - before;
        }
    }
    advance(r);
}

std::span<const uint8_t> patchTail(const FedRun& r) {
    if (!r.patchSource.packed) return {r.tail.data(), r.tailFill};
    const PackedPatch& p = *r.patchSource.packed;
    const size_t n = std::min(p.tailLen, r.tail.size());
    return {p.tail.data() + (p.tailLen - n), n};
}

}  // namespace

void startFedRun(FedRun& r, bool extended, ReferenceRead read, void* readContext, uint64_t referenceSize,
                 SinkDrain drain, void* drainContext) {
    attachFed(r.patchSource);
    attachReader(r.refSource, readReference, &r, referenceSize);
    r.patch.file = &r.patchSource;
    r.ref.file = &r.refSource;
    r.read = read;
    r.readContext = readContext;
    attachDrain(r.sink, drain, drainContext);
    r.engine = Engine{{}, &r.patch, &r.ref, &r.sink, {}};
    startStrongHash(r.referenceHash);
    startStrongHash(r.check.output);
    r.sink.hash = &r.check.output;
    r.header.newname.reserve(kMaxNameLength);
    r.header.refname.reserve(kMaxNameLength);
    r.extended = extended;
    r.packingDecided = false;
    r.phase = FedRun::kHeader;
}

void setFedReference(FedRun& r, ReferenceRead read, void* readContext, uint64_t referenceSize) {
    attachReader(r.refSource, readReference, &r, referenceSize);
    r.read = read;
    r.readContext = readContext;
}

void feedRun(FedRun& r, std::span<const uint8_t> piece) {
    if (piece.empty()) return;
    keepLastBytes(r.tail, r.tailFill, piece);
    feedSource(r.patchSource, piece);
    if (packingKnown(r, false)) advanceUnpacking(r);
    if (r.phase == FedRun::kRunning) writeOut(r.sink, r.sink.buffered - static_cast<size_t>(r.sink.pending));
    if (!keepFedRest(r.patchSource)) fail(MOLVEN_OUT_OF_MEMORY, "Out of memory");
}

void finishRun(FedRun& r) {
    packingKnown(r, true);
    advanceUnpacking(r);
    endFed(r.patchSource);
    if (r.phase != FedRun::kHeader) endPatchWindow(r.patch, r.patchSource.fedTotal);
    advance(r);
    flush(r.sink);
    const FedTrailer t{patchTail(r), r.patch.filesize - r.headerBytes,
                       static_cast<int64_t>(r.refSource.readerSize), referenceDigest, &r};
    checkFedTrailerReference(r.check, t, r.engine, r.header.refname);
    checkOutput(r.sink, r.header.newsum);
    checkTrailerOutput(r.check, r.engine, r.sink, r.header.newname);
}

void abandonRun(FedRun& r, molven_status status) {
    if (r.phase == FedRun::kRunning) handOnCompleted(r.sink, status);
}

}  // namespace molven

#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "engine/patch_check.hpp"
#include "engine/strong_hash.hpp"
#include "patch/file_source.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"

namespace molven {

// Reads `dst.size()` reference bytes at `offset`; false on a read error.
using ReferenceRead = bool (*)(void* context, uint64_t offset, std::span<uint8_t> dst);

struct FedRun;

// What a program adds to a fed run, each called once, from the feed that
// brings the first window: `header` once the header is read (it may set
// the reference with setFedReference, and put the names the run uses in
// place of the header's, for the messages), `started` once the reference
// has passed its Sumcheck, before the first instruction.
struct FedHooks {
    void (*header)(void* context, FedRun& r) = nullptr;
    void (*started)(void* context, FedRun& r) = nullptr;
    void* context = nullptr;
};

// A run whose patch comes in pieces: the same engine as every other run,
// which stops where its patch window would slide and the bytes have not
// come yet, and goes on at the next piece. Everything is allocated once,
// in startFedRun; the bytes a piece leaves unread are kept in the patch
// source's buffer. The check trailer is met at the end, so the reference
// is hashed as the engine reads it.
struct FedRun {
    enum Phase : uint8_t { kHeader, kRunning, kEnded };
    FileSource patchSource;
    FileSource refSource;
    InputWindow patch;
    InputWindow ref;
    OutputSink sink;
    Engine engine;
    PatchCheck check;
    PatchHeader header;
    StrongHash referenceHash;
    uint64_t referenceHashed = 0;  // leading reference bytes in referenceHash
    ReferenceRead read = nullptr;
    void* readContext = nullptr;
    std::array<uint8_t, kTrailerBytes> tail{};  // the last bytes fed
    size_t tailFill = 0;
    int64_t headerBytes = 0;
    bool extended = true;
    bool packingDecided = false;
    Phase phase = kHeader;
    FedHooks hooks;
    std::string patchName;  // in the messages; none for a patch handed over in pieces
};

// Throws (std::bad_alloc) only when memory runs out.
void startFedRun(FedRun& r, bool extended, ReferenceRead read, void* readContext, uint64_t referenceSize,
                 SinkDrain drain, void* drainContext);
// Sets the reference, from the `header` hook.
void setFedReference(FedRun& r, ReferenceRead read, void* readContext, uint64_t referenceSize);
// The next piece: runs the engine as far as the bytes so far allow and
// hands on every completed batch of output. Fails as the pull run would.
void feedRun(FedRun& r, std::span<const uint8_t> piece);
// The patch has ended: the rest of the run and every final check.
void finishRun(FedRun& r);
// After a failure in feedRun or finishRun: what the pull run would have
// handed on by then.
void abandonRun(FedRun& r, molven_status status);

}  // namespace molven

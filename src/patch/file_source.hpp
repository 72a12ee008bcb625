#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "molven/molven.h"
#include "patch/failure.hpp"
#include "patch/trailer.hpp"
#include "patch/zstd_stage.hpp"

namespace molven {

// A file read strictly front to back. Requests are served from a large
// buffer, which delivers exactly what a series of 100-byte reads would.
// With fd < 0 the bytes come from memory instead (tests, fuzzing, the
// patch creator's self-check).
struct PackedPatch;

struct FileSource {
    int fd = -1;
    std::span<const uint8_t> memory;
    size_t memoryPos = 0;
    std::array<uint8_t, 1 << 16> buffer;
    size_t bufferPos = 0;
    size_t bufferLen = 0;
    bool atEnd = false;  // the file has delivered its last byte
    // Fed: the bytes come in pieces, `memory` the current one and `buffer`
    // what earlier pieces left unread; the length is known once it ends.
    bool fed = false;
    bool fedEnded = false;
    int64_t fedTotal = 0;
    // Or read at offsets through a function (which fails by throwing),
    // `readerSize` bytes.
    size_t (*reader)(void* context, uint64_t offset, std::span<uint8_t> dst) = nullptr;
    void* readerContext = nullptr;
    uint64_t readerSize = 0;
    uint64_t readerPos = 0;
    // A read that fails (not the end of the file) ends the run with this
    // status and "Cannot read " the label ": " the system's reason.
    molven_status unreadable = MOLVEN_PATCH_UNREADABLE;
    std::string label;
    // A compressed patch: what is read and measured is what it decompresses to.
    std::unique_ptr<PackedPatch> packed;
    bool sizeKnown = true;  // false: a compressed patch that does not record its size
    // A compressed patch is decompressed a little ahead, on a second thread,
    // once its first pass is done; whoever closes fd stops it first.
    bool readAhead = false;
};

// Stops and joins its thread before letting go.
struct ReadAhead;
struct ReadAheadFree {
    void operator()(ReadAhead* a) const;
};

// The compressed bytes of a patch and their decompression, made once.
struct PackedPatch {
    ZstdStage stage;
    std::array<uint8_t, 1 << 17> input;
    size_t inputPos = 0;
    size_t inputLen = 0;
    bool inputEnd = false;
    int64_t size = 0;  // what it decompresses to
    // The last bytes it decompresses to, where a check trailer would be.
    std::array<uint8_t, 128> tail{};
    size_t tailLen = 0;
    bool checked = false;  // the first pass is done, or the index frame stands for it
    // Size and tail come from the patch's index frame: each pass counts what
    // it decompresses and keeps its last bytes, and fails at the end (or as
    // soon as it makes more) where they differ.
    bool indexed = false;
    int64_t made = 0;
    std::array<uint8_t, kTrailerBytes> madeTail{};
    size_t madeTailLen = 0;
    std::unique_ptr<ReadAhead, ReadAheadFree> ahead;
};

// The length a fed source reports until it has ended.
inline constexpr int64_t kUnknownLength = INT64_MAX;

// `label` names the file in a failure, for example "patch file p.mlv".
void attachFile(FileSource& src, int fd, molven_status unreadable, std::string_view label);
void attachMemory(FileSource& src, std::span<const uint8_t> bytes);
void attachReader(FileSource& src, size_t (*reader)(void*, uint64_t, std::span<uint8_t>), void* context,
                  uint64_t size);

// A fed source: starts empty; each piece is read in place during the call
// that gives it, and keepFedRest copies what is left of it into `buffer`
// (or, compressed, into the packed input).
void attachFed(FileSource& src);
void feedSource(FileSource& src, std::span<const uint8_t> piece);
// The first bytes fed so far, up to dst.size(); how many.
size_t peekFed(const FileSource& src, std::span<uint8_t> dst);
// From here on the bytes fed are a compressed patch: those held so far
// become its first compressed input, and what it decompresses to is read.
void packFed(FileSource& src, const std::string& patchName);
// Decompresses what has come into the room left in `buffer`: true when
// the room ran out before the compressed bytes did.
bool unpackFed(FileSource& src);
// False when the rest does not fit (the engine takes far fewer at a time).
bool keepFedRest(FileSource& src);
// No more bytes come; a compressed patch must have been unpacked to its
// end and must end between frames.
void endFed(FileSource& src);
// Whether n more bytes can be read, or the source has ended (always, but
// for a fed source).
bool sourceHolds(const FileSource& src, size_t n);
size_t readFed(FileSource& src, std::span<uint8_t> dst);
// A reader's next `want` bytes, fewer at its end.
size_t readThroughReader(FileSource& src, uint8_t* dst, size_t want);

// Reads up to dst.size() bytes; fewer only at end of file. A failing read
// is a failure of the source's status.
size_t readSource(FileSource& src, std::span<uint8_t> dst);
// Bytes at offset `at` on, leaving the sequential reading where it is.
size_t readSourceAt(const FileSource& src, int64_t at, std::span<uint8_t> dst);

// Length of the file, leaving it at its first byte (the buffer is dropped).
int64_t measureSource(FileSource& src);
void rewindSource(FileSource& src);

// Decides once, from the first bytes, whether the patch is compressed
// (see isZstdPatch). A compressed one that ends in an index frame, and can
// be read at an offset, takes its size and last bytes from it; any other is
// decompressed once to learn them, so that every failure of its
// decompression comes before anything is made of it. It is left at its
// first byte.
void openPatchSource(FileSource& src, bool extended, const std::string& patchName);
// Of a patch whose index frame stood in for the first pass: reads it to its
// end, where what the frame says is checked. Before anything made of the
// patch is kept; nothing for any other patch.
void readPatchToEnd(FileSource& src);
// Whether a failure may come from the patch's bytes, so from an index frame
// that does not tell them right.
bool failureFromPatchBytes(molven_status status);
// Runs `step`; when it fails from the patch's bytes, the patch is read to
// its end first, so that an index frame that lied is the failure reported.
template <typename Step>
void checkingIndex(FileSource& patch, Step step) {
    try {
        step();
    } catch (const Failure& f) {
        if (failureFromPatchBytes(f.status)) readPatchToEnd(patch);
        throw;
    }
}
// The last tail.size() bytes of a stream, `length` of them held so far,
// after `bytes` more.
void keepLastBytes(std::span<uint8_t> tail, size_t& length, std::span<const uint8_t> bytes);
// Decompresses until `want` bytes are out or the compressed bytes have
// ended (which must be between frames). Touches only what the thread
// reading ahead owns while it runs: the input and the decompression.
size_t unpackPatch(FileSource& src, uint8_t* dst, size_t want, bool& ended);
// Ends the decompression running ahead, if any: before fd is closed.
void stopReadAhead(FileSource& src);
// Of a compressed patch: its bytes from `at` on that `tail` still holds.
size_t readPackedTail(const FileSource& src, int64_t at, std::span<uint8_t> dst);

}  // namespace molven

#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
    bool checked = false;  // the first pass is done
    std::unique_ptr<ReadAhead, ReadAheadFree> ahead;
};

void attachFile(FileSource& src, int fd);
void attachMemory(FileSource& src, std::span<const uint8_t> bytes);

// Reads up to dst.size() bytes; fewer only at end of file or on an error.
size_t readSource(FileSource& src, std::span<uint8_t> dst);

// Length of the file, leaving it at its first byte (the buffer is dropped).
int64_t measureSource(FileSource& src);
void rewindSource(FileSource& src);

// Decides once, from the first bytes, whether the patch is compressed
// (see isZstdPatch). A compressed one is decompressed once, to learn its
// size and last bytes, so that every failure of its decompression comes
// before anything is made of it; it is left at its first byte.
void openPatchSource(FileSource& src, bool extended, const std::string& patchName);
// Decompresses until `want` bytes are out or the compressed bytes have
// ended (which must be between frames). Touches only what the thread
// reading ahead owns while it runs: the input and the decompression.
size_t unpackPatch(FileSource& src, uint8_t* dst, size_t want, bool& ended);
// Ends the decompression running ahead, if any: before fd is closed.
void stopReadAhead(FileSource& src);
// Of a compressed patch: its bytes from `at` on that `tail` still holds.
size_t readPackedTail(const FileSource& src, int64_t at, std::span<uint8_t> dst);

}  // namespace molven

#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct ZSTD_DCtx_s;

namespace molven {

// Frames that need a larger window are refused: zstd's own default limit,
// so that a decompressor's memory stays bounded whatever the patch asks.
inline constexpr int kZstdWindowLogMax = 27;

// Enough of a patch's first bytes to decide whether it is compressed:
// the largest zstd frame header.
inline constexpr size_t kPackingProbe = 18;

// Decided once, from the first bytes. An extended-format patch begins
// with its own magic, so a frame's magic there means compressed; an
// original-format patch may begin with those bytes by chance, so for it
// a valid frame header must follow too.
bool isZstdPatch(std::span<const uint8_t> first, bool extended);
// Whether `first` is too short for that decision: a frame's magic not yet
// whole, or, for the original format, a frame header not yet whole.
bool packingUndecided(std::span<const uint8_t> first, bool extended);

// The decompression of one patch: compressed bytes pushed in, the
// patch's own bytes handed out. Several frames in a row make one patch;
// skippable frames give nothing. The context is made by startZstd, once,
// and zstd allocates the frame's window when the first header arrives.
struct ZstdStage {
    ZSTD_DCtx_s* stream = nullptr;
    std::string patchName;  // for the messages; empty when the patch has no name
    // The current frame's first bytes, gathered until its header is whole.
    std::array<uint8_t, kPackingProbe> head{};
    size_t headLen = 0;
    bool frameOpen = false;     // bytes of a frame taken, its end not yet reached
    bool sizeRecorded = true;   // every frame so far records its content size
    ZstdStage() = default;
    ZstdStage(const ZstdStage&) = delete;
    ZstdStage& operator=(const ZstdStage&) = delete;
    ~ZstdStage();
};

void startZstd(ZstdStage& z, std::string patchName);
// Back to before the first frame, keeping what was allocated.
void restartZstd(ZstdStage& z);

// Decompresses from the front of `in` into the front of `out` until one
// of them is used up (or a frame ends); both spans are moved past what
// was taken and given. Fails (MOLVEN_DAMAGED_COMPRESSED_PATCH,
// MOLVEN_WINDOW_TOO_LARGE) on anything zstd refuses.
void zstdStep(ZstdStage& z, std::span<const uint8_t>& in, std::span<uint8_t>& out);

// The compressed bytes have ended and nothing more comes out: fails
// unless they ended between frames.
void zstdEnd(const ZstdStage& z);

// "Damaged compressed patch NAME: " and the reason.
[[noreturn]] void failDamaged(const ZstdStage& z, const std::string& reason);

}  // namespace molven

#include "patch/zstd_stage.hpp"

#include <algorithm>
#include <cstring>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include "patch/failure.hpp"

namespace molven {

namespace {

uint32_t littleEndian32(std::span<const uint8_t> b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// A frame's magic or a skippable frame's; the legacy formats zstd may
// still read are not taken for compressed patches.
bool beginsWithFrameMagic(std::span<const uint8_t> first) {
    if (first.size() < 4) return false;
    const uint32_t magic = littleEndian32(first);
    return magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

// " NAME", or nothing for a patch handed over without one.
std::string named(const ZstdStage& z) { return z.patchName.empty() ? std::string() : " " + z.patchName; }

[[noreturn]] void failZstd(const ZstdStage& z, size_t code) {
    const std::string reason = ZSTD_getErrorName(code);
    if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
        fail(MOLVEN_WINDOW_TOO_LARGE, "Compressed patch" + named(z) + " needs a window over " +
                                          std::to_string((size_t{1} << kZstdWindowLogMax) >> 20) + " MiB: " + reason);
    failDamaged(z, reason);
}

// Gathers the first bytes of the current frame until its header tells
// whether the frame records its content size. A header zstd cannot read
// is left to zstd to report.
void noteFrameStart(ZstdStage& z, std::span<const uint8_t> taken) {
    if (z.headLen == z.head.size() || taken.empty()) return;
    const size_t n = std::min(taken.size(), z.head.size() - z.headLen);
    std::memcpy(z.head.data() + z.headLen, taken.data(), n);
    z.headLen += n;
    ZSTD_frameHeader h;
    const size_t r = ZSTD_getFrameHeader(&h, z.head.data(), z.headLen);
    if (r != 0 && !ZSTD_isError(r)) return;  // more bytes needed
    z.headLen = z.head.size();
    if (r == 0 && h.frameType == ZSTD_frame && h.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
        z.sizeRecorded = false;
}

}  // namespace

bool isZstdPatch(std::span<const uint8_t> first, bool extended) {
    if (!beginsWithFrameMagic(first)) return false;
    if (extended) return true;
    ZSTD_frameHeader h;
    return ZSTD_getFrameHeader(&h, first.data(), first.size()) == 0;
}

bool packingUndecided(std::span<const uint8_t> first, bool extended) {
    if (first.size() < 4) {
        // Each magic is little-endian; a skippable frame's first byte may
        // end in any of 16 values.
        const auto prefixOf = [&first](uint32_t magic, uint8_t firstMask) {
            for (size_t i = 0; i < first.size(); ++i) {
                const uint8_t mask = i == 0 ? firstMask : 0xFF;
                if ((first[i] & mask) != (static_cast<uint8_t>(magic >> (8 * i)) & mask)) return false;
            }
            return true;
        };
        return prefixOf(ZSTD_MAGICNUMBER, 0xFF) || prefixOf(ZSTD_MAGIC_SKIPPABLE_START, 0xF0);
    }
    if (extended || !beginsWithFrameMagic(first)) return false;
    ZSTD_frameHeader h;
    const size_t r = ZSTD_getFrameHeader(&h, first.data(), first.size());
    return r != 0 && !ZSTD_isError(r);
}

ZstdStage::~ZstdStage() { ZSTD_freeDStream(stream); }

void startZstd(ZstdStage& z, std::string patchName) {
    z.patchName = std::move(patchName);
    if (!z.stream) {
        z.stream = ZSTD_createDStream();
        if (!z.stream) throw std::bad_alloc();
        const size_t r = ZSTD_DCtx_setParameter(z.stream, ZSTD_d_windowLogMax, kZstdWindowLogMax);
        if (ZSTD_isError(r)) failZstd(z, r);
    }
    restartZstd(z);
}

void restartZstd(ZstdStage& z) {
    ZSTD_DCtx_reset(z.stream, ZSTD_reset_session_only);
    z.headLen = 0;
    z.frameOpen = false;
    z.sizeRecorded = true;
}

void zstdStep(ZstdStage& z, std::span<const uint8_t>& in, std::span<uint8_t>& out) {
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    const size_t r = ZSTD_decompressStream(z.stream, &dst, &src);
    if (ZSTD_isError(r)) failZstd(z, r);
    noteFrameStart(z, in.first(src.pos));
    if (src.pos > 0 || dst.pos > 0) z.frameOpen = true;
    if (r == 0) {  // a frame has ended and is wholly handed out; the next one starts afresh
        z.frameOpen = false;
        z.headLen = 0;
    }
    in = in.subspan(src.pos);
    out = out.subspan(dst.pos);
}

void zstdEnd(const ZstdStage& z) {
    if (z.frameOpen) failDamaged(z, "it ends inside a frame (cut short?)");
}

void failDamaged(const ZstdStage& z, const std::string& reason) {
    fail(MOLVEN_DAMAGED_COMPRESSED_PATCH, "Damaged compressed patch" + named(z) + ": " + reason);
}

}  // namespace molven

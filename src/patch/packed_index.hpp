#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "patch/trailer.hpp"

namespace molven {

// The index frame molven-make --zstd puts after the frame that holds the
// patch: a zstd skippable frame (which zstd itself skips) telling what the
// patch decompresses to, its size and its last bytes (where a check trailer
// lies), so that a reader that can seek needs no first pass to learn them.
// Layout in the README (Compressed patches). A reader takes it as a hint only and
// checks both facts when the decompression reaches its end.

inline constexpr uint32_t kPackedIndexMagic = 0x184D2A5E;  // one of zstd's skippable magics
inline constexpr std::array<uint8_t, 4> kPackedIndexTag = {'M', 'L', 'V', 'I'};
inline constexpr uint8_t kPackedIndexVersion = 1;
// After the frame's own 8 bytes: tag, version, size (8), length byte, last bytes.
inline constexpr size_t kPackedIndexData = kPackedIndexTag.size() + 1 + 8 + 1 + kTrailerBytes;
inline constexpr size_t kPackedIndexBytes = 8 + kPackedIndexData;

struct PackedIndex {
    int64_t size = 0;  // what the patch decompresses to
    std::array<uint8_t, kTrailerBytes> last{};
    size_t lastLen = 0;  // min(size, kTrailerBytes)
};

// `last` holds the patch's last min(size, kTrailerBytes) bytes.
std::array<uint8_t, kPackedIndexBytes> encodePackedIndex(int64_t size, std::span<const uint8_t> last);
// The index a file's last kPackedIndexBytes hold; none when they are no
// index frame of this version (a patch compressed otherwise, or by a later
// molven-make), which a reader then reads without it.
std::optional<PackedIndex> parsePackedIndex(std::span<const uint8_t> frame);

}  // namespace molven

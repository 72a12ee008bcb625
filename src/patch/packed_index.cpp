#include "patch/packed_index.hpp"

#include <algorithm>

namespace molven {

namespace {

void putLittleEndian(uint8_t* at, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t littleEndian(const uint8_t* at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = bytes; i-- > 0;) v = v << 8 | at[i];
    return v;
}

constexpr size_t kTagAt = 8;
constexpr size_t kVersionAt = kTagAt + kPackedIndexTag.size();
constexpr size_t kSizeAt = kVersionAt + 1;
constexpr size_t kLengthAt = kSizeAt + 8;
constexpr size_t kLastAt = kLengthAt + 1;
static_assert(kLastAt + kTrailerBytes == kPackedIndexBytes);

}  // namespace

std::array<uint8_t, kPackedIndexBytes> encodePackedIndex(int64_t size, std::span<const uint8_t> last) {
    std::array<uint8_t, kPackedIndexBytes> f{};
    putLittleEndian(f.data(), kPackedIndexMagic, 4);
    putLittleEndian(f.data() + 4, kPackedIndexData, 4);
    std::copy(kPackedIndexTag.begin(), kPackedIndexTag.end(), f.begin() + kTagAt);
    f[kVersionAt] = kPackedIndexVersion;
    putLittleEndian(f.data() + kSizeAt, static_cast<uint64_t>(size), 8);
    const size_t n = std::min(last.size(), kTrailerBytes);
    f[kLengthAt] = static_cast<uint8_t>(n);
    std::copy_n(last.end() - static_cast<std::ptrdiff_t>(n), n, f.begin() + kLastAt);
    return f;
}

std::optional<PackedIndex> parsePackedIndex(std::span<const uint8_t> frame) {
    if (frame.size() != kPackedIndexBytes) return std::nullopt;
    const uint8_t* f = frame.data();
    if (littleEndian(f, 4) != kPackedIndexMagic || littleEndian(f + 4, 4) != kPackedIndexData) return std::nullopt;
    if (!std::equal(kPackedIndexTag.begin(), kPackedIndexTag.end(), f + kTagAt)) return std::nullopt;
    if (f[kVersionAt] != kPackedIndexVersion) return std::nullopt;
    PackedIndex index;
    const uint64_t size = littleEndian(f + kSizeAt, 8);
    if (size > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    index.size = static_cast<int64_t>(size);
    index.lastLen = f[kLengthAt];
    if (index.lastLen != std::min<uint64_t>(size, kTrailerBytes)) return std::nullopt;
    // The room after the last bytes is zeros; anything else is no frame of ours.
    if (!std::all_of(f + kLastAt + index.lastLen, f + kPackedIndexBytes, [](uint8_t b) { return b == 0; }))
        return std::nullopt;
    std::copy_n(f + kLastAt, index.lastLen, index.last.begin());
    return index;
}

}  // namespace molven

#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "patch/trailer.hpp"

namespace molven {

// The last bytes of the instruction stream as the encoder hands them on.
struct StreamTail {
    std::array<uint8_t, kTrailerBytes> last{};
    size_t size = 0;
};

void noteStreamBytes(StreamTail& t, std::span<const uint8_t> bytes);

// What follows the encoder's stream: the check trailer's bytes; or,
// without them (--no-check), when the stream happens to end in the
// trailer's magic, one AdjustOffset by 0, so that no reader takes it for
// a trailer.
std::vector<uint8_t> streamEnding(const StreamTail& t, std::span<const uint8_t> trailer);

}  // namespace molven

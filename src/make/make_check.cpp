/*
 * Keeps a rolling copy of the stream's last bytes, so that its end can be judged once the pieces
 * themselves have gone by.
 */
#include "make/make_check.hpp"

#include <algorithm>
#include <cstring>

#include "patch/opcode.hpp"

namespace molven {

void noteStreamBytes(StreamTail& t, std::span<const uint8_t> bytes) {
    const size_t cap = t.last.size();
    if (bytes.size() >= cap) {
        std::memcpy(t.last.data(), bytes.data() + bytes.size() - cap, cap);
        t.size = cap;
        return;
    }
    // Old bytes fill only the room the new piece leaves: if it is 3 short of cap, the last 3 stay.
    // They move to the front first, and as the ranges may overlap this takes memmove.
    const size_t keep = std::min(t.size, cap - bytes.size());
    std::memmove(t.last.data(), t.last.data() + t.size - keep, keep);
    std::memcpy(t.last.data() + keep, bytes.data(), bytes.size());
    t.size = keep + bytes.size();
}

std::vector<uint8_t> streamEnding(const StreamTail& t, std::span<const uint8_t> trailer) {
    if (!trailer.empty()) return {trailer.begin(), trailer.end()};
    const std::span<const uint8_t> tail(t.last.data(), t.size);
    if (parseTrailer(tail, static_cast<int64_t>(t.size)).shape == TrailerShape::Absent) return {};
    return {adjustOffsetOpcode(2, false), 0x00, 0x00};
}

}  // namespace molven

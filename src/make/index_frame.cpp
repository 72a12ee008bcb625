#include "make/index_frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "make/make_output.hpp"
#include "patch/packed_index.hpp"
#include "sys/read_file.hpp"

namespace molven {

std::string appendIndexFrame(const PatchOutput& plain, PatchOutput& packed) {
    if (plain.written < kIndexFrameFrom) return {};
    std::array<uint8_t, kTrailerBytes> last{};
    const size_t n = static_cast<size_t>(std::min<int64_t>(plain.written, static_cast<int64_t>(last.size())));
    const std::span<uint8_t> tail = std::span(last).first(n);
    const sys::ReadResult r = sys::readFullAt(plain.fd, tail, plain.written - static_cast<int64_t>(n));
    if (r.error != 0) return "cannot read " + shownName(plain) + ": " + std::strerror(r.error);
    if (r.got != n) return "cannot read " + shownName(plain) + ": it is shorter than written";
    writePatchBytes(packed, encodePackedIndex(plain.written, tail));
    return packed.error;
}

}  // namespace molven

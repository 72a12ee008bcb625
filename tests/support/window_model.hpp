#pragma once
// The patch and reference windows as the format describes them: 32000
// positions, filled in 100-byte reads through one chunk buffer, slid by
// 12000 and moved by the amounts the patch orders. Written apart from the
// library, which the tests check against it; nothing here calls it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace molven::test {

using Bytes = std::vector<uint8_t>;

struct ModelWindow {
    std::array<uint8_t, 32001> buffer{};  // zeroed, as the library's are
    int64_t fill = 0, filesize = 0, cursor = 1, limit = 0, consumed = 0, moved = 0;
    bool exhausted = false;
    Bytes file;
    size_t readAt = 0;  // bytes of the file read so far
};

void modelLoadPatch(ModelWindow& w, Bytes file);
void modelLoadReference(ModelWindow& w, Bytes file);
// One slide, whether or not the cursor has passed the limit.
void modelSlide(ModelWindow& w);
// Slides while the cursor lies past the limit; false once the stream is over.
bool modelAdvance(ModelWindow& w);
void modelMove(ModelWindow& w, int64_t m);
// The byte at a position; throws std::logic_error outside 1..32000.
uint8_t modelAt(const ModelWindow& w, int64_t position);

}  // namespace molven::test

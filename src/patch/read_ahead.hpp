#pragma once
#include <cstddef>
#include <cstdint>

#include "patch/file_source.hpp"

namespace molven {

// Of a compressed patch past its first pass: true once the thread that
// decompresses ahead runs (started here on the first read after a rewind);
// false where it may not or cannot, and the reader decompresses itself.
bool aheadRunning(FileSource& src);
// What the thread has made, in order: up to `want` bytes, fewer at the end;
// a failure of the decompression comes where it happened, after the bytes
// made before it.
size_t takeAhead(FileSource& src, uint8_t* dst, size_t want);

}  // namespace molven

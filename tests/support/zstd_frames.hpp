#pragma once
// zstd frames for the tests of compressed patches.
#include "patch_builder.hpp"

namespace molven::test {

// One frame with its checksum, its content size recorded or not; a level
// or window log of 0 leaves libzstd's own.
Bytes zstdFrame(const Bytes& content, bool recordSize = true, int level = 0, int windowLog = 0);
// A skippable frame that carries `data`.
Bytes skippableFrame(const Bytes& data);

}  // namespace molven::test

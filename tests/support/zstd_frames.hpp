#pragma once
// zstd frames for the tests of compressed patches.
#include "patch_builder.hpp"

namespace molven::test {

// One frame with its checksum, its content size recorded or not; a level
// or window log of 0 leaves libzstd's own.
Bytes zstdFrame(const Bytes& content, bool recordSize = true, int level = 0, int windowLog = 0);
// A skippable frame that carries `data`.
Bytes skippableFrame(const Bytes& data);
// The index frame molven-make --zstd ends a large patch in, laid out here
// byte by byte: telling `size` and the last bytes `last` (padded to the
// trailer's 90), under `tag` and `version`.
Bytes indexFrame(uint64_t size, const Bytes& last, const std::string& tag = "MLVI", uint8_t version = 1);
// The index frame that tells the truth about `plain`.
Bytes indexFor(const Bytes& plain);

}  // namespace molven::test

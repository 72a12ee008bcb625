#pragma once
// For the encoder's tests: an old/new pair, its patch from one effort or
// from a ready stream, whether a patch rebuilds the new file, and what
// zstd -19 makes of a patch.
#include <cstdint>
#include <string>
#include <zstd.h>

#include "engine/apply.hpp"
#include "make/encoder.hpp"
#include "patch_builder.hpp"

namespace molven::test {

struct Pair {
    Bytes old;
    Bytes neu;
};

inline Bytes patchOf(const Pair& p, const Bytes& stream) {
    PatchBuilder b;
    b.names("new", "old").raw(stream).sums(p.old, p.neu);
    return b.bytes();
}

inline Bytes patchOf(const Pair& p, const EncodeEffort& effort) {
    return patchOf(p, encodeStream(p.old, p.neu, effort));
}

inline bool rebuilds(const Pair& p, const Bytes& patch) {
    std::basic_string<uint8_t> out;
    const ApplyResult r = applyPatchToMemory(patch, p.old, true, out);
    return r.ok() && Bytes(out.begin(), out.end()) == p.neu;
}

inline size_t packedSize(const Bytes& patch) {
    Bytes out(ZSTD_compressBound(patch.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), patch.data(), patch.size(), 19);
    return ZSTD_isError(n) ? SIZE_MAX : n;
}

}  // namespace molven::test

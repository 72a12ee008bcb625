/*
 * Builds compressed and skippable zstd frames in memory, so that tests can feed them alone or
 * joined together.
 */
#include "zstd_frames.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

namespace molven::test {

Bytes zstdFrame(const Bytes& content, bool recordSize, int level, int windowLog) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    if (level != 0) ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, recordSize ? 1 : 0);
    if (windowLog != 0) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
    Bytes out(ZSTD_compressBound(content.size()));
    const size_t n = ZSTD_compress2(c, out.data(), out.size(), content.data(), content.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    // A failed compression is recorded as a test failure and also gives an empty result, which
    // callers can check for.
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

Bytes skippableFrame(const Bytes& data) {
    Bytes out = {0x50, 0x2A, 0x4D, 0x18};
    // The length follows the magic low byte first: 3 bytes of data give 3, 0, 0, 0.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(data.size() >> (8 * k)));
    return concat({out, data});
}

}  // namespace molven::test

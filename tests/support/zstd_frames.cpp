#include "zstd_frames.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>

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

Bytes indexFrame(uint64_t size, const Bytes& last, const std::string& tag, uint8_t version) {
    Bytes data(tag.begin(), tag.end());
    data.push_back(version);
    for (int k = 0; k < 8; ++k) data.push_back(static_cast<uint8_t>(size >> (8 * k)));
    data.push_back(static_cast<uint8_t>(last.size()));
    data.insert(data.end(), last.begin(), last.end());
    data.resize(4 + 1 + 8 + 1 + 90);
    Bytes frame = skippableFrame(data);
    frame[0] = 0x5E;
    return frame;
}

Bytes indexFor(const Bytes& plain) {
    const size_t n = std::min<size_t>(plain.size(), 90);
    return indexFrame(plain.size(), Bytes(plain.end() - static_cast<std::ptrdiff_t>(n), plain.end()));
}

}  // namespace molven::test

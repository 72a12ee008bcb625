#include "patch/sumcheck.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace molven {

namespace {
// sum2 grows by at most 255 * n * (n + 1) / 2 + n * sum1 over n bytes;
// blocks of this size keep it far below 2^64 from a reduced start, and
// keep the 32-bit lanes of the vector kernel from overflowing.
constexpr size_t kBlock = 1 << 20;

// Over a block of n bytes sum1 gains the plain sum and sum2 gains
// n * sum1 plus each byte weighted by how many sums still follow it
// (n - i for byte i); that form has no loop-carried chain.
struct BlockSums {
    uint64_t plain = 0;
    uint64_t weighted = 0;
};

BlockSums scalarSums(const uint8_t* p, size_t n) {
    BlockSums s;
    for (size_t i = 0; i < n; ++i) {
        s.plain += p[i];
        s.weighted += static_cast<uint64_t>(n - i) * p[i];
    }
    return s;
}

#if defined(__SSE2__)
// 16 bytes at a time: byte j of chunk c of k chunks has weight
// 16 * (k - 1 - c) + (16 - j). The first part is the sum of the chunk sums
// before each chunk, accumulated once per chunk; the second a multiply-add
// with the weights 16..1.
BlockSums vectorSums(const uint8_t* p, size_t chunks) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i before = zero;   // 64-bit lanes: chunk sums so far
    __m128i prefix = zero;   // 64-bit lanes: sum of `before` over the chunks
    __m128i inChunk = zero;  // 32-bit lanes: the weighted bytes within chunks
    for (size_t c = 0; c < chunks; ++c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * c));
        prefix = _mm_add_epi64(prefix, before);
        before = _mm_add_epi64(before, _mm_sad_epu8(v, zero));
        inChunk = _mm_add_epi32(inChunk, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
        inChunk = _mm_add_epi32(inChunk, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
    }
    alignas(16) uint64_t b[2], q[2];
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), before);
    _mm_store_si128(reinterpret_cast<__m128i*>(q), prefix);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), inChunk);
    BlockSums s;
    s.plain = b[0] + b[1];
    s.weighted = 16 * (q[0] + q[1]) + w[0] + w[1] + w[2] + w[3];
    return s;
}
#endif

BlockSums blockSums(const uint8_t* p, size_t n) {
#if defined(__SSE2__)
    const size_t chunks = n / 16;
    BlockSums v = vectorSums(p, chunks);
    const size_t done = 16 * chunks;
    const BlockSums tail = scalarSums(p + done, n - done);
    // The vector part's bytes are followed by the tail's n - done sums.
    v.weighted += (n - done) * v.plain + tail.weighted;
    v.plain += tail.plain;
    return v;
#else
    return scalarSums(p, n);
#endif
}

}  // namespace

void addBytes(Sumcheck& s, std::span<const uint8_t> bytes) {
    reduceSumcheck(s);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const size_t n = left < kBlock ? left : kBlock;
        const BlockSums b = blockSums(p, n);
        s.sum2 += n * s.sum1 + b.weighted;
        s.sum1 += b.plain;
        reduceSumcheck(s);
        p += n;
        left -= n;
    }
}
StoredSum storedForm(Sumcheck s) {
    reduceSumcheck(s);
    return StoredSum{static_cast<uint8_t>(s.sum1), static_cast<uint8_t>(s.sum2)};
}

bool agrees(Sumcheck computed, StoredSum stored) {
    reduceSumcheck(computed);
    return computed.sum1 == stored.sum1 && computed.sum2 == stored.sum2;
}

StoredSum sumcheckOf(std::span<const uint8_t> bytes) {
    Sumcheck s;
    addBytes(s, bytes);
    return storedForm(s);
}

}  // namespace molven

// The Sumcheck's bulk kernel 32 bytes at a time, for processors with AVX2
// (sumcheck.cpp chooses at run time): the output's Sumcheck takes an
// instruction a byte with 16-byte steps.
#include "patch/sumcheck_wide.hpp"

#ifdef __AVX2__
#include <immintrin.h>

namespace molven {

// As the 16-byte kernel: byte j of chunk c of k chunks has weight
// 32 * (k - 1 - c) + (32 - j). The byte unpacks work within each 128-bit
// half, hence the order of the weights.
WideSums wideSums(const uint8_t* p, size_t chunks) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weightsLow =
        _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
    const __m256i weightsHigh = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i before = zero;   // 64-bit lanes: chunk sums so far
    __m256i prefix = zero;   // 64-bit lanes: sum of `before` over the chunks
    __m256i inChunk = zero;  // 32-bit lanes: the weighted bytes within chunks
    for (size_t c = 0; c < chunks; ++c) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * c));
        prefix = _mm256_add_epi64(prefix, before);
        before = _mm256_add_epi64(before, _mm256_sad_epu8(v, zero));
        inChunk = _mm256_add_epi32(inChunk, _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), weightsLow));
        inChunk = _mm256_add_epi32(inChunk, _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), weightsHigh));
    }
    alignas(32) uint64_t b[4], q[4];
    alignas(32) uint32_t w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), before);
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), prefix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), inChunk);
    WideSums s;
    s.plain = b[0] + b[1] + b[2] + b[3];
    s.weighted = 32 * (q[0] + q[1] + q[2] + q[3]);
    for (uint32_t lane : w) s.weighted += lane;
    return s;
}

}  // namespace molven
#endif

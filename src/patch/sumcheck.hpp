#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace molven {

// Fletcher-16 (modulo 255). Sums are kept unreduced between calls of
// reduceSumcheck so that bulk updates need no division per byte.
struct Sumcheck {
    uint64_t sum1 = 0;
    uint64_t sum2 = 0;
};

// Stored form of a Sumcheck: the two bytes of a patch header.
struct StoredSum {
    uint8_t sum1 = 0;
    uint8_t sum2 = 0;
};

inline void addByte(Sumcheck& s, uint32_t b) {
    s.sum1 += b;
    s.sum2 += s.sum1;
}

inline void reduceSumcheck(Sumcheck& s) {
    s.sum1 %= 255;
    s.sum2 %= 255;
}

// Adds bytes and leaves the sums reduced.
void addBytes(Sumcheck& s, std::span<const uint8_t> bytes);

StoredSum storedForm(Sumcheck s);
bool agrees(Sumcheck computed, StoredSum stored);
StoredSum sumcheckOf(std::span<const uint8_t> bytes);

}  // namespace molven

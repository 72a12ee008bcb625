#pragma once
#include <cstddef>
#include <cstdint>

namespace molven {

// Sums over `chunks` 32-byte chunks: the plain sum of the bytes, and each
// byte weighted by how many sums follow it within the chunks.
struct WideSums {
    uint64_t plain = 0;
    uint64_t weighted = 0;
};
WideSums wideSums(const uint8_t* p, size_t chunks);

}  // namespace molven

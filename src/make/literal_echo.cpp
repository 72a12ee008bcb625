#include "make/literal_echo.hpp"

#include <cstring>

namespace molven {

namespace {

constexpr int kHashBits = 18;
// New bytes between a word and its repeat: at most the patch bytes between
// them, so within zstd's least window (1 MiB) the repeat is in reach.
constexpr int64_t kReach = int64_t{1} << 20;

uint32_t hashWord(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

}  // namespace

void noteLiteral(LiteralEcho& echo, std::span<const uint8_t> neu, int64_t from, int64_t to) {
    if (echo.at.empty()) echo.at.assign(size_t{1} << kHashBits, 0);
    for (int64_t p = from; p + 8 <= to; ++p) echo.at[hashWord(neu.data() + p)] = static_cast<uint32_t>(p + 1);
}

bool echoesLiteral(const LiteralEcho& echo, std::span<const uint8_t> neu, int64_t o) {
    if (echo.at.empty() || o + 16 > static_cast<int64_t>(neu.size())) return false;
    for (int64_t k = o; k < o + 16; k += 8) {
        const uint8_t* word = neu.data() + k;
        const int64_t q = int64_t{echo.at[hashWord(word)]} - 1;
        if (q < 0 || k - q > kReach || std::memcmp(word, neu.data() + q, 8) != 0) return false;
    }
    return true;
}

}  // namespace molven

#include "make/literal_history.hpp"

#include <algorithm>
#include <cstring>

#include "make/match_index.hpp"

namespace molven {

namespace {

constexpr int kHistoryBits = 18;
// Literal bytes noted since a word, for a repeat of it to count: roughly
// zstd's default window, less the instructions between them.
constexpr uint32_t kRepeatReach = 3 << 18;
// New bytes between a word and its echo: at most the patch bytes between
// them, so within zstd's least window (1 MiB) the echo is in reach.
constexpr int64_t kEchoReach = int64_t{1} << 20;

size_t slotOf(const uint8_t* p) { return hashWord(wordAt(p), 64 - kHistoryBits); }

}  // namespace

void startLiteralHistory(LiteralHistory& h, int64_t newSize) {
    h.table.assign(size_t{1} << kHistoryBits, 0);
    h.clock.assign(size_t{1} << kHistoryBits, 0);
    h.literal.assign(size_t(newSize / 64 + 1), 0);
}

bool notedLiteral(const LiteralHistory& h, int64_t p) { return (h.literal[size_t(p >> 6)] >> (p & 63)) & 1; }

void noteLiterals(LiteralHistory& h, std::span<const uint8_t> neu, int64_t from, int64_t to) {
    const int64_t n = static_cast<int64_t>(neu.size());
    const int64_t start = std::max(h.notedTo, from);
    if (start >= to) return;
    // Words are found once all their bytes are noted.
    int64_t w = start == h.notedTo ? std::max<int64_t>(h.hashedTo, start - (kHashBytes - 1)) : start;
    for (int64_t p = start; p < to; ++p) {
        h.literal[size_t(p >> 6)] |= uint64_t{1} << (p & 63);
        ++h.now;
        for (; w + kHashBytes <= p + 1 && w + kHashBytes <= n; ++w) {
            const size_t b = slotOf(neu.data() + w);
            h.table[b] = static_cast<uint32_t>(w + 1);
            h.clock[b] = h.now;
        }
    }
    h.hashedTo = w;
    h.notedTo = to;
}

void unnoteLiterals(LiteralHistory& h, int64_t from) {
    for (int64_t p = from; p < h.notedTo; ++p) h.literal[size_t(p >> 6)] &= ~(uint64_t{1} << (p & 63));
    h.notedTo = std::min(h.notedTo, from);
    h.hashedTo = std::min(h.hashedTo, h.notedTo);
}

int64_t repeatedInLiterals(const LiteralHistory& h, std::span<const uint8_t> neu, int64_t p, int64_t length, int lead) {
    const int64_t size = static_cast<int64_t>(neu.size());
    const uint8_t* n = neu.data();
    int64_t best = 0;
    for (int j = 0; j <= lead; ++j) {
        const int64_t s = p + j;
        if (s + kHashBytes > size) break;
        const size_t b = slotOf(n + s);
        if (h.table[b] == 0 || h.now - h.clock[b] > kRepeatReach) continue;
        const int64_t q = int64_t{h.table[b]} - 1;
        if (q >= s) continue;
        int64_t k = 0;
        while (j + k < length && s + k < size && n[q + k] == n[s + k] && (q + k >= p || notedLiteral(h, q + k))) ++k;
        if (k >= kHashBytes) best = std::max(best, j + k);
    }
    return best;
}

bool echoesLiteral(const LiteralHistory& h, std::span<const uint8_t> neu, int64_t o, int64_t written) {
    if (h.table.empty() || o + 16 > static_cast<int64_t>(neu.size())) return false;
    for (int64_t k = o; k < o + 16; k += 8) {
        const uint8_t* word = neu.data() + k;
        const int64_t q = int64_t{h.table[slotOf(word)]} - 1;
        // A word noted while pending may have gone to a match since.
        if (q < 0 || k - q > kEchoReach || q + 8 > written || std::memcmp(word, neu.data() + q, 8) != 0) return false;
        for (int64_t i = q; i < q + 8; ++i)
            if (!notedLiteral(h, i)) return false;
    }
    return true;
}

}  // namespace molven

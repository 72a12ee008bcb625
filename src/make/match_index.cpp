/*
 * Fills the hash table of old positions that localCandidates reads: startIndex empties it, then
 * indexWindow adds positions as the window advances, none of them twice.
 */
#include "make/match_index.hpp"

#include <algorithm>

namespace molven {

namespace {
constexpr int kLocalBits = 14;  // buckets of four: about twice the window's positions
}

void startIndex(MatchIndex& idx) {
    idx.local.assign((size_t{1} << kLocalBits) * kLocalWays, 0);
    idx.localShift = 64 - kLocalBits;
    idx.indexedTo = 0;
}

void indexWindow(MatchIndex& idx, std::span<const uint8_t> old, int64_t from, int64_t to) {
    // A position needs eight bytes after it: with 100 old bytes the last one indexed is 92, and
    // with fewer than eight none is.
    const int64_t last = std::min<int64_t>(to, static_cast<int64_t>(old.size()) - kHashBytes + 1);
    int64_t q = std::max(idx.indexedTo, from);
    for (; q < last; ++q) {
        uint32_t* b = &idx.local[size_t{hashWord(wordAt(old.data() + q), idx.localShift)} * kLocalWays];
        std::copy_backward(b, b + kLocalWays - 1, b + kLocalWays);
        b[0] = static_cast<uint32_t>(q + 1);
    }
    idx.indexedTo = std::max(idx.indexedTo, q);
}

}  // namespace molven

#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace molven {

// Where a short stretch of the new file may come from in the reachable
// window: a hash table over 8-byte words at every old position there,
// kept up to date as the window moves (where content moved far is the
// window plan's business). Entries hold position + 1, so 0 is empty; the
// latest positions win a bucket.
struct MatchIndex {
    std::vector<uint32_t> local;
    int localShift = 0;
    int64_t indexedTo = 0;  // old positions below this are in `local`
};

inline constexpr int kHashBytes = 8;

inline uint64_t wordAt(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Sixteen bytes of a few values only (zeros, padding) agree with too much
// to tell anything about where content came from.
inline bool informative(const uint8_t* a) {
    uint64_t seen[4] = {};
    int distinct = 0;
    for (int k = 0; k < 16; ++k) {
        uint64_t& word = seen[a[k] >> 6];
        const uint64_t bit = uint64_t{1} << (a[k] & 63);
        distinct += (word & bit) == 0;
        word |= bit;
    }
    return distinct >= 4;
}

inline uint32_t hashWord(uint64_t x, int shift) {
    return static_cast<uint32_t>((x * 0x9E3779B97F4A7C15ull) >> shift);
}

void startIndex(MatchIndex& idx);
// Adds the old positions in [from, to) that are not indexed yet.
void indexWindow(MatchIndex& idx, std::span<const uint8_t> old, int64_t from, int64_t to);

inline constexpr int kLocalWays = 4;

// Candidate old positions for the 8 bytes at p: the window's latest few
// (entries hold position + 1; 0 is empty).
inline const uint32_t* localCandidates(const MatchIndex& idx, const uint8_t* p) {
    return &idx.local[size_t{hashWord(wordAt(p), idx.localShift)} * kLocalWays];
}

}  // namespace molven

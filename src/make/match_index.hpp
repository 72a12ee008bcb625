#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace molven {

// Where a stretch of the new file may come from in the old one. Two hash
// tables over 8-byte words of the old file: one over every position of
// the reachable window, kept up to date as the window moves, and a sparse
// one over the whole file (every 16th position) to find where the old
// file continues after a deletion too long for the window. Entries hold
// position + 1, so 0 is empty; the latest position wins a slot.
struct MatchIndex {
    std::vector<uint32_t> local;
    int localShift = 0;
    int64_t indexedTo = 0;  // old positions below this are in `local`
    std::vector<uint32_t> global;
    int globalShift = 0;
    bool globalBuilt = false;
    // The same over the new file, to tell whether old bytes are still
    // wanted further on.
    std::vector<uint32_t> wanted;
    int wantedShift = 0;
    bool wantedBuilt = false;
};

inline constexpr int kHashBytes = 8;
inline constexpr int kGlobalStride = 16;

inline uint64_t wordAt(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline uint32_t hashWord(uint64_t x, int shift) {
    return static_cast<uint32_t>((x * 0x9E3779B97F4A7C15ull) >> shift);
}

void startIndex(MatchIndex& idx);
// Adds the old positions in [from, to) that are not indexed yet.
void indexWindow(MatchIndex& idx, std::span<const uint8_t> old, int64_t from, int64_t to);
void buildGlobalIndex(MatchIndex& idx, std::span<const uint8_t> old);
void buildWantedIndex(MatchIndex& idx, std::span<const uint8_t> neu);

inline constexpr int kLocalWays = 4;

// Candidate old positions for the 8 bytes at p: the window's latest few
// (entries hold position + 1; 0 is empty), and the sparse tables' one.
inline const uint32_t* localCandidates(const MatchIndex& idx, const uint8_t* p) {
    return &idx.local[size_t{hashWord(wordAt(p), idx.localShift)} * kLocalWays];
}
inline int64_t wantedCandidate(const MatchIndex& idx, const uint8_t* p) {
    return int64_t{idx.wanted[hashWord(wordAt(p), idx.wantedShift)]} - 1;
}
inline int64_t globalCandidate(const MatchIndex& idx, const uint8_t* p) {
    return int64_t{idx.global[hashWord(wordAt(p), idx.globalShift)]} - 1;
}

}  // namespace molven

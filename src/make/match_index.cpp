#include "make/match_index.hpp"

#include <algorithm>
#include <bit>

namespace molven {

namespace {
constexpr int kLocalBits = 14;  // buckets of four: about twice the window's positions
}

void startIndex(MatchIndex& idx) {
    idx.local.assign((size_t{1} << kLocalBits) * kLocalWays, 0);
    idx.localShift = 64 - kLocalBits;
    idx.indexedTo = 0;
    idx.global.clear();
    idx.globalBuilt = false;
}

void indexWindow(MatchIndex& idx, std::span<const uint8_t> old, int64_t from, int64_t to) {
    const int64_t last = std::min<int64_t>(to, static_cast<int64_t>(old.size()) - kHashBytes + 1);
    int64_t q = std::max(idx.indexedTo, from);
    for (; q < last; ++q) {
        uint32_t* b = &idx.local[size_t{hashWord(wordAt(old.data() + q), idx.localShift)} * kLocalWays];
        std::copy_backward(b, b + kLocalWays - 1, b + kLocalWays);
        b[0] = static_cast<uint32_t>(q + 1);
    }
    idx.indexedTo = std::max(idx.indexedTo, q);
}

namespace {

// Every 16th position of a file, the latest position winning a slot.
void buildSparse(std::vector<uint32_t>& table, int& shift, std::span<const uint8_t> bytes) {
    const int64_t n = static_cast<int64_t>(bytes.size());
    const uint64_t slots = std::bit_ceil(static_cast<uint64_t>(std::max<int64_t>(n / kGlobalStride, 1024)));
    table.assign(slots, 0);
    shift = 64 - std::countr_zero(slots);
    for (int64_t q = 0; q + kHashBytes <= n; q += kGlobalStride)
        table[hashWord(wordAt(bytes.data() + q), shift)] = static_cast<uint32_t>(q + 1);
}

}  // namespace

void buildGlobalIndex(MatchIndex& idx, std::span<const uint8_t> old) {
    idx.globalBuilt = true;
    buildSparse(idx.global, idx.globalShift, old);
}

void buildWantedIndex(MatchIndex& idx, std::span<const uint8_t> neu) {
    idx.wantedBuilt = true;
    buildSparse(idx.wanted, idx.wantedShift, neu);
}

}  // namespace molven

#include "engine/sumcheck.hpp"

namespace molven {

namespace {
// sum2 grows by at most 255 * n * (n + 1) / 2 + n * sum1 over n bytes;
// blocks of this size keep it far below 2^64 from a reduced start.
constexpr size_t kBlock = 1 << 20;
}  // namespace

void addBytes(Sumcheck& s, std::span<const uint8_t> bytes) {
    reduceSumcheck(s);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const size_t n = left < kBlock ? left : kBlock;
        // sum2 gains n * sum1 plus each byte weighted by how many sums
        // still follow it; that form has no loop-carried chain.
        uint64_t plain = 0;
        uint64_t weighted = 0;
        for (size_t i = 0; i < n; ++i) {
            plain += p[i];
            weighted += static_cast<uint64_t>(n - i) * p[i];
        }
        s.sum2 += n * s.sum1 + weighted;
        s.sum1 += plain;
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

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
constexpr size_t kFirstSpans = 256;

size_t slotOf(const uint8_t* p) { return hashWord(wordAt(p), 64 - kHistoryBits); }

LiteralSpan& spanAt(LiteralHistory& h, size_t i) { return h.spans[(h.first + i) & (h.spans.size() - 1)]; }
const LiteralSpan& spanAt(const LiteralHistory& h, size_t i) {
    return h.spans[(h.first + i) & (h.spans.size() - 1)];
}

void pushSpan(LiteralHistory& h, const LiteralSpan& s) {
    if (h.count == h.spans.size()) {
        if (h.spans.size() < kMaxLiteralSpans) {
            std::vector<LiteralSpan> wider(h.spans.size() * 2);
            for (size_t i = 0; i < h.count; ++i) wider[i] = spanAt(h, i);
            h.spans.swap(wider);
            h.first = 0;
        } else {
            h.first = (h.first + 1) & (h.spans.size() - 1);
            --h.count;
        }
    }
    spanAt(h, h.count++) = s;
}

// Drops the spans that no lookup from `floor` on can reach.
void forgetBefore(LiteralHistory& h, int64_t floor) {
    while (h.count > 0) {
        const LiteralSpan& s = spanAt(h, 0);
        if (s.to + kEchoReach >= floor || h.now - s.clockTo <= kRepeatReach) break;
        h.first = (h.first + 1) & (h.spans.size() - 1);
        --h.count;
    }
}

}  // namespace

void startLiteralHistory(LiteralHistory& h) {
    h.table.assign(size_t{1} << kHistoryBits, 0);
    h.clock.assign(size_t{1} << kHistoryBits, 0);
    h.spans.assign(kFirstSpans, LiteralSpan{});
}

int64_t notedUntil(const LiteralHistory& h, int64_t p) {
    // The last span that starts at or before p.
    size_t lo = 0;
    size_t hi = h.count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (spanAt(h, mid).from <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return p;
    return std::max(p, spanAt(h, lo - 1).to);
}

void noteLiterals(LiteralHistory& h, std::span<const uint8_t> neu, int64_t from, int64_t to) {
    const int64_t n = static_cast<int64_t>(neu.size());
    const int64_t start = std::max(h.notedTo, from);
    if (start >= to) return;
    forgetBefore(h, from);
    const bool joined = h.count > 0 && spanAt(h, h.count - 1).to == start;
    // Words are found once all their bytes are noted.
    int64_t w = start == h.notedTo ? std::max<int64_t>(h.hashedTo, start - (kHashBytes - 1)) : start;
    for (int64_t p = start; p < to; ++p) {
        ++h.now;
        for (; w + kHashBytes <= p + 1 && w + kHashBytes <= n; ++w) {
            const size_t b = slotOf(neu.data() + w);
            h.table[b] = static_cast<uint32_t>(w + 1);
            h.clock[b] = h.now;
        }
    }
    if (joined) {
        LiteralSpan& last = spanAt(h, h.count - 1);
        last.to = to;
        last.clockTo = h.now;
    } else {
        pushSpan(h, LiteralSpan{start, to, h.now});
    }
    h.hashedTo = w;
    h.notedTo = to;
}

void unnoteLiterals(LiteralHistory& h, int64_t from) {
    while (h.count > 0 && spanAt(h, h.count - 1).from >= from) --h.count;
    if (h.count > 0) {
        LiteralSpan& last = spanAt(h, h.count - 1);
        last.to = std::min(last.to, from);
    }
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
        // The repeat's bytes were literal, or are the match's own.
        const int64_t noted = notedUntil(h, q);
        int64_t k = 0;
        while (j + k < length && s + k < size && n[q + k] == n[s + k] && (q + k >= p || q + k < noted)) ++k;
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
        if (q < 0 || k - q > kEchoReach || q + 8 > written || q + 8 > notedUntil(h, q) ||
            std::memcmp(word, neu.data() + q, 8) != 0)
            return false;
    }
    return true;
}

}  // namespace molven

#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// New bytes [from, to) noted as literal; clockTo: LiteralHistory::now
// once they were.
struct LiteralSpan {
    int64_t from = 0;
    int64_t to = 0;
    uint32_t clockTo = 0;
};

// The new bytes written as literal lately, found by their 8-byte words:
// new bytes that repeat them cost a compressor of the patch almost nothing
// as literal again. The pending literal is noted as the scan goes and
// un-noted where a match takes its bytes after all. Which bytes are noted
// is kept as spans, in order and apart, and only as far back as a lookup
// reaches, so that the history's memory does not grow with the new file.
// Spans kept at most, the oldest dropped beyond (24 bytes each): far more
// than the corpus keeps in reach (bin-mariadbd: 18,788), and a bound when
// literals come in single bytes.
inline constexpr size_t kMaxLiteralSpans = size_t{1} << 16;

struct LiteralHistory {
    std::vector<uint32_t> table;     // new position + 1, by hash
    std::vector<uint32_t> clock;     // literal bytes noted before it
    std::vector<LiteralSpan> spans;  // a ring, the oldest at `first`
    size_t first = 0;
    size_t count = 0;
    int64_t notedTo = 0;
    int64_t hashedTo = 0;  // the first word not yet found
    uint32_t now = 0;
};

void startLiteralHistory(LiteralHistory& h);
// Notes new[from, to) as literal, past what is noted already. Neither
// lookups nor un-noting go before `from` any more.
void noteLiterals(LiteralHistory& h, std::span<const uint8_t> neu, int64_t from, int64_t to);
// A match takes the new bytes from `from` on: they are not literal.
void unnoteLiterals(LiteralHistory& h, int64_t from);
// Where the noted bytes from p on end (p: p is not noted).
int64_t notedUntil(const LiteralHistory& h, int64_t p);
// How many of the `length` bytes from p on a repeat of literal bytes noted
// lately covers, the repeat starting at most `lead` bytes in.
int64_t repeatedInLiterals(const LiteralHistory& h, std::span<const uint8_t> neu, int64_t p, int64_t length, int lead);
// Whether both 8-byte words of the unit at o repeat words written as
// literal before `written`, within the distance a compressor of the patch
// looks back. (Counting the pending literal too made bin-mariadbd's patch
// 1 % larger: literals ran on over code.)
bool echoesLiteral(const LiteralHistory& h, std::span<const uint8_t> neu, int64_t o, int64_t written);

}  // namespace molven

#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// The new bytes written as literal lately, found by their 8-byte words:
// new bytes that repeat them cost a compressor of the patch almost nothing
// as literal again. The pending literal is noted as the scan goes and
// un-noted where a match takes its bytes after all.
struct LiteralHistory {
    std::vector<uint32_t> table;    // new position + 1, by hash
    std::vector<uint32_t> clock;    // literal bytes noted before it
    std::vector<uint64_t> literal;  // a bit per new position noted as literal
    int64_t notedTo = 0;
    int64_t hashedTo = 0;  // the first word not yet found
    uint32_t now = 0;
};

void startLiteralHistory(LiteralHistory& h, int64_t newSize);
// Notes new[from, to) as literal, past what is noted already.
void noteLiterals(LiteralHistory& h, std::span<const uint8_t> neu, int64_t from, int64_t to);
// A match takes the new bytes from `from` on: they are not literal.
void unnoteLiterals(LiteralHistory& h, int64_t from);
bool notedLiteral(const LiteralHistory& h, int64_t p);
// How many of the `length` bytes from p on a repeat of literal bytes noted
// lately covers, the repeat starting at most `lead` bytes in.
int64_t repeatedInLiterals(const LiteralHistory& h, std::span<const uint8_t> neu, int64_t p, int64_t length, int lead);
// Whether both 8-byte words of the unit at o repeat words written as
// literal before `written`, within the distance a compressor of the patch
// looks back. (Counting the pending literal too made bin-mariadbd's patch
// 1 % larger: literals ran on over code.)
bool echoesLiteral(const LiteralHistory& h, std::span<const uint8_t> neu, int64_t o, int64_t written);

}  // namespace molven

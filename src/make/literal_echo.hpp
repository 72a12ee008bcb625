#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// Where 8-byte words of the new file were written as literal lately, by
// hash: new bytes that repeat them cost a compressor of the patch almost
// nothing as literal again, while their difference run and SetDifferences
// cost what they cost.
struct LiteralEcho {
    std::vector<uint32_t> at;  // new position + 1 by hash, 0 = none
};

// The literal new[from, to) was written.
void noteLiteral(LiteralEcho& echo, std::span<const uint8_t> neu, int64_t from, int64_t to);
// Whether both words of the unit at o repeat words noted within the
// distance a compressor of the patch looks back.
bool echoesLiteral(const LiteralEcho& echo, std::span<const uint8_t> neu, int64_t o);

}  // namespace molven

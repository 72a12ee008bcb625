#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace molven {

enum Codecase : uint8_t {
    kInvalid = 0,
    kBlockLiteral = 1,
    kBlockCopy = 2,
    kAdjustOffset = 3,
    kSetDifference = 4,
    kMoveReference = 5,
    kCountedLiteral = 6,
    kSingleDifferenceRun = 7,
    kPairDifferenceRun = 8,
    kQuadDifferenceRun = 9,
    kTripleDifferenceRun = 10,
};

struct Instruction {
    uint8_t code = 0;
    uint8_t codecase = kInvalid;
    uint8_t code1 = 0;
    uint8_t count = 0;  // units of 16 output bytes
    uint8_t size = 0;   // AdjustOffset operand width
    uint8_t sign = 0;
    uint8_t reg = 0;    // SetDifference, SingleDifferenceRun
    uint8_t nregs = 0;  // registers that a difference run's code words select
    std::array<uint8_t, 4> regs{};
    uint16_t operands = 0;  // bytes after the opcode; a run's code words and a CountedLiteral's bytes vary
};

namespace detail {

constexpr Instruction classify(uint8_t code) {
    Instruction in;
    in.code = code;
    if (code >= 0x80) {
        in.count = code & 0x3F ? code & 0x3F : 64;
        in.codecase = code < 0xC0 ? kBlockLiteral : kBlockCopy;
        if (in.codecase == kBlockLiteral) in.operands = static_cast<uint16_t>(16 * in.count);
        return in;
    }
    const int h = code >> 4;
    in.code1 = code & 0x0F;
    if (in.code1 <= 1) {
        in.sign = in.code1;
        if (h <= 1) {
            in.codecase = kAdjustOffset;
            in.size = static_cast<uint8_t>(h + 1);
            in.operands = in.size;
        } else if (h <= 5) {
            in.codecase = kSetDifference;
            in.reg = static_cast<uint8_t>(h - 1);
            in.operands = 1;
        } else if (h == 6) {
            in.codecase = in.code1 == 0 ? kMoveReference : kCountedLiteral;
            in.operands = in.code1 == 0 ? 2 : 1;
        }  // h == 7: invalid
        return in;
    }
    // Registers selected, by code1; row 0 and 1 are not runs.
    constexpr uint8_t kRegs[16][5] = {
        {0},          {0},          {1, 1},       {1, 2},       {1, 3},       {1, 4},
        {2, 1, 2},    {2, 1, 3},    {2, 1, 4},    {2, 2, 3},    {2, 2, 4},    {2, 3, 4},
        {4, 1, 2, 3, 4}, {3, 2, 3, 4}, {3, 1, 3, 4}, {3, 1, 2, 4},
    };
    in.count = static_cast<uint8_t>(h ? h : 8);
    const auto& r = kRegs[in.code1];
    in.nregs = r[0];
    for (int i = 0; i < r[0]; ++i) in.regs[i] = r[i + 1];
    if (in.code1 <= 5) {
        in.codecase = kSingleDifferenceRun;
        in.reg = r[1];
    } else if (in.code1 <= 11) {
        in.codecase = kPairDifferenceRun;
    } else if (in.code1 == 12) {
        in.codecase = kQuadDifferenceRun;
    } else {
        in.codecase = kTripleDifferenceRun;
    }
    return in;
}

constexpr std::array<Instruction, 256> buildOpcodeTable() {
    std::array<Instruction, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = classify(static_cast<uint8_t>(c));
    return t;
}

}  // namespace detail

// The classification of every opcode byte; codecase kInvalid for 0x70, 0x71.
inline constexpr std::array<Instruction, 256> kOpcodeTable = detail::buildOpcodeTable();

// The opcode byte of each instruction: the inverse of the table, the only
// other place the layout of an opcode is spelt.
constexpr uint8_t blockLiteralOpcode(int count) { return static_cast<uint8_t>(0x80 | (count & 0x3F)); }
constexpr uint8_t blockCopyOpcode(int count) { return static_cast<uint8_t>(0xC0 | (count & 0x3F)); }
// `size` operand bytes (1 or 2), subtracted when `negative`.
constexpr uint8_t adjustOffsetOpcode(int size, bool negative) {
    return static_cast<uint8_t>((size - 1) << 4 | (negative ? 1 : 0));
}
constexpr uint8_t setDifferenceOpcode(int reg, bool negative) {
    return static_cast<uint8_t>((reg + 1) << 4 | (negative ? 1 : 0));
}
inline constexpr uint8_t kMoveReferenceOpcode = 0x60;
inline constexpr uint8_t kCountedLiteralOpcode = 0x61;
// `count` units of 16 bytes (1..8) over the registers that code1 names.
constexpr uint8_t differenceRunOpcode(int count, int code1) { return static_cast<uint8_t>((count & 7) << 4 | code1); }

static_assert(kOpcodeTable[blockLiteralOpcode(64)].codecase == kBlockLiteral && kOpcodeTable[blockLiteralOpcode(64)].count == 64);
static_assert(kOpcodeTable[blockCopyOpcode(3)].codecase == kBlockCopy && kOpcodeTable[blockCopyOpcode(3)].count == 3);
static_assert(kOpcodeTable[adjustOffsetOpcode(2, true)].codecase == kAdjustOffset &&
              kOpcodeTable[adjustOffsetOpcode(2, true)].size == 2 && kOpcodeTable[adjustOffsetOpcode(2, true)].sign == 1);
static_assert(kOpcodeTable[setDifferenceOpcode(4, false)].codecase == kSetDifference &&
              kOpcodeTable[setDifferenceOpcode(4, false)].reg == 4);
static_assert(kOpcodeTable[kMoveReferenceOpcode].codecase == kMoveReference);
static_assert(kOpcodeTable[kCountedLiteralOpcode].codecase == kCountedLiteral);
static_assert(kOpcodeTable[differenceRunOpcode(8, 12)].codecase == kQuadDifferenceRun &&
              kOpcodeTable[differenceRunOpcode(8, 12)].count == 8);

[[noreturn]] void failInvalidOpcode();

// Fails with the invalid-opcode error for 0x70 and 0x71.
inline const Instruction& decodeOpcode(uint8_t code) {
    const Instruction& in = kOpcodeTable[code];
    if (in.codecase == kInvalid) failInvalidOpcode();
    return in;
}

std::string_view codecaseName(int codecase);

}  // namespace molven

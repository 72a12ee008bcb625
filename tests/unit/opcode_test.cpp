// The opcode table, checked against the classification by ranges, and the
// instruction writers decoded back.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cli/failure_line.hpp"
#include "patch/encode.hpp"
#include "patch/opcode.hpp"
#include "patch_builder.hpp"
#include "run_registers.hpp"

namespace molven {
namespace {

using test::Bytes;

// Works out what each opcode should mean from its ranges and digits, then holds kOpcodeTable to
// that for all 256 values. The remaining tests run the append functions and read their bytes back
// through the table, so the table check is what gives those results their weight. Codecase 0 marks
// the invalid opcodes, for which decodeOpcode throws while the plain table lookup does not. A
// field left at 0 here is compared only where the codecase uses it.
struct Expected {
    int codecase = 0;  // 0: invalid
    int count = 0, size = 0, sign = 0, reg = 0;
    std::vector<int> regs;
};

using test::kRunRegisters;

Expected expectedFor(int code) {
    Expected e;
    if (code >= 0x80 && code <= 0xBF) {
        e.codecase = 1;
        // A count of 0 would be useless, so the value 0 stands for 64: 0x80 means 64 blocks and
        // 0xBF means 63.
        e.count = (code - 0x80) == 0 ? 64 : code - 0x80;
        return e;
    }
    if (code >= 0xC0) {
        e.codecase = 2;
        e.count = (code - 0xC0) == 0 ? 64 : code - 0xC0;
        return e;
    }
    const int h = code / 16, low = code % 16;
    struct Row {
        int code, codecase, size, sign, reg;
    };
    // These sixteen rows cover low digits 0 and 1 for all codes below 0x80. The two invalid codes
    // are listed as well, otherwise they would fall through and be classified as runs.
    const Row fixed[] = {
        {0x00, 3, 1, 0, 0}, {0x01, 3, 1, 1, 0}, {0x10, 3, 2, 0, 0}, {0x11, 3, 2, 1, 0}, {0x20, 4, 0, 0, 1},
        {0x21, 4, 0, 1, 1}, {0x30, 4, 0, 0, 2}, {0x31, 4, 0, 1, 2}, {0x40, 4, 0, 0, 3}, {0x41, 4, 0, 1, 3},
        {0x50, 4, 0, 0, 4}, {0x51, 4, 0, 1, 4}, {0x60, 5, 0, 0, 0}, {0x61, 6, 0, 0, 0}, {0x70, 0, 0, 0, 0},
        {0x71, 0, 0, 0, 0},
    };
    for (const Row& r : fixed) {
        if (r.code == code) {
            e.codecase = r.codecase;
            e.size = r.size;
            e.sign = r.sign;
            e.reg = r.reg;
            return e;
        }
    }
    // From here the low digit is at least 2. The high digit is the count, with 0 standing for 8,
    // and the low digit picks the registers: 0x35 has count 3 and, as 5 - 1 = 4, register 4.
    e.count = h == 0 ? 8 : h;
    e.regs = kRunRegisters[low];
    if (low >= 2 && low <= 5) {
        e.codecase = 7;
        e.reg = low - 1;
    } else if (low >= 6 && low <= 11) {
        e.codecase = 8;
    } else if (low == 12) {
        e.codecase = 9;
    } else {
        e.codecase = 10;
    }
    return e;
}

TEST(OpcodeTable, EveryValueMatchesTheRanges) {
    int seen[11] = {};
    for (int code = 0; code < 256; ++code) {
        const Expected e = expectedFor(code);
        const Instruction& in = kOpcodeTable[code];
        SCOPED_TRACE("opcode " + std::to_string(code));
        EXPECT_EQ(in.code, code);
        EXPECT_EQ(in.codecase, e.codecase);
        ++seen[in.codecase];
        // In the block opcodes the low digit is part of the six-bit count, so code1 is checked
        // only below 0x80.
        if (code < 0x80) {
            EXPECT_EQ(in.code1, code & 0x0F);
        }
        switch (e.codecase) {
            case 1:
            case 2: EXPECT_EQ(in.count, e.count); break;
            case 3:
                EXPECT_EQ(in.size, e.size);
                EXPECT_EQ(in.sign, e.sign);
                break;
            case 4:
                EXPECT_EQ(in.reg, e.reg);
                EXPECT_EQ(in.sign, e.sign);
                break;
            case 7: EXPECT_EQ(in.reg, e.reg); [[fallthrough]];
            case 8:
            case 9:
            case 10:
                EXPECT_EQ(in.count, e.count);
                // This has to stop the test on a mismatch, as the loop after it indexes the
                // table's registers by the expected size.
                ASSERT_EQ(in.nregs, e.regs.size());
                for (size_t i = 0; i < e.regs.size(); ++i) EXPECT_EQ(in.regs[i], e.regs[i]);
                break;
            default: break;
        }
        if (e.codecase != 0) {
            // Comparing addresses proves that decodeOpcode hands back the table's own entry.
            // Invalid codes are left out because the call would throw.
            EXPECT_EQ(&decodeOpcode(static_cast<uint8_t>(code)), &in);
        }
    }
    // 64 + 64 block opcodes, 4 + 8 fixed, 2 invalid, 8 rows of 14 runs.
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[1], 64);
    EXPECT_EQ(seen[2], 64);
    EXPECT_EQ(seen[3], 4);
    EXPECT_EQ(seen[4], 8);
    EXPECT_EQ(seen[5], 1);
    EXPECT_EQ(seen[6], 1);
    // Four low digits in each of eight rows give 32; likewise 6 * 8 = 48, 1 * 8 = 8 and 3 * 8 =
    // 24. All eleven counts add up to 256.
    EXPECT_EQ(seen[7], 32);
    EXPECT_EQ(seen[8], 48);
    EXPECT_EQ(seen[9], 8);
    EXPECT_EQ(seen[10], 24);
}

TEST(OpcodeTable, NoTripleRunOverTheFirstThreeRegisters) {
    for (int code = 0; code < 0x80; ++code) {
        const Instruction& in = kOpcodeTable[code];
        if (in.codecase == kTripleDifferenceRun) {
            EXPECT_FALSE(in.regs[0] == 1 && in.regs[1] == 2 && in.regs[2] == 3) << code;
        }
    }
    const uint8_t first3[] = {1, 2, 3};
    // 0 can mean "no such run" because runs begin at low digit 2.
    EXPECT_EQ(runCode1(kTripleDifferenceRun, first3), 0);
}

TEST(OpcodeTable, InvalidOpcodesFailWithTheirMessage) {
    for (uint8_t code : {0x70, 0x71}) {
        try {
            decodeOpcode(code);
            // Reached only when decodeOpcode returns normally; without it a missing error would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << int(code);
        } catch (const Failure& e) {
            EXPECT_EQ(e.message, "Data format error - Value 6 or 7 with code1 = 0 or 1");
            EXPECT_EQ(workFate(e.status), WorkFate::Keep) << "the work file stays as written";
        }
    }
}

// ---- The writers, decoded back --------------------------------------------

TEST(Encode, BlockWritersCarryTheirCount) {
    // The range includes 64, which has to be written as 0 in the count bits and come back as 64
    // from the table.
    for (int count = 1; count <= 64; ++count) {
        Bytes out;
        const Bytes data = test::randomBytes(16 * static_cast<size_t>(count), static_cast<uint32_t>(count));
        appendBlockLiteral(out, data);
        ASSERT_EQ(out.size(), 1 + data.size());
        EXPECT_EQ(kOpcodeTable[out[0]].codecase, kBlockLiteral);
        EXPECT_EQ(kOpcodeTable[out[0]].count, count);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), data);
        out.clear();
        appendBlockCopy(out, count);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(kOpcodeTable[out[0]].codecase, kBlockCopy);
        EXPECT_EQ(kOpcodeTable[out[0]].count, count);
    }
}

// The offset that a stream of AdjustOffsets adds, read as the engine reads it.
int64_t decodeAdjustments(const Bytes& s) {
    int64_t total = 0;
    size_t at = 0;
    while (at < s.size()) {
        const Instruction& in = kOpcodeTable[s[at]];
        EXPECT_EQ(in.codecase, kAdjustOffset);
        int64_t v = s[at + 1];
        // Big-endian: 0x01 0x00 gives 1 * 256 + 0 = 256.
        if (in.size == 2) v = v * 256 + s[at + 2];
        // Applies to the one-byte form alone; a two-byte 0 really adds nothing.
        if (in.size == 1 && v == 0) v = 256;
        total += in.sign ? -v : v;
        at += in.size + 1u;
    }
    EXPECT_EQ(at, s.size());
    return total;
}

TEST(Encode, AdjustOffsetAddsExactlyTheDelta) {
    // The values sit on the edges of the two operand sizes. 65536 is one more than a two-byte
    // operand holds, and 65791 = 65535 + 256 is the most that one instruction of each size can
    // add, so 65792 needs a different split.
    for (int64_t delta : {0LL, 1LL, -1LL, 255LL, 256LL, -256LL, 257LL, -257LL, 65535LL, -65535LL, 65536LL, 65791LL,
                          65792LL, -200000LL, 1LL << 31, -(1LL << 31)}) {
        Bytes out;
        appendAdjustOffset(out, delta);
        EXPECT_EQ(decodeAdjustments(out), delta) << delta;
        if (delta == 0) {
            EXPECT_TRUE(out.empty());
        } else if (delta >= -256 && delta <= 256) {
            EXPECT_EQ(out.size(), 2u) << delta;
        }
    }
}

TEST(Encode, SetDifferenceMoveAndCountedLiteral) {
    for (int reg = 1; reg <= 4; ++reg) {
        for (int value : {-255, -1, 0, 1, 200, 255}) {
            Bytes out;
            appendSetDifference(out, reg, value);
            ASSERT_EQ(out.size(), 2u);
            const Instruction& in = kOpcodeTable[out[0]];
            EXPECT_EQ(in.codecase, kSetDifference);
            EXPECT_EQ(in.reg, reg);
            // The operand byte holds the magnitude and the opcode the sign, so -255 is written as
            // 255 with sign set.
            EXPECT_EQ(in.sign ? -out[1] : out[1], value);
        }
    }
    // The amount takes two bytes, high byte first, even when it is small, and 0 is written out
    // like any other amount.
    for (int amount : {0, 1, 255, 256, 32000, 65535}) {
        Bytes out;
        appendMoveReference(out, amount);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(kOpcodeTable[out[0]].codecase, kMoveReference);
        EXPECT_EQ(out[1] * 256 + out[2], amount);
    }
    for (size_t n : {0u, 1u, 255u}) {
        const Bytes data = test::randomBytes(n, 5);
        Bytes out;
        appendCountedLiteral(out, data);
        ASSERT_EQ(out.size(), n + 2);
        EXPECT_EQ(kOpcodeTable[out[0]].codecase, kCountedLiteral);
        EXPECT_EQ(out[1], n);
        EXPECT_EQ(Bytes(out.begin() + 2, out.end()), data);
    }
}

TEST(Encode, RunCode1FindsEveryRegisterSet) {
    for (int code1 = 2; code1 < 16; ++code1) {
        const std::vector<int>& regs = kRunRegisters[code1];
        const std::vector<uint8_t> r(regs.begin(), regs.end());
        // Opcodes 0x02 to 0x0F have high digit 0, so code1 itself serves as the table index for a
        // run of that kind.
        EXPECT_EQ(runCode1(kOpcodeTable[code1].codecase, r), code1);
    }
    const uint8_t reversed[] = {2, 1};
    EXPECT_EQ(runCode1(kPairDifferenceRun, reversed), 0) << "order matters";
}

}  // namespace
}  // namespace molven

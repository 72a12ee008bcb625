/*
 * Writes patch instructions one at a time: an append function adds an opcode byte to the end of
 * the caller's vector, then the operands or data, if there are any. For a difference run the
 * caller first gets code1 from runCode1, which fixes the order of the registers, then passes
 * choices numbered in that order to appendDifferenceRun. Both the run writer and codeWordLength
 * take their code words from codeWord, so the lengths reported match the bits written. Nothing is
 * remembered between calls.
 */
#include "patch/encode.hpp"

#include <algorithm>
#include <cassert>

#include "patch/opcode.hpp"

namespace molven {

void appendBlockLiteral(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    assert(bytes.size() >= 16 && bytes.size() <= 1024 && bytes.size() % 16 == 0);
    // The length travels in the opcode as a number of 16-byte units, 48 bytes being 3, so a
    // remainder could not be expressed.
    out.push_back(blockLiteralOpcode(static_cast<int>(bytes.size() / 16)));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendBlockCopy(std::vector<uint8_t>& out, int count) {
    assert(count >= 1 && count <= 64);
    out.push_back(blockCopyOpcode(count));
}

// A delta of 0 writes nothing. 70000 becomes two long forms, 65535 and then 4465, the latter
// stored as bytes 17 and 113.
void appendAdjustOffset(std::vector<uint8_t>& out, int64_t delta) {
    while (delta != 0) {
        const int sign = delta < 0 ? 1 : 0;
        const int64_t mag = delta < 0 ? -delta : delta;
        // The loop condition keeps a magnitude of 0 from getting here, which leaves the stored
        // byte 0 free to mean 256.
        if (mag <= 256) {
            out.push_back(adjustOffsetOpcode(1, sign != 0));
            out.push_back(static_cast<uint8_t>(mag & 0xFF));  // 256 is stored as 0
            return;
        }
        const int64_t step = std::min<int64_t>(mag, 65535);
        out.push_back(adjustOffsetOpcode(2, sign != 0));
        out.push_back(static_cast<uint8_t>(step >> 8));
        out.push_back(static_cast<uint8_t>(step & 0xFF));
        delta += sign ? step : -step;
    }
}

void appendSetDifference(std::vector<uint8_t>& out, int reg, int value) {
    assert(reg >= 1 && reg <= 4 && value >= -255 && value <= 255);
    out.push_back(setDifferenceOpcode(reg, value < 0));
    out.push_back(static_cast<uint8_t>(value < 0 ? -value : value));
}

void appendMoveReference(std::vector<uint8_t>& out, int amount) {
    assert(amount >= 0 && amount <= 65535);
    out.push_back(kMoveReferenceOpcode);
    out.push_back(static_cast<uint8_t>(amount >> 8));
    out.push_back(static_cast<uint8_t>(amount & 0xFF));
}

void appendCountedLiteral(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    assert(bytes.size() <= 255);
    out.push_back(kCountedLiteralOpcode);
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

int runCode1(int codecase, std::span<const uint8_t> regs) {
    for (int code1 = 2; code1 < 16; ++code1) {
        const Instruction& in = kOpcodeTable[code1];
        // Order counts: registers 2, 1 do not match an opcode that has 1, 2. Comparing the sizes
        // first rules out a match on a mere prefix.
        if (in.codecase == codecase && in.nregs == regs.size() &&
            std::equal(regs.begin(), regs.end(), in.regs.begin()))
            return code1;
    }
    return 0;
}

namespace {

struct CodeWord {
    uint8_t bits;
    uint8_t length;
};

// A prefix code: unchanged is the single bit 0 and every other word starts with 1, so words need
// no separators. The third register of a triple has the shorter word, 11.
CodeWord codeWord(int codecase, int choice) {
    if (choice == 0) return {0, 1};
    const int i = choice - 1;
    switch (codecase) {
        case kSingleDifferenceRun: return {1, 1};
        case kPairDifferenceRun: return {static_cast<uint8_t>(0b10 | i), 2};
        case kQuadDifferenceRun: return {static_cast<uint8_t>(0b100 | i), 3};
        default:  // triple: 100, 101, 11
            return i == 2 ? CodeWord{0b11, 2} : CodeWord{static_cast<uint8_t>(0b100 | i), 3};
    }
}

}  // namespace

int codeWordLength(int codecase, int choice) { return codeWord(codecase, choice).length; }

void appendDifferenceRun(std::vector<uint8_t>& out, int code1, std::span<const uint8_t> choices) {
    assert(code1 >= 2 && code1 <= 15 && choices.size() % 16 == 0 && choices.size() >= 16 &&
           choices.size() <= 128);
    const int count = static_cast<int>(choices.size() / 16);
    out.push_back(differenceRunOpcode(count, code1));
    const int codecase = kOpcodeTable[code1].codecase;
    uint32_t acc = 0;
    int nbits = 0;
    for (uint8_t choice : choices) {
        const CodeWord w = codeWord(codecase, choice);
        // At most 7 bits wait here and a word adds up to 3. With 10 bits, the byte is acc >> 2 and
        // 2 bits stay; bits already written remain above them until the cast drops them.
        acc = (acc << w.length) | w.bits;
        nbits += w.length;
        while (nbits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (nbits - 8)));
            nbits -= 8;
        }
    }
    // The last byte is filled with zero bits: 16 pair choices with one changed byte take 17 bits,
    // so 3 bytes with 7 bits of filling.
    if (nbits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - nbits)));
}

}  // namespace molven

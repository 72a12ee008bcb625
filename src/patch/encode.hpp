#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// Writers of the instruction stream, the inverse of the opcode table.
// Arguments outside what an instruction can carry are a programming error
// of the caller and are checked with assertions only.

void appendBlockLiteral(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);  // 16..1024, multiple of 16
void appendBlockCopy(std::vector<uint8_t>& out, int count);                           // 1..64 units of 16 bytes
// Any delta; split into as many AdjustOffsets as it needs.
void appendAdjustOffset(std::vector<uint8_t>& out, int64_t delta);
void appendSetDifference(std::vector<uint8_t>& out, int reg, int value);  // reg 1..4, value -255..255
void appendMoveReference(std::vector<uint8_t>& out, int amount);         // 0..65535
void appendCountedLiteral(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);  // 0..255

// The opcode's code1 for a run of this codecase selecting these registers
// in this order, or 0 when no opcode has them.
int runCode1(int codecase, std::span<const uint8_t> regs);
// choices[k]: 0 for the reference byte unchanged, i for the i-th register
// of the run (1-based). 16 to 128 choices, a multiple of 16.
void appendDifferenceRun(std::vector<uint8_t>& out, int code1, std::span<const uint8_t> choices);
// Bits of the code word for a choice, and its length.
int codeWordLength(int codecase, int choice);

}  // namespace molven

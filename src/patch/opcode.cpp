/*
 * Holds the out-of-line failure for opcodes 0x70 and 0x71 and the printable names of the
 * instruction kinds.
 */
#include "patch/opcode.hpp"

#include "patch/failure.hpp"

namespace molven {

void failInvalidOpcode() { failDataFormat(MOLVEN_INVALID_OPCODE, "Value 6 or 7 with code1 = 0 or 1"); }

std::string_view codecaseName(int codecase) {
    // Indexed by Codecase value, so the order must follow the enum; values outside 0 to 10 give
    // Invalid.
    constexpr std::string_view kNames[] = {
        "Invalid",         "BlockLiteral",        "BlockCopy",         "AdjustOffset",
        "SetDifference",   "MoveReference",       "CountedLiteral",    "SingleDifferenceRun",
        "PairDifferenceRun", "QuadDifferenceRun", "TripleDifferenceRun",
    };
    return codecase >= 0 && codecase <= 10 ? kNames[codecase] : kNames[0];
}

}  // namespace molven

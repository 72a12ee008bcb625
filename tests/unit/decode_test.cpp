// The one instruction decoder reads back what the writers write: the
// operand's value, the instruction's length and a run's registers.
#include <gtest/gtest.h>

#include <memory>

#include "patch/decode.hpp"
#include "patch/encode.hpp"
#include "patch_builder.hpp"

namespace molven {
namespace {

using test::Bytes;

// The instruction at position `at` of a patch window.
std::unique_ptr<InputWindow> windowOf(const Bytes& instruction, int64_t at = 1) {
    // Positions count from 1, so kWindowSize is the last usable one and kWindowSize + 1 - at bytes
    // fit from at onwards. Longer instructions are clipped there: with at two below kWindowSize +
    // 1, a 4-byte instruction leaves 2 bytes, and fill and limit become kWindowSize.
    auto w = std::make_unique<InputWindow>();
    const auto inside = std::min<int64_t>(static_cast<int64_t>(instruction.size()), kWindowSize + 1 - at);
    std::copy_n(instruction.begin(), inside, w->buffer + at);
    w->fill = w->limit = at + inside - 1;
    w->cursor = at;
    return w;
}

// The length is not listed because it must equal the size of written, literal bytes included. An
// instruction without an operand value expects 0.
struct FixedCase {
    const char* what;
    Bytes written;
    int codecase;
    int64_t value;
};

TEST(Decode, FixedLengthInstructions) {
    // Runs one writer on an empty buffer and returns its bytes, so that a table row can be written
    // as a single expression.
    auto with = [](auto write) {
        Bytes out;
        write(out);
        return out;
    };
    const Bytes literal = test::randomBytes(48, 3), counted = test::randomBytes(200, 4);
    const FixedCase cases[] = {
        {"BlockLiteral of 48", with([&](Bytes& o) { appendBlockLiteral(o, literal); }), kBlockLiteral, 0},
        {"BlockCopy", with([](Bytes& o) { appendBlockCopy(o, 64); }), kBlockCopy, 0},
        {"AdjustOffset +256", with([](Bytes& o) { appendAdjustOffset(o, 256); }), kAdjustOffset, 256},
        {"AdjustOffset -256", with([](Bytes& o) { appendAdjustOffset(o, -256); }), kAdjustOffset, -256},
        {"AdjustOffset +1", with([](Bytes& o) { appendAdjustOffset(o, 1); }), kAdjustOffset, 1},
        {"AdjustOffset -65535", with([](Bytes& o) { appendAdjustOffset(o, -65535); }), kAdjustOffset, -65535},
        {"SetDifference D3 -200", with([](Bytes& o) { appendSetDifference(o, 3, -200); }), kSetDifference, -200},
        {"SetDifference D1 255", with([](Bytes& o) { appendSetDifference(o, 1, 255); }), kSetDifference, 255},
        {"MoveReference 32000", with([](Bytes& o) { appendMoveReference(o, 32000); }), kMoveReference, 32000},
        {"CountedLiteral of 200", with([&](Bytes& o) { appendCountedLiteral(o, counted); }), kCountedLiteral, 200},
        {"CountedLiteral of none", with([](Bytes& o) { appendCountedLiteral(o, {}); }), kCountedLiteral, 0},
    };
    RunSymbols symbols;
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = windowOf(c.written);
        const auto size = static_cast<int64_t>(c.written.size());
        // The second argument is the room in bytes, counted from the opcode; here it is exactly
        // the whole instruction.
        const InstructionStep s = decodeStep(*w, size, symbols);
        ASSERT_EQ(s.in->codecase, c.codecase);
        EXPECT_TRUE(s.fits);
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.length, size);
        EXPECT_EQ(w->cursor, 1) << "the cursor stays at the opcode";
        // A room that ends inside the fixed operands: no value, the length the operands need.
        if (s.in->operands == 0) continue;
        // The room includes the opcode, so a room of operands bytes is one short: with 2 operand
        // bytes it holds the opcode and the first of them, and the length is still 3. For a
        // CountedLiteral that length leaves out the literal bytes, as their count could not be
        // read.
        const InstructionStep cut = decodeStep(*w, s.in->operands, symbols);
        EXPECT_FALSE(cut.fits);
        EXPECT_EQ(cut.value, 0);
        EXPECT_EQ(cut.length, 1 + s.in->operands);
    }
}

TEST(Decode, InvalidOpcodes) {
    RunSymbols symbols;
    for (const uint8_t code : {uint8_t{0x70}, uint8_t{0x71}}) {
        // Two bytes follow the opcode and the room covers them, so fits is false because of the
        // opcode and not for lack of data.
        auto w = windowOf({code, 0x00, 0x00});
        const InstructionStep s = decodeStep(*w, 3, symbols);
        EXPECT_EQ(s.in->codecase, kInvalid);
        EXPECT_FALSE(s.fits);
        EXPECT_EQ(s.length, 1);
    }
}

// The code words of `choices` that lie whole in the first `bits` bits.
int wordsWithin(const Instruction& in, const Bytes& choices, int64_t bits) {
    // A choice of 0 takes one bit in each kind of run, and so does the one register of a single
    // run. For a quad run with choices 1, 0, 2 and 5 bits, the words need 3, 1 and 3 bits: the
    // first two leave 1 bit, the third brings bits to -2, and the result is 2.
    int words = 0;
    for (const uint8_t c : choices) {
        int length = 1;
        if (c && in.codecase == kPairDifferenceRun) length = 2;
        if (c && in.codecase == kQuadDifferenceRun) length = 3;
        if (c && in.codecase == kTripleDifferenceRun) length = c == 3 ? 2 : 3;
        if ((bits -= length) < 0) break;
        ++words;
    }
    return words;
}

// Every kind of run, read by table in the middle of the window and bit by
// bit at its end, whole and cut off by it.
TEST(Decode, RunSymbolsAndLength) {
    for (int code1 = 2; code1 < 16; ++code1) {
        for (int count : {1, 3, 8}) {
            const int n = 16 * count;
            const Instruction& in = kOpcodeTable[differenceRunOpcode(count, code1)];
            Bytes choices(static_cast<size_t>(n));
            // The factor 7 shares no divisor with 2, 3, 4 or 5, so the choices run through every
            // value from 0 to nregs. With four registers and code1 12 they start 2, 4, 1, 3, 0.
            for (int k = 0; k < n; ++k) choices[static_cast<size_t>(k)] = static_cast<uint8_t>((k * 7 + code1) % (in.nregs + 1));
            Bytes out;
            appendDifferenceRun(out, code1, choices);
            const auto size = static_cast<int64_t>(out.size());
            // The second start puts the last byte of the run exactly on kWindowSize; the third is
            // one further, so windowOf drops that byte.
            for (const int64_t at : {int64_t{1}, kWindowSize + 1 - size, kWindowSize + 2 - size}) {
                SCOPED_TRACE("code1 " + std::to_string(code1) + " count " + std::to_string(count) + " at " +
                             std::to_string(at));
                auto w = windowOf(out, at);
                // Cleared for each position, so that symbols left by the previous decode cannot
                // satisfy the comparison.
                RunSymbols symbols{};
                // The room is the full size even for the clipped run; what cuts it off is the end
                // of the window.
                const InstructionStep s = decodeStep(*w, size, symbols);
                // Compares addresses: the step must point into kOpcodeTable itself, not at an
                // equal copy.
                ASSERT_EQ(s.in, &in);
                EXPECT_EQ(w->cursor, at) << "the cursor stays at the opcode";
                const bool whole = at + size - 1 <= kWindowSize;
                EXPECT_EQ(s.fits, whole);
                if (whole) {
                    EXPECT_EQ(s.symbols, n);
                    EXPECT_EQ(s.length, size);
                } else {
                    // Two bytes do not count, the opcode and the clipped last one. A single run of
                    // 16 symbols has size 3, which leaves 8 bits and so 8 symbols.
                    EXPECT_EQ(s.symbols, wordsWithin(in, choices, 8 * (size - 2)));
                }
                // Stops at the symbols reported, so nothing is asked of the entries after a cut.
                for (int k = 0; k < s.symbols; ++k) {
                    const uint8_t choice = choices[static_cast<size_t>(k)];
                    EXPECT_EQ(symbols[static_cast<size_t>(k)], choice) << k;
                    // Choices number the run's registers from 1, hence the - 1 into regs; 0 means
                    // that no register is added.
                    EXPECT_EQ(symbolRegister(in, choice), choice ? in.regs[static_cast<size_t>(choice - 1)] : 0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace molven

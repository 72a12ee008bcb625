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

// The instruction at position 1 of a patch window.
std::unique_ptr<InputWindow> windowOf(const Bytes& instruction) {
    auto w = std::make_unique<InputWindow>();
    std::copy(instruction.begin(), instruction.end(), w->buffer.begin() + 1);
    w->fill = w->limit = static_cast<int64_t>(instruction.size());
    w->cursor = 1;
    return w;
}

struct FixedCase {
    const char* what;
    Bytes written;
    int codecase;
    int64_t value;
};

TEST(Decode, FixedLengthInstructions) {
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
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = windowOf(c.written);
        const Instruction& in = kOpcodeTable[c.written[0]];
        ASSERT_EQ(in.codecase, c.codecase);
        const int64_t value = operandValue(*w, in);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(instructionLength(in, in.codecase == kCountedLiteral ? value : 0),
                  static_cast<int64_t>(c.written.size()));
    }
}

TEST(Decode, RunRegistersAndLength) {
    for (int code1 = 2; code1 < 16; ++code1) {
        for (int count : {1, 3, 8}) {
            const int n = 16 * count;
            const int registers = kOpcodeTable[static_cast<size_t>(code1)].nregs;
            Bytes choices(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) choices[static_cast<size_t>(k)] = static_cast<uint8_t>((k * 7 + code1) % (registers + 1));
            Bytes out;
            appendDifferenceRun(out, code1, choices);
            SCOPED_TRACE("code1 " + std::to_string(code1) + " count " + std::to_string(count));
            auto w = windowOf(out);
            const Instruction& in = kOpcodeTable[out[0]];
            std::array<uint8_t, 128> read{};
            EXPECT_EQ(readRunChoices(*w, in, read), static_cast<int64_t>(out.size()) - 1);
            EXPECT_EQ(w->cursor, 1) << "the cursor stays at the opcode";
            for (int k = 0; k < n; ++k) {
                const int choice = choices[static_cast<size_t>(k)];
                EXPECT_EQ(read[static_cast<size_t>(k)], choice ? in.regs[static_cast<size_t>(choice - 1)] : 0) << k;
            }
        }
    }
}

}  // namespace
}  // namespace molven

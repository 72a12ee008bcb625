// The engine loop and the block instructions, run directly over an
// instruction stream, and the whole reconstruction through applyPatchToMemory.
#include <gtest/gtest.h>

#include "engine/apply.hpp"
#include "engine_harness.hpp"
#include "patch/encode.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::concat;
using test::part;
using test::PatchBuilder;
using test::runStream;

// Feeds hand-written opcodes through runStream and compares the bytes emitted, the counters and
// the error with values worked out beforehand. Window positions count from 1, and a block copy
// reads the reference at 1 + cnt + ptroffset, so the expected reference ranges follow from that
// sum. A run succeeds only if the stream held a CountedLiteral, so streams that test something
// else get kEnd appended. The "+ 3" in cursor checks is the two bytes of kEnd plus the start at 1.
// The Apply tests at the end add the header and both sumchecks to the path.
const Bytes kEnd = {0x61, 0x00};  // CountedLiteral of nothing
const std::string kRanOut = "Data format error - Ran out of difference file before finished";

// The default is longer than the 32000 bytes the reference window holds, so a fault at position
// 32001 comes from the window's end and not from the end of the reference.
Bytes reference(size_t n = 40000) { return test::randomBytes(n, 99); }

TEST(Engine, BlockLiteralsEmitTheirBytes) {
    const Bytes a = test::randomBytes(16, 1), b = test::randomBytes(1024, 2), c = test::randomBytes(1008, 3);
    const Bytes stream = PatchBuilder().literal(a).literal(b).literal(c).counted({}).stream;
    // The first literal takes one opcode and 16 data bytes, indexes 0 to 16, so index 17 is the
    // second opcode.
    ASSERT_EQ(stream[17], 0x80) << "count 64 is stored as 0";
    const auto r = runStream(stream, reference());
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(r.emitted, concat({a, b, c}));
    EXPECT_EQ(r.state.cnt, 16 + 1024 + 1008);
    // Each block costs its data plus one opcode, the empty CountedLiteral costs two bytes, and the
    // cursor rests one past the last byte read.
    EXPECT_EQ(r.cursor, 17 + 1025 + 1009 + 2 + 1);
}

TEST(Engine, BlockCopiesFollowCnt) {
    const Bytes ref = reference();
    // The low six bits count blocks of 16 bytes: 0xC1 is 16, 0xFF is 63 * 16 = 1008, and 0xC0
    // stands for 64 blocks, 1024 bytes.
    const auto r = runStream(concat({{0xC1, 0xC1, 0xC0, 0xFF}, kEnd}), ref);
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(r.emitted, part(ref, 1, 16 + 16 + 1024 + 1008));
    EXPECT_EQ(r.state.cnt, 2064);
    EXPECT_EQ(r.cursor, 7);
}

struct OffsetCase {
    const char* what;
    Bytes ops;
    int64_t start;  // ptroffset before
    int64_t after;  // ptroffset after
};

TEST(Engine, AdjustOffsetOperands) {
    // Bit 0 of the opcode negates the operand, and 0x10 or 0x11 takes two operand bytes. Only the
    // one-byte form reads 0 as 256; in the two-byte form 0 stays 0. The nonzero start values show
    // that the operand is added to the offset and does not replace it: 300 - 256 = 44.
    const OffsetCase cases[] = {
        {"one byte 0 is +256", {0x00, 0x00}, 0, 256},
        {"one byte 0 negated is -256", {0x01, 0x00}, 1000, 744},
        {"one byte 1", {0x00, 0x01}, 0, 1},
        {"one byte 255 negated", {0x01, 0xFF}, 0, -255},
        {"two bytes 00 00 change nothing", {0x10, 0x00, 0x00}, 5, 5},
        {"two bytes 01 00 are 256", {0x10, 0x01, 0x00}, 0, 256},
        {"two bytes negated", {0x11, 0x01, 0x00}, 300, 44},
        {"two bytes big-endian", {0x10, 0x12, 0x34}, 0, 0x1234},
        {"two bytes 65535 negated", {0x11, 0xFF, 0xFF}, 0, -65535},
        {"two bytes 00 00 negated", {0x11, 0x00, 0x00}, 7, 7},
    };
    for (const OffsetCase& c : cases) {
        const auto r = runStream(concat({c.ops, kEnd}), reference(),
                                 [&](EngineState& s) { s.ptroffset = c.start; });
        ASSERT_FALSE(r.error) << c.what << ": " << r.error->message;
        EXPECT_EQ(r.state.ptroffset, c.after) << c.what;
        EXPECT_EQ(r.state.cnt, 0) << c.what;
        EXPECT_EQ(r.cursor, static_cast<int64_t>(c.ops.size()) + 3) << c.what;
        EXPECT_TRUE(r.emitted.empty()) << c.what;
    }
}

TEST(Engine, AdjustOffsetMovesWhereCopiesRead) {
    const Bytes ref = reference();
    // +256, copy 16; -256 + 16 back to the start of what follows.
    const auto r = runStream(concat({{0x00, 0x00, 0xC1, 0x01, 0x00, 0xC1}, kEnd}), ref);
    ASSERT_FALSE(r.error) << r.error->message;
    // The first copy reads at 1 + 0 + 256 = 257 and raises cnt to 16. Taking the 256 back leaves
    // offset 0, so the second copy reads at 1 + 16 = 17.
    EXPECT_EQ(r.emitted, concat({part(ref, 257, 16), part(ref, 17, 16)}));
}

TEST(Engine, SetDifferenceSetsOneRegister) {
    // The high digit 2 to 5 picks the register and bit 0 the sign. A later value replaces the
    // earlier one, as in the last case, where D1 goes from 1 to -9 while the other three keep
    // their values.
    struct Case {
        Bytes ops;
        std::array<int32_t, 4> d;
    } cases[] = {
        {{0x20, 0x05}, {5, 0, 0, 0}},
        {{0x20, 0x05, 0x21, 0x00}, {0, 0, 0, 0}},  // -0 is 0, replacing 5
        {{0x31, 0xFF}, {0, -255, 0, 0}},
        {{0x40, 0xFF}, {0, 0, 255, 0}},
        {{0x51, 0x01, 0x50, 0x80}, {0, 0, 0, 128}},
        {{0x20, 1, 0x30, 2, 0x40, 3, 0x50, 4, 0x21, 9}, {-9, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        const auto r = runStream(concat({c.ops, kEnd}), reference());
        ASSERT_FALSE(r.error);
        EXPECT_EQ(r.state.d, c.d);
        EXPECT_EQ(r.cursor, static_cast<int64_t>(c.ops.size()) + 3);
        EXPECT_EQ(r.state.ptroffset, 0);
    }
}

TEST(Engine, MoveReferenceKeepsPositionsOnTheSameBytes) {
    const Bytes ref = reference(100000);
    // A move by n shifts the window and lowers cnt by n, so 1 + cnt + ptroffset still names the
    // same reference byte. In the last case cnt goes 16 - 300 = -284 and the offsets add 256 + 256
    // + 44 = 556. The copy then reads window position 273, which is reference byte 573 after 300
    // moved bytes, and leaves cnt at -268.
    struct Case {
        const char* what;
        Bytes ops;
        Bytes expect;
        int64_t cnt, moved;
    } cases[] = {
        {"move by cnt", {0xC2, 0x60, 0x00, 0x20, 0xC1}, part(ref, 1, 48), 16, 32},
        {"move by 0", {0xC1, 0x60, 0x00, 0x00, 0xC1}, part(ref, 1, 32), 32, 0},
        {"move beyond cnt makes it negative", {0xC1, 0x60, 0x01, 0x00, 0x00, 0xF0, 0xC1},
         concat({part(ref, 1, 16), part(ref, 1 + 16 + 240, 16)}), -224, 256},
        {"two moves by 150", {0xC1, 0x60, 0x00, 0x96, 0x60, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0xC1},
         concat({part(ref, 1, 16), part(ref, 1 + 16 + 556, 16)}), 32 - 300, 300},
    };
    for (const auto& c : cases) {
        const auto r = runStream(concat({c.ops, kEnd}), ref);
        ASSERT_FALSE(r.error) << c.what << ": " << r.error->message;
        EXPECT_EQ(r.emitted, c.expect) << c.what;
        EXPECT_EQ(r.state.cnt, c.cnt) << c.what;
        EXPECT_EQ(r.moved, c.moved) << c.what;
        // The reference still has bytes beyond the window after these moves, so each shift is
        // followed by a refill to the full 32000.
        EXPECT_EQ(r.refFill, 32000) << c.what;
    }
}

TEST(Engine, CountedLiteralSetsFinishedAndTheStreamGoesOn) {
    const Bytes ref = reference();
    const Bytes lit = test::randomBytes(255, 4);
    // The literal's bytes count in cnt too. In the last case the single byte 0xAB makes cnt 1, so
    // the copy after it starts at reference position 2.
    struct Case {
        const char* what;
        Bytes stream;
        Bytes expect;
        int64_t cursor;
    } cases[] = {
        {"n = 0 rebuilds an empty file", {0x61, 0x00}, {}, 3},
        {"n = 255", PatchBuilder().counted(lit).stream, lit, 258},
        {"instructions after it run", {0x61, 0x01, 0xAB, 0xC1, 0x61, 0x00, 0x61, 0x02, 1, 2},
         concat({{0xAB}, part(ref, 2, 16), {1, 2}}), 11},
    };
    for (const auto& c : cases) {
        const auto r = runStream(c.stream, ref);
        ASSERT_FALSE(r.error) << c.what;
        EXPECT_TRUE(r.state.finished) << c.what;
        EXPECT_EQ(r.emitted, c.expect) << c.what;
        EXPECT_EQ(r.cursor, c.cursor) << c.what;
        EXPECT_EQ(r.state.cnt, static_cast<int64_t>(c.expect.size())) << c.what;
    }
}

TEST(Engine, StreamWithoutCountedLiteralRunsOutAfterDoingItsWork) {
    const Bytes ref = reference();
    // Work done before the stream runs out must still reach the output: nothing for the empty
    // stream, 16 bytes for 0xC1, and 32 for 0xC2 despite the move behind it.
    for (const Bytes& stream : {Bytes{}, Bytes{0xC1}, Bytes{0x20, 0x01, 0xC2, 0x60, 0x00, 0x10}}) {
        const auto r = runStream(stream, ref);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->message, kRanOut);
        // Running out marks the work file for deletion, whereas the window faults and invalid
        // opcodes in these tests keep it, although all the messages start alike. The decision
        // comes from the status.
        EXPECT_EQ(workFate(r.error->status), WorkFate::Delete);
        EXPECT_EQ(r.emitted.size(), stream.empty() ? 0u : stream.size() == 1 ? 16u : 32u);
        EXPECT_FALSE(r.state.finished);
    }
}

TEST(Engine, InvalidOpcodeStopsAfterTheBytesBeforeIt) {
    const Bytes ref = reference();
    const auto r = runStream({0xC1, 0x71, 0x61, 0x00}, ref);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "Data format error - Value 6 or 7 with code1 = 0 or 1");
    EXPECT_EQ(r.emitted, part(ref, 1, 16));
    // The cursor stays on the invalid opcode, which is the second byte, and does not step past it.
    EXPECT_EQ(r.cursor, 2);
}

// A stream of `length` bytes: instructions that emit nothing (SetDifference
// D1 = 0, AdjustOffset 10 00 00), then `tail`.
Bytes paddedTo(size_t length, const Bytes& tail) {
    // The tail must fit in `length`, and the gap before it must not be exactly one byte, the only
    // positive length that instructions of two and three bytes cannot fill.
    size_t left = length - tail.size();
    Bytes s;
    // Each pair lowers the gap by 2, so a remainder of 2 needs one pair and a remainder of 1 needs
    // two. For 31998 bytes no pair is needed.
    while (left % 3 != 0) {
        s.insert(s.end(), {0x20, 0x00});
        left -= 2;
    }
    for (; left > 0; left -= 3) s.insert(s.end(), {0x10, 0x00, 0x00});
    s.insert(s.end(), tail.begin(), tail.end());
    EXPECT_EQ(s.size(), length);
    return s;
}

struct WindowFault {
    const char* what;
    Bytes stream;
    Bytes expect;  // emitted before the error
    std::string message;
};

TEST(Engine, ReadsOutsideTheWindowsAreDataFormatErrors) {
    const Bytes ref = reference(40000);
    // A 31999-byte patch: the window's position 32000 holds the tail of the
    // last chunk, which repeats the patch byte 100 earlier.
    const Bytes lit = paddedTo(31999, {0x80});
    // The opcode at 31999 finds one byte of run bits at 32000, enough for eight output bytes, and
    // fails on the next. With D1 at 0 the eight bytes equal the reference whichever way the bits
    // fall.
    const Bytes run = paddedTo(31999, {0x02});
    const Bytes adjust = paddedTo(31999, {0x10});
    // 44000 bytes: after one slide the window ends exactly at the file's end.
    const Bytes counted = paddedTo(44000, {0x61});
    const WindowFault cases[] = {
        {"copy before position 1", PatchBuilder().adjust(-1).copy(1).counted({}).stream, {},
         "Data format error - Reference position 0 lies outside the window"},
        {"copy past position 32000",
         PatchBuilder().adjust(31990).copy(1).counted({}).stream, part(ref, 31991, 10),
         "Data format error - Reference position 32001 lies outside the window"},
        {"run before position 1", concat({{0x01, 0x05}, {0x12, 0x00, 0x00}, kEnd}), {},
         "Data format error - Reference position -4 lies outside the window"},
        {"run past position 32000", concat({PatchBuilder().adjust(31995).stream, {0x12, 0x00, 0x00}, kEnd}),
         part(ref, 31996, 5), "Data format error - Reference position 32001 lies outside the window"},
        {"literal past position 32000", lit, {lit[31899]},
         "Data format error - Patch position 32001 lies outside the window"},
        {"run bits past position 32000", run, part(ref, 1, 8),
         "Data format error - Patch position 32001 lies outside the window"},
        {"operand past position 32000", adjust, {},
         "Data format error - Patch position 32001 lies outside the window"},
        {"counted literal length past position 32000", counted, {},
         "Data format error - Patch position 32001 lies outside the window"},
    };
    for (const WindowFault& c : cases) {
        const auto r = runStream(c.stream, ref);
        ASSERT_TRUE(r.error) << c.what;
        EXPECT_EQ(r.error->message, c.message) << c.what;
        EXPECT_EQ(workFate(r.error->status), WorkFate::Keep) << c.what;
        EXPECT_EQ(r.emitted, c.expect) << c.what;
    }
}

TEST(Engine, MoveByMoreThanFillIsRefused) {
    const Bytes ref = reference(100);
    // 0x0065 is 101, one more than the reference holds. The refusal comes before anything shifts,
    // so moved stays 0.
    auto r = runStream(concat({{0x60, 0x00, 0x65}, kEnd}), ref);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "Data format error - Reference move by 101 exceeds the 100 bytes in the window");
    EXPECT_EQ(r.moved, 0);
    // Moving by the whole fill empties the window and leaves nothing to refill it, yet cnt still
    // drops by the full amount, to -84.
    r = runStream(concat({{0xC1, 0x60, 0x00, 0x64}, kEnd}), ref);
    ASSERT_FALSE(r.error) << "a move by exactly fill is allowed";
    EXPECT_EQ(r.refFill, 0);
    EXPECT_EQ(r.state.cnt, 16 - 100);
}

TEST(Engine, InstructionStraddlingTheLimitCompletesBeforeTheSlide) {
    // A BlockLiteral starting at 24000 ends at 25024; the next instruction is
    // found after the slide, as patch byte 25025.
    const Bytes lit = test::randomBytes(1024, 6);
    Bytes stream = paddedTo(23999, {});
    stream.push_back(0x80);
    stream.insert(stream.end(), lit.begin(), lit.end());
    const Bytes tail = test::randomBytes(10000, 7);
    // Each block of 16 gets its own opcode, 0x81, so the tail takes 625 * 17 = 10625 bytes and its
    // instructions continue well beyond the slide.
    for (size_t i = 0; i < tail.size(); i += 16) {
        stream.push_back(0x81);
        stream.insert(stream.end(), tail.begin() + static_cast<long>(i), tail.begin() + static_cast<long>(i + 16));
    }
    stream.insert(stream.end(), kEnd.begin(), kEnd.end());
    const auto r = runStream(stream, reference());
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(r.consumed, 12000);
    // The stream is 35651 bytes long, so the cursor ends at 35652 - 12000 = 23652. That is below
    // 24000, which is why one slide is enough.
    EXPECT_EQ(r.cursor + r.consumed, static_cast<int64_t>(stream.size()) + 1);
    ASSERT_EQ(r.emitted.size(), 1024u + 10000u);
    EXPECT_EQ(part(r.emitted, 1, 1024), lit);
    EXPECT_EQ(part(r.emitted, 1025, 10000), tail);
}

// ---- Whole reconstructions in-process ---------------------------------------

TEST(Apply, SumchecksGuardBothEnds) {
    const Bytes ref = reference(5000);
    const Bytes result = concat({part(ref, 1, 32), {1, 2, 3}});
    PatchBuilder pb;
    pb.copy(2).counted(Bytes{1, 2, 3}).sums(ref, result);
    std::basic_string<uint8_t> out;
    auto r = applyPatchToMemory(pb.bytes(), ref, true, out);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(Bytes(out.begin(), out.end()), result);
    EXPECT_EQ(r.emitted, 35);

    Bytes otherRef = ref;
    // Index 999 is byte 1000, the last one the reference sumcheck covers. It lies beyond the 32
    // bytes copied, so only the reference check can notice it.
    otherRef[999] ^= 1;
    r = applyPatchToMemory(pb.bytes(), otherRef, true, out);
    EXPECT_EQ(r.error, "Sumcheck of reference file differs from original");
    otherRef = ref;
    otherRef[1000] ^= 1;  // past the summed part and past what is copied
    EXPECT_TRUE(applyPatchToMemory(pb.bytes(), otherRef, true, out).ok());
    otherRef = ref;
    otherRef[5] ^= 1;
    // Byte 6 is both summed and copied. Renewing refsum lets the changed reference pass the first
    // check, which leaves the result's sumcheck to catch the wrong output.
    pb.header.refsum = sumcheckOf(part(otherRef, 1, 1000));
    r = applyPatchToMemory(pb.bytes(), otherRef, true, out);
    EXPECT_EQ(r.error, "Sumcheck of reconstituted file differs from original");
}

TEST(Apply, EmptyStreamAndEmptyResult) {
    // One byte shorter than the 1000 that are summed, so the sumcheck has to cope with a short
    // reference.
    const Bytes ref = reference(999);
    std::basic_string<uint8_t> out;
    PatchBuilder empty;
    empty.sums(ref, {});
    auto r = applyPatchToMemory(empty.bytes(), ref, true, out);
    // An empty expected result does not excuse the missing CountedLiteral; the rebuild succeeds
    // only once one of length 0 is added.
    EXPECT_EQ(r.error, kRanOut);
    PatchBuilder nothing;
    nothing.counted({}).sums(ref, {});
    r = applyPatchToMemory(nothing.bytes(), ref, true, out);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(out.empty());
    nothing.original();
    EXPECT_TRUE(applyPatchToMemory(nothing.bytes(), ref, false, out).ok());
    // The same bytes fail when read as extended, because the original format has no magic to find.
    EXPECT_EQ(applyPatchToMemory(nothing.bytes(), ref, true, out).error, "Unknown file format in patch");
}

}  // namespace
}  // namespace molven

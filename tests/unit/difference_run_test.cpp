// Difference runs: the code trees, the bits each run consumes, the
// arithmetic on reference bytes and its range check.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine_harness.hpp"
#include "patch/encode.hpp"
#include "patch/opcode.hpp"
#include "run_registers.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::concat;
using test::part;
using test::runStream;

const Bytes kEnd = {0x61, 0x00};

// Packs '0'/'1' text most significant bit first; the unused bits of the
// last byte are set to `pad`, which a run must ignore.
Bytes pack(const std::string& bits, int pad = 1) {
    Bytes out((bits.size() + 7) / 8, pad ? 0xFF : 0x00);
    for (size_t i = 0; i < bits.size(); ++i) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
        if (bits[i] == '1')
            out[i / 8] |= mask;
        else
            out[i / 8] &= static_cast<uint8_t>(~mask);
    }
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

uint8_t opcode(int count, int code1) { return static_cast<uint8_t>(((count % 8) << 4) | code1); }

// A reference whose bytes leave room for the registers used below.
Bytes moderateReference(size_t n = 2000) {
    Bytes b = test::randomBytes(n, 42);
    for (auto& x : b) x = static_cast<uint8_t>(50 + x % 150);
    return b;
}

const std::array<int32_t, 4> kRegs = {-7, 11, -30, 45};

auto withRegisters(std::array<int32_t, 4> d) {
    return [d](EngineState& s) { s.d = d; };
}

struct TreeCase {
    int code1;
    std::string word;
    int reg;  // register selected, 0 for none
};

// Written from the code trees: a code word and the register it selects for
// every register set of every run kind.
std::vector<TreeCase> treeCases() {
    std::vector<TreeCase> cases;
    for (int code1 = 2; code1 < 16; ++code1) {
        const auto& r = test::kRunRegisters[code1];
        cases.push_back({code1, "0", 0});
        if (code1 <= 5) {
            cases.push_back({code1, "1", r[0]});
        } else if (code1 <= 11) {
            cases.push_back({code1, "10", r[0]});
            cases.push_back({code1, "11", r[1]});
        } else if (code1 == 12) {
            const char* words[] = {"100", "101", "110", "111"};
            for (size_t i = 0; i < 4; ++i) cases.push_back({code1, words[i], r[i]});
        } else {
            cases.push_back({code1, "100", r[0]});
            cases.push_back({code1, "101", r[1]});
            cases.push_back({code1, "11", r[2]});
        }
    }
    return cases;
}

TEST(DifferenceRun, CodeTreesSelectRegistersAndConsumeTheirBits) {
    const Bytes ref = moderateReference();
    for (const TreeCase& c : treeCases()) {
        SCOPED_TRACE("code1 " + std::to_string(c.code1) + " word " + c.word);
        const int32_t added = c.reg ? kRegs[static_cast<size_t>(c.reg - 1)] : 0;
        // The word once, then fifteen words that select nothing.
        const std::string once = c.word + std::string(15, '0');
        const Bytes once1 = pack(once, 1);
        auto r = runStream(concat({{opcode(1, c.code1)}, once1, kEnd}), ref, withRegisters(kRegs));
        ASSERT_FALSE(r.error) << r.error->message;
        ASSERT_EQ(r.emitted.size(), 16u);
        EXPECT_EQ(r.emitted[0], ref[0] + added);
        EXPECT_EQ(part(r.emitted, 2, 15), part(ref, 2, 15));
        EXPECT_EQ(r.cursor, static_cast<int64_t>(1 + once1.size() + 2 + 1));
        // The word sixteen times: every byte changed alike.
        const Bytes all = pack(repeat(c.word, 16), 1);
        EXPECT_EQ(all.size(), 2 * c.word.size());
        r = runStream(concat({{opcode(1, c.code1)}, all, kEnd}), ref, withRegisters(kRegs));
        ASSERT_FALSE(r.error) << r.error->message;
        for (size_t k = 0; k < 16; ++k) EXPECT_EQ(r.emitted[k], ref[k] + added) << k;
        EXPECT_EQ(r.cursor, static_cast<int64_t>(1 + all.size() + 2 + 1));
        EXPECT_EQ(r.state.cnt, 16);
        EXPECT_EQ(r.state.d, kRegs) << "registers are only read";
    }
}

struct ExampleCase {
    const char* what;
    Bytes stream;             // without the closing CountedLiteral
    std::vector<int> choice;  // register added to each output byte, 0 for none
    int64_t runLength;        // bytes of the stream, opcode included
};

TEST(DifferenceRun, WorkedExamples) {
    const Bytes ref = moderateReference();
    std::vector<int> quad(16, 0);
    quad[0] = 1, quad[1] = 4, quad[2] = 3;
    std::vector<int> single(16, 0);
    single[0] = single[15] = 2;
    std::vector<int> pair(16, 0);
    pair[0] = 1;
    const ExampleCase cases[] = {
        // 1001 1111 | 0 0000000 | 000000 11: 100, 111, 11+0, then zeros.
        {"quad 0x9F", {0x1C, 0x9F, 0x00, 0x03}, quad, 4},
        {"single 0x80 0x01", {0x13, 0x80, 0x01}, single, 3},
        {"pair of 17 bits", {0x16, 0x80, 0x00, 0x7F}, pair, 4},
        {"pair of zeros", {0x16, 0x00, 0x00}, std::vector<int>(16, 0), 3},
        {"pair of 11s", {0x16, 0xFF, 0xFF, 0xFF, 0xFF}, std::vector<int>(16, 2), 5},
        {"quad of 111s", {0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::vector<int>(16, 4), 7},
        {"triple of 11s on D1 D2 D4", {0x1F, 0xFF, 0xFF, 0xFF, 0xFF}, std::vector<int>(16, 4), 5},
    };
    for (const ExampleCase& c : cases) {
        const auto r = runStream(concat({c.stream, kEnd}), ref, withRegisters(kRegs));
        ASSERT_FALSE(r.error) << c.what << ": " << r.error->message;
        ASSERT_EQ(r.emitted.size(), 16u) << c.what;
        for (size_t k = 0; k < 16; ++k) {
            const int reg = c.choice[k];
            EXPECT_EQ(r.emitted[k], ref[k] + (reg ? kRegs[static_cast<size_t>(reg - 1)] : 0)) << c.what << " byte " << k;
        }
        EXPECT_EQ(r.cursor, c.runLength + 3) << c.what;
        EXPECT_EQ(r.state.cnt, 16) << c.what;
    }
}

TEST(DifferenceRun, EachRunStartsOnAFreshByte) {
    const Bytes ref = moderateReference();
    // The pair run leaves seven 1 bits in its last byte; a single run that
    // took them would change its first seven bytes. The quad run (100 and
    // fifteen 0s) leaves six 1 bits before the closing CountedLiteral.
    const Bytes stream = {0x16, 0x80, 0x00, 0x7F, 0x12, 0x00, 0x00, 0x1C, 0x80, 0x00, 0x3F};
    const auto r = runStream(concat({stream, kEnd}), ref, withRegisters(kRegs));
    ASSERT_FALSE(r.error) << r.error->message;
    Bytes expect = part(ref, 1, 48);
    expect[0] = static_cast<uint8_t>(expect[0] + kRegs[0]);
    expect[32] = static_cast<uint8_t>(expect[32] + kRegs[0]);
    EXPECT_EQ(r.emitted, expect);
    EXPECT_EQ(r.cursor, static_cast<int64_t>(stream.size()) + 3);
}

TEST(DifferenceRun, CountEightAndSeven) {
    const Bytes ref = moderateReference();
    for (int count : {7, 8}) {
        std::vector<int> choice(static_cast<size_t>(16 * count));
        std::string bits;
        for (size_t k = 0; k < choice.size(); ++k) {
            choice[k] = k % 3 == 0 ? 1 : 0;
            bits += choice[k] ? "1" : "0";
        }
        const Bytes data = pack(bits);
        EXPECT_EQ(data.size(), static_cast<size_t>(2 * count));
        const auto r = runStream(concat({{opcode(count, 2)}, data, kEnd}), ref, withRegisters(kRegs));
        ASSERT_FALSE(r.error) << r.error->message;
        ASSERT_EQ(r.emitted.size(), choice.size());
        for (size_t k = 0; k < choice.size(); ++k)
            EXPECT_EQ(r.emitted[k], ref[k] + (choice[k] ? kRegs[0] : 0)) << k;
        EXPECT_EQ(r.state.cnt, 16 * count);
        EXPECT_EQ(r.cursor, 1 + 2 * count + 2 + 1);
    }
}

struct RangeCase {
    const char* what;
    uint8_t refByte;
    int32_t reg;
    int expect;            // the byte produced
    const char* message;   // or the error
};

TEST(DifferenceRun, ValuesAreNeverReducedModulo256) {
    const RangeCase cases[] = {
        {"250 + 10", 250, 10, -1, "Data format error - Octetvalue out of range (bug): 260"},
        {"5 - 10", 5, -10, -1, "Data format error - Octetvalue out of range (bug): -5"},
        {"0 - 255", 0, -255, -1, "Data format error - Octetvalue out of range (bug): -255"},
        {"255 + 255", 255, 255, -1, "Data format error - Octetvalue out of range (bug): 510"},
        {"255 + 1", 255, 1, -1, "Data format error - Octetvalue out of range (bug): 256"},
        {"0 - 1", 0, -1, -1, "Data format error - Octetvalue out of range (bug): -1"},
        {"200 - 200", 200, -200, 0, nullptr},
        {"0 + 255", 0, 255, 255, nullptr},
        {"255 - 255", 255, -255, 0, nullptr},
        {"register 0", 77, 0, 77, nullptr},
    };
    for (const RangeCase& c : cases) {
        // The value lands on the 6th byte of a single run on D3.
        Bytes ref = moderateReference(100);
        ref[5] = c.refByte;
        const Bytes stream = concat({{0x14}, pack("0000010000000000"), kEnd});
        const auto r = runStream(stream, ref, withRegisters({0, 0, c.reg, 0}));
        if (c.message) {
            ASSERT_TRUE(r.error) << c.what;
            EXPECT_EQ(r.error->message, c.message) << c.what;
            EXPECT_EQ(workFate(r.error->status), WorkFate::Keep) << c.what;
            EXPECT_EQ(r.emitted, part(ref, 1, 5)) << c.what << ": the bytes before it are emitted";
        } else {
            ASSERT_FALSE(r.error) << c.what << ": " << r.error->message;
            ASSERT_EQ(r.emitted.size(), 16u);
            EXPECT_EQ(r.emitted[5], c.expect) << c.what;
        }
    }
}

// Random runs of every kind against the code trees as written above, with
// offsets and earlier output moving the reference positions.
TEST(DifferenceRun, RandomRunsMatchTheTreesAndTheWriter) {
    std::mt19937 gen(5);
    const auto trees = treeCases();
    const Bytes ref = moderateReference(8000);
    for (int trial = 0; trial < 300; ++trial) {
        const int code1 = 2 + static_cast<int>(gen() % 14);
        std::vector<const TreeCase*> words;
        for (const auto& t : trees)
            if (t.code1 == code1) words.push_back(&t);
        const int count = 1 + static_cast<int>(gen() % 8);
        std::string bits;
        std::vector<uint8_t> choices;   // for the writer: index into the run's registers
        std::vector<int> regs;
        for (int k = 0; k < 16 * count; ++k) {
            const size_t w = gen() % words.size();
            bits += words[w]->word;
            choices.push_back(static_cast<uint8_t>(w));  // word 0 is "0", then the registers in order
            regs.push_back(words[w]->reg);
        }
        const Bytes data = pack(bits, static_cast<int>(gen() % 2));
        Bytes written;
        appendDifferenceRun(written, code1, choices);
        EXPECT_EQ(written[0], opcode(count, code1));
        EXPECT_EQ(Bytes(written.begin() + 1, written.end()), pack(bits, 0)) << "the writer packs the same bits";

        const int lead = static_cast<int>(gen() % 3);  // BlockCopies before the run
        const int64_t offset = static_cast<int64_t>(gen() % 3000);
        Bytes stream;
        for (int i = 0; i < lead; ++i) stream.push_back(0xC4);
        appendAdjustOffset(stream, offset);
        stream.push_back(opcode(count, code1));
        stream.insert(stream.end(), data.begin(), data.end());
        stream.insert(stream.end(), kEnd.begin(), kEnd.end());
        const auto r = runStream(stream, ref, withRegisters(kRegs));
        ASSERT_FALSE(r.error) << r.error->message;
        const size_t before = static_cast<size_t>(64 * lead);
        ASSERT_EQ(r.emitted.size(), before + regs.size());
        for (size_t k = 0; k < regs.size(); ++k) {
            const size_t refIndex = before + static_cast<size_t>(offset) + k;
            ASSERT_EQ(r.emitted[before + k], ref[refIndex] + (regs[k] ? kRegs[static_cast<size_t>(regs[k] - 1)] : 0))
                << "trial " << trial << " byte " << k;
        }
        ASSERT_EQ(r.cursor, static_cast<int64_t>(stream.size()) + 1);
    }
}

// The code word of each kind that selects its first register, and one
// that selects nothing.
struct KindCase {
    int code1;
    const char* first;  // selects the first register of the run
};
constexpr KindCase kKinds[] = {{4, "1"}, {9, "10"}, {12, "100"}, {14, "100"}};

// A run of count 2 whose first register is chosen at one byte and nothing
// elsewhere; `bad` names a byte whose value leaves 0..255. Several code
// words are decoded per step, yet the run must fail at that very byte
// with the bytes before it emitted, for every place of the byte in a step.
TEST(DifferenceRun, AValueOutOfRangeFailsAtItsByteWhereverItLiesInAStep) {
    const Bytes base = moderateReference(200);
    for (const KindCase& kind : kKinds) {
        const int reg = kind.code1 == 4 ? 3 : kind.code1 == 9 ? 2 : 1;  // the first register of the set
        for (int bad = 0; bad < 32; ++bad) {
            for (const int32_t d : {60, -60, 300, -300}) {
                SCOPED_TRACE("code1 " + std::to_string(kind.code1) + " byte " + std::to_string(bad) + " d " +
                             std::to_string(d));
                Bytes ref = base;
                std::string bits;
                for (int k = 0; k < 32; ++k) {
                    // Selected at the bad byte and at every fifth byte after it,
                    // so that a later bad value cannot be the one reported.
                    const bool chosen = k == bad || (k > bad && (k - bad) % 5 == 0);
                    bits += chosen ? kind.first : "0";
                    if (chosen) ref[static_cast<size_t>(k)] = d > 0 ? 250 : 5;
                }
                if (d == 60 || d == -60) ref[static_cast<size_t>(bad)] = d > 0 ? 150 : 100;  // ...except here
                std::array<int32_t, 4> regs{};
                regs[static_cast<size_t>(reg - 1)] = d;
                const auto r = runStream(concat({{opcode(2, kind.code1)}, pack(bits), kEnd}), ref, withRegisters(regs));
                // With |d| = 60 the bad byte itself is in range and the next chosen one fails.
                const int at = d == 60 || d == -60 ? bad + 5 : bad;
                if (at < 32) {
                    ASSERT_TRUE(r.error);
                    const int value = ref[static_cast<size_t>(at)] + d;
                    EXPECT_EQ(r.error->message,
                              "Data format error - Octetvalue out of range (bug): " + std::to_string(value));
                } else {
                    ASSERT_FALSE(r.error) << r.error->message;
                }
                const int good = std::min(at, 32);
                ASSERT_EQ(r.emitted.size(), static_cast<size_t>(good));
                for (int k = 0; k < good; ++k) {
                    const bool chosen = k == bad || (k > bad && (k - bad) % 5 == 0);
                    EXPECT_EQ(r.emitted[static_cast<size_t>(k)], ref[static_cast<size_t>(k)] + (chosen ? d : 0)) << k;
                }
            }
        }
    }
}

// Runs that end exactly at the last position of the reference window, and
// one byte beyond it: the latter emits what lies inside and fails there.
TEST(DifferenceRun, ARunAtTheEndOfTheReferenceWindow) {
    const Bytes ref = moderateReference(40000);
    for (const KindCase& kind : kKinds) {
        for (const int count : {1, 3, 8}) {
            const int n = 16 * count;
            std::string bits;
            // Chosen at the last byte too, as a byte read beyond the window would be.
            for (int k = 0; k < n; ++k) bits += k % 2 ? kind.first : "0";
            const int reg = kind.code1 == 4 ? 3 : kind.code1 == 9 ? 2 : 1;
            std::array<int32_t, 4> regs{};
            regs[static_cast<size_t>(reg - 1)] = 7;
            for (const int past : {0, 1, n - 1}) {
                SCOPED_TRACE("code1 " + std::to_string(kind.code1) + " count " + std::to_string(count) + " past " +
                             std::to_string(past));
                const int64_t first = kWindowSize - n + 1 + past;  // reference position of the first byte
                Bytes stream;
                appendAdjustOffset(stream, first - 1);
                stream.push_back(opcode(count, kind.code1));
                const Bytes data = pack(bits);
                stream.insert(stream.end(), data.begin(), data.end());
                stream.insert(stream.end(), kEnd.begin(), kEnd.end());
                const auto r = runStream(stream, ref, withRegisters(regs));
                const int inside = n - past;
                if (past == 0) {
                    ASSERT_FALSE(r.error) << r.error->message;
                } else {
                    ASSERT_TRUE(r.error);
                    EXPECT_EQ(r.error->message, "Data format error - Reference position 32001 lies outside the window");
                }
                ASSERT_EQ(r.emitted.size(), static_cast<size_t>(inside));
                for (int k = 0; k < inside; ++k)
                    EXPECT_EQ(r.emitted[static_cast<size_t>(k)], ref[static_cast<size_t>(first - 1 + k)] + (k % 2 ? 7 : 0))
                        << k;
            }
        }
    }
}

TEST(DifferenceRun, NothingSelectedIsABlockCopy) {
    const Bytes ref = moderateReference();
    for (int code1 = 2; code1 < 16; ++code1) {
        const auto run = runStream(concat({{opcode(3, code1)}, Bytes(6, 0x00), kEnd}), ref, withRegisters(kRegs));
        const auto copy = runStream(concat({{0xC3}, kEnd}), ref);
        ASSERT_FALSE(run.error);
        EXPECT_EQ(run.emitted, copy.emitted) << code1;
    }
}

}  // namespace
}  // namespace molven

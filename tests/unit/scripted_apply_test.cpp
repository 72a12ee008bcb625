// Random scripted patches applied in-process: the library rebuilds exactly
// what the window model and the registers give, across slides of the patch
// window, moves by any amount and reads past the reference's end.
#include <gtest/gtest.h>

#include <random>

#include "engine/apply.hpp"
#include "scripted_patch.hpp"

namespace molven::test {
namespace {

// Bytes 20..230, so that differences of up to 19 stay in range.
Bytes mild(size_t n, std::mt19937& gen) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(20 + gen() % 211);
    return b;
}

// What the rounds reached, so that a change of the generator cannot quietly
// stop them reaching it.
struct Reach {
    int slides = 0;       // patches longer than the window
    int oddMoves = 0;     // moves by an amount that is not a multiple of 100
    int pastFill = 0;     // copies that read past the reference window's fill
};

// One random instruction (or a few, for an offset and what reads there)
// that the script can work out.
void randomStep(ScriptedPatch& s, std::mt19937& gen, Reach& reach) {
    const int64_t at = s.cnt + s.ptroffset;  // the next reference position is at + 1
    switch (gen() % 7) {
        case 0: s.literal(mild(16 * (1 + gen() % 64), gen)); break;
        case 1: s.counted(mild(gen() % 256, gen)); break;
        case 2: {
            // Anywhere in the window, past its fill too: what lies there is the model's to say.
            const int count = 1 + static_cast<int>(gen() % 64);
            s.adjust(static_cast<int64_t>(gen() % (32001 - 16 * count)) - at);
            reach.pastFill += s.cnt + s.ptroffset + 16 * count > s.ref.fill;
            s.copy(count);
            break;
        }
        case 3:
            if (s.ref.fill > 0) {
                const int m = static_cast<int>(gen() % (s.ref.fill + 1));
                reach.oddMoves += m % 100 != 0;
                s.move(m);
            }
            break;
        case 4: s.difference(1 + static_cast<int>(gen() % 4), static_cast<int>(gen() % 39) - 19); break;
        default: {
            // Runs read only the file's bytes, so that the differences stay in range.
            const int count = 1 + static_cast<int>(gen() % 8);
            if (s.ref.fill < 16 * count) break;
            s.adjust(static_cast<int64_t>(gen() % (s.ref.fill - 16 * count + 1)) - at);
            struct Kind {
                int codecase;
                std::vector<uint8_t> regs;
            };
            const Kind kinds[] = {{7, {3}}, {8, {2, 4}}, {9, {1, 2, 3, 4}}, {10, {1, 3, 4}}};
            const Kind& k = kinds[gen() % 4];
            Bytes choices(static_cast<size_t>(16 * count));
            for (auto& c : choices) c = static_cast<uint8_t>(gen() % (k.regs.size() + 1));
            s.run(k.codecase, k.regs, choices);
        }
    }
}

TEST(Apply, RandomScriptsRebuildWhatTheModelGives) {
    std::mt19937 gen(20261223);
    Reach reach;
    const size_t sizes[] = {0, 1, 99, 100, 250, 999, 1000, 31999, 32000, 32001, 32150, 40000, 65537, 150000};
    for (int round = 0; round < 120; ++round) {
        const size_t refSize = round % 3 ? sizes[gen() % std::size(sizes)] : gen() % 200000;
        ScriptedPatch s(mild(refSize, gen));
        const bool extended = round % 5 != 0;
        if (!extended) s.patch.original();
        const size_t steps = round % 4 == 0 ? 400 : 1 + gen() % 40;  // the long ones slide the patch window
        for (size_t k = 0; k < steps; ++k) randomStep(s, gen, reach);
        s.counted(mild(gen() % 8, gen));
        const Bytes patch = s.bytes();
        reach.slides += patch.size() > 32000;
        std::basic_string<uint8_t> out;
        const ApplyResult r = applyPatchToMemory(patch, s.reference(), extended, out);
        ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.error;
        ASSERT_TRUE(Bytes(out.begin(), out.end()) == s.expected)
            << "round " << round << ", reference of " << refSize << " bytes, patch of " << patch.size();
    }
    EXPECT_GE(reach.slides, 10);
    EXPECT_GE(reach.oddMoves, 100);
    EXPECT_GE(reach.pastFill, 50);
}

}  // namespace
}  // namespace molven::test

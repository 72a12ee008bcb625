// One patch with every instruction kind, across slides of the patch window
// and moves of the reference window: rebuilt exactly, with the console and
// the trace file as expected, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

Scenario everythingAcrossSlides() {
    Bytes ref = randomBytes(240000, 71);
    for (auto& b : ref) b = static_cast<uint8_t>(8 + b % 240);
    Scenario s(ref);
    // What a move leaves of `cnt`; the amounts are mostly not multiples of 100.
    const int keep[] = {0, 50, 345, 99, 1000, 0, 777, 2500};
    for (int k = 0; k < 160; ++k) {
        const uint32_t seed = 1000 + static_cast<uint32_t>(k);
        s.difference(1 + k % 4, (k % 11) - 5);
        s.literal(randomBytes(16 * (1 + (k * 7) % 64), seed));
        s.copy(1 + (k * 13) % 64);
        Bytes choices = randomBytes(16 * (1 + k % 8), seed + 7);
        switch (k % 4) {
            case 0:
                for (auto& c : choices) c %= 2;
                s.run(7, {static_cast<uint8_t>(1 + k % 4)}, choices);
                break;
            case 1:
                for (auto& c : choices) c %= 3;
                s.run(8, {2, 4}, choices);
                break;
            case 2:
                for (auto& c : choices) c %= 5;
                s.run(9, {1, 2, 3, 4}, choices);
                break;
            default:
                for (auto& c : choices) c %= 4;
                s.run(10, {1, 3, 4}, choices);
                break;
        }
        if (k % 9 == 4) s.counted(randomBytes(static_cast<size_t>(k % 200), seed + 3));
        // Offsets that come back: what counts is the reference position.
        if (k % 5 == 2) s.adjust(300).adjust(-300);
        if (k % 7 == 3) s.adjust(-5).copy(2).adjust(5);
        if (k % 10 == 9) s.move(static_cast<int>(s.cnt) - keep[(k / 10) % 8]);
    }
    s.counted(bytesOf("and that is all"));
    return s;
}

TEST(DoneMeans, EveryCodecaseAcrossSlidesAndMoves) {
    TempDir dir;
    Scenario s = everythingAcrossSlides();
    s.patch.stamp(1700000000);
    place(dir, s);
    const size_t patchSize = readFile(dir.file("p.mlv")).size();
    ASSERT_GT(patchSize, 60000u);  // four slides at least
    int moves = 0;
    for (const auto& step : s.steps) moves += step.move ? 1 : 0;
    ASSERT_GE(moves, 5);
    for (int c = 1; c <= 10; ++c)
        ASSERT_NE(s.trace.find("Attempting codecase " + std::to_string(c) + ","), std::string::npos) << c;

    const auto r = runExe(MOLVEN_EXE, {"-t", "trace.txt", "p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") + s.progress() + "\n\nDone.\n");
    const Bytes trace = readFile(dir.file("trace.txt"));
    EXPECT_EQ(std::string(trace.begin(), trace.end()), s.trace);
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv", "trace.txt"}));
}

}  // namespace
}  // namespace molven::test

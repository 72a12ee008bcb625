// Reference and new files of telling sizes, rebuilt by the executable,
// with reference moves by multiples of 100 and by other amounts.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

// Copies as much of the new file from the reference as the window allows,
// moving it by `step` (0: never) once its end is near; the rest is literal.
// `copied`: the bytes copied before the first literal.
Scenario copyingPatch(size_t refSize, size_t newSize, int step, uint32_t seed, size_t& copied) {
    copied = 0;
    bool literalSeen = false;
    Scenario s(randomBytes(refSize, seed));
    size_t out = 0;
    while (out < newSize) {
        const size_t rest = newSize - out;
        if (rest < 16) {
            literalSeen = true;
            s.counted(randomBytes(rest, seed + 1));
            out += rest;
            break;
        }
        int count = static_cast<int>(std::min<size_t>(64, rest / 16));
        const bool more = s.ref.moved + s.ref.fill < static_cast<int64_t>(refSize);
        const int fits = static_cast<int>((s.ref.fill - s.cnt - s.ptroffset) / 16);
        if (fits >= 1) {
            // Up to the window's end: there, after moves by odd amounts, lie
            // bytes the refills left behind.
            count = std::min(count, fits);
            s.copy(count);
            if (!literalSeen) copied += 16 * static_cast<size_t>(count);
        } else if (step > 0 && more && step <= s.cnt && step <= s.ref.fill) {
            s.move(step);
            continue;
        } else {
            literalSeen = true;
            s.literal(randomBytes(16 * static_cast<size_t>(count), seed + static_cast<uint32_t>(out)));
        }
        out += 16 * static_cast<size_t>(count);
    }
    if (!s.finished) s.counted({});
    return s;
}

TEST(Sizes, ReferenceAndNewFiles) {
    struct Case {
        size_t ref, out;
        int step;
    };
    const Case cases[] = {
        {0, 0, 0},          {0, 999, 0},          {999, 999, 0},        {1000, 1000, 0},
        {1050, 1050, 0},    {1050, 999, 0},       {999, 1050, 0},       {32000, 32000, 0},
        {32000, 40000, 0},  {32000, 32000, 100},  {32000, 40000, 1000}, {1000, 32000, 0},
        {307200, 307200, 1000},   {307200, 307200, 30000}, {307237, 307237, 1050},
        {307237, 307237, 777},    {307237, 307237, 31999}, {300000, 350000, 150},
        {400000, 300000, 12345},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ref) + " -> " + std::to_string(c.out) + " by " + std::to_string(c.step));
        TempDir dir;
        size_t copied = 0;
        Scenario s = copyingPatch(c.ref, c.out, c.step, static_cast<uint32_t>(c.ref + c.out + c.step), copied);
        ASSERT_EQ(s.expected.size(), c.out);
        place(dir, s);
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
        if (c.step % 100 == 0) {
            // Whole chunks: every copied byte is the reference byte it names.
            EXPECT_GE(copied, std::min<size_t>({c.ref, c.out, c.step ? c.ref : 32000}) / 1024 * 1024);
            EXPECT_TRUE(std::equal(s.expected.begin(), s.expected.begin() + static_cast<std::ptrdiff_t>(copied),
                                   s.reference().begin()));
        }
    }
}

}  // namespace
}  // namespace molven::test

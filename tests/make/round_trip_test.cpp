// Patches made by molven-make for pairs built here, applied by the real
// molven program; the rebuilt file must equal the new one byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "make/make_run.hpp"
#include "patch/trailer.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

// Bytes that look like text: runs of letters with spaces and line ends,
// so that matches are found only where the content really agrees.
Bytes textBytes(size_t n, uint32_t seed) {
    Bytes r = randomBytes(n, seed);
    for (auto& b : r) b = static_cast<uint8_t>(b % 7 == 0 ? ' ' : b % 41 == 0 ? '\n' : 'a' + b % 26);
    return r;
}

Bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
    Bytes r;
    for (auto p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

std::span<const uint8_t> slice(const Bytes& b, size_t from, size_t to) { return {b.data() + from, to - from}; }

struct Pair {
    std::string name;
    Bytes old;
    Bytes neu;
    size_t maxPatch = 0;  // 0: no bound beyond the round trip
};

Bytes changed(Bytes b, const std::function<void(Bytes&)>& edit) {
    edit(b);
    return b;
}

std::vector<Pair> pairs() {
    const Bytes t50 = textBytes(50000, 1);
    const Bytes t100 = textBytes(100000, 2);
    const Bytes big = textBytes(300000, 3);
    const Bytes ins = textBytes(100, 4);
    const Bytes small = textBytes(5000, 5);
    std::vector<Pair> v;
    v.push_back({"both empty", {}, {}, 40});
    v.push_back({"old empty", {}, textBytes(700, 6)});
    v.push_back({"new empty", small, {}, 40});
    v.push_back({"identical", small, small, 64});
    v.push_back({"one byte changed", t100, changed(t100, [](Bytes& b) { b[54321] ^= 0x5A; }), 300});
    v.push_back({"insert at start", t50, concat({ins, t50}), 400});
    v.push_back({"insert in middle", t50, concat({slice(t50, 0, 25000), ins, slice(t50, 25000, 50000)}), 400});
    v.push_back({"insert at end", t50, concat({t50, ins}), 400});
    v.push_back({"delete at start", t50, Bytes(t50.begin() + 333, t50.end()), 300});
    v.push_back({"delete in middle", t50, concat({slice(t50, 0, 20000), slice(t50, 20777, 50000)}), 300});
    v.push_back({"delete at end", t50, Bytes(t50.begin(), t50.end() - 555), 300});
    v.push_back({"shifted block", t50,
                 concat({slice(t50, 0, 10000), slice(t50, 14000, 22000), slice(t50, 10000, 14000),
                         slice(t50, 22000, 50000)}),
                 400});
    v.push_back({"region plus three", t50, changed(t50, [](Bytes& b) {
                     for (size_t i = 20000; i < 28000; ++i) b[i] = static_cast<uint8_t>(b[i] + 3);
                 }),
                 1500});
    v.push_back({"code with shifted addresses", randomBytes(65536, 7), changed(randomBytes(65536, 7), [](Bytes& b) {
                     for (size_t i = 5; i + 1 < b.size(); i += 37) {
                         const int moved = b[i] + 16;  // a displacement's low byte, carry into the next
                         b[i] = static_cast<uint8_t>(moved);
                         if (moved > 255) b[i + 1] = static_cast<uint8_t>(b[i + 1] + 1);
                     }
                 }),
                 12000});
    // Records of 24 bytes whose address and addend fields moved by amounts
    // that differ from record to record: difference runs whose registers
    // change all the time, several settings per run.
    v.push_back({"relocation records", randomBytes(48000, 15), changed(randomBytes(48000, 15), [](Bytes& b) {
                     for (size_t r = 0; r + 24 <= b.size(); r += 24) {
                         b[r] = static_cast<uint8_t>(b[r] + 32);
                         b[r + 16] = static_cast<uint8_t>(b[r + 16] + r / 24 % 13);
                         b[r + 17] = static_cast<uint8_t>(b[r + 17] + r / 24 % 3);
                     }
                 }),
                 14000});
    // Over a megabyte unchanged, then a stretch from a little way back:
    // the window has moved on in long steps and may no longer hold it.
    const Bytes longRun = textBytes(1200000, 16);
    v.push_back({"long unchanged run, then an earlier stretch again", longRun,
                 concat({slice(longRun, 0, 1150000), slice(longRun, 1146000, 1150000), slice(longRun, 1150000, 1200000)}),
                 7000});
    v.push_back({"big with scattered edits", big, changed(big, [](Bytes& b) {
                     for (size_t i = 1000; i < b.size(); i += 23456) b[i] = '#';
                 }),
                 2000});
    v.push_back({"big with a long deletion", big, concat({slice(big, 0, 100000), slice(big, 160000, 300000)}), 1000});
    v.push_back({"big with a long insertion", big,
                 concat({slice(big, 0, 100000), textBytes(40000, 8), slice(big, 100000, 300000)}), 42000});
    v.push_back({"unrelated", randomBytes(100000, 9), randomBytes(100000, 10), 101000});
    v.push_back({"999 bytes", textBytes(999, 11), changed(textBytes(999, 11), [](Bytes& b) { b[10] = '!'; })});
    v.push_back({"1000 bytes", textBytes(1000, 12), changed(textBytes(1000, 12), [](Bytes& b) { b[999] = '!'; })});
    v.push_back({"1001 bytes", textBytes(1001, 13), changed(textBytes(1001, 13), [](Bytes& b) { b[1000] = '!'; })});
    v.push_back({"old of 32000 bytes", textBytes(32000, 14), concat({textBytes(32000, 14), ins})});
    return v;
}

int makePatch(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::vector<std::string_view> views(args.begin(), args.end());
    std::string out, errText;
    const int status = runMake(views, sys::ProgramIo{1, 2, &out, &errText});
    if (err) *err = errText;
    return status;
}

class RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTrip, MoltenRebuildsEveryPair) {
    const bool original = GetParam();
    for (const Pair& p : pairs()) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        writeFile(dir.file("old.bin"), p.old);
        writeFile(dir.file("new.bin"), p.neu);
        std::vector<std::string> args = {"-q", dir.file("old.bin"), dir.file("new.bin"), dir.file("p.mlv")};
        if (original) args.insert(args.begin(), "-o");
        std::string err;
        ASSERT_EQ(makePatch(args, &err), 0) << err;
        const Bytes patch = readFile(dir.file("p.mlv"));
        // The bounds are the encoder's; the check trailer comes on top.
        if (p.maxPatch) {
            EXPECT_LE(patch.size(), p.maxPatch + kTrailerBytes);
        }
        std::vector<std::string> apply = {"-q", "p.mlv", "old.bin", "out.bin"};
        if (original) apply.insert(apply.begin(), "-o");
        const auto r = runExe(MOLVEN_EXE, apply, dir.path.string());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(readFile(dir.file("out.bin")) == p.neu);
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, RoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "original" : "extended"; });

}  // namespace
}  // namespace molven::test

namespace molven::test {
namespace {

// The levels through the program: each writes a patch that molven
// applies, the ones that try two plans leave no temporary file behind,
// and content moved a long way back is copied at every level.
TEST(RoundTripLevels, EveryLevelThroughThePrograms) {
    const Bytes a = textBytes(300000, 21);
    const Bytes neu = concat({slice(a, 200000, 300000), slice(a, 0, 200000)});
    for (const char* level : {"-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"}) {
        SCOPED_TRACE(level);
        TempDir dir;
        writeFile(dir.file("old.bin"), a);
        writeFile(dir.file("new.bin"), neu);
        std::string err;
        ASSERT_EQ(makePatch({"-q", level, dir.file("old.bin"), dir.file("new.bin"), dir.file("p.mlv")}, &err), 0) << err;
        EXPECT_LE(readFile(dir.file("p.mlv")).size(), 105000u);  // the 100 KB moved to the front stay literal
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path)) ++entries;
        EXPECT_EQ(entries, 3u);  // old, new and the patch
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "out.bin"}, dir.path.string());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(readFile(dir.file("out.bin")) == neu);
    }
    std::string err;
    EXPECT_EQ(makePatch({"-0", "a", "b", "c"}, &err), 1);
    EXPECT_NE(err.find("unknown option '-0'"), std::string::npos) << err;
}

}  // namespace
}  // namespace molven::test

#include <gtest/gtest.h>

#include <random>

#include "engine/apply.hpp"
#include "inspect_support.hpp"
#include "scripted_patch.hpp"

namespace molven::test {
namespace {

struct BigPatch {
    Bytes reference;
    Bytes patch;
    Bytes result;  // what the script says the patch rebuilds
    size_t instructions = 0;
};

// A patch of about 120 KB, so that the patch window slides several times
// and instructions stand on both sides of each slide limit: literals of all
// sizes, copies, register settings, runs and moves that keep the reference
// positions inside the window.
BigPatch bigPatch() {
    Bytes reference = randomBytes(400000, 11);
    for (auto& x : reference) x = static_cast<uint8_t>(10 + x % 236);  // room for differences of up to 3
    std::mt19937 gen(5);
    ScriptedPatch p(reference);
    size_t instructions = 0;
    auto moveBack = [&] { p.move(static_cast<int>(p.cnt - p.cnt % 100)); };
    while (p.patch.stream.size() < 120000) {
        const int pick = static_cast<int>(gen() % 6);
        if (pick == 0) {
            const size_t n = 16 * (1 + gen() % 64);
            p.literal(randomBytes(n, static_cast<uint32_t>(gen())));
        } else if (pick == 1) {
            p.copy(1 + static_cast<int>(gen() % 64));
        } else if (pick == 2) {
            p.difference(1 + static_cast<int>(gen() % 4), static_cast<int>(gen() % 7) - 3);
        } else if (pick == 3) {
            Bytes choices(16 * (1 + gen() % 8), 0);
            for (auto& c : choices) c = static_cast<uint8_t>(gen() % 3 == 0 ? 1 + gen() % 2 : 0);
            p.run(8, {1, 2}, choices);
        } else if (pick == 4 && p.cnt >= 100 && p.ref.moved + p.cnt < 360000) {
            moveBack();
        } else {
            const size_t n = gen() % 40;
            p.counted(randomBytes(n, static_cast<uint32_t>(gen())));
        }
        if (p.cnt > 30000) {  // keep every reference position inside the window
            moveBack();
            ++instructions;
        }
        ++instructions;
    }
    p.counted(bytesOf("end"));
    ++instructions;
    BigPatch b;
    b.patch = p.bytes();
    b.reference = p.reference();
    b.result = p.expected;
    b.instructions = instructions;
    return b;
}

TEST(InspectLargePatch, ListsExactlyWhatTheApplierReadsAcrossSlides) {
    const BigPatch b = bigPatch();
    ASSERT_GT(b.patch.size(), 100000u);
    std::basic_string<uint8_t> rebuilt;
    const ApplyResult applied = applyPatchToMemory(b.patch, b.reference, true, rebuilt);
    ASSERT_TRUE(applied.ok()) << applied.error;
    ASSERT_TRUE(Bytes(rebuilt.begin(), rebuilt.end()) == b.result);

    const Inspection r = inspectBytes(b.patch, true, false, true);
    ASSERT_EQ(r.status, 0) << r.error;
    const Json j = parseJson(r.out);
    const Json& ins = j["instructions"];
    ASSERT_EQ(ins.items.size(), b.instructions);
    // Instructions follow each other without gap from the header to the
    // last byte, and each writes where the previous one stopped.
    long long offset = j["header"]["size"].integer();
    long long output = 0;
    size_t acrossLimit = 0;
    ModelWindow w;
    modelLoadPatch(w, b.patch);
    for (const Json& i : ins.items) {
        ASSERT_EQ(i["offset"].integer(), offset);
        ASSERT_EQ(i["output"].integer(), output);
        const long long end = offset + i["patch_bytes"].integer();
        // Starts at or before the window's limit and ends beyond it.
        w.cursor = offset + 1 - w.consumed;
        ASSERT_TRUE(modelAdvance(w));
        if (end - w.consumed > w.limit) ++acrossLimit;
        offset = end;
        output += i["output_bytes"].integer();
    }
    w.cursor = offset + 1 - w.consumed;
    EXPECT_FALSE(modelAdvance(w)) << "the stream ends with the patch";
    EXPECT_EQ(offset, static_cast<long long>(b.patch.size()));
    EXPECT_GT(acrossLimit, 0u);
    EXPECT_EQ(j["summary"]["new_size"].integer(), applied.emitted);
    EXPECT_EQ(j["summary"]["new_size"].integer(), static_cast<long long>(rebuilt.size()));
    EXPECT_EQ(j["summary"]["stream_bytes"].integer() + j["summary"]["header_bytes"].integer(),
              static_cast<long long>(b.patch.size()));
}

TEST(InspectLargePatch, TheProgramStreamsTheSameListing) {
    const BigPatch b = bigPatch();
    TempDir dir;
    writeFile(dir.file("p.mvp"), b.patch);
    for (const bool json : {false, true}) {
        const Inspection in = inspectBytes(b.patch, true, false, json);
        std::vector<std::string> args{"p.mvp"};
        if (json) args.insert(args.begin(), "--json");
        const Captured c = runCaptured(MOLVEN_INSPECT_EXE, args, dir.path.string());
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.err, "");
        EXPECT_GT(c.out.size(), size_t{1} << 17);  // more than one flush of the listing
        EXPECT_TRUE(c.out == in.out) << "the program's listing differs from the in-process one";
    }
}

}  // namespace
}  // namespace molven::test

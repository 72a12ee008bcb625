// What molven-make --zstd writes: the patch in one zstd frame, which any
// zstd reader decompresses to exactly the patch, then, for a patch large
// enough that its first pass would cost an applier, the index frame.
#include <gtest/gtest.h>
#include <zstd.h>

#include "make/index_frame.hpp"
#include "patch_builder.hpp"
#include "run_make.hpp"
#include "zstd_frames.hpp"

namespace molven::test {
namespace {

TEST(MakeIndexFrame, FollowsTheFrameOfALargePatchAndZstdSkipsIt) {
    struct Pair {
        const char* name;
        Bytes old;
        Bytes neu;
        bool indexed;
    };
    const Bytes old = randomBytes(40000, 3);
    const std::vector<Pair> pairs = {
        {"a small patch", old, concat({part(old, 1, 20000), randomBytes(500, 4), part(old, 20001, 20000)}), false},
        // Nothing in common: the patch holds the new file's bytes.
        {"a large patch", old, randomBytes(static_cast<size_t>(kIndexFrameFrom) + 5000, 5), true},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        writeFile(dir.file("old.bin"), p.old);
        writeFile(dir.file("new.bin"), p.neu);
        const MakeResult m = make({"-q", "--zstd=3", dir.file("old.bin"), dir.file("new.bin"), dir.file("z.mlv")});
        ASSERT_EQ(m.status, 0) << m.err;
        const Bytes z = readFile(dir.file("z.mlv"));
        const unsigned long long size = ZSTD_getFrameContentSize(z.data(), z.size());
        ASSERT_LT(size, ZSTD_CONTENTSIZE_ERROR);
        Bytes plain(static_cast<size_t>(size));
        // The whole file, as zstd -d reads it.
        ASSERT_EQ(ZSTD_decompress(plain.data(), plain.size(), z.data(), z.size()), plain.size());
        EXPECT_EQ(plain.size() >= static_cast<size_t>(kIndexFrameFrom), p.indexed);
        const size_t first = ZSTD_findFrameCompressedSize(z.data(), z.size());
        ASSERT_FALSE(ZSTD_isError(first));
        const Bytes rest(z.begin() + static_cast<std::ptrdiff_t>(first), z.end());
        EXPECT_EQ(rest, p.indexed ? indexFor(plain) : Bytes{});
        const auto r = runExe(MOLVEN_EXE, {"-q", "z.mlv", "old.bin", "out.bin"}, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(dir.file("out.bin")), p.neu);
    }
}

}  // namespace
}  // namespace molven::test

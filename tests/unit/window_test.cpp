// Windowed input: loads, slides, moves and what lies past a file's end,
// checked against a literal model of 100-byte reads through one 100-byte
// chunk buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>

#include "engine/output_sink.hpp"
#include "patch/window.hpp"
#include "patch_builder.hpp"

namespace molven {
namespace {

using test::Bytes;

// ---- The literal model -------------------------------------------------

struct ModelFile {
    const Bytes* bytes = nullptr;
    size_t pos = 0;
};

struct ModelWindow {
    std::array<uint8_t, 32001> buffer{};  // zeroed, as the program's are
    int64_t fill = 0, filesize = 0, cursor = 1, limit = 0, consumed = 0, moved = 0;
    bool exhausted = false;
    ModelFile file;
};

std::array<uint8_t, 100> gChunk;  // the one chunk buffer

size_t modelRead(ModelFile& f) {
    const size_t k = std::min<size_t>(100, f.bytes->size() - f.pos);
    if (k > 0) std::memcpy(gChunk.data(), f.bytes->data() + f.pos, k);
    f.pos += k;
    return k;
}

void modelFill(ModelWindow& w, int64_t n) {
    gChunk.fill(' ');
    for (;;) {
        if (w.exhausted) return;
        if (n + 100 > 32000) return;
        if (modelRead(w.file) < 100) w.exhausted = true;
        std::memcpy(&w.buffer[static_cast<size_t>(n) + 1], gChunk.data(), 100);
        n += 100;
    }
}

void modelLoadPatch(ModelWindow& w, const Bytes& file) {
    w.file = {&file, 0};
    w.exhausted = false;
    w.filesize = static_cast<int64_t>(file.size());
    modelFill(w, 0);
    w.fill = 32000;
    w.limit = 24000;
    if (w.filesize < 32000) w.fill = w.limit = w.filesize;
}

void modelLoadReference(ModelWindow& w, const Bytes& file) {
    w.file = {&file, 0};
    w.exhausted = false;
    w.filesize = static_cast<int64_t>(file.size());
    modelFill(w, 0);
    w.fill = std::min<int64_t>(32000, w.filesize);
}

// Returns whether an instruction starts at the cursor.
bool modelAdvance(ModelWindow& w) {
    for (;;) {
        if (w.cursor <= w.limit) return true;
        if (w.limit + w.consumed >= w.filesize) return false;
        w.cursor -= 12000;
        w.consumed += 12000;
        w.fill -= 12000;
        std::array<uint8_t, 32001> tmp = w.buffer;
        std::memcpy(&w.buffer[1], &tmp[12001], static_cast<size_t>(w.fill));
        modelFill(w, w.fill);
        w.fill = 32000;
        w.limit = 24000;
        if (w.filesize - w.consumed <= 32000) w.fill = w.limit = w.filesize - w.consumed;
    }
}

void modelMove(ModelWindow& w, int64_t m) {
    w.fill -= m;
    w.moved += m;
    std::array<uint8_t, 32001> tmp = w.buffer;
    std::memcpy(&w.buffer[1], &tmp[static_cast<size_t>(m) + 1], static_cast<size_t>(w.fill));
    modelFill(w, w.fill);
    w.fill = std::min<int64_t>(32000, w.filesize - w.moved);
}

// ---- The library's windows over memory or a real file --------------------

struct Source {
    FileSource src;
    int fd = -1;
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
};

// A window over `file`, from memory or through a file in `dir`.
struct LibWindow {
    std::unique_ptr<InputWindow> w = std::make_unique<InputWindow>();
    std::unique_ptr<Source> s = std::make_unique<Source>();
    std::unique_ptr<test::TempDir> dir;

    LibWindow(const Bytes& file, bool onDisk) {
        if (onDisk) {
            dir = std::make_unique<test::TempDir>();
            const std::string name = dir->file("input.bin");
            test::writeFile(name, file);
            s->fd = ::open(name.c_str(), O_RDONLY);
            EXPECT_GE(s->fd, 0);
            attachFile(s->src, s->fd);
        } else {
            attachMemory(s->src, file);
        }
        w->file = &s->src;
    }
    void move(int64_t m) {
        shiftReferenceWindow(*w, m);
        refillReferenceWindow(*w);
    }
};

void expectSame(const ModelWindow& m, const InputWindow& w, const std::string& where) {
    EXPECT_EQ(w.fill, m.fill) << where;
    EXPECT_EQ(w.filesize, m.filesize) << where;
    EXPECT_EQ(w.exhausted, m.exhausted) << where;
    EXPECT_EQ(w.cursor, m.cursor) << where;
    EXPECT_EQ(w.limit, m.limit) << where;
    EXPECT_EQ(w.consumed, m.consumed) << where;
    EXPECT_EQ(w.moved, m.moved) << where;
    const auto diff = std::mismatch(m.buffer.begin() + 1, m.buffer.end(), w.buffer.begin() + 1);
    EXPECT_TRUE(diff.first == m.buffer.end())
        << where << ": first differing position " << (diff.first - m.buffer.begin()) << " model "
        << int(diff.first == m.buffer.end() ? 0 : *diff.first) << " got "
        << int(diff.first == m.buffer.end() ? 0 : *diff.second);
}

Bytes spaces(size_t n) { return Bytes(n, ' '); }
Bytes slice(const Bytes& b, size_t from, size_t n) {  // bytes numbered from 1
    return Bytes(b.begin() + static_cast<long>(from - 1), b.begin() + static_cast<long>(from - 1 + n));
}
Bytes positions(const InputWindow& w, size_t from, size_t n) {
    return Bytes(w.buffer.begin() + static_cast<long>(from), w.buffer.begin() + static_cast<long>(from + n));
}

const SlideHook kQuiet{};

// ---- Hand-checked cases ---------------------------------------------------

TEST(PatchWindow, ShortFileHasFillAndLimitEqualToItsSize) {
    for (size_t size : {1u, 99u, 100u, 250u, 31999u}) {
        const Bytes file = test::randomBytes(size, static_cast<uint32_t>(size));
        LibWindow lw(file, false);
        loadPatchWindow(*lw.w);
        InputWindow& w = *lw.w;
        EXPECT_EQ(w.filesize, static_cast<int64_t>(size));
        EXPECT_EQ(w.fill, static_cast<int64_t>(size));
        EXPECT_EQ(w.limit, static_cast<int64_t>(size));
        EXPECT_EQ(positions(w, 1, size), file) << size;
        w.cursor = static_cast<int64_t>(size);
        EXPECT_TRUE(advancePatchWindow(w, kQuiet));
        w.cursor = static_cast<int64_t>(size) + 1;
        EXPECT_FALSE(advancePatchWindow(w, kQuiet)) << size;
        EXPECT_EQ(w.consumed, 0);
    }
}

TEST(PatchWindow, EmptyFileHoldsOneChunkOfSpaces) {
    const Bytes file;
    LibWindow lw(file, false);
    loadPatchWindow(*lw.w);
    EXPECT_EQ(lw.w->filesize, 0);
    EXPECT_EQ(lw.w->fill, 0);
    EXPECT_EQ(lw.w->limit, 0);
    EXPECT_EQ(positions(*lw.w, 1, 100), spaces(100));
    EXPECT_EQ(lw.w->buffer[101], 0) << "no second chunk is written";
    EXPECT_TRUE(lw.w->exhausted);
    EXPECT_FALSE(advancePatchWindow(*lw.w, kQuiet));
}

TEST(PatchWindow, ExactlyFullWindowSlidesOnceAndRefillsWithSpaces) {
    const Bytes file = test::randomBytes(32000, 7);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadPatchWindow(w);
    EXPECT_EQ(w.fill, 32000);
    EXPECT_EQ(w.limit, 24000);
    EXPECT_FALSE(w.exhausted) << "320 full reads leave the file not exhausted";
    w.cursor = 24000;
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    EXPECT_EQ(w.consumed, 0);
    w.cursor = 24001;
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    EXPECT_EQ(w.consumed, 12000);
    EXPECT_EQ(w.cursor, 12001);
    EXPECT_EQ(w.fill, 20000);
    EXPECT_EQ(w.limit, 20000);
    EXPECT_EQ(positions(w, 1, 20000), slice(file, 12001, 20000));
    EXPECT_EQ(positions(w, 20001, 100), spaces(100));
    EXPECT_EQ(w.buffer[w.cursor], file[24000]) << "the byte under the cursor is kept";
    w.cursor = 20001;
    EXPECT_FALSE(advancePatchWindow(w, kQuiet));
}

TEST(PatchWindow, FortyThousandBytesSlideOnceToFillTwentyEightThousand) {
    const Bytes file = test::randomBytes(40000, 8);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadPatchWindow(w);
    w.cursor = 24001 + 700;  // an instruction that ran past the limit
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    EXPECT_EQ(w.cursor, 12701);
    EXPECT_EQ(w.fill, 28000);
    EXPECT_EQ(w.limit, 28000);
    EXPECT_EQ(positions(w, 1, 28000), slice(file, 12001, 28000));
    // File length a multiple of 100: the empty read repeats the last chunk.
    EXPECT_EQ(positions(w, 28001, 100), slice(file, 39901, 100));
    w.cursor = 28000;
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    w.cursor = 28001;
    EXPECT_FALSE(advancePatchWindow(w, kQuiet));
    EXPECT_EQ(w.consumed, 12000);
}

TEST(PatchWindow, SeveralSlidesKeepCursorPlusConsumed) {
    const Bytes file = test::randomBytes(100000, 9);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadPatchWindow(w);
    int64_t absolute = 1;
    std::mt19937 gen(3);
    while (true) {
        w.cursor = absolute - w.consumed;
        if (!advancePatchWindow(w, kQuiet)) break;
        ASSERT_EQ(w.cursor + w.consumed, absolute);
        ASSERT_EQ(w.buffer[w.cursor], file[absolute - 1]) << absolute;
        absolute += 1 + gen() % 1025;
    }
    EXPECT_GT(absolute, 100000);
    EXPECT_EQ(w.consumed, 72000);
    EXPECT_EQ(w.fill, 28000);
}

TEST(Window, FileEndingInsideAChunk) {
    // 250 bytes: the third read is short; the chunk buffer still holds the
    // second chunk's bytes at offsets 50..99.
    const Bytes file = test::randomBytes(250, 10);
    for (bool patch : {true, false}) {
        LibWindow lw(file, false);
        if (patch)
            loadPatchWindow(*lw.w);
        else
            loadReferenceWindow(*lw.w, 250);
        EXPECT_EQ(positions(*lw.w, 1, 250), file);
        EXPECT_EQ(positions(*lw.w, 251, 50), slice(file, 151, 50));
        EXPECT_EQ(lw.w->buffer[301], 0) << "positions after 300 are not written";
        EXPECT_EQ(lw.w->fill, 250);
    }
    // A short first read leaves spaces behind it.
    const Bytes tiny = test::randomBytes(30, 11);
    LibWindow lw(tiny, false);
    loadReferenceWindow(*lw.w, 30);
    EXPECT_EQ(positions(*lw.w, 1, 30), tiny);
    EXPECT_EQ(positions(*lw.w, 31, 70), spaces(70));
}

TEST(Window, FileLengthAMultipleOfAHundredRepeatsTheLastChunk) {
    const Bytes file = test::randomBytes(300, 12);
    LibWindow lw(file, false);
    loadReferenceWindow(*lw.w, 300);
    EXPECT_EQ(positions(*lw.w, 1, 300), file);
    EXPECT_EQ(positions(*lw.w, 301, 100), slice(file, 201, 100));
    EXPECT_EQ(lw.w->buffer[401], 0);
    EXPECT_TRUE(lw.w->exhausted);
}

TEST(ReferenceWindow, EmptyAndShortFiles) {
    const Bytes empty;
    LibWindow lw(empty, false);
    loadReferenceWindow(*lw.w, 0);
    EXPECT_EQ(lw.w->fill, 0);
    EXPECT_EQ(positions(*lw.w, 1, 100), spaces(100));
    lw.move(0);
    EXPECT_EQ(lw.w->fill, 0);
    EXPECT_EQ(lw.w->moved, 0);
}

struct MoveCase {
    int64_t m;
    const char* what;
};

TEST(ReferenceWindow, MovesOfAFullWindowOverALongFile) {
    const Bytes file = test::randomBytes(100000, 13);
    for (const MoveCase& c : {MoveCase{0, "nothing moves"}, MoveCase{1, "no whole chunk fits"},
                              MoveCase{99, "no whole chunk fits"}, MoveCase{100, "one chunk"},
                              MoveCase{150, "one chunk, 50 positions keep their bytes"},
                              MoveCase{12345, "123 chunks, 45 kept"}}) {
        LibWindow lw(file, false);
        InputWindow& w = *lw.w;
        loadReferenceWindow(w, 100000);
        const Bytes before = positions(w, 1, 32000);
        lw.move(c.m);
        const size_t m = static_cast<size_t>(c.m);
        const size_t whole = m - m % 100;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(w.fill, 32000);
        EXPECT_EQ(w.moved, c.m);
        EXPECT_EQ(positions(w, 1, 32000 - m), slice(file, m + 1, 32000 - m));
        EXPECT_EQ(positions(w, 32001 - m, whole), slice(file, 32001, whole));
        EXPECT_EQ(positions(w, 32001 - m + whole, m % 100), Bytes(before.end() - static_cast<long>(m % 100), before.end()));
        // The next refill continues where reading stopped, m mod 100 short.
        lw.move(100);
        EXPECT_EQ(positions(w, 31901, 100), slice(file, 32001 + whole, 100));
    }
}

TEST(ReferenceWindow, MoveWhenExhaustedReadsNothing) {
    const Bytes file = test::randomBytes(5000, 14);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadReferenceWindow(w, 5000);
    ASSERT_TRUE(w.exhausted);
    const Bytes before = positions(w, 1, 32000);
    lw.move(1200);
    EXPECT_EQ(w.fill, 3800);
    EXPECT_EQ(positions(w, 1, 3800), slice(file, 1201, 3800));
    EXPECT_EQ(positions(w, 3801, 32000 - 3800), Bytes(before.begin() + 3800, before.end()));
    lw.move(3800);
    EXPECT_EQ(w.fill, 0);
    EXPECT_EQ(w.moved, 5000);
}

TEST(ReferenceWindow, ExactlyFullFileFirstMoveCopiesSpaces) {
    const Bytes file = test::randomBytes(32000, 15);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadReferenceWindow(w, 32000);
    EXPECT_FALSE(w.exhausted);
    EXPECT_EQ(w.fill, 32000);
    lw.move(250);
    EXPECT_TRUE(w.exhausted);
    EXPECT_EQ(w.fill, 31750);
    EXPECT_EQ(positions(w, 1, 31750), slice(file, 251, 31750));
    EXPECT_EQ(positions(w, 31751, 100), spaces(100));
    EXPECT_EQ(positions(w, 31851, 50), slice(file, 31851, 50)) << "not written since the first load";
}

TEST(ReferenceWindow, LoadStartsFromTheFirstByteAfterTheSumcheckPass) {
    for (size_t size : {0u, 40u, 999u, 1000u, 1050u, 40000u}) {
        const Bytes file = test::randomBytes(size, static_cast<uint32_t>(size) + 1);
        for (bool onDisk : {false, true}) {
            LibWindow lw(file, onDisk);
            const int64_t measured = verifyReference(*lw.w, sumcheckOf(slice(file, 1, std::min<size_t>(size, 1000))));
            EXPECT_EQ(measured, static_cast<int64_t>(size));
            loadReferenceWindow(*lw.w, measured);
            ModelWindow mw;
            modelLoadReference(mw, file);
            expectSame(mw, *lw.w, "size " + std::to_string(size) + (onDisk ? " on disk" : " in memory"));
        }
    }
}

// ---- Against the model, on random sizes and sequences -----------------------

std::vector<size_t> interestingSizes(std::mt19937& gen) {
    std::vector<size_t> sizes = {0,     1,     99,    100,   101,   250,   999,   1000,  31900, 31999,
                                 32000, 32001, 32099, 32100, 32150, 44000, 44001, 64000, 65536, 65537,
                                 66000, 131072, 200000};
    for (int i = 0; i < 25; ++i) sizes.push_back(gen() % 150000);
    for (int i = 0; i < 10; ++i) sizes.push_back((gen() % 1500) * 100);
    return sizes;
}

int64_t randomMove(std::mt19937& gen, int64_t fill) {
    if (fill == 0) return 0;
    switch (gen() % 6) {
        case 0: return gen() % std::min<int64_t>(100, fill + 1);
        case 1: return std::min<int64_t>(fill, 100 * (gen() % 40));
        case 2: return std::min<int64_t>(fill, 100 * (gen() % 40) + 1 + gen() % 99);
        case 3: return gen() % (fill + 1);
        case 4: return fill;
        default: return std::min<int64_t>(fill, gen() % 2000);
    }
}

TEST(ReferenceWindowModel, RandomMovesMatchLiteralChunkReads) {
    std::mt19937 gen(20240601);
    for (size_t size : interestingSizes(gen)) {
        const Bytes file = test::randomBytes(size, static_cast<uint32_t>(size * 31 + 5));
        for (bool onDisk : {false, true}) {
            LibWindow lw(file, onDisk);
            ModelWindow mw;
            loadReferenceWindow(*lw.w, static_cast<int64_t>(size));
            modelLoadReference(mw, file);
            const std::string base = "size " + std::to_string(size) + (onDisk ? " fd" : " memory");
            expectSame(mw, *lw.w, base + " load");
            for (int step = 0; step < 60 && !::testing::Test::HasFailure(); ++step) {
                const int64_t m = randomMove(gen, mw.fill);
                lw.move(m);
                modelMove(mw, m);
                expectSame(mw, *lw.w, base + " move " + std::to_string(step) + " by " + std::to_string(m));
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(PatchWindowModel, RandomCursorWalksMatchLiteralChunkReads) {
    std::mt19937 gen(77);
    for (size_t size : interestingSizes(gen)) {
        const Bytes file = test::randomBytes(size, static_cast<uint32_t>(size * 17 + 3));
        for (bool onDisk : {false, true}) {
            LibWindow lw(file, onDisk);
            ModelWindow mw;
            loadPatchWindow(*lw.w);
            modelLoadPatch(mw, file);
            const std::string base = "size " + std::to_string(size) + (onDisk ? " fd" : " memory");
            expectSame(mw, *lw.w, base + " load");
            for (int step = 0; !::testing::Test::HasFailure(); ++step) {
                const int64_t next = mw.cursor + 1 + gen() % 1025;
                lw.w->cursor = mw.cursor = next;
                const bool more = modelAdvance(mw);
                EXPECT_EQ(advancePatchWindow(*lw.w, kQuiet), more) << base;
                expectSame(mw, *lw.w, base + " step " + std::to_string(step));
                if (!more) break;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace molven

// Windowed input: loads, slides, moves and what lies past a file's end,
// checked by hand and against the shared window model; the hand-worked
// cases hold the model to the same facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <memory>
#include <random>
#include <unistd.h>

#include "engine/output_sink.hpp"
#include "patch/window.hpp"
#include "patch_builder.hpp"
#include "window_model.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::ModelWindow;

// ---- The library's windows over memory or a real file --------------------

struct Source {
    FileSource src;
    // Stays -1 for a source in memory, so the destructor has nothing to close. A copied Source
    // would close the same descriptor twice, which is why it is held through one unique_ptr.
    int fd = -1;
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
};

// A window over `file`, from memory or through a file in `dir`.
struct LibWindow {
    // The window keeps a raw pointer to s->src. With the source on the heap that address holds for
    // as long as s does.
    std::unique_ptr<InputWindow> w = std::make_unique<InputWindow>();
    std::unique_ptr<Source> s = std::make_unique<Source>();
    // Set only for a window over a real file. Being declared last it is destroyed first, while the
    // descriptor is still open.
    std::unique_ptr<test::TempDir> dir;

    LibWindow(const Bytes& file, bool onDisk) {
        if (onDisk) {
            dir = std::make_unique<test::TempDir>();
            const std::string name = dir->file("input.bin");
            test::writeFile(name, file);
            s->fd = ::open(name.c_str(), O_RDONLY);
            // ASSERT_GE returns from the function and cannot be used in a constructor, so a failed
            // open is recorded with EXPECT_GE.
            EXPECT_GE(s->fd, 0);
            attachFile(s->src, s->fd, MOLVEN_PATCH_UNREADABLE, name);
        } else {
            attachMemory(s->src, file);
        }
        w->file = &s->src;
    }
    // One move of the reference window is a shift followed by a refill. The tests compare with
    // modelMove only after both, because the shift alone leaves the window without the chunks the
    // refill reads.
    void move(int64_t m) {
        shiftReferenceWindow(*w, m);
        refillReferenceWindow(*w);
    }
};

// Compares the counters and then every position of the model's buffer, including those past fill.
// Bytes left over there are part of the behaviour, so a window that merely holds the right file
// bytes up to fill does not pass.
void expectSame(const ModelWindow& m, const InputWindow& w, const std::string& where) {
    EXPECT_EQ(w.fill, m.fill) << where;
    EXPECT_EQ(w.filesize, m.filesize) << where;
    EXPECT_EQ(w.exhausted, m.exhausted) << where;
    EXPECT_EQ(w.cursor, m.cursor) << where;
    EXPECT_EQ(w.limit, m.limit) << where;
    EXPECT_EQ(w.consumed, m.consumed) << where;
    EXPECT_EQ(w.moved, m.moved) << where;
    // Positions count from 1, so element 0 is left out, and the distance from begin() is the
    // position itself. When nothing differs diff.first is the end iterator, which the message
    // below must not dereference.
    const auto diff = std::mismatch(m.buffer.begin() + 1, m.buffer.end(), w.buffer + 1);
    EXPECT_TRUE(diff.first == m.buffer.end())
        << where << ": first differing position " << (diff.first - m.buffer.begin()) << " model "
        << int(diff.first == m.buffer.end() ? 0 : *diff.first) << " got "
        << int(diff.first == m.buffer.end() ? 0 : *diff.second);
}

Bytes spaces(size_t n) { return Bytes(n, ' '); }
// `from` is a position as the window counts them, the first being 1, just as test::part counts the
// bytes of a file from 1.
Bytes positions(const InputWindow& w, size_t from, size_t n) {
    return Bytes(w.buffer + from, w.buffer + from + n);
}

const SlideHook kQuiet{};

// ---- Hand-checked cases ---------------------------------------------------

// What the first load of a short file holds: its bytes, then the rest of
// the chunk in which it ends, then positions never written.
struct Span {
    size_t from, n;
    int64_t fileByte;  // byte number of the file at `from`; 0: spaces; -1: never written
};

struct LoadCase {
    const char* what;
    bool patch;  // the patch window, else the reference window
    size_t size;
    uint32_t seed;
    std::vector<Span> spans;
    int exhausted;  // 1 or 0, -1: not checked
};

// The spans follow from reading in chunks of 100 through one chunk buffer. A file of 250 bytes
// reads 100, 100 and 50; the last copy still moves a whole chunk, so positions 251 to 300 repeat
// bytes 151 to 200. A file of 300 needs a fourth, empty read to find its end, and that read copies
// bytes 201 to 300 again.
const LoadCase kLoadCases[] = {
    {"patch of 1", true, 1, 1, {{1, 1, 1}}, -1},
    {"patch of 99", true, 99, 99, {{1, 99, 1}}, -1},
    {"patch of 100", true, 100, 100, {{1, 100, 1}}, -1},
    {"patch of 250", true, 250, 250, {{1, 250, 1}}, -1},
    {"patch of 31999", true, 31999, 31999, {{1, 31999, 1}}, -1},
    {"empty patch: one chunk of spaces", true, 0, 0, {{1, 100, 0}, {101, 1, -1}}, 1},
    // The third read is short; the chunk buffer still holds the second
    // chunk's bytes at offsets 50..99.
    {"patch ending inside a chunk", true, 250, 10, {{1, 250, 1}, {251, 50, 151}, {301, 1, -1}}, -1},
    {"reference ending inside a chunk", false, 250, 10, {{1, 250, 1}, {251, 50, 151}, {301, 1, -1}}, -1},
    {"short first read leaves spaces behind it", false, 30, 11, {{1, 30, 1}, {31, 70, 0}}, -1},
    {"length a multiple of 100 repeats the last chunk", false, 300, 12, {{1, 300, 1}, {301, 100, 201}, {401, 1, -1}}, 1},
    {"empty reference", false, 0, 0, {{1, 100, 0}}, -1},
};

TEST(Window, FirstLoadOfAShortFile) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.what);
        const Bytes file = c.size ? test::randomBytes(c.size, c.seed) : Bytes{};
        LibWindow lw(file, false);
        InputWindow& w = *lw.w;
        const auto size = static_cast<int64_t>(c.size);
        if (c.patch)
            loadPatchWindow(w);
        else
            loadReferenceWindow(w, size);
        EXPECT_EQ(w.filesize, size);
        EXPECT_EQ(w.fill, size);
        for (const Span& sp : c.spans) {
            // A positive fileByte names a stretch of the file, 0 stands for spaces and -1 for
            // positions that must still read as zero.
            const Bytes want = sp.fileByte > 0 ? test::part(file, static_cast<size_t>(sp.fileByte), sp.n)
                               : sp.fileByte == 0 ? spaces(sp.n)
                                                  : Bytes(sp.n, 0);
            EXPECT_EQ(positions(w, sp.from, sp.n), want) << "positions from " << sp.from;
        }
        // Cases marked -1 leave the flag out of the hand check; expectSame below still compares it
        // with the model's.
        if (c.exhausted >= 0) {
            EXPECT_EQ(w.exhausted, c.exhausted == 1);
        }
        // The shared model holds the same, so the hand-worked spans hold for it too.
        ModelWindow mw;
        if (c.patch)
            modelLoadPatch(mw, file);
        else
            modelLoadReference(mw, file);
        expectSame(mw, w, c.what);
        if (c.patch) {
            // No slide: the stream ends as soon as the cursor passes the file's end.
            EXPECT_EQ(w.limit, size);
            if (size > 0) {
                // The cursor names the next byte to read, so with cursor == size one byte is left
                // and the stream goes on; at size + 1 it has ended. An empty file has only the
                // second case, as positions start at 1.
                w.cursor = size;
                EXPECT_TRUE(advancePatchWindow(w, kQuiet));
            }
            w.cursor = size + 1;
            EXPECT_FALSE(advancePatchWindow(w, kQuiet));
            EXPECT_EQ(w.consumed, 0);
        } else {
            lw.move(0);
            EXPECT_EQ(w.fill, size) << "a move by 0 changes nothing";
            EXPECT_EQ(w.moved, 0);
        }
    }
}

TEST(PatchWindow, ExactlyFullWindowSlidesOnceAndRefillsWithSpaces) {
    // 32000 bytes are exactly 320 chunks, so the load fills the window without meeting a short or
    // empty read, and the end of the file is found only by the refill after the slide.
    const Bytes file = test::randomBytes(32000, 7);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadPatchWindow(w);
    EXPECT_EQ(w.fill, 32000);
    EXPECT_EQ(w.limit, 24000);
    EXPECT_FALSE(w.exhausted) << "320 full reads leave the file not exhausted";
    // The limit itself is still inside: a cursor of 24000 leaves the window alone, and 24001 makes
    // it slide by 12000, to 24001 - 12000 = 12001.
    w.cursor = 24000;
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    EXPECT_EQ(w.consumed, 0);
    w.cursor = 24001;
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    EXPECT_EQ(w.consumed, 12000);
    EXPECT_EQ(w.cursor, 12001);
    EXPECT_EQ(w.fill, 20000);
    EXPECT_EQ(w.limit, 20000);
    EXPECT_EQ(positions(w, 1, 20000), test::part(file, 12001, 20000));
    // The refill's very first read is empty, so it copies the spaces its chunk buffer starts with,
    // not the last chunk of the earlier load.
    EXPECT_EQ(positions(w, 20001, 100), spaces(100));
    EXPECT_EQ(w.buffer[w.cursor], file[24000]) << "the byte under the cursor is kept";
    ModelWindow mw;
    modelLoadPatch(mw, file);
    mw.cursor = 24001;
    EXPECT_TRUE(modelAdvance(mw));
    expectSame(mw, w, "the model after the slide");
    // Once the rest of the file fits, limit equals fill, and passing it ends the stream where it
    // would otherwise cause a slide.
    w.cursor = 20001;
    EXPECT_FALSE(advancePatchWindow(w, kQuiet));
}

TEST(PatchWindow, FortyThousandBytesSlideOnceToFillTwentyEightThousand) {
    const Bytes file = test::randomBytes(40000, 8);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadPatchWindow(w);
    // The slide is always 12000, however far the cursor has overrun the limit: 24701 becomes
    // 12701. The 20000 bytes kept and the 8000 still unread in the file make a fill of 28000.
    w.cursor = 24001 + 700;  // an instruction that ran past the limit
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    EXPECT_EQ(w.cursor, 12701);
    EXPECT_EQ(w.fill, 28000);
    EXPECT_EQ(w.limit, 28000);
    EXPECT_EQ(positions(w, 1, 28000), test::part(file, 12001, 28000));
    // File length a multiple of 100: the empty read repeats the last chunk.
    EXPECT_EQ(positions(w, 28001, 100), test::part(file, 39901, 100));
    ModelWindow mw;
    modelLoadPatch(mw, file);
    mw.cursor = 24701;
    EXPECT_TRUE(modelAdvance(mw));
    expectSame(mw, w, "the model after the slide");
    w.cursor = 28000;
    EXPECT_TRUE(advancePatchWindow(w, kQuiet));
    w.cursor = 28001;
    EXPECT_FALSE(advancePatchWindow(w, kQuiet));
    // The failing call at the end of the stream must not slide, so consumed still counts the one
    // slide.
    EXPECT_EQ(w.consumed, 12000);
}

TEST(PatchWindow, SeveralSlidesKeepCursorPlusConsumed) {
    const Bytes file = test::randomBytes(100000, 9);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadPatchWindow(w);
    // The number, from 1, of the file byte under the cursor. A slide takes 12000 off the cursor
    // and adds it to consumed, so their sum must stay equal to this. Each turn derives the cursor
    // afresh from consumed, which the previous call may have raised.
    int64_t absolute = 1;
    std::mt19937 gen(3);
    while (true) {
        w.cursor = absolute - w.consumed;
        if (!advancePatchWindow(w, kQuiet)) break;
        ASSERT_EQ(w.cursor + w.consumed, absolute);
        ASSERT_EQ(w.buffer[w.cursor], file[absolute - 1]) << absolute;
        // Steps of 1 to 1025 bytes put the cursor at most 1025 past the limit of 24000, well
        // inside the 32000 positions loaded.
        absolute += 1 + gen() % 1025;
    }
    EXPECT_GT(absolute, 100000);
    // Six slides of 12000 bring the last 28000 bytes into the window; from then on limit equals
    // fill and no seventh slide follows.
    EXPECT_EQ(w.consumed, 72000);
    EXPECT_EQ(w.fill, 28000);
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
        // The refill reads only whole chunks. For m = 12345 it reads 12300 bytes: positions 1 to
        // 19655 hold file bytes 12346 to 32000, positions 19656 to 31955 hold 32001 to 44300, and
        // the last 45 positions keep what they held before the move.
        const size_t whole = m - m % 100;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(w.fill, 32000);
        EXPECT_EQ(w.moved, c.m);
        EXPECT_EQ(positions(w, 1, 32000 - m), test::part(file, m + 1, 32000 - m));
        EXPECT_EQ(positions(w, 32001 - m, whole), test::part(file, 32001, whole));
        EXPECT_EQ(positions(w, 32001 - m + whole, m % 100), Bytes(before.end() - static_cast<long>(m % 100), before.end()));
        // The next refill continues where reading stopped, m mod 100 short.
        lw.move(100);
        // After the move by 12345 this chunk starts at file byte 44301, not 44346: the 45 bytes
        // not read are not skipped, so later contents lag behind the nominal position.
        EXPECT_EQ(positions(w, 31901, 100), test::part(file, 32001 + whole, 100));
        ModelWindow mw;
        modelLoadReference(mw, file);
        modelMove(mw, c.m);
        modelMove(mw, 100);
        expectSame(mw, w, "the model after both moves");
    }
}

TEST(ReferenceWindow, MoveWhenExhaustedReadsNothing) {
    const Bytes file = test::randomBytes(5000, 14);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadReferenceWindow(w, 5000);
    // 5000 is a multiple of 100, so the load met the empty read that sets the flag, and later
    // moves only shift.
    ASSERT_TRUE(w.exhausted);
    const Bytes before = positions(w, 1, 32000);
    lw.move(1200);
    EXPECT_EQ(w.fill, 3800);
    EXPECT_EQ(positions(w, 1, 3800), test::part(file, 1201, 3800));
    // Only the bytes within fill are shifted. Position 3801 and those after it keep their values
    // from before the move, so they are compared at unchanged positions.
    EXPECT_EQ(positions(w, 3801, 32000 - 3800), Bytes(before.begin() + 3800, before.end()));
    lw.move(3800);
    EXPECT_EQ(w.fill, 0);
    EXPECT_EQ(w.moved, 5000);
    ModelWindow mw;
    modelLoadReference(mw, file);
    modelMove(mw, 1200);
    modelMove(mw, 3800);
    expectSame(mw, w, "the model after both moves");
}

TEST(ReferenceWindow, ExactlyFullFileFirstMoveCopiesSpaces) {
    const Bytes file = test::randomBytes(32000, 15);
    LibWindow lw(file, false);
    InputWindow& w = *lw.w;
    loadReferenceWindow(w, 32000);
    EXPECT_FALSE(w.exhausted);
    EXPECT_EQ(w.fill, 32000);
    // 250 leaves room for two chunks, but the first read is empty: it copies one chunk of spaces
    // to positions 31751 to 31850, sets exhausted and ends the refill. The second chunk is never
    // written, and fill drops to 32000 - 250 = 31750.
    lw.move(250);
    EXPECT_TRUE(w.exhausted);
    EXPECT_EQ(w.fill, 31750);
    EXPECT_EQ(positions(w, 1, 31750), test::part(file, 251, 31750));
    EXPECT_EQ(positions(w, 31751, 100), spaces(100));
    EXPECT_EQ(positions(w, 31851, 50), test::part(file, 31851, 50)) << "not written since the first load";
    ModelWindow mw;
    modelLoadReference(mw, file);
    modelMove(mw, 250);
    expectSame(mw, w, "the model after the move");
}

TEST(ReferenceWindow, LoadStartsFromTheFirstByteAfterTheSumcheckPass) {
    // The sizes lie on both sides of 1000, the number of leading bytes the expected sum covers,
    // and include a file longer than the window.
    for (size_t size : {0u, 40u, 999u, 1000u, 1050u, 40000u}) {
        const Bytes file = test::randomBytes(size, static_cast<uint32_t>(size) + 1);
        for (bool onDisk : {false, true}) {
            LibWindow lw(file, onDisk);
            // This pass reads the source before the load does. A load that carried on from where
            // it stopped would hold later bytes of the file, and expectSame would show it.
            const int64_t measured = verifyReference(*lw.w, sumcheckOf(test::part(file, 1, std::min<size_t>(size, 1000))));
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
    // The fixed sizes sit around the edges where behaviour changes: empty, a chunk of 100, the
    // 1000 summed bytes, the window of 32000, and 44000, which is one slide of 12000 more.
    std::vector<size_t> sizes = {0,     1,     99,    100,   101,   250,   999,   1000,  31900, 31999,
                                 32000, 32001, 32099, 32100, 32150, 44000, 44001, 64000, 65536, 65537,
                                 66000, 131072, 200000};
    for (int i = 0; i < 25; ++i) sizes.push_back(gen() % 150000);
    // Multiples of 100 end in an empty read instead of a short one; among the random sizes above
    // only about one in a hundred would.
    for (int i = 0; i < 10; ++i) sizes.push_back((gen() % 1500) * 100);
    return sizes;
}

// Returns a move from 0 to fill, never more, since a window cannot move past what it holds. The
// cases favour moves under a chunk, of whole chunks, and of chunks with a remainder, as the refill
// treats each differently; a move by the whole fill empties the window.
int64_t randomMove(std::mt19937& gen, int64_t fill) {
    if (fill == 0) return 0;
    switch (gen() % 6) {
        case 0: return gen() % std::min<int64_t>(100, fill + 1);
        case 1: return std::min<int64_t>(fill, 100 * (gen() % 40));
        // The added 1 to 99 rules out a multiple of 100 unless fill cuts the move short: 100 * 3 +
        // 1 + 98 = 399, for example.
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
            // Stops at the first difference, since every later step would only repeat it.
            for (int step = 0; step < 60 && !::testing::Test::HasFailure(); ++step) {
                // The move is drawn from the model's fill, so a wrong fill in the library cannot
                // influence the sequence that tests it.
                const int64_t m = randomMove(gen, mw.fill);
                lw.move(m);
                modelMove(mw, m);
                expectSame(mw, *lw.w, base + " move " + std::to_string(step) + " by " + std::to_string(m));
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Moves of one size over a file long enough that the window wraps round
// its storage several times: the contents must not show where it wraps.
TEST(ReferenceWindowModel, SteadyMovesAcrossTheStorageMatchTheModel) {
    struct Case {
        int64_t move;
        size_t size;
    };
    // Moves of 1, 7 and 99 are shorter than a chunk, so the last positions keep old bytes while
    // the window travels through its storage. A move of 32000 replaces the whole window at once.
    const Case cases[] = {{1, 40000},      {7, 300000},      {99, 700000},     {100, 700000},  {12345, 900000},
                          {16001, 1000001}, {29999, 1000050}, {31999, 1500000}, {32000, 1500000}};
    for (const Case& c : cases) {
        const Bytes file = test::randomBytes(c.size, static_cast<uint32_t>(c.move * 7 + 1));
        for (bool onDisk : {false, true}) {
            LibWindow lw(file, onDisk);
            ModelWindow mw;
            loadReferenceWindow(*lw.w, static_cast<int64_t>(c.size));
            modelLoadReference(mw, file);
            const std::string base = "move " + std::to_string(c.move) + (onDisk ? " fd" : " memory");
            int wraps = 0;
            for (int step = 0; mw.fill > 0 && !::testing::Test::HasFailure(); ++step) {
                // The last move is cut to what is left, so the loop ends with an empty window.
                const int64_t m = std::min(c.move, mw.fill);
                const uint8_t* before = lw.w->buffer;
                lw.move(m);
                modelMove(mw, m);
                // A buffer pointer lower than before means the window has gone back to an earlier
                // place in its storage; the comparison adds 1 for each such step.
                wraps += lw.w->buffer < before;
                expectSame(mw, *lw.w, base + " step " + std::to_string(step));
            }
            // Moves of one byte stay within the first stretch of storage.
            if (c.move > 1) {
                // Without this check the test could pass without ever reaching the wrap it is
                // about. The move by 7 covers a shorter file and needs one wrap, the larger moves
                // two.
                EXPECT_GE(wraps, c.move > 7 ? 2 : 1) << base << ": the storage was wrapped round too seldom";
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(PatchWindowModel, LongWalksAcrossTheStorageMatchTheModel) {
    // The lengths end on a chunk boundary, in the middle of a chunk, one slide further on, and one
    // byte short of a boundary.
    const size_t sizes[] = {800000, 800050, 812000, 1000099};
    for (size_t size : sizes) {
        const Bytes file = test::randomBytes(size, static_cast<uint32_t>(size + 11));
        for (bool onDisk : {false, true}) {
            LibWindow lw(file, onDisk);
            ModelWindow mw;
            loadPatchWindow(*lw.w);
            modelLoadPatch(mw, file);
            const std::string base = "size " + std::to_string(size) + (onDisk ? " fd" : " memory");
            int wraps = 0;
            for (int step = 0; !::testing::Test::HasFailure(); ++step) {
                // 12000 is not a multiple of 997, so successive slides start with the cursor at
                // different distances past the limit.
                lw.w->cursor = mw.cursor = mw.cursor + 997;
                const uint8_t* before = lw.w->buffer;
                const bool more = modelAdvance(mw);
                EXPECT_EQ(advancePatchWindow(*lw.w, kQuiet), more) << base;
                wraps += lw.w->buffer < before;
                expectSame(mw, *lw.w, base + " step " + std::to_string(step));
                // Leaves only after the comparison, so the state after the failing call at the end
                // of the stream is checked too.
                if (!more) break;
            }
            EXPECT_GE(wraps, 2) << base << ": the storage was never wrapped round";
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
                // Both cursors are set to the same position before either side advances; each may
                // then slide, and both the result and the state after it must agree.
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

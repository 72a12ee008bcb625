// The decoder fed in pieces: whatever the split, the same bytes, status,
// text and byte count as the one-shot run over memory, sound patches and
// damaged ones alike; a wrong reference never ends in MOLVEN_OK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/strong_hash.hpp"
#include "molven/molven.h"
#include "patch/trailer.hpp"
#include "sample_patches.hpp"
#include "zstd_frames.hpp"

namespace molven::test {
namespace {

// What one run leaves behind, filled alike by the one-shot run, the decoder and the file decoder
// so that they compare field by field. bytes comes from collect or, in decodeToFile, from the file
// read back, while written is the library's own count, so the two check each other.
struct Outcome {
    molven_status status = MOLVEN_OK;
    std::string message;
    unsigned long long written = 0;
    Bytes bytes;
};

// ctx must be the Bytes to append to. Returning 0 lets the run go on; a callback that returns 1
// ends it, as the last test shows.
int collect(void* ctx, const unsigned char* data, size_t size) {
    auto* b = static_cast<Bytes*>(ctx);
    b->insert(b->end(), data, data + size);
    return 0;
}

// The bytes are borrowed, so the vector must outlive every read made through this.
struct MemoryReference {
    const Bytes* bytes;
    int failAfter = -1;  // reads that succeed before one fails; -1 never
};

int readMemory(void* ctx, unsigned long long offset, unsigned char* buffer, size_t size) {
    auto* m = static_cast<MemoryReference*>(ctx);
    // With failAfter 3, three reads succeed and count it down to 0, and the fourth and all later
    // ones fail here. -1 matches neither test, so it never changes.
    if (m->failAfter == 0) return 1;
    if (m->failAfter > 0) --m->failAfter;
    if (offset + size > m->bytes->size()) return 1;  // never asked for
    std::memcpy(buffer, m->bytes->data() + offset, size);
    return 0;
}

// The yardstick for the tests: the whole patch in one call, with nothing held over between pieces.
Outcome applyOnce(const Bytes& patch, const Bytes& reference, unsigned flags) {
    Outcome o;
    molven_result r;
    o.status = molven_apply_memory(patch.data(), patch.size(), reference.data(), reference.size(), flags, collect,
                                   &o.bytes, &r);
    o.message = r.message;
    o.written = r.bytes_written;
    return o;
}

// The sizes of the pieces a patch is fed in; the last piece may be shorter.
using Split = std::function<size_t(size_t fed)>;

// The reference is taken by value, so the countdown in failAfter starts afresh with each call. ref
// points at this local copy, which lives until the decoder has been freed.
Outcome decode(const Bytes& patch, MemoryReference reference, unsigned flags, const Split& split) {
    Outcome o;
    const molven_reference ref{&reference, reference.bytes->size(), readMemory};
    molven_decoder* d = molven_decoder_new(&ref, flags, collect, &o.bytes);
    EXPECT_NE(d, nullptr);
    // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
    // value, hence the explicit return.
    if (!d) return o;
    molven_status fed = MOLVEN_OK;
    Bytes piece;
    // Stops at the first feed that fails. A patch of 30000 bytes split at 12001 goes in as 12001,
    // 12001 and 5998.
    for (size_t at = 0; at < patch.size() && fed == MOLVEN_OK;) {
        // The split must give at least 1, or the loop would never advance. The minimum trims the
        // last piece, and lets SIZE_MAX stand for the whole patch.
        const size_t n = std::min(split(at), patch.size() - at);
        // The decoder keeps what it cannot use yet as a copy: the piece is
        // spoilt once fed.
        piece.assign(patch.begin() + static_cast<ptrdiff_t>(at), patch.begin() + static_cast<ptrdiff_t>(at + n));
        fed = molven_decoder_feed(d, piece.data(), n);
        // A decoder that had kept the pointer would now read 0x70, the byte a test below plants as
        // an invalid opcode.
        std::fill(piece.begin(), piece.end(), uint8_t{0x70});
        at += n;
    }
    molven_result r;
    // Called after a failed feed too, since only finish fills in the result.
    o.status = molven_decoder_finish(d, &r);
    // A failure in feed must be the one finish reports. If each feed went well, finish may still
    // fail, as it must for a patch that is cut short.
    EXPECT_TRUE(fed == MOLVEN_OK || fed == o.status) << fed << " then " << o.status;
    EXPECT_EQ(r.status, o.status);
    o.message = r.message;
    o.written = r.bytes_written;
    molven_decoder_free(d);
    return o;
}

// The same through molven_decoder_open_file: the file it commits, or, when
// it fails, the new file as it was and nothing beside it.
Outcome decodeToFile(const Bytes& patch, const Bytes& reference, unsigned flags, const Split& split) {
    const Bytes before = bytesOf("the file before");
    TempDir dir;
    writeFile(dir.file("ref.bin"), reference);
    writeFile(dir.file("new.bin"), before);
    Outcome o;
    molven_decoder* d = nullptr;
    molven_result r;
    o.status = molven_decoder_open_file(dir.file("ref.bin").c_str(), dir.file("new.bin").c_str(), flags, &d, &r);
    EXPECT_EQ(o.status, MOLVEN_OK) << r.message;
    // On a failed open, o.status already holds the reason and there is nothing to finish or free.
    if (!d) return o;
    molven_status fed = MOLVEN_OK;
    for (size_t at = 0; at < patch.size() && fed == MOLVEN_OK;) {
        const size_t n = std::min(split(at), patch.size() - at);
        fed = molven_decoder_feed(d, patch.data() + at, n);
        at += n;
    }
    // Replaces the status of the open, so from here on it tells how the whole run ended.
    o.status = molven_decoder_finish(d, &r);
    // Freed before the directory is listed, so that the listing shows what remains once the
    // decoder is gone.
    molven_decoder_free(d);
    o.message = r.message;
    o.written = r.bytes_written;
    o.bytes = readFile(dir.file("new.bin"));
    // The whole sorted listing is compared, so a leftover work file of whatever name would show up
    // as a third entry.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "ref.bin"}));
    if (o.status != MOLVEN_OK) {
        EXPECT_TRUE(o.bytes == before) << "committed after " << o.message;
    }
    return o;
}

struct NamedSplit {
    const char* name;
    Split split;
};

// Each call makes new generators from the same seeds, so the random pieces for one patch do not
// depend on which patches ran before it.
std::vector<NamedSplit> splits() {
    auto random = [](uint32_t seed, size_t most) {
        // Held through a shared_ptr because the lambda's call operator is const yet must advance
        // the generator. Copies of the split share it too: within one round of expectSameAsMemory,
        // decodeToFile goes on in the sequence where decode stopped, and so gets other pieces.
        auto gen = std::make_shared<std::mt19937>(seed);
        // Gives 1 to most, never 0: with most 100, a draw of 299 makes 1 + 99 = 100.
        return [gen, most](size_t) { return 1 + (*gen)() % most; };
    };
    // Only the last split looks at its argument: it feeds 32001 bytes first, then 11999 at a time,
    // so the totals run 32001, 44000, 55999.
    return {
        {"whole", [](size_t) { return SIZE_MAX; }},
        {"single bytes", [](size_t) { return size_t{1}; }},
        {"random pieces up to 100", random(1, 100)},
        {"random pieces up to 40000", random(2, 40000)},
        // Around what a slide needs and what the first window needs.
        {"12001 at a time", [](size_t) { return size_t{12001}; }},
        {"32001, then 11999 at a time", [](size_t fed) { return fed == 0 ? size_t{32001} : size_t{11999}; }},
    };
}

// Runs the one-shot call once, then holds each split against it twice, writing to memory and to a
// file. It only compares: the caller must check whether the patch ought to succeed, since two
// equal failures pass here.
void expectSameAsMemory(const char* what, const Bytes& patch, const Bytes& reference, unsigned flags) {
    const Outcome want = applyOnce(patch, reference, flags);
    for (const NamedSplit& s : splits()) {
        SCOPED_TRACE(std::string(what) + ", " + s.name);
        const Outcome got = decode(patch, {&reference}, flags, s.split);
        EXPECT_EQ(got.status, want.status) << got.message;
        EXPECT_EQ(got.message, want.message);
        EXPECT_EQ(got.written, want.written);
        // Holds on failure as well: the count reported must be what the callback really received.
        EXPECT_EQ(got.bytes.size(), got.written);
        EXPECT_TRUE(got.bytes == want.bytes);
        const Outcome file = decodeToFile(patch, reference, flags, s.split);
        EXPECT_EQ(file.status, want.status) << file.message;
        EXPECT_EQ(file.message, want.message);
        EXPECT_EQ(file.written, want.written);
        // After a failure the file holds its old content, which decodeToFile has checked, and not
        // the partial output in want.bytes.
        if (want.status == MOLVEN_OK) {
            EXPECT_TRUE(file.bytes == want.bytes);
        }
    }
}

// Skippable frames around two frames, the patch cut between them.
Bytes frames(const Bytes& p) {
    // The cut ignores instruction boundaries, so the decoder has to join the patch across frames.
    // An odd size leaves the extra byte to the second half: 7 gives 3 and 4.
    const size_t half = p.size() / 2;
    const Bytes first(p.begin(), p.begin() + static_cast<ptrdiff_t>(half));
    const Bytes second(p.begin() + static_cast<ptrdiff_t>(half), p.end());
    // The first frame records its size and the second does not. The stream opens with a skippable
    // frame and ends with an empty one, so neither end is compressed data.
    return concat({skippableFrame(bytesOf("lead")), zstdFrame(first, true), skippableFrame(Bytes(300, 7)),
                   zstdFrame(second, false), skippableFrame({})});
}

// A patch of the tables below, with the reference it is applied to.
struct PatchCase {
    const char* what;
    Bytes patch;
    // Only borrowed, unlike the patch: the sample it comes from must outlive the table.
    const Bytes& reference;
    unsigned flags;
};

// The trailer describes this very reference and result, so a reference changed later no longer
// fits it.
Bytes withTrailer(const SamplePatch& s) { return concat({s.patch, encodeTrailer(trailerFor(s.reference, s.result))}); }

Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(n)); }

// Works on its own copy, so the caller's patch stays sound for the next case.
Bytes withByte(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

TEST(DecoderSplit, SoundPatchesGiveWhatTheOneShotRunGives) {
    const SamplePatch small = smallSample();
    const SamplePatch large = largeSample();
    const SamplePatch bulk = bulkSample(300000);
    // The output that copy(2) should rebuild, needed for the patch's sums.
    const Bytes copied(small.reference.begin(), small.reference.begin() + 32);
    const Bytes original = PatchBuilder().original().copy(2).counted({}).sums(small.reference, copied).bytes();
    // Literals alone: far more than the decoder holds, compressed or not.
    PatchBuilder literals;
    Bytes spelt;
    // The lengths alternate between 1008 and 1024, so the 200 literals make 100 * 2032 = 203200
    // bytes. The seed i gives each its own content.
    for (uint32_t i = 0; i < 200; ++i) {
        const Bytes b = randomBytes(1008 + i % 2 * 16, i);
        literals.literal(b);
        spelt = concat({spelt, b});
    }
    const Bytes wide = literals.counted({}).sums(small.reference, spelt).bytes();
    // Guards the premise of the sliding cases: a smaller sample would still pass them without ever
    // moving the window.
    ASSERT_GT(large.patch.size(), 32000u + 12000);  // slides
    const PatchCase cases[] = {
        {"small", small.patch, small.reference, 0},
        {"large, sliding", large.patch, large.reference, 0},
        {"bulk output", bulk.patch, bulk.reference, 0},
        {"large with its check trailer", withTrailer(large), large.reference, 0},
        {"small with its check trailer", withTrailer(small), small.reference, 0},
        {"compressed, its size recorded", zstdFrame(large.patch, true), large.reference, 0},
        {"literals", wide, small.reference, 0},
        {"literals compressed", zstdFrame(wide, true), small.reference, 0},
        {"compressed with its trailer, no size", zstdFrame(withTrailer(large), false), large.reference, 0},
        {"compressed in several frames", frames(withTrailer(large)), large.reference, 0},
        {"compressed, the original format", zstdFrame(original, true), small.reference, MOLVEN_ORIGINAL_FORMAT},
    };
    for (const auto& c : cases) {
        // Success is required first, because the comparison below would accept a patch that fails
        // the same way in both runs.
        ASSERT_EQ(applyOnce(c.patch, c.reference, c.flags).status, MOLVEN_OK) << c.what;
        expectSameAsMemory(c.what, c.patch, c.reference, c.flags);
    }
}

TEST(DecoderSplit, DamagedPatchesFailAtTheSameByte) {
    const SamplePatch small = smallSample();
    const SamplePatch large = largeSample();
    const size_t n = large.patch.size();
    // Two bytes of magic and the length byte at index 2 make 3, and the name follows: a name of 7
    // bytes puts the sum at 10.
    const size_t newsumAt = 3 + large.patch[2];  // after the magic and the name
    Bytes otherRef = large.reference;
    otherRef[10] ^= 1;  // within the Sumcheck's bytes
    const PatchCase cases[] = {
        {"the magic alone", cut(small.patch, 2), small.reference, 0},
        {"within the header", cut(small.patch, 5), small.reference, 0},
        {"the original format read as extended", small.patch, small.reference, MOLVEN_ORIGINAL_FORMAT},
        {"cut in the first window", cut(large.patch, 20000), large.reference, 0},
        {"cut at the first window's end", cut(large.patch, 32000), large.reference, 0},
        {"cut one past it", cut(large.patch, 32001), large.reference, 0},
        {"cut after slides", cut(large.patch, n - 7000), large.reference, 0},
        {"its last byte missing", cut(large.patch, n - 1), large.reference, 0},
        {"an invalid opcode after slides", withByte(large.patch, n - 20000, 0x70), large.reference, 0},
        {"a wrong output Sumcheck", withByte(large.patch, newsumAt, static_cast<uint8_t>(large.patch[newsumAt] ^ 1)),
         large.reference, 0},
        {"another reference, by its Sumcheck", large.patch, otherRef, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Failure is required apart from the comparison, which would be content if both runs took
        // the damage for a sound patch.
        EXPECT_NE(applyOnce(c.patch, c.reference, c.flags).status, MOLVEN_OK);
        expectSameAsMemory(c.what, c.patch, c.reference, c.flags);
    }
}

// A stream learns that its compression is damaged only where the damage
// arrives, after handing out what came before: the status and the text
// are the one-shot run's, the bytes are the stream's.
TEST(DecoderSplit, DamagedCompressionEndsWithTheOneShotStatus) {
    const SamplePatch large = largeSample();
    const Bytes packed = zstdFrame(large.patch, true);
    Bytes checksum = packed;
    // In a zstd frame the content checksum comes last, so this leaves the compressed data itself
    // whole.
    checksum.back() ^= 1;
    Bytes inside = packed;
    inside[packed.size() / 2] ^= 0x10;
    // A frame header that asks for a 256 MiB window, then one raw block.
    const Bytes wide = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (28 - 10) << 3, 0x29, 0, 0, 'l', 's', 1, 2, 3};
    const struct {
        const char* what;
        Bytes patch;
        bool sound;  // what it decompresses to before the damage is the patch
    } cases[] = {
        {"cut short", cut(packed, packed.size() - 5), true},
        {"a wrong checksum", checksum, true},
        {"a damaged block", inside, false},
        {"too large a window", wide, true},
        {"a second frame cut short", concat({packed, cut(packed, 30)}), true},
    };
    for (const auto& c : cases) {
        const Outcome want = applyOnce(c.patch, large.reference, 0);
        // Makes sure the case fails for its compression and not for the patch inside it.
        ASSERT_TRUE(want.status == MOLVEN_DAMAGED_COMPRESSED_PATCH || want.status == MOLVEN_WINDOW_TOO_LARGE)
            << c.what << ": " << want.message;
        for (const NamedSplit& s : splits()) {
            SCOPED_TRACE(std::string(c.what) + ", " + s.name);
            // expectSameAsMemory would not do here, as it also requires the bytes to equal those
            // of the one-shot run.
            const Outcome got = decode(c.patch, {&large.reference}, 0, s.split);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.message, want.message);
            EXPECT_EQ(got.written, got.bytes.size());
            if (c.sound) {
                // What was handed out must be the beginning of the right result; nothing at all
                // passes too. This form of std::equal reads as many bytes of the result as were
                // handed out, so the result must be at least that long.
                EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), large.result.begin()));
            }
        }
    }
}

TEST(DecoderSplit, AReferenceTheTrailerDoesNotDescribeIsRefusedAtFinish) {
    const SamplePatch large = largeSample();
    const Bytes patch = withTrailer(large);
    Bytes unused = large.reference;
    unused.back() ^= 1;  // a byte no instruction reads: the rebuilt file is right
    Bytes used = large.reference;
    used[3000] ^= 1;
    Bytes longer = large.reference;
    longer.push_back(7);
    // One reference differs where no instruction reads, one at byte 3000, one only in length. For
    // the first the output is right, so only the trailer can tell.
    for (const Bytes* reference : {&unused, &used, &longer}) {
        const Outcome want = applyOnce(patch, *reference, 0);
        ASSERT_EQ(want.status, MOLVEN_REFERENCE_MISMATCH);
        for (const NamedSplit& s : splits()) {
            SCOPED_TRACE(s.name);
            const Outcome got = decode(patch, {reference}, 0, s.split);
            EXPECT_EQ(got.status, MOLVEN_REFERENCE_MISMATCH);
            EXPECT_EQ(got.message, want.message);
            // Bytes already given to a callback cannot be taken back, but a file can be left
            // uncommitted, which decodeToFile checks.
            EXPECT_EQ(decodeToFile(patch, *reference, 0, s.split).status, MOLVEN_REFERENCE_MISMATCH);
        }
    }
}

TEST(DecoderSplit, CallbacksThatFailEndTheRun) {
    const SamplePatch large = largeSample();
    // Three reads succeed and the fourth fails. The message names old.bin although the decoder was
    // given no file name.
    const Outcome unreadable = decode(large.patch, {&large.reference, 3}, 0, [](size_t) { return size_t{5000}; });
    EXPECT_EQ(unreadable.status, MOLVEN_REFERENCE_UNREADABLE);
    EXPECT_EQ(unreadable.message, "Cannot read reference file old.bin");
    EXPECT_EQ(unreadable.written, unreadable.bytes.size());

    // A writer that refuses once has taken some bytes.
    struct Refusing {
        Bytes bytes;
        int calls;
    } sink{{}, 1};
    auto refuse = [](void* ctx, const unsigned char* data, size_t size) {
        auto* s = static_cast<Refusing*>(ctx);
        // With calls at 1, the first write is taken and each later one refused, so bytes keeps
        // just the first.
        if (s->calls == 0) return 1;
        --s->calls;
        s->bytes.insert(s->bytes.end(), data, data + size);
        return 0;
    };
    MemoryReference m{&large.reference};
    const molven_reference real{&m, large.reference.size(), readMemory};
    molven_decoder* d = molven_decoder_new(&real, 0, refuse, &sink);
    ASSERT_NE(d, nullptr);
    molven_status s = MOLVEN_OK;
    // Stops at the first failure, which has to come before the patch runs out for the check below
    // to hold.
    for (size_t at = 0; at < large.patch.size() && s == MOLVEN_OK; at += 100)
        s = molven_decoder_feed(d, large.patch.data() + at, std::min<size_t>(100, large.patch.size() - at));
    EXPECT_EQ(s, MOLVEN_CANNOT_WRITE);
    // Every later call says so again.
    EXPECT_EQ(molven_decoder_feed(d, large.patch.data(), 1), MOLVEN_CANNOT_WRITE);
    molven_result r;
    EXPECT_EQ(molven_decoder_finish(d, &r), MOLVEN_CANNOT_WRITE);
    // The refused write must not be counted.
    EXPECT_EQ(r.bytes_written, sink.bytes.size());
    EXPECT_GT(sink.bytes.size(), 0u);
    // A second finish repeats the status, and the result may be null.
    EXPECT_EQ(molven_decoder_finish(d, nullptr), MOLVEN_CANNOT_WRITE);
    // After finish a feed is a misuse of the decoder, so the answer changes from the stored error
    // to this one.
    EXPECT_EQ(molven_decoder_feed(d, large.patch.data(), 1), MOLVEN_INVALID_ARGUMENT);
    molven_decoder_free(d);
}

}  // namespace
}  // namespace molven::test

// The public C entry point over memory: each failure ends as its own
// status with the applier's text, and what reached the writer stops at
// the failure.
#include <gtest/gtest.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "engine/strong_hash.hpp"
#include "molven/molven.h"
#include "patch/trailer.hpp"
#include "patch_builder.hpp"
#include "zstd_frames.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::PatchBuilder;

// Builds small patches with PatchBuilder, damages one thing at a time, and compares the status,
// message and output of the C calls with what is expected. Output arrives through collect, which
// appends to the Collected passed as its ctx, so a test can look at exactly what the writer
// accepted. A patch is applied in one call with molven_apply_memory, or fed in pieces to a decoder
// that goes through new, feed, finish and free in that order and reads its reference through
// readBytes. The remaining tests cover a refusing writer, null arguments, cut messages and the
// status texts.
struct Collected {
    Bytes bytes;
    size_t refuseAfter = SIZE_MAX;  // bytes accepted before the writer says no
};

// A chunk is taken whole or not at all: when it would pass refuseAfter, 1 is returned and nothing
// is appended, so bytes stays equal to what was accepted. With the default SIZE_MAX the comparison
// cannot be true and the writer accepts any size.
int collect(void* ctx, const unsigned char* data, size_t size) {
    auto* c = static_cast<Collected*>(ctx);
    if (c->bytes.size() + size > c->refuseAfter) return 1;
    c->bytes.insert(c->bytes.end(), data, data + size);
    return 0;
}

// One row of a case table. The message is compared whole, so it must match to the last character;
// it is empty for a patch that succeeds. The field what only labels a failing row in the test log.
struct StatusCase {
    const char* what;
    Bytes patch;
    Bytes reference;
    unsigned flags;
    molven_status status;
    std::string message;
};

TEST(CApi, EachFailureHasItsStatusAndText) {
    const Bytes ref = test::randomBytes(5000, 7);
    const Bytes result(ref.begin(), ref.begin() + 32);
    auto good = [&] { return PatchBuilder().copy(2).counted({}).sums(ref, result); };
    Bytes high(100, 1);
    high[0] = 250;
    Bytes badRef = ref;
    badRef[10] ^= 1;
    // The check trailer: its own three failures.
    auto checked = [&](const Bytes& reference, const Bytes& rebuilt) {
        return good().raw(encodeTrailer(trailerFor(reference, rebuilt))).bytes();
    };
    Bytes otherResult = result;
    otherResult[0] ^= 1;
    Bytes farRef = ref;
    farRef[4000] ^= 0xFF;  // past the Sumcheck's 1000 bytes
    Bytes brokenTrailer = checked(ref, result);
    brokenTrailer[brokenTrailer.size() - 17] = 9;  // the version
    const Bytes packed = test::zstdFrame(checked(ref, result));
    Bytes badChecksum = packed;
    badChecksum.back() ^= 1;
    // A frame header that asks for a 256 MiB window.
    const Bytes wide = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (28 - 10) << 3, 0x29, 0, 0, 'l', 's', 1, 2, 3};
    const Bytes plainChecked = checked(ref, result);
    const Bytes lastBytes(plainChecked.end() - 90, plainChecked.end());
    const StatusCase cases[] = {
        {"compressed", packed, ref, 0, MOLVEN_OK, ""},
        {"compressed, with its index frame", test::concat({packed, test::indexFor(plainChecked)}), ref, 0, MOLVEN_OK, ""},
        {"compressed, an index frame that tells more bytes",
         test::concat({packed, test::indexFrame(plainChecked.size() + 1, lastBytes)}), ref, 0,
         MOLVEN_DAMAGED_COMPRESSED_PATCH,
         "Damaged compressed patch: it decompresses to " + std::to_string(plainChecked.size()) + " bytes, not the " +
             std::to_string(plainChecked.size() + 1) + " bytes its index frame records"},
        {"compressed, another reference", packed, farRef, 0, MOLVEN_REFERENCE_MISMATCH,
         "Reference file old.bin is not the one the patch was made for: its XXH3-128 is " +
             digestHex(strongDigestOf(farRef)) + ", not " + digestHex(strongDigestOf(ref))},
        {"compressed with a wrong checksum", badChecksum, ref, 0, MOLVEN_DAMAGED_COMPRESSED_PATCH,
         std::string("Damaged compressed patch: ") + ZSTD_getErrorString(ZSTD_error_checksum_wrong)},
        {"compressed, cut short", Bytes(packed.begin(), packed.end() - 5), ref, 0, MOLVEN_DAMAGED_COMPRESSED_PATCH,
         "Damaged compressed patch: it ends inside a frame (cut short?)"},
        {"compressed with too large a window", wide, ref, 0, MOLVEN_WINDOW_TOO_LARGE,
         std::string("Compressed patch needs a window over 128 MiB: ") +
             ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge)},
        {"success", good().bytes(), ref, 0, MOLVEN_OK, ""},
        {"the original format read as extended", good().original().bytes(), ref, 0, MOLVEN_UNKNOWN_FORMAT,
         "Unknown file format in patch"},
        {"the original format", good().original().bytes(), ref, MOLVEN_ORIGINAL_FORMAT, MOLVEN_OK, ""},
        {"another reference", good().bytes(), badRef, 0, MOLVEN_REFERENCE_MISMATCH,
         "Sumcheck of reference file differs from original"},
        {"another result", PatchBuilder().copy(3).counted({}).sums(ref, result).bytes(), ref, 0,
         MOLVEN_OUTPUT_MISMATCH, "Sumcheck of reconstituted file differs from original"},
        {"no CountedLiteral", PatchBuilder().copy(2).sums(ref, result).bytes(), ref, 0, MOLVEN_RAN_OUT,
         "Data format error - Ran out of difference file before finished"},
        {"opcode 0x70", PatchBuilder().raw(Bytes{0x70}).sums(ref, result).bytes(), ref, 0, MOLVEN_INVALID_OPCODE,
         "Data format error - Value 6 or 7 with code1 = 0 or 1"},
        {"a value of 260", PatchBuilder().difference(1, 10).raw(Bytes{0x12, 0x80, 0x00}).sums(high, {}).bytes(), high, 0,
         MOLVEN_VALUE_OUT_OF_RANGE, "Data format error - Octetvalue out of range (bug): 260"},
        {"a reference position before the window", PatchBuilder().adjust(-1).copy(1).sums(ref, result).bytes(), ref, 0,
         MOLVEN_REFERENCE_OUTSIDE_WINDOW, "Data format error - Reference position 0 lies outside the window"},
        {"a move past the window", PatchBuilder().move(6000).sums(ref, result).bytes(), ref, 0,
         MOLVEN_MOVE_OUTSIDE_WINDOW, "Data format error - Reference move by 6000 exceeds the 5000 bytes in the window"},
        {"with its check trailer", checked(ref, result), ref, 0, MOLVEN_OK, ""},
        {"a reference the trailer does not describe", checked(ref, result), farRef, 0, MOLVEN_REFERENCE_MISMATCH,
         "Reference file old.bin is not the one the patch was made for: its XXH3-128 is " +
             digestHex(strongDigestOf(farRef)) + ", not " + digestHex(strongDigestOf(ref))},
        {"a result the trailer does not describe", checked(ref, otherResult), ref, 0, MOLVEN_OUTPUT_MISMATCH,
         "Rebuilt file new.bin is not the one the patch was made to create: its XXH3-128 is " +
             digestHex(strongDigestOf(result)) + ", not " + digestHex(strongDigestOf(otherResult))},
        {"a damaged trailer", brokenTrailer, ref, 0, MOLVEN_BAD_TRAILER,
         "Data format error - Damaged check trailer at the end of the patch: check trailer version 9 is not known to "
         "this program"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        Collected out;
        molven_result r;
        std::memset(&r, 0x55, sizeof r);
        const molven_status s = molven_apply_memory(c.patch.data(), c.patch.size(), c.reference.data(),
                                                    c.reference.size(), c.flags, collect, &out, &r);
        EXPECT_EQ(s, c.status) << r.message;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::string(r.message), c.message);
        EXPECT_EQ(r.bytes_written, out.bytes.size());
        if (c.status == MOLVEN_OK) {
            EXPECT_EQ(out.bytes, result);
        }
    }
}

// Returns 1 for a range that is not wholly inside the bytes, without copying a part. Testing
// offset first keeps b.size() - offset from wrapping, and comparing size with that remainder
// avoids the sum offset + size, which could overflow. With 5000 bytes, offset 4990 allows size 10
// and refuses 11.
int readBytes(void* ctx, unsigned long long offset, unsigned char* buffer, size_t size) {
    const auto& b = *static_cast<const Bytes*>(ctx);
    if (offset > b.size() || size > b.size() - offset) return 1;
    std::memcpy(buffer, b.data() + offset, size);
    return 0;
}

// A fed patch has no name: its compression faults say so without one.
TEST(CApi, AFedCompressedPatchIsNamedInNoMessage) {
    // Not const, because its address becomes the ctx that readBytes takes as a plain void*.
    Bytes ref = test::randomBytes(5000, 7);
    const Bytes result(ref.begin(), ref.begin() + 32);
    const Bytes packed = test::zstdFrame(PatchBuilder().copy(2).counted({}).sums(ref, result).bytes());
    Bytes badChecksum = packed;
    badChecksum.back() ^= 1;
    const Bytes wide = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (28 - 10) << 3, 0x29, 0, 0, 'l', 's', 1, 2, 3};
    const StatusCase cases[] = {
        {"sound", packed, ref, 0, MOLVEN_OK, ""},
        {"a wrong checksum", badChecksum, ref, 0, MOLVEN_DAMAGED_COMPRESSED_PATCH,
         std::string("Damaged compressed patch: ") + ZSTD_getErrorString(ZSTD_error_checksum_wrong)},
        {"cut short", Bytes(packed.begin(), packed.end() - 5), ref, 0, MOLVEN_DAMAGED_COMPRESSED_PATCH,
         "Damaged compressed patch: it ends inside a frame (cut short?)"},
        {"too large a window", wide, ref, 0, MOLVEN_WINDOW_TOO_LARGE,
         std::string("Compressed patch needs a window over 128 MiB: ") +
             ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge)},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        Collected out;
        // Declared before the decoder, so that it and ref outlive it. Reads go to ref itself,
        // which is also the reference named in each row.
        const molven_reference reference{&ref, ref.size(), readBytes};
        molven_decoder* d = molven_decoder_new(&reference, c.flags, collect, &out);
        ASSERT_NE(d, nullptr);
        // Pieces of 3 bytes split the frame header and the checksum across calls; the last piece
        // may be shorter. Feeding stops at the first status other than MOLVEN_OK, and finish below
        // must report that same fault.
        for (size_t at = 0; at < c.patch.size(); at += 3)
            if (molven_decoder_feed(d, c.patch.data() + at, std::min<size_t>(3, c.patch.size() - at)) != MOLVEN_OK) break;
        molven_result r;
        // A patch cut short can be recognised only here, since while feeding more bytes might
        // still come.
        EXPECT_EQ(molven_decoder_finish(d, &r), c.status) << r.message;
        EXPECT_EQ(std::string(r.message), c.message);
        if (c.status == MOLVEN_OK) {
            EXPECT_EQ(out.bytes, result);
        }
        // Reached in each case once the decoder exists, because the checks after its creation are
        // EXPECTs, which do not leave the test.
        molven_decoder_free(d);
    }
}

TEST(CApi, AWriterThatRefusesStopsTheRun) {
    const Bytes ref = test::randomBytes(40000, 3);
    const Bytes result(ref.begin(), ref.begin() + 30 * 1024);
    PatchBuilder pb;
    // Each copy(64) yields 64 * 16 = 1024 bytes, so thirty of them make the 30 * 1024 bytes of
    // result.
    for (int i = 0; i < 30; ++i) pb.copy(64);
    const Bytes patch = pb.counted({}).sums(ref, result).bytes();
    Collected out;
    // Refuses the first chunk that holds any byte.
    out.refuseAfter = 0;
    molven_result r;
    EXPECT_EQ(molven_apply_memory(patch.data(), patch.size(), ref.data(), ref.size(), 0, collect, &out, &r),
              MOLVEN_CANNOT_WRITE);
    EXPECT_EQ(r.bytes_written, 0u);
    EXPECT_TRUE(out.bytes.empty());
    // Without a result record the status alone comes back.
    Collected all;
    // The same patch with a willing writer succeeds, which shows that the refusal above was the
    // sole cause of the failure.
    EXPECT_EQ(molven_apply_memory(patch.data(), patch.size(), ref.data(), ref.size(), 0, collect, &all, nullptr),
              MOLVEN_OK);
    EXPECT_EQ(all.bytes, result);
}

TEST(CApi, MissingArgumentsAreRefused) {
    const unsigned char one = 0;
    Collected out;
    molven_result r;
    EXPECT_EQ(molven_apply_memory(&one, 1, &one, 1, 0, nullptr, &out, &r), MOLVEN_INVALID_ARGUMENT);
    EXPECT_EQ(molven_apply_memory(nullptr, 1, &one, 1, 0, collect, &out, &r), MOLVEN_INVALID_ARGUMENT);
    EXPECT_EQ(molven_apply_memory(&one, 1, nullptr, 1, 0, collect, &out, &r), MOLVEN_INVALID_ARGUMENT);
    // The record is filled in even when the arguments are refused.
    EXPECT_EQ(r.status, MOLVEN_INVALID_ARGUMENT);
    // A missing patch is refused whatever its size; an empty one is no patch.
    EXPECT_EQ(molven_apply_memory(nullptr, 0, nullptr, 0, 0, collect, &out, &r), MOLVEN_INVALID_ARGUMENT);
    // The null reference has size 0 here and is accepted, unlike the null reference of size 1
    // above, so the run gets as far as looking at the patch.
    EXPECT_EQ(molven_apply_memory(&one, 0, nullptr, 0, 0, collect, &out, &r), MOLVEN_UNKNOWN_FORMAT);
}

// A text longer than the record ends in "...", never inside a character.
TEST(CApi, ALongMessageEndsInDots) {
    const Bytes ref = test::randomBytes(5000, 7);
    const Bytes result(ref.begin(), ref.begin() + 32);
    std::string name;
    // 240 bytes of name, enough to make the cut fall inside it, where a cut at an odd byte would
    // split a character.
    for (int i = 0; i < 120; ++i) name += "\xC3\xA9";  // é, two bytes each
    Bytes other = ref;
    other[4000] ^= 1;  // past the Sumcheck's bytes: only the trailer tells
    const Bytes patch = PatchBuilder().names("new.bin", name).copy(2).counted({}).sums(ref, result)
                            .raw(encodeTrailer(trailerFor(ref, result))).bytes();
    molven_result r;
    Collected out;
    ASSERT_EQ(molven_apply_memory(patch.data(), patch.size(), other.data(), other.size(), 0, collect, &out, &r),
              MOLVEN_REFERENCE_MISMATCH);
    const std::string text = r.message;
    // Leaves room for the terminating zero.
    ASSERT_LT(text.size(), sizeof r.message);
    // Three dots and the 15 bytes of "Reference file "; it also keeps the substr positions below
    // from wrapping under zero.
    ASSERT_GE(text.size(), 3u + 15u);
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    EXPECT_EQ(text.rfind("Reference file \xC3\xA9", 0), 0u);
    // The two bytes before the dots form one whole character, so the cut did not leave a lone
    // 0xC3.
    EXPECT_EQ(text.substr(text.size() - 5, 2), "\xC3\xA9");
}

TEST(CApi, EveryStatusHasItsOwnText) {
    std::set<std::string> texts;
    // Relies on the status values being consecutive and on MOLVEN_WINDOW_TOO_LARGE being the
    // highest; a status added after it is not visited until this bound moves.
    for (int s = MOLVEN_OK; s <= MOLVEN_WINDOW_TOO_LARGE; ++s) {
        const char* t = molven_status_text(static_cast<molven_status>(s));
        // Must stop the test on null, since building a std::string from null is undefined.
        ASSERT_NE(t, nullptr);
        EXPECT_NE(std::string(t), "unknown status") << s;
        EXPECT_TRUE(texts.insert(t).second) << "shared text " << t;
    }
    EXPECT_STREQ(molven_status_text(static_cast<molven_status>(999)), "unknown status");
}

}  // namespace
}  // namespace molven

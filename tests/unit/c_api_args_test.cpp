// Every public entry point refuses flags it does not know and a null
// pointer where it needs data, with MOLVEN_INVALID_ARGUMENT and nothing done.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "molven/molven.h"
#include "patch_builder.hpp"

namespace molven {
namespace {

using test::Bytes;

// Neither callback touches its arguments, so the cases can pass a null context.
int accept(void*, const unsigned char*, size_t) { return 0; }
int readNothing(void*, unsigned long long, unsigned char*, size_t) { return 0; }

// A decoder made with these arguments, fed a byte and finished.
molven_status decoderRun(const molven_reference* ref, unsigned flags, molven_write_fn write, molven_result* r) {
    // Bad arguments do not make this return null: the decoder exists and refuses when it is used.
    // A null here becomes a status that no case expects, so it fails the case.
    molven_decoder* d = molven_decoder_new(ref, flags, write, nullptr);
    if (!d) return MOLVEN_OUT_OF_MEMORY;
    // This is a byte an extended patch can begin with, so a refusal comes from the arguments and
    // not from the content.
    const unsigned char one = 'l';
    const molven_status fed = molven_decoder_feed(d, &one, 1);
    const molven_status finished = molven_decoder_finish(d, r);
    molven_decoder_free(d);
    return fed == finished ? finished : MOLVEN_OK;  // both must refuse
}

// Each row breaks one argument of a call and leaves the others usable, so the refusal can be
// traced to that argument. The rows share one check loop; the decoder rows go through decoderRun,
// which needs feed and finish to agree.
TEST(CApiArguments, EveryEntryPointRefusesJunkFlagsAndMissingData) {
    const test::TempDir dir;
    const Bytes bytes = test::bytesOf("ls");
    const unsigned char* p = bytes.data();
    // Nothing creates this path beforehand. The file rows name it as patch, reference and new file
    // at once, so its absence after the loop shows that no output was made.
    const std::string name = dir.file("x");
    const char* n = name.c_str();
    const molven_reference ref{nullptr, 0, readNothing};
    const molven_reference noReader{nullptr, 0, nullptr};
    molven_header h;
    using Call = std::function<molven_status(molven_result*)>;
    const struct {
        const char* what;
        Call call;
        // False for the calls that take no molven_result; their record keeps the fill pattern and
        // must not be examined.
        bool fillsResult;
    } cases[] = {
        {"memory, junk flags", [&](molven_result* r) { return molven_apply_memory(p, 2, p, 2, 2, accept, nullptr, r); }, true},
        {"memory, high flag", [&](molven_result* r) { return molven_apply_memory(p, 2, p, 2, 1u << 31, accept, nullptr, r); }, true},
        {"memory, no patch", [&](molven_result* r) { return molven_apply_memory(nullptr, 0, p, 2, 0, accept, nullptr, r); }, true},
        {"memory, no writer", [&](molven_result* r) { return molven_apply_memory(p, 2, p, 2, 0, nullptr, nullptr, r); }, true},
        {"file, junk flags", [&](molven_result* r) { return molven_apply_file(n, n, n, 4, r); }, true},
        {"file, no name", [&](molven_result* r) { return molven_apply_file(n, nullptr, n, 0, r); }, true},
        {"fd, junk flags", [&](molven_result* r) { return molven_apply_fd(0, 0, 1, 8, r); }, true},
        {"fd, no patch descriptor", [&](molven_result* r) { return molven_apply_fd(-1, 0, 1, 0, r); }, true},
        {"fd, no output descriptor", [&](molven_result* r) { return molven_apply_fd(0, 0, -1, 0, r); }, true},
        {"header, junk flags", [&](molven_result*) { return molven_read_header(p, 2, 2, &h); }, false},
        {"header, no patch", [&](molven_result*) { return molven_read_header(nullptr, 0, 0, &h); }, false},
        {"header, no record", [&](molven_result*) { return molven_read_header(p, 2, 0, nullptr); }, false},
        {"decoder, junk flags", [&](molven_result* r) { return decoderRun(&ref, 2, accept, r); }, true},
        {"decoder, no reference", [&](molven_result* r) { return decoderRun(nullptr, 0, accept, r); }, true},
        {"decoder, no reader", [&](molven_result* r) { return decoderRun(&noReader, 0, accept, r); }, true},
        {"decoder, no writer", [&](molven_result* r) { return decoderRun(&ref, 0, nullptr, r); }, true},
        {"decoder, none to feed", [&](molven_result*) { return molven_decoder_feed(nullptr, p, 1); }, false},
        {"decoder, none to finish", [&](molven_result* r) { return molven_decoder_finish(nullptr, r); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        molven_result r;
        // The pattern makes a field that the call leaves unset differ from the expected status,
        // message and zero count.
        std::memset(&r, 0x55, sizeof r);
        EXPECT_EQ(c.call(&r), MOLVEN_INVALID_ARGUMENT);
        if (c.fillsResult) {
            EXPECT_EQ(r.status, MOLVEN_INVALID_ARGUMENT);
            EXPECT_STREQ(r.message, "Invalid argument");
            EXPECT_EQ(r.bytes_written, 0u);
        }
    }
    EXPECT_FALSE(test::fileExists(name));
    // Freeing no decoder must be harmless; returning from the call is the whole check.
    molven_decoder_free(nullptr);
}

// Follows one decoder through its life: an empty feed while it is open, a finish, a repeated
// finish and a feed after the end.
TEST(CApiArguments, AFeedOfNothingDoesNothing) {
    const molven_reference ref{nullptr, 0, readNothing};
    molven_decoder* d = molven_decoder_new(&ref, 0, accept, nullptr);
    ASSERT_NE(d, nullptr);
    // A null pointer is accepted here because the size is 0 and the decoder is still open.
    EXPECT_EQ(molven_decoder_feed(d, nullptr, 0), MOLVEN_OK);
    // Then a patch of no bytes at all.
    molven_result r;
    EXPECT_EQ(molven_decoder_finish(d, &r), MOLVEN_UNKNOWN_FORMAT);
    EXPECT_STREQ(r.message, "Unknown file format in patch");
    // A second finish repeats the first outcome instead of reporting misuse.
    EXPECT_EQ(molven_decoder_finish(d, &r), MOLVEN_UNKNOWN_FORMAT);
    // The same empty feed is now refused: once finish has run, the decoder takes no call to feed,
    // not even one without data.
    EXPECT_EQ(molven_decoder_feed(d, nullptr, 0), MOLVEN_INVALID_ARGUMENT);
    molven_decoder_free(d);
}

}  // namespace
}  // namespace molven

// A decoder takes its memory in molven_decoder_new: feeding it, in pieces of
// any size, allocates nothing, and finish of a sound patch allocates nothing
// either. A program of its own, since it replaces the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/strong_hash.hpp"
#include "molven/molven.h"
#include "patch/trailer.hpp"
#include "sample_patches.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(size_t n) {
    if (counting) ++allocations;
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace molven::test {
namespace {

int discard(void*, const unsigned char*, size_t) { return 0; }

int readMemory(void* ctx, unsigned long long offset, unsigned char* buffer, size_t size) {
    std::memcpy(buffer, static_cast<const Bytes*>(ctx)->data() + offset, size);
    return 0;
}

// The patch with both names replaced by `name` (a name longer than a
// string holds in place would need memory if the run took none for it).
Bytes renamed(const Bytes& patch, const std::string& name) {
    Bytes out(patch.begin(), patch.begin() + 2);
    size_t c = 2;
    for (int i = 0; i < 2; ++i) {
        const size_t length = patch[c];
        out.push_back(static_cast<uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), patch.begin() + static_cast<ptrdiff_t>(c + 1 + length),
                   patch.begin() + static_cast<ptrdiff_t>(c + 3 + length));  // its Sumcheck
        c += 3 + length;
    }
    out.insert(out.end(), patch.begin() + static_cast<ptrdiff_t>(c), patch.end());
    return out;
}

TEST(DecoderMemory, FeedAndFinishAllocateNothing) {
    const SamplePatch large = largeSample();
    const Bytes patch = renamed(concat({large.patch, encodeTrailer(trailerFor(large.reference, large.result))}),
                                std::string(255, 'n'));
    for (const size_t piece : {size_t{1}, size_t{333}, size_t{12001}, patch.size()}) {
        SCOPED_TRACE(piece);
        const molven_reference ref{const_cast<Bytes*>(&large.reference), large.reference.size(), readMemory};
        molven_decoder* d = molven_decoder_new(&ref, 0, discard, nullptr);
        ASSERT_NE(d, nullptr);
        allocations = 0;
        counting = true;
        molven_status s = MOLVEN_OK;
        for (size_t at = 0; at < patch.size() && s == MOLVEN_OK; at += piece)
            s = molven_decoder_feed(d, patch.data() + at, std::min(piece, patch.size() - at));
        molven_result r;
        const molven_status end = molven_decoder_finish(d, &r);
        counting = false;
        EXPECT_EQ(s, MOLVEN_OK);
        EXPECT_EQ(end, MOLVEN_OK) << r.message;
        EXPECT_EQ(allocations.load(), 0);
        molven_decoder_free(d);
    }
}

}  // namespace
}  // namespace molven::test

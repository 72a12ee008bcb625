/*
 * Computes XXH3-128 digests, either streamed through a StrongHash or in one call over a whole
 * span. A stream needs startStrongHash before its first addStrongHash, and strongDigest can be
 * read without ending it. Both ways give equal digests for equal bytes.
 */
#include "engine/strong_hash.hpp"

#include <new>
#include <xxhash.h>

// libxxhash picks the widest vector unit of the machine at run time
// through these entry points (a third faster than its default build here).
#if defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>
#define MOLVEN_XXH3_UPDATE XXH3_128bits_update_dispatch
#define MOLVEN_XXH3_ONESHOT XXH3_128bits_dispatch
#else
#define MOLVEN_XXH3_UPDATE XXH3_128bits_update
#define MOLVEN_XXH3_ONESHOT XXH3_128bits
#endif

namespace molven {

struct StrongHash::State {
    XXH3_state_t* xxh = nullptr;
};

// Defined here because State is an incomplete type in the header, where unique_ptr could not
// delete it.
void StrongHash::Free::operator()(State* s) const {
    if (s) XXH3_freeState(s->xxh);
    delete s;
}

void startStrongHash(StrongHash& h) {
    // Allocates on first use only; a later start resets the same state and forgets the bytes added
    // before.
    if (!h.state) {
        h.state.reset(new StrongHash::State);
        h.state->xxh = XXH3_createState();
        if (!h.state->xxh) throw std::bad_alloc();
    }
    XXH3_128bits_reset(h.state->xxh);
}

void addStrongHash(StrongHash& h, std::span<const uint8_t> bytes) {
    MOLVEN_XXH3_UPDATE(h.state->xxh, bytes.data(), bytes.size());
}

namespace {

// The canonical form is big-endian, so digests compare equal across machines of either byte order.
StrongDigest canonical(XXH128_hash_t v) {
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, v);
    StrongDigest d;
    for (size_t i = 0; i < d.size(); ++i) d[i] = c.digest[i];
    return d;
}

}  // namespace

StrongDigest strongDigest(const StrongHash& h) { return canonical(XXH3_128bits_digest(h.state->xxh)); }

StrongDigest strongDigestOf(std::span<const uint8_t> bytes) {
    return canonical(MOLVEN_XXH3_ONESHOT(bytes.data(), bytes.size()));
}

Trailer trailerFor(std::span<const uint8_t> reference, std::span<const uint8_t> result) {
    Trailer t;
    t.referenceSize = static_cast<int64_t>(reference.size());
    t.referenceHash = strongDigestOf(reference);
    t.newSize = static_cast<int64_t>(result.size());
    t.newHash = strongDigestOf(result);
    return t;
}

}  // namespace molven

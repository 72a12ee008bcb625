#include "engine/strong_hash.hpp"

#include <new>

#include "engine/strong_hash_wide.hpp"

namespace molven {

namespace {

// The bulk of the hashing takes AVX2 where the machine has it (a third
// faster than the SSE2 build here), as libxxhash's own dispatch did.
#if defined(__x86_64__) && defined(MOLVEN_HASH_AVX2)
const bool kWide = __builtin_cpu_supports("avx2");
#else
constexpr bool kWide = false;
#endif

void update(XXH3_state_t* state, const void* bytes, size_t n) {
    if (kWide)
        xxh3UpdateWide(state, bytes, n);
    else
        XXH3_128bits_update(state, bytes, n);
}

XXH128_hash_t oneShot(const void* bytes, size_t n) { return kWide ? xxh3OneShotWide(bytes, n) : XXH3_128bits(bytes, n); }

}  // namespace

struct StrongHash::State {
    XXH3_state_t* xxh = nullptr;
};

void StrongHash::Free::operator()(State* s) const {
    if (s) XXH3_freeState(s->xxh);
    delete s;
}

void startStrongHash(StrongHash& h) {
    if (!h.state) {
        h.state.reset(new StrongHash::State);
        h.state->xxh = XXH3_createState();
        if (!h.state->xxh) throw std::bad_alloc();
    }
    XXH3_128bits_reset(h.state->xxh);
}

void addStrongHash(StrongHash& h, std::span<const uint8_t> bytes) {
    update(h.state->xxh, bytes.data(), bytes.size());
}

namespace {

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
    return canonical(oneShot(bytes.data(), bytes.size()));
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

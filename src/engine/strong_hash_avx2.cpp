// The hash's bulk entry points built for AVX2, chosen at run time by
// strong_hash.cpp; XXH3's result does not depend on the vector unit.
// Built without -mavx2 (the fuzzers' copy of the library), it is the
// default build and strong_hash.cpp does not call it.
#ifdef __AVX2__
#define XXH_VECTOR XXH_AVX2
#endif
#include "engine/strong_hash_wide.hpp"

namespace molven {

void xxh3UpdateWide(XXH3_state_t* state, const void* bytes, size_t n) { XXH3_128bits_update(state, bytes, n); }
XXH128_hash_t xxh3OneShotWide(const void* bytes, size_t n) { return XXH3_128bits(bytes, n); }

}  // namespace molven

#pragma once
// Built into the program from the hash's header (XXH_INLINE_ALL), so that
// no shared library is loaded at start-up.
#include <cstddef>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace molven {

void xxh3UpdateWide(XXH3_state_t* state, const void* bytes, size_t n);
XXH128_hash_t xxh3OneShotWide(const void* bytes, size_t n);

}  // namespace molven

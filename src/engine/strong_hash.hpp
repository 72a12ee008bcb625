#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "patch/trailer.hpp"

namespace molven {

// XXH3-128 over a stream of bytes. The state is made once per run.
struct StrongHash {
    struct State;
    struct Free {
        void operator()(State* s) const;
    };
    std::unique_ptr<State, Free> state;
};

void startStrongHash(StrongHash& h);
void addStrongHash(StrongHash& h, std::span<const uint8_t> bytes);
StrongDigest strongDigest(const StrongHash& h);
StrongDigest strongDigestOf(std::span<const uint8_t> bytes);
// The check trailer of a patch from `reference` to `result`.
Trailer trailerFor(std::span<const uint8_t> reference, std::span<const uint8_t> result);

}  // namespace molven

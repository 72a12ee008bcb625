#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// Told how many new bytes are encoded so far, now and then.
using EncodeProgress = void (*)(void* context, int64_t done);

// The instruction stream (no header) that rebuilds `neu` from `old`.
// Both sizes must fit the format's signed 32-bit positions.
std::vector<uint8_t> encodeStream(std::span<const uint8_t> old, std::span<const uint8_t> neu,
                                  EncodeProgress progress = nullptr, void* context = nullptr);

}  // namespace molven

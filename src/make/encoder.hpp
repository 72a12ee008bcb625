#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace molven {

// Told how many new bytes are encoded so far, now and then.
using EncodeProgress = void (*)(void* context, int64_t done);

// Takes the instruction stream piece by piece, in order.
using EncodeSink = void (*)(void* context, std::span<const uint8_t> bytes);

// Writes the instruction stream (no header) that rebuilds `neu` from
// `old` to the sink, in pieces of about a megabyte, so that the patch
// need not be held whole. Both sizes must fit the format's signed 32-bit
// positions.
void encodeStreamTo(std::span<const uint8_t> old, std::span<const uint8_t> neu, EncodeSink sink, void* sinkContext,
                    EncodeProgress progress = nullptr, void* progressContext = nullptr);

// The same, collected in memory.
std::vector<uint8_t> encodeStream(std::span<const uint8_t> old, std::span<const uint8_t> neu);

}  // namespace molven

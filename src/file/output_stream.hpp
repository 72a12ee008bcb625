#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

// The new file handed straight to a descriptor (standard output) as it is
// made, instead of a work file: nothing is committed, so the consumer
// learns from the run's status whether to keep what it got.
struct OutputStream {
    int fd = -1;
    int64_t written = 0;
    std::string name;  // in the message of a write that fails
};

// Fails as "Cannot write new file" with the system's reason (EPIPE: the
// reader went away).
bool outputStreamDrain(void* context, std::span<const uint8_t> bytes);

}  // namespace molven

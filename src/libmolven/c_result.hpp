#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "molven/molven.h"

namespace molven {

// Flags other than these are refused by every entry point.
inline constexpr unsigned kKnownFlags = MOLVEN_ORIGINAL_FORMAT;
inline bool knownFlags(unsigned flags) { return (flags & ~kKnownFlags) == 0; }
// The patch has the extended header unless the flags say it is in the original format.
inline bool extendedFormat(unsigned flags) { return (flags & MOLVEN_ORIGINAL_FORMAT) == 0; }

inline constexpr const char* kInvalidArgument = "Invalid argument";

// The caller's write callback, and the bytes it has accepted.
struct WriteTarget {
    molven_write_fn write = nullptr;
    void* context = nullptr;
    unsigned long long handed = 0;
};
// The engine's output hook over a WriteTarget.
bool handOn(void* target, std::span<const uint8_t> bytes);

// `message` into a record's text field; one too long ends in "...", cut
// where no UTF-8 character is split.
void copyMessage(char* to, size_t capacity, const std::string& message);

// How every C entry point ends: `result` (when given) filled, the status returned.
molven_status finishResult(molven_result* result, molven_status status, const std::string& message,
                           unsigned long long written);

}  // namespace molven

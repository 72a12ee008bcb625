#pragma once
#include <cstdint>
#include <span>

namespace molven::sys {

// Writes every byte, going on after an interrupted or short write. On
// failure errno holds the reason (ENOSPC when nothing more was taken).
bool writeAll(int fd, std::span<const uint8_t> bytes);
bool writeAll(int fd, std::span<const char> bytes);

}  // namespace molven::sys

#pragma once
#include <cstdint>
#include <span>

namespace molven::sys {

// Writes every byte, going on after an interrupted or short write. On
// failure errno holds the reason (ENOSPC when nothing more was taken).
bool writeAll(int fd, std::span<const uint8_t> bytes);
bool writeAll(int fd, std::span<const char> bytes);

// Whether fd is a socket (written with send, which can be told not to raise SIGPIPE).
bool isSocket(int fd);
// As writeAll, but a reader that has gone away gives EPIPE and never a
// SIGPIPE: a socket is written with MSG_NOSIGNAL, anything else with
// SIGPIPE blocked for this thread, a signal the write raised consumed.
bool writeAllQuietly(int fd, std::span<const uint8_t> bytes, bool socket);

}  // namespace molven::sys

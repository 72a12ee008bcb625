#pragma once
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace molven::sys {

// Reads what is there, up to dst.size() bytes: 0 at the end, -1 with
// errno on an error.
ssize_t readSome(int fd, std::span<uint8_t> dst);

// Reads up to dst.size() bytes, going on after short reads; fewer only at
// the end or on an error (then with errno set, and `failed` when given).
size_t readUpTo(int fd, std::span<uint8_t> dst, bool* failed = nullptr);

// The same at `offset`, the file's position left alone.
size_t readUpToAt(int fd, uint64_t offset, std::span<uint8_t> dst, bool* failed = nullptr);

// Exactly dst.size() bytes at `offset`; false with errno on an error (EIO
// when the file ends first).
bool readFullAt(int fd, uint64_t offset, std::span<uint8_t> dst);

// Back to the first byte; false with errno.
bool seekToStart(int fd);
// The length of a seekable file, found by seeking to its end (the position
// is left there); -1 with errno.
int64_t seekToEnd(int fd);
// The length of a seekable file, its position left as it was; -1 with
// errno when it cannot be measured.
int64_t measureSeekable(int fd);

}  // namespace molven::sys

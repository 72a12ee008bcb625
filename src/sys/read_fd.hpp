#pragma once
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace molven::sys {

// Reads what is there, up to dst.size() bytes, going on after an
// interruption: 0 at the end, -1 with errno on an error.
ssize_t readSome(int fd, std::span<uint8_t> dst);

// Reads exactly dst.size() bytes at `offset` without moving the file's
// position; false with errno on an error (EIO when the file ends first).
bool readFullAt(int fd, uint64_t offset, std::span<uint8_t> dst);

// The length of a seekable file, its position left as it was; -1 with
// errno when it cannot be measured.
int64_t measureSeekable(int fd);

}  // namespace molven::sys

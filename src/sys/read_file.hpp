#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace molven::sys {

// What a read delivered: fewer bytes than asked for at the end of the file
// or when a read failed, and then `error` holds the system's errno.
struct ReadResult {
    size_t got = 0;
    int error = 0;
};

// Until `dst` is full, the file ends or a read fails; interrupted reads are
// retried.
ReadResult readFull(int fd, std::span<uint8_t> dst);
// The same at file offset `at`, leaving the file's position alone.
ReadResult readFullAt(int fd, std::span<uint8_t> dst, int64_t at);
// The file's length (its position left at the end), or -1.
int64_t seekToEnd(int fd);
void seekToStart(int fd);

}  // namespace molven::sys

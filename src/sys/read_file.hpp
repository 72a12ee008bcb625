#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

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
// All of `dst` from file offset `at`: false when the file ends first or a
// read fails.
bool readExactlyAt(int fd, std::span<uint8_t> dst, uint64_t at);
// What one read brings, up to dst.size() bytes, for a pipe or a socket
// whose bytes come as they come: 0 at the end, -1 with errno on an error.
ssize_t readSome(int fd, std::span<uint8_t> dst);
// The file's length (its position left at the end), or -1.
int64_t seekToEnd(int fd);
// Back to the first byte; false with errno.
bool seekToStart(int fd);
// The length of a seekable file, its position left as it was; -1 with
// errno when it cannot be measured.
int64_t measureSeekable(int fd);

}  // namespace molven::sys

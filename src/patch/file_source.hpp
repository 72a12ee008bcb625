#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "molven/molven.h"

namespace molven {

// A file read strictly front to back. Requests are served from a large
// buffer, which delivers exactly what a series of 100-byte reads would.
// With fd < 0 the bytes come from memory instead (tests, fuzzing, the
// patch creator's self-check).
struct FileSource {
    int fd = -1;
    std::span<const uint8_t> memory;
    size_t memoryPos = 0;
    std::array<uint8_t, 1 << 16> buffer;
    size_t bufferPos = 0;
    size_t bufferLen = 0;
    bool atEnd = false;  // the file has delivered its last byte
    // A read that fails (not the end of the file) ends the run with this
    // status and "Cannot read " the label ": " the system's reason.
    molven_status unreadable = MOLVEN_PATCH_UNREADABLE;
    std::string label;
};

// `label` names the file in a failure, for example "patch file p.mlv".
void attachFile(FileSource& src, int fd, molven_status unreadable, std::string_view label);
void attachMemory(FileSource& src, std::span<const uint8_t> bytes);

// Reads up to dst.size() bytes; fewer only at end of file. A failing read
// is a failure of the source's status.
size_t readSource(FileSource& src, std::span<uint8_t> dst);
// Bytes at offset `at` on, leaving the sequential reading where it is.
size_t readSourceAt(const FileSource& src, int64_t at, std::span<uint8_t> dst);

// Length of the file, leaving it at its first byte (the buffer is dropped).
int64_t measureSource(FileSource& src);
void rewindSource(FileSource& src);

}  // namespace molven

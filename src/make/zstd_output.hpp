#pragma once
#include <cstdint>
#include <string>

namespace molven {

struct PatchOutput;

// What --zstd asks for: zstd's level and the window's log (1 MiB unless
// asked otherwise, so that every applier decompresses in bounded memory).
struct ZstdSettings {
    bool on = false;
    int level = 19;
    int windowLog = 20;
};

inline constexpr int kZstdMinLevel = 1;
inline constexpr int kZstdMaxLevel = 22;
inline constexpr int kZstdMinWindowLog = 10;

// Writes the whole patch in `plain` (its fd open, `written` bytes long) as
// one zstd frame to `packed`, with the content size and the frame
// checksum recorded. Returns the reason on failure.
std::string compressPatchOutput(PatchOutput& plain, PatchOutput& packed, const ZstdSettings& z);

}  // namespace molven

#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patch/sumcheck.hpp"

namespace molven {

struct InputWindow;

inline constexpr uint8_t kMagic0 = 0x6C;  // 'l'
inline constexpr uint8_t kMagic1 = 0x73;  // 's'
inline constexpr size_t kMaxNameLength = 255;
// The longest header: the magic, both names at their longest with their
// lengths and Sumchecks, the time stamp.
inline constexpr size_t kMaxHeaderLength = 2 + 2 * (1 + kMaxNameLength + 2) + 4;

struct PatchHeader {
    bool extended = true;
    std::string newname;  // up to the first zero byte of the stored name
    StoredSum newsum;
    std::string refname;
    StoredSum refsum;
    uint32_t timestamp = 0;  // extended format only
};

// The header at the start of `bytes`: its length, or 0 when `bytes` ends
// before it does. Fails only on a wrong magic in the extended format.
// An empty patchName: the patch has no name (one handed over in memory or in pieces).
size_t scanHeader(std::span<const uint8_t> bytes, bool extended, const std::string& patchName, PatchHeader& h);

// Reads the header from the first window and leaves the cursor on the
// first instruction. Fails only on a wrong magic in the extended format.
PatchHeader parseHeader(InputWindow& w, bool extended, const std::string& patchName);
void parseHeader(InputWindow& w, bool extended, const std::string& patchName, PatchHeader& h);

// The bytes of a header; names longer than 255 bytes are the caller's to refuse.
std::vector<uint8_t> encodeHeader(const PatchHeader& h);

}  // namespace molven

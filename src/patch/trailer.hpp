#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace molven {

// The check trailer: a strong check of both files carried at the end of a
// patch in AdjustOffset instructions with two-byte operands, which produce
// nothing and change only an offset that nothing reads afterwards, so any
// applier of the format rebuilds the same file from it. Layout in
// docs/check-trailer.md.

inline constexpr uint8_t kTrailerVersion = 1;
inline constexpr uint8_t kHashXxh3_128 = 1;
inline constexpr size_t kTrailerHashBytes = 16;

// Ends every trailer, spread over the operands of its last five instructions.
inline constexpr std::array<uint8_t, 10> kTrailerMagic = {0x8D, 'M', 'L', 'V', 'C', 'H', 'K', 0x0D, 0x0A, 0x1A};

// Operand bytes: reference size (8, big-endian), reference hash, new size
// (8), new hash, version, algorithm, magic.
inline constexpr size_t kTrailerPayloadBytes = 8 + kTrailerHashBytes + 8 + kTrailerHashBytes + 2 + kTrailerMagic.size();
inline constexpr size_t kTrailerInstructions = kTrailerPayloadBytes / 2;
inline constexpr size_t kTrailerBytes = 3 * kTrailerInstructions;
static_assert(kTrailerPayloadBytes % 2 == 0);

using StrongDigest = std::array<uint8_t, kTrailerHashBytes>;

struct Trailer {
    uint8_t version = kTrailerVersion;
    uint8_t algorithm = kHashXxh3_128;
    int64_t referenceSize = 0;
    StrongDigest referenceHash{};
    int64_t newSize = 0;
    StrongDigest newHash{};
};

// The instructions that carry the trailer. Each operand's sign, which
// carries no data, is chosen to bring the running total of the offsets back
// towards zero, so the trailer moves the offset by at most 65535 overall.
std::vector<uint8_t> encodeTrailer(const Trailer& t);

enum class TrailerShape {
    Absent,  // the patch does not end in the magic
    Valid,   // ends in a complete trailer
    Broken,  // ends in the magic, but what precedes it is no trailer of ours
};

struct TrailerParse {
    TrailerShape shape = TrailerShape::Absent;
    Trailer trailer;
    std::string fault;  // Broken: what is wrong
};

// Reads the last bytes of a patch (`tail`, at most kTrailerBytes of them)
// of which `streamBytes` lie after the header. Whether the trailer lies on
// the instruction boundaries of the stream is not decided here.
TrailerParse parseTrailer(std::span<const uint8_t> tail, int64_t streamBytes);

// Whether the instruction with opcode `code` and operand bytes `hi`, `lo`
// (zero where the patch ends before them) could be the trailer's
// instruction number `index`: an AdjustOffset with a two-byte operand; the
// first two carry the high bytes of a reference size the format allows,
// zero.
bool couldBeTrailerInstruction(uint8_t code, size_t index, uint8_t hi, uint8_t lo);

// Digests as the standard tool prints them (xxhsum -H2): lower-case hex of
// the canonical, most significant first, byte order.
std::string digestHex(const StrongDigest& d);
const char* hashAlgorithmName(uint8_t algorithm);

}  // namespace molven

/*
 * Packs the sizes and hashes of both files into a run of three-byte instructions, and reads them
 * back from the last bytes of a patch. Both directions share one layout: an opcode, then two
 * payload bytes as a big-endian operand, so 60 payload bytes become 30 instructions and 90 bytes.
 * Parsing looks for the magic first, then gathers the payload, then judges its fields, and reports
 * Valid only when all of these steps have passed.
 */
#include "patch/trailer.hpp"

#include <algorithm>
#include <cstdio>

#include "patch/opcode.hpp"

namespace molven {

namespace {

constexpr uint8_t kOffsetUp = adjustOffsetOpcode(2, false);
constexpr uint8_t kOffsetDown = adjustOffsetOpcode(2, true);

void putBigEndian(std::vector<uint8_t>& p, int64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
}

int64_t bigEndian(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return static_cast<int64_t>(v);
}

}  // namespace

bool couldBeTrailerInstruction(uint8_t code, size_t index, uint8_t hi, uint8_t lo) {
    if (code != kOffsetUp && code != kOffsetDown) return false;
    if (index >= kTrailerInstructions) return false;
    // Instructions 0 and 1 hold the top four bytes of the big-endian reference size, which are
    // zero for a size below 2^32.
    return index >= 2 || (hi == 0 && lo == 0);
}

std::vector<uint8_t> encodeTrailer(const Trailer& t) {
    std::vector<uint8_t> payload;
    putBigEndian(payload, t.referenceSize);
    payload.insert(payload.end(), t.referenceHash.begin(), t.referenceHash.end());
    putBigEndian(payload, t.newSize);
    payload.insert(payload.end(), t.newHash.begin(), t.newHash.end());
    payload.push_back(t.version);
    payload.push_back(t.algorithm);
    payload.insert(payload.end(), kTrailerMagic.begin(), kTrailerMagic.end());

    std::vector<uint8_t> out;
    int64_t total = 0;
    for (size_t i = 0; i < payload.size(); i += 2) {
        const int64_t v = payload[i] * 256 + payload[i + 1];
        // A positive total is brought down and any other goes up, so the total stays within -65535
        // to 65535: operands 5, 3, 4 give 5, 2, -2.
        const bool down = total > 0;
        total += down ? -v : v;
        out.push_back(down ? kOffsetDown : kOffsetUp);
        out.push_back(payload[i]);
        out.push_back(payload[i + 1]);
    }
    return out;
}

TrailerParse parseTrailer(std::span<const uint8_t> tail, int64_t streamBytes) {
    TrailerParse r;
    const size_t magicBytes = 3 * kTrailerMagic.size() / 2;
    // The tail may reach back into the header, so streamBytes is tested too and header bytes are
    // not taken for a trailer.
    if (tail.size() < magicBytes || streamBytes < static_cast<int64_t>(magicBytes)) return r;
    const uint8_t* m = tail.data() + tail.size() - magicBytes;
    for (size_t i = 0; i < kTrailerMagic.size(); ++i) {
        // Steps over the opcodes: magic byte 3 sits at 3 * 1 + 1 + 1 = 5, the low operand byte of
        // the second instruction.
        if (m[3 * (i / 2) + 1 + i % 2] != kTrailerMagic[i]) return r;
    }
    // From here each early return carries a fault; only the last branch below turns the shape to
    // Valid.
    r.shape = TrailerShape::Broken;
    if (tail.size() < kTrailerBytes || streamBytes < static_cast<int64_t>(kTrailerBytes)) {
        r.fault = "the patch ends in the check trailer's magic but is too short to hold the trailer";
        return r;
    }
    const uint8_t* t = tail.data() + tail.size() - kTrailerBytes;
    std::array<uint8_t, kTrailerPayloadBytes> payload{};
    for (size_t i = 0; i < kTrailerInstructions; ++i) {
        const uint8_t op = t[3 * i];
        if (op != kOffsetUp && op != kOffsetDown) {
            char what[96];
            std::snprintf(what, sizeof what, "instruction %zu of %zu has opcode 0x%02X", i + 1, kTrailerInstructions, op);
            r.fault = std::string(what) + ", not an AdjustOffset with a two-byte operand";
            return r;
        }
        payload[2 * i] = t[3 * i + 1];
        payload[2 * i + 1] = t[3 * i + 2];
    }
    const uint8_t* p = payload.data();
    Trailer& tr = r.trailer;
    tr.referenceSize = bigEndian(p);
    std::copy_n(p + 8, kTrailerHashBytes, tr.referenceHash.begin());
    tr.newSize = bigEndian(p + 8 + kTrailerHashBytes);
    std::copy_n(p + 16 + kTrailerHashBytes, kTrailerHashBytes, tr.newHash.begin());
    tr.version = p[16 + 2 * kTrailerHashBytes];
    tr.algorithm = p[17 + 2 * kTrailerHashBytes];
    // The trailer's fields are already filled, so they can be read beside the fault when one of
    // these checks fails.
    if (tr.version != kTrailerVersion) {
        r.fault = "check trailer version " + std::to_string(tr.version) + " is not known to this program";
    } else if (tr.algorithm != kHashXxh3_128) {
        r.fault = "check trailer hash algorithm " + std::to_string(tr.algorithm) + " is not known to this program";
    } else if (tr.referenceSize < 0 || tr.newSize < 0) {
        // bigEndian turns a stored size with its top bit set into a negative one.
        r.fault = "the check trailer records a file size above 2^63";
    } else {
        r.shape = TrailerShape::Valid;
    }
    return r;
}

std::string digestHex(const StrongDigest& d) {
    static const char* const kDigits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 15]);
    }
    return s;
}

const char* hashAlgorithmName(uint8_t algorithm) { return algorithm == kHashXxh3_128 ? "XXH3-128" : "unknown"; }

}  // namespace molven

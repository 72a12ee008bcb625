/*
 * Converts between a patch header's bytes and a PatchHeader. scanHeader does the parsing and
 * returns 0 on input that ends too early, so it can be called again with more bytes. parseHeader
 * runs it over the first window and sets the cursor from the returned length. encodeHeader writes
 * the same layout: each name behind its length byte and followed by two sum bytes, with magic and
 * time stamp around them if extended.
 */
#include "patch/header.hpp"

#include <cstring>

#include "patch/failure.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

// The name's bytes up to the first zero byte, into the string's own
// storage (a run that reserved it allocates nothing here).
void readName(std::string& name, const uint8_t* at, size_t length) {
    const char* p = reinterpret_cast<const char*>(at);
    const void* zero = std::memchr(p, 0, length);
    name.assign(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : length);
}

}  // namespace

size_t scanHeader(std::span<const uint8_t> b, bool extended, const std::string& patchName, PatchHeader& h) {
    size_t c = 0;
    if (extended) {
        // Each magic byte is tested as soon as it is present, so a wrong first byte fails even
        // when it is the only one.
        if ((b.size() > 0 && b[0] != kMagic0) || (b.size() > 1 && b[1] != kMagic1))
            fail(MOLVEN_UNKNOWN_FORMAT, "Unknown file format in " + (patchName.empty() ? "patch" : patchName));
        c = 2;
    }
    // Each step needs its length byte and what it announces.
    if (b.size() < c + 1 || b.size() < c + 1 + b[c] + 3) return 0;
    const size_t l1 = b[c];
    readName(h.newname, &b[c + 1], l1);
    // Advances by the stored length, not newname.size(), which is shorter when the name holds a
    // zero byte.
    c += 1 + l1;
    h.newsum = {b[c], b[c + 1]};
    c += 2;
    const size_t l2 = b[c];
    if (b.size() < c + 1 + l2 + 2 + (extended ? 4 : 0)) return 0;
    readName(h.refname, &b[c + 1], l2);
    c += 1 + l2;
    h.refsum = {b[c], b[c + 1]};
    c += 2;
    if (extended) {
        h.timestamp = static_cast<uint32_t>(b[c]) | static_cast<uint32_t>(b[c + 1]) << 8 |
                      static_cast<uint32_t>(b[c + 2]) << 16 | static_cast<uint32_t>(b[c + 3]) << 24;
        c += 4;
    }
    h.extended = extended;
    return c;
}

// The window always holds the whole header.
static_assert(kMaxHeaderLength <= kWindowSize);
void parseHeader(InputWindow& w, bool extended, const std::string& patchName, PatchHeader& h) {
    const size_t length = scanHeader({&w.buffer[1], kWindowSize}, extended, patchName, h);
    // The header starts at buffer index 1, so one of 19 bytes leaves the cursor at 20.
    w.cursor = static_cast<int64_t>(length) + 1;
}

PatchHeader parseHeader(InputWindow& w, bool extended, const std::string& patchName) {
    PatchHeader h;
    parseHeader(w, extended, patchName, h);
    return h;
}

std::vector<uint8_t> encodeHeader(const PatchHeader& h) {
    // 12 is 2 magic, 2 length, 4 sum and 4 time stamp bytes; without extended only 6 are used and
    // the final resize trims the rest.
    std::vector<uint8_t> out(12 + h.newname.size() + h.refname.size());
    size_t at = 0;
    auto put = [&](uint8_t b) { out[at++] = b; };
    auto putName = [&](const std::string& name) {
        put(static_cast<uint8_t>(name.size()));
        for (char c : name) put(static_cast<uint8_t>(c));
    };
    if (h.extended) {
        put(kMagic0);
        put(kMagic1);
    }
    putName(h.newname);
    put(h.newsum.sum1);
    put(h.newsum.sum2);
    putName(h.refname);
    put(h.refsum.sum1);
    put(h.refsum.sum2);
    if (h.extended) {
        for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(h.timestamp >> (8 * i)));
    }
    out.resize(at);
    return out;
}

}  // namespace molven

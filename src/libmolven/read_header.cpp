// The C entry point that reads a patch's header from its first bytes.
#include <algorithm>
#include <cstring>

#include "libmolven/c_result.hpp"
#include "patch/failure.hpp"
#include "patch/header.hpp"
#include "patch/zstd_stage.hpp"

namespace {

void copyName(char (&to)[256], const std::string& name) {
    const size_t n = std::min(name.size(), sizeof to - 1);
    std::memcpy(to, name.data(), n);
    to[n] = '\0';
}

// The header's bytes out of a compressed patch's first bytes: as many as
// they decompress to, up to what the longest header takes.
size_t unpackHead(std::span<const uint8_t> packed, std::span<uint8_t> head) {
    molven::ZstdStage z;
    molven::startZstd(z, {});  // the patch has no name
    std::span<uint8_t> out = head;
    while (!packed.empty() && !out.empty()) {
        const size_t before = packed.size() + out.size();
        molven::zstdStep(z, packed, out);
        if (packed.size() + out.size() == before) break;
    }
    return head.size() - out.size();
}

}  // namespace

extern "C" molven_status molven_read_header(const unsigned char* patch, size_t size, unsigned flags,
                                            molven_header* header) {
    using namespace molven;
    if (!header || !patch || !knownFlags(flags)) return MOLVEN_INVALID_ARGUMENT;
    const bool extended = extendedFormat(flags);
    const std::span<const uint8_t> bytes(patch, size);
    PatchHeader h;
    size_t length = 0;  // stays 0 while too few bytes have come
    Failure f;
    if (captureFailure(f, [&] {
            if (isZstdPatch(bytes, extended)) {
                uint8_t head[kMaxHeaderLength];
                const size_t got = unpackHead(bytes, head);
                length = scanHeader({head, got}, extended, {}, h);
            } else if (!packingUndecided(bytes, extended)) {
                length = scanHeader(bytes, extended, {}, h);
            }
        }) != MOLVEN_OK)
        return f.status;
    if (length == 0) return MOLVEN_RAN_OUT;
    header->extended = h.extended ? 1 : 0;
    copyName(header->new_name, h.newname);
    copyName(header->reference_name, h.refname);
    header->timestamp = h.timestamp;
    header->header_size = length;
    return MOLVEN_OK;
}

// The C entry point that reads a patch's header from its first bytes.
#include <algorithm>
#include <cstring>

#include "libmolven/c_result.hpp"
#include "patch/failure.hpp"
#include "patch/header.hpp"

namespace {

void copyName(char (&to)[256], const std::string& name) {
    const size_t n = std::min(name.size(), sizeof to - 1);
    std::memcpy(to, name.data(), n);
    to[n] = '\0';
}

}  // namespace

extern "C" molven_status molven_read_header(const unsigned char* patch, size_t size, unsigned flags,
                                            molven_header* header) {
    using namespace molven;
    if (!header || !patch || !knownFlags(flags)) return MOLVEN_INVALID_ARGUMENT;
    PatchHeader h;
    size_t length = 0;
    Failure f;
    if (captureFailure(f, [&] {
            length = scanHeader({patch, size}, extendedFormat(flags), "patch", h);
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

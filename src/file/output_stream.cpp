#include "file/output_stream.hpp"

#include <cerrno>

#include "sys/write_all.hpp"

namespace molven {

bool outputStreamDrain(void* context, std::span<const uint8_t> bytes) {
    auto& o = *static_cast<OutputStream*>(context);
    if (!sys::writeAll(o.fd, bytes)) {
        o.writeError = errno;
        return false;
    }
    o.written += static_cast<int64_t>(bytes.size());
    return true;
}

}  // namespace molven

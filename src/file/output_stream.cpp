/*
 * Passes the bytes a sink drains straight to a descriptor, throwing when a write fails and
 * counting only bytes whose write succeeded.
 */
#include "file/output_stream.hpp"

#include <cerrno>

#include "patch/failure.hpp"
#include "sys/write_all.hpp"

namespace molven {

bool outputStreamDrain(void* context, std::span<const uint8_t> bytes) {
    auto& o = *static_cast<OutputStream*>(context);
    if (!sys::writeAll(o.fd, bytes)) failSystem(MOLVEN_CANNOT_WRITE, "Cannot write new file " + o.name, errno);
    o.written += static_cast<int64_t>(bytes.size());
    return true;
}

}  // namespace molven

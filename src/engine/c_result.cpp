/*
 * Copies a run's outcome into the caller's C record, if there is one, and passes the status
 * through.
 */
#include "engine/c_result.hpp"

#include <algorithm>
#include <cstring>

namespace molven {

molven_status finishResult(molven_result* result, molven_status status, const std::string& message,
                           unsigned long long written) {
    if (result) {
        result->status = status;
        // Keeps one byte for the terminator, cutting longer messages.
        const size_t n = std::min(message.size(), sizeof result->message - 1);
        std::memcpy(result->message, message.data(), n);
        result->message[n] = '\0';
        result->bytes_written = written;
    }
    return status;
}

}  // namespace molven

/*
 * Carries an outcome across the C boundary: handOn passes output to the caller's callback and
 * counts it, and finishResult copies status, message and count into the caller's record.
 */
#include "libmolven/c_result.hpp"

#include <cstring>

namespace molven {

void copyMessage(char* to, size_t capacity, const std::string& message) {
    size_t n = message.size();
    const char* ellipsis = "";
    if (n >= capacity) {
        ellipsis = "...";
        // Leaves room for three dots and the terminator: capacity 8 keeps at most 4 bytes. A
        // capacity below 4 would wrap around.
        n = capacity - 4;
        while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(to, message.data(), n);
    std::strcpy(to + n, ellipsis);
}

bool handOn(void* target, std::span<const uint8_t> bytes) {
    auto* t = static_cast<WriteTarget*>(target);
    if (t->write(t->context, bytes.data(), bytes.size()) != 0) return false;
    // Bytes the callback refused are not counted.
    t->handed += bytes.size();
    return true;
}

molven_status finishResult(molven_result* result, molven_status status, const std::string& message,
                           unsigned long long written) {
    if (result) {
        result->status = status;
        copyMessage(result->message, sizeof result->message, message);
        result->bytes_written = written;
    }
    return status;
}

}  // namespace molven

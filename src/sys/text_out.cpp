/*
 * Appends text to the capture string when there is one, otherwise writes it to the descriptor.
 */
#include "sys/text_out.hpp"

#include "sys/write_all.hpp"

namespace molven::sys {

void putText(int fd, std::string* capture, std::string_view text) {
    if (capture) {
        capture->append(text);
        return;
    }
    writeAll(fd, std::span(text.data(), text.size()));
}

}  // namespace molven::sys

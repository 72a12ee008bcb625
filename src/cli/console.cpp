#include "cli/console.hpp"

#include <cerrno>
#include <unistd.h>

namespace molven {

void consoleWrite(Console& c, std::string_view text) {
    if (c.capture) {
        c.capture->append(text);
        return;
    }
    // A failing console is not noticed: the run goes on.
    while (!text.empty()) {
        const ssize_t r = ::write(c.fd, text.data(), text.size());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        text.remove_prefix(static_cast<size_t>(r));
    }
}

}  // namespace molven

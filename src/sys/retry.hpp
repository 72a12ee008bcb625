#pragma once
#include <cerrno>
#include <sys/types.h>

namespace molven::sys {

// The one place a call the kernel interrupted is made again.
template <typename Call>
auto retryInterrupted(Call call) {
    for (;;) {
        const auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace molven::sys

/*
 * Folds the coarse monotonic clock's seconds and nanoseconds into one 64-bit count.
 */
#include "sys/clock.hpp"

#include <ctime>

namespace molven::sys {

int64_t coarseNowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace molven::sys

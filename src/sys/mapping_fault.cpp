/*
 * Ends the process with a prepared message when reading a guarded file mapping raises SIGBUS, as
 * happens when the file has shrunk. guardMapping fills a slot in a fixed global table, and the
 * handler searches the armed slots for the faulting address, writes that slot's message, removes
 * the guarded paths and exits with the installed status.
 */
#include "sys/mapping_fault.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "sys/retry.hpp"
#include "sys/signal_cleanup.hpp"

namespace molven::sys {

namespace {

enum : int { kSlotFree = 0, kSlotClaimed = 1, kSlotArmed = 2 };

struct MappingSlot {
    std::atomic<int> state{kSlotFree};
    uintptr_t start = 0;
    uintptr_t end = 0;
    int fd = -1;
    size_t length = 0;
    // Built beforehand, because a signal handler must not allocate memory.
    char message[PATH_MAX + 128];
};

// molven-make maps two inputs; room for a few runs in one process.
constexpr int kMappingSlots = 8;
MappingSlot gMappings[kMappingSlots];
std::atomic<int> gFaultStatus{2};

void writeRaw(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = retryInterrupted([&] { return ::write(fd, p, n); });
        if (r <= 0) return;
        p += r;
        n -= static_cast<size_t>(r);
    }
}

void onBusError(int sig, siginfo_t* info, void*) {
    // Only a fault the kernel raised at an address says which file shrank.
    if (info && info->si_code > 0) {
        const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
        for (MappingSlot& m : gMappings) {
            // The end is exclusive; the acquire load pairs with the release store in guardMapping,
            // so an armed slot's fields are whole.
            if (m.state.load(std::memory_order_acquire) != kSlotArmed || at < m.start || at >= m.end) continue;
            writeRaw(m.fd, m.message, m.length);
            removeGuardedPaths();
            ::_exit(gFaultStatus.load(std::memory_order_relaxed));
        }
    }
    // A signal sent by a process, or a fault in no armed slot, ends here without a message.
    removeGuardedPaths();
    dieByDefault(sig);
}

}  // namespace

GuardedMapping::~GuardedMapping() { releaseMapping(*this); }

void guardMapping(GuardedMapping& g, const void* start, size_t size, int fd, std::string_view message) {
    releaseMapping(g);
    if (size == 0) return;
    int i = 0;
    // A failed exchange overwrites expected with the state it found, so each turn sets it back to
    // free.
    for (int expected = kSlotFree; i < kMappingSlots; ++i, expected = kSlotFree) {
        if (gMappings[i].state.compare_exchange_strong(expected, kSlotClaimed, std::memory_order_acquire)) break;
    }
    // With all eight slots taken the mapping goes unguarded and g.slot stays -1.
    if (i == kMappingSlots) return;
    MappingSlot& m = gMappings[i];
    m.start = reinterpret_cast<uintptr_t>(start);
    m.end = m.start + size;
    m.fd = fd;
    m.length = std::min(message.size(), sizeof m.message);
    std::memcpy(m.message, message.data(), m.length);
    m.state.store(kSlotArmed, std::memory_order_release);
    g.slot = i;
}

void releaseMapping(GuardedMapping& g) {
    if (g.slot < 0) return;
    gMappings[g.slot].state.store(kSlotFree, std::memory_order_release);
    g.slot = -1;
}

void installMappingFaultHandler(int status) {
    gFaultStatus.store(status, std::memory_order_relaxed);
    struct sigaction sa {};
    sa.sa_sigaction = onBusError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    addCleanupSignals(sa.sa_mask);
    ::sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace molven::sys

#include "sys/signal_cleanup.hpp"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace molven::sys {

namespace {

// A slot is claimed (being written), armed (the handlers may use it) or free.
enum : int { kSlotFree = 0, kSlotClaimed = 1, kSlotArmed = 2 };

struct PathSlot {
    std::atomic<int> state{kSlotFree};
    char path[PATH_MAX];
};

// A run registers a work file or temporary and its hidden name at the
// commit; a few runs may share a process.
constexpr int kPathSlots = 16;
PathSlot gPaths[kPathSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handlers read the slots' states");

int claimSlot() {
    for (int i = 0; i < kPathSlots; ++i) {
        int expected = kSlotFree;
        if (gPaths[i].state.compare_exchange_strong(expected, kSlotClaimed, std::memory_order_acquire)) return i;
    }
    return -1;
}

void onTermination(int sig) {
    removeGuardedPaths();
    dieByDefault(sig);
}

void install(int sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) return;
    // Started with it ignored (nohup, a shell's background job): stays so.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = onTermination;
    sigemptyset(&sa.sa_mask);
    // One cleanup at a time: the other signals wait until it is over.
    addCleanupSignals(sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

GuardedPath::~GuardedPath() { releasePath(*this); }

void guardPath(GuardedPath& g, std::string_view path) {
    releasePath(g);
    if (path.empty() || path.size() >= PATH_MAX) return;
    const int i = claimSlot();
    if (i < 0) return;
    std::memcpy(gPaths[i].path, path.data(), path.size());
    gPaths[i].path[path.size()] = 0;
    gPaths[i].state.store(kSlotArmed, std::memory_order_release);
    g.slot = i;
}

void releasePath(GuardedPath& g) {
    if (g.slot < 0) return;
    gPaths[g.slot].state.store(kSlotFree, std::memory_order_release);
    g.slot = -1;
}

void removeGuardedPaths() {
    for (PathSlot& s : gPaths) {
        if (s.state.load(std::memory_order_acquire) == kSlotArmed) ::unlink(s.path);
    }
}

void addCleanupSignals(sigset_t& set) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
}

void dieByDefault(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // Inside its own handler the signal is blocked: raised, it must land.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

void installTerminationCleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) install(sig);
}

HeldSignals::HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    addCleanupSignals(set);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved);
}

HeldSignals::~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

}  // namespace molven::sys

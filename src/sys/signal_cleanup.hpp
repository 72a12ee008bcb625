#pragma once
// What a run has created and must not leave behind when the process dies
// of a signal, kept where a signal handler can reach it: a fixed table of
// paths copied in beforehand. Registering is safe from any thread and
// allocates nothing; without a handler installed (the library in a
// program of its own), the table is only bookkeeping.
#include <csignal>
#include <string_view>

namespace molven::sys {

// A path removed if a fatal signal arrives while it is registered. The
// slot is -1 when the table was full or the path too long: that path is
// then simply not cleaned up.
struct GuardedPath {
    int slot = -1;
    GuardedPath() = default;
    GuardedPath(const GuardedPath&) = delete;
    GuardedPath& operator=(const GuardedPath&) = delete;
    ~GuardedPath();
};

// Registers `path` (relative to the current directory, which the programs
// never change), replacing what `g` held.
void guardPath(GuardedPath& g, std::string_view path);
void releasePath(GuardedPath& g);

// For programs only (a library must not take signals from its host):
// on SIGINT, SIGTERM and SIGHUP, removes the registered paths, then dies
// of the same signal with its default action, as it would have without
// the handler. A signal the process was started with ignored stays so.
void installTerminationCleanup();

// Holds back SIGINT, SIGTERM and SIGHUP in this thread while it lives:
// around creating a file and registering its name, so that no signal
// finds the one done without the other.
struct HeldSignals {
    sigset_t saved;  // the thread's signal mask before
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
};

// For the handlers (async-signal-safe): removes every registered path;
// adds the three signals to `set`; restores the default action of `sig`
// and raises it, so that the process ends as it would have.
void removeGuardedPaths();
void addCleanupSignals(sigset_t& set);
void dieByDefault(int sig);

}  // namespace molven::sys

#pragma once
// A mapped input that is cut short while it is read faults (SIGBUS) at
// the first page past its new end. A program registers each mapping with
// the message that names its file; the handler writes it, removes the
// paths registered for cleanup and ends the process with a status of its
// own, using only async-signal-safe calls (no unwinding over C++ frames).
#include <cstddef>
#include <string_view>

namespace molven::sys {

// A mapping's slot; -1 when the table was full (its fault then kills).
struct GuardedMapping {
    int slot = -1;
    GuardedMapping() = default;
    GuardedMapping(const GuardedMapping&) = delete;
    GuardedMapping& operator=(const GuardedMapping&) = delete;
    ~GuardedMapping();
};

// A fault in [start, start + size) writes `message` to `fd`.
void guardMapping(GuardedMapping& g, const void* start, size_t size, int fd, std::string_view message);
void releaseMapping(GuardedMapping& g);

// For programs only: a SIGBUS inside a registered mapping ends in
// _exit(status); any other removes the registered paths and takes its
// default action.
void installMappingFaultHandler(int status);

}  // namespace molven::sys

#pragma once
#include <new>
#include <string>

#include "molven/molven.h"

namespace molven {

// How a failure travels inside the library, from where it is found to the
// entry point that turns it into a status; it never leaves the library.
// `message` is the applier's own text, without the "**** ERROR - " a
// program puts before it.
struct Failure {
    molven_status status = MOLVEN_OK;
    std::string message;
};

[[noreturn]] void fail(molven_status status, std::string message);
// The failures the patch's own bytes cause, all worded alike.
[[noreturn]] void failDataFormat(molven_status status, std::string what);
// For failures of the operating system: appends the system's reason.
[[noreturn]] void failSystem(molven_status status, std::string what, int err);

// Where a failure inside the library becomes a status: runs `step` and
// returns MOLVEN_OK, or the status of the failure it ended on, which is
// then in `failure`.
template <typename Step>
molven_status captureFailure(Failure& failure, Step step) {
    try {
        step();
        return MOLVEN_OK;
    } catch (Failure& f) {
        failure = std::move(f);
    } catch (const std::bad_alloc&) {
        failure = {MOLVEN_OUT_OF_MEMORY, "Out of memory"};
    }
    return failure.status;
}

}  // namespace molven

#pragma once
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

}  // namespace molven

#pragma once
#include <string>

namespace molven {

// What becomes of the work file when a run ends on an error.
enum class WorkFate {
    Keep,    // keep the batches that reached it, drop what is pending
    Delete,  // close it and remove it
};

// The one way an error leaves the library: caught by the run sequence,
// which prints the message line and ends with status 255.
struct RunError {
    std::string message;  // text after "**** ERROR - "
    WorkFate fate = WorkFate::Keep;
};

[[noreturn]] void fail(std::string message, WorkFate fate = WorkFate::Keep);
[[noreturn]] void failDataFormat(std::string what);
// For failures of the operating system: appends the system's reason.
[[noreturn]] void failSystem(std::string what, int err, WorkFate fate = WorkFate::Delete);

}  // namespace molven

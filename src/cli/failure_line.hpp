#pragma once
#include <string>

#include "patch/failure.hpp"

namespace molven {

// What becomes of the work file when a run ends on a failure.
enum class WorkFate {
    Keep,    // keep the batches that reached it, drop what is pending
    Delete,  // close it and remove it
};

// Both decided here, from the status, for every failure of a run.
WorkFate workFate(molven_status status);
// The one line molven prints for a failure, with its line end.
std::string failureLine(const Failure& f);

}  // namespace molven

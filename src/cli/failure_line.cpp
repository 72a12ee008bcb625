#include "cli/failure_line.hpp"

#include <cstring>

namespace molven {

WorkFate workFate(molven_status status) {
    switch (status) {
        case MOLVEN_RAN_OUT:
        case MOLVEN_OUTPUT_MISMATCH:
        case MOLVEN_BAD_TRAILER:
        case MOLVEN_CANNOT_WRITE:
        case MOLVEN_OUT_OF_MEMORY: return WorkFate::Delete;
        default: return WorkFate::Keep;
    }
}

// Every failure already carries molven's wording; the prefix is the program's.
std::string failureLine(const Failure& f) { return "**** ERROR - " + f.message + "\n"; }

void failSystem(molven_status status, std::string what, int err) {
    fail(status, what + ": " + std::strerror(err));
}

}  // namespace molven

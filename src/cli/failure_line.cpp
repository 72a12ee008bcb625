#include "cli/failure_line.hpp"

namespace molven {

WorkFate workFate(molven_status status) {
    switch (status) {
        case MOLVEN_RAN_OUT:
        case MOLVEN_OUTPUT_MISMATCH:
        case MOLVEN_BAD_TRAILER:
        case MOLVEN_CANNOT_WRITE:
        case MOLVEN_DAMAGED_COMPRESSED_PATCH:
        case MOLVEN_WINDOW_TOO_LARGE:
        case MOLVEN_OUT_OF_MEMORY:
        // A failing disk leaves nothing worth looking at.
        case MOLVEN_PATCH_UNREADABLE:
        case MOLVEN_REFERENCE_UNREADABLE: return WorkFate::Delete;
        default: return WorkFate::Keep;
    }
}

// Every failure already carries molven's wording; the prefix is the program's.
std::string failureLine(const Failure& f) { return "**** ERROR - " + f.message + "\n"; }

}  // namespace molven

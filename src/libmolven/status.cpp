/*
 * Maps each status code to a short fixed phrase. The phrases are string literals, so callers may
 * keep the pointers for as long as the library is loaded and must not free them. They name the
 * kind of failure only; the details of a particular run are in the message of its result.
 */
#include "molven/molven.h"

extern "C" const char *molven_status_text(molven_status status) {
    switch (status) {
        case MOLVEN_OK: return "success";
        case MOLVEN_PATCH_UNREADABLE: return "patch unreadable";
        case MOLVEN_UNKNOWN_FORMAT: return "unknown patch format";
        case MOLVEN_REFERENCE_UNREADABLE: return "reference unreadable";
        case MOLVEN_REFERENCE_MISMATCH: return "not the reference the patch was made for";
        case MOLVEN_INVALID_OPCODE: return "invalid opcode";
        case MOLVEN_VALUE_OUT_OF_RANGE: return "value out of range";
        case MOLVEN_PATCH_OUTSIDE_WINDOW: return "patch position outside the window";
        case MOLVEN_REFERENCE_OUTSIDE_WINDOW: return "reference position outside the window";
        case MOLVEN_MOVE_OUTSIDE_WINDOW: return "reference move outside the window";
        // Also what molven_read_header returns while the bytes given do not yet hold a whole
        // header.
        case MOLVEN_RAN_OUT: return "patch ran out before finished";
        case MOLVEN_OUTPUT_MISMATCH: return "rebuilt file differs from the one the patch was made for";
        case MOLVEN_BAD_TRAILER: return "damaged check trailer";
        case MOLVEN_CANNOT_CREATE: return "cannot create the output";
        case MOLVEN_CANNOT_WRITE: return "cannot write the output";
        case MOLVEN_CANNOT_REPLACE: return "cannot replace the new file";
        case MOLVEN_REFUSED_NAME: return "refused file name";
        case MOLVEN_OUT_OF_MEMORY: return "out of memory";
        // Also returned when a decoder is fed after it has finished.
        case MOLVEN_INVALID_ARGUMENT: return "invalid argument";
        case MOLVEN_DAMAGED_COMPRESSED_PATCH: return "damaged compressed patch";
        case MOLVEN_WINDOW_TOO_LARGE: return "compressed patch needs too large a window";
    }
    // Reached by numbers outside the cases above, which a C caller can pass, so the result is
    // never null.
    return "unknown status";
}

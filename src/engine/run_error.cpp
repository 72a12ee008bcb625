/*
 * Turns failures into a thrown RunError; format errors keep the work file, system errors delete it
 * by default.
 */
#include "engine/run_error.hpp"

#include <cstring>

namespace molven {

void fail(std::string message, WorkFate fate) { throw RunError{std::move(message), fate}; }

void failDataFormat(std::string what) { fail("Data format error - " + what, WorkFate::Keep); }

void failSystem(std::string what, int err, WorkFate fate) {
    fail(what + ": " + std::strerror(err), fate);
}

}  // namespace molven

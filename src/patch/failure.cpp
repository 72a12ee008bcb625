#include "patch/failure.hpp"

#include <cstring>

namespace molven {

void fail(molven_status status, std::string message) { throw Failure{status, std::move(message)}; }

void failDataFormat(molven_status status, std::string what) {
    fail(status, "Data format error - " + what);
}

namespace {

// strerror_r comes in two kinds; unlike strerror, both are safe on any thread.
[[maybe_unused]] const char* reasonText(int r, const char* buffer) { return r == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* reasonText(const char* r, const char*) { return r; }

}  // namespace

void failSystem(molven_status status, std::string what, int err) {
    char buffer[128];
    fail(status, what + ": " + reasonText(strerror_r(err, buffer, sizeof buffer), buffer));
}

}  // namespace molven

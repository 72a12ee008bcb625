#include "patch/failure.hpp"

#include <cstring>

namespace molven {

void fail(molven_status status, std::string message) { throw Failure{status, std::move(message)}; }

void failDataFormat(molven_status status, std::string what) {
    fail(status, "Data format error - " + what);
}

void failSystem(molven_status status, std::string what, int err) {
    fail(status, what + ": " + std::strerror(err));
}

}  // namespace molven

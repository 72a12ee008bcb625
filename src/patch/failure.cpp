#include "patch/failure.hpp"

namespace molven {

void fail(molven_status status, std::string message) { throw Failure{status, std::move(message)}; }

void failDataFormat(molven_status status, std::string what) {
    fail(status, "Data format error - " + what);
}

}  // namespace molven

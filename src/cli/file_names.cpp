/*
 * Rejects a leading slash and any whole ".." component: "a/../b" is refused, "a..b" passes.
 */
#include "cli/file_names.hpp"

#include <filesystem>

namespace molven {

bool isUnsafeHeaderName(const std::string& name) {
    if (!name.empty() && name[0] == '/') return true;
    for (const auto& part : std::filesystem::path(name)) {
        if (part == "..") return true;
    }
    return false;
}

}  // namespace molven

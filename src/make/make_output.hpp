#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace molven {

// Writes the patch to a temporary file beside `name`, syncs it and
// renames it into place (replacing an existing file only when `replace`),
// then syncs the directory. Returns an empty string on success, otherwise
// the reason; the temporary file is removed on failure.
std::string writePatchFile(const std::string& name, std::span<const uint8_t> bytes, bool replace);

}  // namespace molven

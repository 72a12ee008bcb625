#pragma once
#include <string>
#include <sys/stat.h>

namespace molven::sys {

// Both names refer to one file: the same device and inode where both
// exist, otherwise the same path once made absolute and normal.
bool sameFile(const std::string& a, const std::string& b);

// How an input read through `fd` (`before` its fstat when opened) compares
// with the file now: grown, cut or written to (size or modification time),
// or another file (or none) at `name` now.
enum class InputChange { None, Changed, Replaced };
InputChange inputChange(int fd, const std::string& name, const struct stat& before);

}  // namespace molven::sys

/*
 * Tells whether two names mean one file, and whether an input was altered or its name moved to
 * another file since an earlier stat.
 */
#include "sys/same_file.hpp"

#include <filesystem>
#include <sys/stat.h>

namespace molven::sys {

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // When either name cannot be examined, the paths are compared as text: "out" and "./out"
    // match.
    std::error_code ec;
    const auto pa = std::filesystem::absolute(a, ec).lexically_normal();
    const auto pb = std::filesystem::absolute(b, ec).lexically_normal();
    return pa == pb;
}

InputChange inputChange(int fd, const std::string& name, const struct stat& before) {
    struct stat now {};
    // Checked first, so an input both modified and replaced is reported as Changed.
    if (::fstat(fd, &now) != 0 || now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        return InputChange::Changed;
    struct stat at {};
    if (::stat(name.c_str(), &at) != 0 || at.st_dev != before.st_dev || at.st_ino != before.st_ino)
        return InputChange::Replaced;
    return InputChange::None;
}

}  // namespace molven::sys

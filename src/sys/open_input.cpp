/*
 * Opens an input for reading only if its length can be found by seeking, and closes the descriptor
 * again on each refusal.
 */
#include "sys/open_input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molven::sys {

int openMeasurableInput(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (::lseek(fd, 0, SEEK_END) < 0) err = ESPIPE;
    if (err != 0) {
        ::close(fd);
        // Set after the close, which may itself overwrite errno.
        errno = err;
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace molven::sys

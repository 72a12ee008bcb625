/*
 * Puts a finished work file in the place of the new file. The work file's device and inode are
 * checked first, then one rename does the job; if that fails with EXDEV, the bytes are copied to a
 * temporary file in the target's directory, which is renamed instead. Both paths end in a
 * directory sync, and the time stamp goes on last.
 */
#include "cli/commit.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/failure_line.hpp"

namespace molven {

namespace {

std::string directoryOf(const std::string& name) {
    const auto parent = std::filesystem::path(name).parent_path();
    return parent.empty() ? "." : parent.string();
}

void syncDirectory(const std::string& dir) {
    // The rename has already happened by now, so a failure here is passed over instead of being
    // reported as a failed replacement.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

[[noreturn]] void failCommit(const std::string& what, int err) {
    failSystem(MOLVEN_CANNOT_REPLACE, "Cannot replace " + what, err);
}

bool copyAll(int from, int to) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t r = ::read(from, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        // A write may take fewer bytes than offered: after 4096 of 65536, the next turn offers the
        // remaining 61440.
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = ::write(to, buf.data() + done, static_cast<size_t>(r - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// The work file lies on another file system: copy it to a temporary file
// beside the new file, then rename that one into place.
void commitAcrossFileSystems(const WorkFileIdentity& work, const std::string& newName) {
    const std::string dir = directoryOf(newName);
    std::string temp = (std::filesystem::path(dir) / ".molven-commit-XXXXXX").string();
    const int to = ::mkstemp(temp.data());
    if (to < 0) failCommit(newName + " (temporary file in " + dir + ")", errno);
    const int from = ::open(work.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // mkstemp creates the file with mode 0600, hence the fchmod. The sync comes before the rename,
    // so that the new name is not given to content still unwritten.
    bool ok = from >= 0 && copyAll(from, to) && ::fchmod(to, 0644) == 0 && ::fsync(to) == 0;
    int err = errno;
    if (from >= 0) ::close(from);
    // close can report a late write error, so it counts too, but without hiding an earlier one.
    if (::close(to) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), newName.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        failCommit(newName, err);
    }
    ::unlink(work.name.c_str());
}

}  // namespace

void commitWorkFile(const WorkFileIdentity& work, const std::string& newName,
                    std::optional<uint32_t> timestamp) {
    // Another run may have replaced the work file since this run wrote it.
    struct stat st {};
    // lstat does not follow links, so a symbolic link put under this name shows its own inode and
    // is refused.
    if (::lstat(work.name.c_str(), &st) != 0 || st.st_dev != work.device || st.st_ino != work.inode) {
        fail(MOLVEN_CANNOT_REPLACE,
             "Work file " + work.name + " is no longer the file this run wrote; " + newName + " was not replaced");
    }
    if (::rename(work.name.c_str(), newName.c_str()) != 0) {
        if (errno != EXDEV) failCommit(newName, errno);
        commitAcrossFileSystems(work, newName);
    }
    syncDirectory(directoryOf(newName));
    if (timestamp) {
        const struct timespec times[2] = {{static_cast<time_t>(*timestamp), 0},
                                          {static_cast<time_t>(*timestamp), 0}};
        ::utimensat(AT_FDCWD, newName.c_str(), times, 0);
    }
}

}  // namespace molven

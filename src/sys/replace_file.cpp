#include "sys/replace_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "sys/pending_file.hpp"
#include "sys/streams.hpp"

namespace molven::sys {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path

std::string directoryOf(const std::string& name) {
    const auto parent = std::filesystem::path(name).parent_path();
    return parent.empty() ? "." : parent.string();
}

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISCHR(mode)) return FileKind::CharacterDevice;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

// Follows the chain of links from `name` to the first name that is no
// link (or does not exist). Empty after too many links.
std::string followLinks(const std::string& name) {
    std::string at = name;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) return {};
        const std::filesystem::path to(std::string(buf.data(), static_cast<size_t>(n)));
        const auto parent = std::filesystem::path(at).parent_path();
        at = to.is_absolute() || parent.empty() ? to.string() : (parent / to).string();
    }
    return {};
}

int checkDirectory(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

// The work file lies on another file system: copy it to a file in the
// target's directory (unnamed until it is renamed into place, where the
// file system allows), then remove the work file.
ReplaceResult replaceAcrossFileSystems(const std::string& work, const Destination& d, const Attributes& a) {
    PendingFile copy;
    if (const int err = openPendingFile(copy, d.directory, ".molven-commit-"); err != 0)
        return {ReplaceStep::TemporaryFile, err};
    const int from = ::open(work.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool copied = from >= 0 && copyStream(from, copy.fd, INT64_MAX) >= 0;
    const int err = copied ? 0 : errno;
    if (from >= 0) ::close(from);
    if (!copied) return {ReplaceStep::Copy, err};  // the copy is abandoned with `copy`
    if (const PendingResult r = commitPendingFile(copy, d, a, true); !r)
        return {r.step == PendingStep::Name ? ReplaceStep::Rename : ReplaceStep::Copy, r.error};
    ::unlink(work.c_str());
    return {};
}

}  // namespace

const char* describe(FileKind kind) {
    switch (kind) {
        case FileKind::Missing: return "a missing file";
        case FileKind::Regular: return "a regular file";
        case FileKind::Directory: return "a directory";
        case FileKind::CharacterDevice: return "a character device";
        case FileKind::BlockDevice: return "a block device";
        case FileKind::Fifo: return "a FIFO";
        case FileKind::Socket: return "a socket";
        case FileKind::DanglingLink: return "a symbolic link that leads to no file";
        case FileKind::Other: return "not a regular file";
    }
    return "not a regular file";
}

Destination resolveDestination(const std::string& name) {
    Destination d;
    d.name = name;
    d.target = name;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        d.throughLink = true;
        d.target = followLinks(name);
        if (d.target.empty() || ::lstat(d.target.c_str(), &st) != 0) {
            // A link to nothing would be replaced by a file, or create one elsewhere.
            d.kind = FileKind::DanglingLink;
            d.target = name;
            d.directory = directoryOf(name);
            return d;
        }
        d.kind = kindOf(st.st_mode);
    } else if (::lstat(name.c_str(), &st) == 0) {
        d.kind = kindOf(st.st_mode);
    } else {
        d.kind = FileKind::Missing;
    }
    if (d.kind == FileKind::Regular) d.existing = st;
    d.directory = directoryOf(d.target);
    d.directoryError = checkDirectory(d.directory);
    return d;
}

int applyAttributes(int fd, const Destination& d, const Attributes& a) {
    mode_t mode = a.newFileMode;
    if (d.kind == FileKind::Regular) {
        const uid_t uid = d.existing.st_uid;
        const gid_t gid = d.existing.st_gid;
        struct stat now {};
        if (::fstat(fd, &now) != 0) return errno;
        // Where the process may not give the file away, it may still set the group.
        // Best effort: a file that keeps the process's group is still correct.
        if ((now.st_uid != uid || now.st_gid != gid) && ::fchown(fd, uid, gid) != 0 && now.st_gid != gid) {
            [[maybe_unused]] const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), gid);
        }
        mode = d.existing.st_mode & 07777;  // after fchown, which clears set-user-ID
    }
    if (::fchmod(fd, mode) != 0) return errno;
    if (a.stamp) {
        const struct timespec times[2] = {{static_cast<time_t>(*a.stamp), 0}, {static_cast<time_t>(*a.stamp), 0}};
        (void)::futimens(fd, times);  // its outcome is not looked at, as before
    }
    return 0;
}

ReplaceResult replaceFile(const std::string& work, const Destination& d, const Attributes& a) {
    if (::rename(work.c_str(), d.target.c_str()) != 0) {
        if (errno != EXDEV) return {ReplaceStep::Rename, errno};
        return replaceAcrossFileSystems(work, d, a);  // which syncs the directory
    }
    syncDirectory(d.directory);
    return {};
}

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace molven::sys

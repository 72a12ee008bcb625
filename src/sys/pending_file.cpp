#include "sys/pending_file.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace molven::sys {

namespace {

constexpr int kNameTries = 100;

// Six characters that make a hidden name unlikely to be taken; a taken
// one is simply tried again.
std::string hiddenName(const PendingFile& p) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                 (static_cast<uint64_t>(::getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&p);
    std::string name = p.directory + "/" + p.stem;
    for (int i = 0; i < 6; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        name += kChars[x % (sizeof kChars - 1)];
    }
    return name;
}

// Gives the unnamed file behind `fd` the name `to`, which must not exist.
int linkDescriptor(int fd, const std::string& to) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    // Without /proc, the descriptor itself (which needs CAP_DAC_READ_SEARCH).
    if (err != ENOENT || ::access("/proc/self/fd", X_OK) == 0) return err;
    return ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The unnamed file over an existing one: linked to a hidden name first
// (removed by a signal handler until the rename has happened), then
// renamed onto the target.
int linkOver(PendingFile& p, const std::string& target) {
    for (int tries = 0; tries < kNameTries; ++tries) {
        const std::string hidden = hiddenName(p);
        {
            const HeldSignals held;
            guardPath(p.guard, hidden);
            const int err = linkDescriptor(p.fd, hidden);
            if (err == EEXIST) {
                releasePath(p.guard);
                continue;
            }
            if (err != 0) {
                releasePath(p.guard);
                return err;
            }
        }
        if (::rename(hidden.c_str(), target.c_str()) != 0) {
            const int err = errno;
            ::unlink(hidden.c_str());
            releasePath(p.guard);
            return err;
        }
        releasePath(p.guard);
        return 0;
    }
    return EEXIST;
}

// The named temporary onto the target; without `replace`, only where the
// target does not exist.
int renameInto(const std::string& from, const std::string& to, bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

PendingFile::~PendingFile() { abandonPendingFile(*this); }

int openPendingFile(PendingFile& p, const std::string& directory, const std::string& stem, bool allowUnnamed) {
    abandonPendingFile(p);
    p.directory = directory;
    p.stem = stem;
    if (allowUnnamed) {
        p.fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (p.fd >= 0) return 0;
    }
    // mkostemp creates exclusively, so it follows no link either.
    std::string name = directory + "/" + stem + "XXXXXX";
    const HeldSignals held;
    p.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (p.fd < 0) return errno;
    p.path = name;
    guardPath(p.guard, p.path);
    return 0;
}

PendingResult settlePendingFile(PendingFile& p, const Destination& d, const Attributes& a) {
    if (const int err = applyAttributes(p.fd, d, a); err != 0) return {PendingStep::Attributes, err};
    if (::fsync(p.fd) != 0) return {PendingStep::Sync, errno};
    return {};
}

PendingResult namePendingFile(PendingFile& p, const Destination& d, bool replace) {
    int err = 0;
    if (!p.path.empty())
        err = renameInto(p.path, d.target, replace);
    else if ((err = linkDescriptor(p.fd, d.target)) == EEXIST && replace)
        err = linkOver(p, d.target);  // where no file was, no hidden name is needed
    if (err != 0) return {PendingStep::Name, err};
    p.path.clear();
    releasePath(p.guard);
    // Synced before it was named: nothing is left for the close to report.
    ::close(p.fd);
    p.fd = -1;
    syncDirectory(p.directory);
    return {};
}

PendingResult commitPendingFile(PendingFile& p, const Destination& d, const Attributes& a, bool replace) {
    if (const PendingResult r = settlePendingFile(p, d, a); !r) return r;
    return namePendingFile(p, d, replace);
}

void abandonPendingFile(PendingFile& p) {
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
    if (!p.path.empty()) ::unlink(p.path.c_str());
    p.path.clear();
    releasePath(p.guard);
}

}  // namespace molven::sys

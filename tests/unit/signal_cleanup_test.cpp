// The cleanup the programs install, tried in a child process each: the
// registered paths are removed on SIGINT, SIGTERM and SIGHUP and the
// child still dies of that signal; a signal ignored before stays ignored;
// a fault in a registered mapping of a file cut short becomes its message
// and a status; a pending file leaves nothing when abandoned.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "patch_builder.hpp"
#include "sys/mapping_fault.hpp"
#include "sys/pending_file.hpp"
#include "sys/signal_cleanup.hpp"

namespace molven {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Runs `body` in a child; returns its exit status, or 128 + its signal.
template <typename Body>
int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

class TerminationCleanup : public ::testing::TestWithParam<int> {};

TEST_P(TerminationCleanup, RemovesTheRegisteredPathsAndDiesOfTheSignal) {
    const int sig = GetParam();
    TempDir dir;
    test::writeFile(dir.file("work"), test::bytesOf("partial"));
    test::writeFile(dir.file("released"), test::bytesOf("kept"));
    test::writeFile(dir.file("other"), test::bytesOf("kept"));
    const int status = inChild([&] {
        sys::installTerminationCleanup();
        sys::GuardedPath work, released;
        sys::guardPath(work, dir.file("work"));
        sys::guardPath(released, dir.file("released"));
        sys::releasePath(released);
        ::raise(sig);
        ::_exit(3);
    });
    EXPECT_EQ(status, 128 + sig);
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"other", "released"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationCleanup, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(TerminationCleanup, LeavesASignalIgnoredAtStartIgnored) {
    TempDir dir;
    test::writeFile(dir.file("work"), test::bytesOf("partial"));
    const int status = inChild([&] {
        ::signal(SIGHUP, SIG_IGN);
        sys::installTerminationCleanup();
        sys::GuardedPath work;
        sys::guardPath(work, dir.file("work"));
        ::raise(SIGHUP);
        ::_exit(4);
    });
    EXPECT_EQ(status, 4);
    EXPECT_TRUE(fs::exists(dir.file("work")));
}

TEST(MappingFault, AFileCutShortEndsInItsMessageAndStatus) {
    TempDir dir;
    const std::string input = dir.file("input");
    test::writeFile(input, test::randomBytes(64 * 1024, 3));
    test::writeFile(dir.file("work"), test::bytesOf("partial"));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int status = inChild([&] {
        sys::installMappingFaultHandler(2);
        const int fd = ::open(input.c_str(), O_RDWR);
        auto* map = static_cast<volatile const uint8_t*>(::mmap(nullptr, 64 * 1024, PROT_READ, MAP_PRIVATE, fd, 0));
        sys::GuardedMapping guard;
        sys::guardMapping(guard, const_cast<const uint8_t*>(map), 64 * 1024, pipeFds[1], "input changed\n");
        sys::GuardedPath work;
        sys::guardPath(work, dir.file("work"));
        if (::ftruncate(fd, 4096) != 0) ::_exit(7);
        const uint8_t past = map[32 * 1024];
        ::_exit(past == 0 ? 5 : 6);
    });
    ::close(pipeFds[1]);
    char got[64] = {};
    const ssize_t n = ::read(pipeFds[0], got, sizeof got);
    ::close(pipeFds[0]);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "input changed\n");
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"input"}));
}

TEST(MappingFault, AFaultElsewhereStaysASignalDeath) {
    const int status = inChild([] {
        sys::installMappingFaultHandler(2);
        ::raise(SIGBUS);
    });
    EXPECT_EQ(status, 128 + SIGBUS);
}

// Both ways a pending file is made: unnamed where the file system allows,
// named from the start otherwise.
class PendingFileWays : public ::testing::TestWithParam<bool> {};

TEST_P(PendingFileWays, LeavesNothingWhenAbandonedAndNamesOnlyAtTheCommit) {
    const bool allowUnnamed = GetParam();
    TempDir dir;
    const std::string target = dir.file("target");
    test::writeFile(target, test::bytesOf("previous"));
    ::chmod(target.c_str(), 0640);
    const sys::Destination d = sys::resolveDestination(target);
    const test::Bytes content = test::bytesOf("the whole new content");
    {
        sys::PendingFile p;
        ASSERT_EQ(sys::openPendingFile(p, dir.path.string(), ".t-", allowUnnamed), 0);
        ASSERT_EQ(::write(p.fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        EXPECT_EQ(test::listDir(dir).size(), p.path.empty() ? 1u : 2u);
        // Without replacing, an existing target is kept and the file stays pending.
        const sys::PendingResult refused = sys::commitPendingFile(p, d, {}, false);
        EXPECT_EQ(refused.error, EEXIST);
        EXPECT_GE(p.fd, 0);
    }
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"target"}));
    EXPECT_EQ(test::readFile(target), test::bytesOf("previous"));

    sys::PendingFile p;
    ASSERT_EQ(sys::openPendingFile(p, dir.path.string(), ".t-", allowUnnamed), 0);
    ASSERT_EQ(::write(p.fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_TRUE(sys::commitPendingFile(p, d, {}, true));
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"target"}));
    EXPECT_EQ(test::readFile(target), content);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Ways, PendingFileWays, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Unnamed" : "Named"); });

// A work file on another file system, copied into a file beside the
// target that cannot grow past 64 KiB: the copy fails and leaves nothing.
TEST(PendingFileCopy, AFailedCopyAcrossFileSystemsLeavesNothing) {
    TempDir dir;
    std::error_code ec;
    const fs::path shm = fs::temp_directory_path().string() == "/dev/shm" ? fs::path("/tmp") : fs::path("/dev/shm");
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s/molven-copy-XXXXXX", shm.c_str());
    if (!::mkdtemp(tmpl)) GTEST_SKIP() << "no second file system to write in";
    const fs::path other(tmpl);
    struct stat a {}, b {};
    ::stat(other.c_str(), &a);
    ::stat(dir.path.c_str(), &b);
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other, ec);
        GTEST_SKIP() << "the two directories share a file system";
    }
    const std::string work = (other / "work").string();
    test::writeFile(work, test::randomBytes(1 << 20, 5));
    const std::string target = dir.file("target");
    test::writeFile(target, test::bytesOf("previous"));
    const int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const sys::ReplaceResult r = sys::replaceFile(work, sys::resolveDestination(target), {});
        ::_exit(r.step == sys::ReplaceStep::Copy && r.error == EFBIG ? 0 : 7);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::listDir(dir), (std::vector<std::string>{"target"}));
    EXPECT_EQ(test::readFile(target), test::bytesOf("previous"));
    EXPECT_TRUE(fs::exists(work));  // the run's own work file, left to its caller
    fs::remove_all(other, ec);
}

}  // namespace
}  // namespace molven

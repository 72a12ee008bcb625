// Wherever the new file lies: a name that is no regular file is refused
// before anything is announced or created, a symbolic link is followed to
// the file it leads to (and stays a link), the replaced file's mode, owner
// and group are kept, a missing directory is found before the rebuild, and
// the time stamp is on the file before the rename.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

namespace fs = std::filesystem;

struct stat lstatOf(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(name.c_str(), &st), 0) << name;
    return st;
}

std::string linkText(const std::string& name) {
    std::error_code ec;
    return fs::read_symlink(name, ec).string();
}

struct Placed {
    TempDir dir;
    Scenario s = smallScenario();
    Placed() { place(dir, s); }
    std::string f(const std::string& name) const { return dir.file(name); }
};

// Makes a file of the given kind at `target`; false when the test cannot.
bool makeSpecial(const std::string& kind, const std::string& target) {
    if (kind == "character device") return ::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (kind == "FIFO") return ::mkfifo(target.c_str(), 0644) == 0;
    if (kind == "directory") return fs::create_directory(target);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (target.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    const bool ok = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(sock);
    return ok;
}

// Refused before anything is announced or created, the file untouched;
// also through a link, whose target is then named.
void expectRefused(const Placed& p, const std::string& kind) {
    const std::string target = p.f("target");
    const struct stat before = lstatOf(target);
    const auto names = listDir(p.dir);
    for (bool quiet : {true, false}) {
        std::vector<std::string> args{"p.mlv", "old.bin", "target"};
        if (quiet) args.insert(args.begin(), "-q");
        const auto r = runExe(MOLVEN_EXE, args, p.dir.path.string());
        EXPECT_EQ(r.status, 255);
        // Before anything is announced: the banner only, then the one line.
        const std::string line = "**** ERROR - New file target is a " + kind + ", not a regular file\n";
        EXPECT_EQ(r.out, quiet ? line : bannerBytes() + line);
        const struct stat after = lstatOf(target);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(listDir(p.dir), names);  // no work file, nothing else
    }
    ASSERT_EQ(::symlink("target", p.f("via").c_str()), 0);
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "via"}, p.dir.path.string());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "**** ERROR - New file via is a symbolic link to target, which is a " + kind +
                         ", not a regular file\n");
    EXPECT_EQ(lstatOf(target).st_ino, before.st_ino);
    EXPECT_TRUE(S_ISLNK(lstatOf(p.f("via")).st_mode));
}

TEST(Replace, CharacterDeviceIsRefused) {
    Placed p;
    if (!makeSpecial("character device", p.f("target")))
        GTEST_SKIP() << "cannot create a device node here (mknod: " << std::strerror(errno)
                     << "; it needs root or CAP_MKNOD)";
    expectRefused(p, "character device");
}

TEST(Replace, FifoIsRefused) {
    Placed p;
    ASSERT_TRUE(makeSpecial("FIFO", p.f("target")));
    expectRefused(p, "FIFO");
}

TEST(Replace, DirectoryIsRefused) {
    Placed p;
    ASSERT_TRUE(makeSpecial("directory", p.f("target")));
    expectRefused(p, "directory");
}

TEST(Replace, SocketIsRefused) {
    Placed p;
    ASSERT_TRUE(makeSpecial("socket", p.f("target")));
    expectRefused(p, "socket");
}

TEST(Replace, SymbolicLinkIsFollowedAndStaysALink) {
    Placed p;
    fs::create_directories(p.dir.path / "real");
    fs::create_directories(p.dir.path / "links");
    writeFile(p.f("real/app.bin"), randomBytes(5000, 7));
    // A chain: a relative link to an absolute one to the file.
    ASSERT_EQ(::symlink(p.f("real/app.bin").c_str(), p.f("links/abs").c_str()), 0);
    ASSERT_EQ(::symlink("links/abs", p.f("new.bin").c_str()), 0);
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, p.dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(S_ISLNK(lstatOf(p.f("new.bin")).st_mode));
    EXPECT_EQ(linkText(p.f("new.bin")), "links/abs");
    EXPECT_TRUE(S_ISLNK(lstatOf(p.f("links/abs")).st_mode));
    EXPECT_EQ(readFile(p.f("real/app.bin")), p.s.expected);
    EXPECT_EQ(listDir(p.dir), (std::vector<std::string>{"links", "new.bin", "old.bin", "p.mlv", "real"}));
    EXPECT_EQ(listDir(p.dir.path / "real"), (std::vector<std::string>{"app.bin"}));
    EXPECT_EQ(listDir(p.dir.path / "links"), (std::vector<std::string>{"abs"}));
}

TEST(Replace, DanglingLinkIsRefused) {
    for (const char* to : {"missing.bin", "loop"}) {
        SCOPED_TRACE(to);
        Placed p;
        ASSERT_EQ(::symlink(to, p.f(std::string(to) == "loop" ? "loop" : "new.bin").c_str()), 0);
        const std::string name = std::string(to) == "loop" ? "loop" : "new.bin";
        const auto names = listDir(p.dir);
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", name}, p.dir.path.string());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "**** ERROR - New file " + name + " is a symbolic link that leads to no file\n");
        EXPECT_EQ(linkText(p.f(name)), to);
        EXPECT_EQ(listDir(p.dir), names);
    }
}

// Reference and new file both the link: the file it leads to is updated.
TEST(Replace, InPlaceUpdateThroughALink) {
    TempDir dir;
    Scenario s(randomBytes(150000, 52));
    for (int k = 0; k < 140; ++k) {
        s.copy(64);
        if (k % 20 == 19) s.move(20000);
    }
    s.literal(randomBytes(64, 53)).counted(bytesOf("tail"));
    fs::create_directories(dir.path / "data");
    place(dir, s, "p.mlv", "data/app.bin");
    ASSERT_EQ(::symlink("data/app.bin", dir.file("cur").c_str()), 0);
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "cur", "cur"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(S_ISLNK(lstatOf(dir.file("cur")).st_mode));
    EXPECT_EQ(linkText(dir.file("cur")), "data/app.bin");
    EXPECT_EQ(readFile(dir.file("data/app.bin")), s.expected);
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"cur", "data", "p.mlv"}));
    EXPECT_EQ(listDir(dir.path / "data"), (std::vector<std::string>{"app.bin"}));
}

TEST(Replace, ModeOfAnExistingNewFileIsKept) {
    for (mode_t mode : {mode_t{04755}, mode_t{0755}, mode_t{0600}, mode_t{02750}}) {
        SCOPED_TRACE(mode);
        Placed p;
        writeFile(p.f("app"), randomBytes(100, 1));
        ASSERT_EQ(::chmod(p.f("app").c_str(), mode), 0);
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "app"}, p.dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(p.f("app")), p.s.expected);
        EXPECT_EQ(lstatOf(p.f("app")).st_mode & 07777, mode);
    }
    // Updated in place, as `molven p.mlv app app`.
    Placed p;
    ASSERT_EQ(::chmod(p.f("old.bin").c_str(), 04755), 0);
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "old.bin"}, p.dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lstatOf(p.f("old.bin")).st_mode & 07777, 04755u);
}

TEST(Replace, OwnerAndGroupKeptWhereAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    Placed p;
    writeFile(p.f("app"), randomBytes(100, 1));
    ASSERT_EQ(::chown(p.f("app").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(p.f("app").c_str(), 04755), 0);  // after chown, which clears it
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "app"}, p.dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    const struct stat st = lstatOf(p.f("app"));
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
}

TEST(Replace, NewFileThatDidNotExistGets0644) {
    Placed p;
    const mode_t old = ::umask(0);
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "fresh"}, p.dir.path.string());
    ::umask(old);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lstatOf(p.f("fresh")).st_mode & 07777, 0644u);
}

// A directory that cannot take the new file is found before the rebuild:
// one error line (right after the announcement without -q), no work file,
// and a new.bin that the command line does not name is left alone.
struct DirectoryCase {
    const char* name;
    bool asRoot;  // false: root may write into any directory, so the case is skipped for it
    std::vector<std::string> args;
    std::string console;
};

const DirectoryCase kDirectoryCases[] = {
    {"MissingDirectory", true, {"-q", "p.mlv", "old.bin", "nodir/out"},
     "**** ERROR - Cannot replace nodir/out: No such file or directory\n"},
    {"MissingDirectoryAfterTheAnnouncement", true, {"p.mlv", "old.bin", "nodir/out"},
     bannerBytes() + announcement("nodir/out", "old.bin", "p.mlv") +
         "**** ERROR - Cannot replace nodir/out: No such file or directory\n"},
    {"MissingDirectoryOfANewBin", true, {"-q", "p.mlv", "old.bin", "nowhere/new.bin"},
     "**** ERROR - Cannot replace nowhere/new.bin: No such file or directory\n"},
    {"FileWhereTheDirectoryShouldBe", true, {"-q", "p.mlv", "old.bin", "p.mlv/out"},
     "**** ERROR - Cannot replace p.mlv/out: Not a directory\n"},
    {"UnwritableDirectory", false, {"-q", "p.mlv", "old.bin", "ro/out"},
     "**** ERROR - Cannot replace ro/out: Permission denied\n"},
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class DirectoryOfTheNewFile : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryOfTheNewFile, FailsBeforeTheRebuild) {
    const DirectoryCase& c = GetParam();
    if (!c.asRoot && ::geteuid() == 0) GTEST_SKIP() << "root may write into any directory";
    Placed p;
    const Bytes bystander = bytesOf("old content of the new file\n");
    writeFile(p.f("new.bin"), bystander);
    fs::create_directory(p.dir.path / "ro");
    ASSERT_EQ(::chmod(p.f("ro").c_str(), 0555), 0);
    const auto names = listDir(p.dir);
    const auto r = runExe(MOLVEN_EXE, c.args, p.dir.path.string());
    ::chmod(p.f("ro").c_str(), 0755);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.console);
    EXPECT_EQ(listDir(p.dir), names);  // no molven.tmp, no directory made
    EXPECT_TRUE(listDir(p.dir.path / "ro").empty());
    EXPECT_EQ(readFile(p.f("new.bin")), bystander);
}

INSTANTIATE_TEST_SUITE_P(Replace, DirectoryOfTheNewFile, ::testing::ValuesIn(kDirectoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Forbids setting times by name (utimensat with a path), as a file system
// or a race after the rename could; times set by descriptor pass.
void forbidTimesByName() {
#if defined(__x86_64__)
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    ::_exit(124);
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_utimensat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The path argument: NULL (by descriptor) passes.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(124);
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) ::_exit(124);
}

TEST(Replace, TimeStampIsOnTheFileBeforeTheRename) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing new file" : "no new file");
        Placed p;
        p.s.patch.stamp(1000000000);
        writeFile(p.f("p.mlv"), p.s.bytes());
        if (existed) writeFile(p.f("new.bin"), randomBytes(100, 3));
        ExeLimits limits;
        limits.beforeExec = forbidTimesByName;
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, p.dir.path.string(), limits);
        if (r.status == 124) GTEST_SKIP() << "cannot install a seccomp filter on this machine";
        EXPECT_EQ(r.status, 0) << r.out;
        const struct stat st = lstatOf(p.f("new.bin"));
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
        EXPECT_EQ(readFile(p.f("new.bin")), p.s.expected);
        EXPECT_EQ(listDir(p.dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
    }
}

// The work file on another file system: the copy beside the new file gets
// the mode and the time stamp by descriptor before its rename.
TEST(Replace, AcrossFileSystemsTheCopyGetsModeAndStamp) {
    if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm to put the work file on another file system";
    char tmpl[] = "/dev/shm/molven-work-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string work = std::string(tmpl) + "/w.tmp";
    Placed p;
    p.s.patch.stamp(1000000000);
    writeFile(p.f("p.mlv"), p.s.bytes());
    writeFile(p.f("new.bin"), randomBytes(100, 3));
    ASSERT_EQ(::chmod(p.f("new.bin").c_str(), 04755), 0);
    ExeLimits limits;
    limits.beforeExec = forbidTimesByName;
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin", work}, p.dir.path.string(), limits);
    fs::remove_all(tmpl);
    if (r.status == 124) GTEST_SKIP() << "cannot install a seccomp filter on this machine";
    EXPECT_EQ(r.status, 0) << r.out;
    const struct stat st = lstatOf(p.f("new.bin"));
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(readFile(p.f("new.bin")), p.s.expected);
    EXPECT_EQ(listDir(p.dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
}

}  // namespace
}  // namespace molven::test

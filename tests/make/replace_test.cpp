// molven-make's PATCHFILE wherever it lies: no regular file is refused
// (status 2) before anything is written, a link is followed to the file it
// leads to and stays a link, and an existing patch replaced with -f keeps
// its mode (and owner and group where the process may set them).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "patch_builder.hpp"
#include "run_make.hpp"

namespace molven::test {
namespace {

namespace fs = std::filesystem;

// Each test builds its own fixture, so p.mlv starts out absent and the test decides what stands
// there before molven-make runs. Every path lies under `dir`.
struct Files {
    TempDir dir;
    Files() {
        Bytes old = randomBytes(3000, 1), neu = old;
        // One flipped bit makes new.bin differ from old.bin, so an output that merely copied the
        // old file would fail appliesAs().
        neu[100] ^= 1;
        writeFile(dir.file("old.bin"), old);
        writeFile(dir.file("new.bin"), neu);
    }
    std::string f(const std::string& name) const { return dir.file(name); }
    // The patch is good: molven rebuilds new.bin from it.
    bool appliesAs(const std::string& patch) const {
        // The names are relative to the directory passed last, so `patch` may also be a path below
        // it, such as store/real.mlv.
        const auto r = runExe(MOLVEN_EXE, {"-q", patch, "old.bin", "check.bin"}, dir.path.string());
        const bool ok = r.status == 0 && readFile(f("check.bin")) == readFile(f("new.bin"));
        // Removed even after a failed run, so that a later directory listing shows only what
        // molven-make left; removing an absent file is no error here.
        fs::remove(f("check.bin"));
        return ok;
    }
};

// Describes a link itself, not its target. On failure the test is marked failed but continues with
// a zeroed struct.
struct stat lstatOf(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(name.c_str(), &st), 0) << name;
    return st;
}

// Needs p.mlv to exist already as the special file; `kind` must match the wording of the error
// message exactly.
void expectRefused(const Files& fs_, const std::string& kind) {
    const std::string target = fs_.f("p.mlv");
    const struct stat before = lstatOf(target);
    const auto names = listDir(fs_.dir);
    for (bool force : {false, true}) {
        std::vector<std::string> args{"-q", fs_.f("old.bin"), fs_.f("new.bin"), target};
        if (force) args.insert(args.begin(), "-f");
        const MakeResult r = make(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "molven-make: " + target + " is a " + kind + ", not a regular file\n");
        EXPECT_EQ(lstatOf(target).st_mode, before.st_mode);
        // A file renamed over the target would bring a new inode, so this catches a replacement
        // that the mode alone might not show.
        EXPECT_EQ(lstatOf(target).st_ino, before.st_ino);
        EXPECT_EQ(listDir(fs_.dir), names);  // no temporary file left either
    }
}

TEST(MakeReplace, CharacterDeviceIsRefused) {
    Files fs_;
    // The umask may trim 0666, which does no harm: expectRefused() compares with the mode it reads
    // back.
    if (::mknod(fs_.f("p.mlv").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot create a device node here (mknod: " << std::strerror(errno)
                     << "; it needs root or CAP_MKNOD)";
    expectRefused(fs_, "character device");
}

TEST(MakeReplace, FifoIsRefused) {
    Files fs_;
    ASSERT_EQ(::mkfifo(fs_.f("p.mlv").c_str(), 0644), 0);
    expectRefused(fs_, "FIFO");
}

TEST(MakeReplace, DirectoryIsRefused) {
    Files fs_;
    ASSERT_TRUE(fs::create_directory(fs_.f("p.mlv")));
    expectRefused(fs_, "directory");
}

TEST(MakeReplace, DanglingLinkIsRefused) {
    Files fs_;
    ASSERT_EQ(::symlink("nowhere.mlv", fs_.f("p.mlv").c_str()), 0);
    for (bool force : {false, true}) {
        std::vector<std::string> args{"-q", fs_.f("old.bin"), fs_.f("new.bin"), fs_.f("p.mlv")};
        if (force) args.insert(args.begin(), "-f");
        const MakeResult r = make(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "molven-make: " + fs_.f("p.mlv") + " is a symbolic link that leads to no file\n");
        // Opening the link for writing with creation allowed would have made this file.
        EXPECT_FALSE(fileExists(fs_.f("nowhere.mlv")));
        EXPECT_TRUE(S_ISLNK(lstatOf(fs_.f("p.mlv")).st_mode));
    }
}

TEST(MakeReplace, LinkIsFollowedAndStaysALink) {
    Files fs_;
    fs::create_directory(fs_.f("store"));
    // These ten random bytes are no working patch, so appliesAs() below succeeds only if the
    // link's target was really rewritten.
    writeFile(fs_.f("store/real.mlv"), randomBytes(10, 2));
    // The link text is resolved from the link's own directory, not from the working directory of
    // the process.
    ASSERT_EQ(::symlink("store/real.mlv", fs_.f("p.mlv").c_str()), 0);
    // Without -f the file the link leads to exists: refused as before.
    MakeResult r = make({"-q", fs_.f("old.bin"), fs_.f("new.bin"), fs_.f("p.mlv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "molven-make: " + fs_.f("p.mlv") + " already exists (use -f to replace it)\n");
    r = make({"-q", "-f", fs_.f("old.bin"), fs_.f("new.bin"), fs_.f("p.mlv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(lstatOf(fs_.f("p.mlv")).st_mode));
    EXPECT_EQ(fs::read_symlink(fs_.f("p.mlv")).string(), "store/real.mlv");
    EXPECT_TRUE(fs_.appliesAs("store/real.mlv"));
    // A temporary file left beside the real target would show up here, not in the listing of the
    // outer directory.
    EXPECT_EQ(listDir(fs_.dir.path / "store"), (std::vector<std::string>{"real.mlv"}));
    EXPECT_EQ(listDir(fs_.dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv", "store"}));
}

TEST(MakeReplace, ModeOwnerAndGroupKeptWithForce) {
    for (mode_t mode : {mode_t{0755}, mode_t{0600}, mode_t{04755}}) {
        // The trace prints the mode in decimal: 0755 appears as 493, 04755 as 2541.
        SCOPED_TRACE(mode);
        Files fs_;
        writeFile(fs_.f("p.mlv"), randomBytes(10, 2));
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(fs_.f("p.mlv").c_str(), 1234, 5678), 0);
        }
        // Must follow chown, which can clear the set-user-ID bit: in the other order 04755 could
        // become 0755 before molven-make even runs.
        ASSERT_EQ(::chmod(fs_.f("p.mlv").c_str(), mode), 0);
        const MakeResult r = make({"-q", "-f", fs_.f("old.bin"), fs_.f("new.bin"), fs_.f("p.mlv")});
        EXPECT_EQ(r.status, 0) << r.err;
        const struct stat st = lstatOf(fs_.f("p.mlv"));
        // The mask drops the file type but keeps the set-user-ID bit, which 0777 would lose.
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
        EXPECT_TRUE(fs_.appliesAs("p.mlv"));
    }
}

}  // namespace
}  // namespace molven::test

// The commit: the work file takes the new file's place, in place updates,
// the time stamp of the extended format, and no work file left behind.
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

struct stat statOf(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return st;
}

TEST(Commit, NewFileAbsentOrReplaced) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "existing new file" : "no new file");
        TempDir dir;
        Scenario s = smallScenario();
        place(dir, s);
        if (existed) writeFile(dir.file("new.bin"), randomBytes(50000, 51));
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
        EXPECT_EQ(statOf(dir.file("new.bin")).st_mode & 0777, 0644u);
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
    }
}

// The reference is read to its end before it is replaced, also across moves.
TEST(Commit, UpdateInPlace) {
    for (bool fromHeader : {false, true}) {
        SCOPED_TRACE(fromHeader ? "names from the header" : "names on the command line");
        TempDir dir;
        Scenario s(randomBytes(150000, 52));
        for (int k = 0; k < 140; ++k) {
            s.copy(64);
            if (k % 20 == 19) s.move(20000);
        }
        // Moves by multiples of 100 keep the window a faithful copy.
        ASSERT_TRUE(std::equal(s.expected.begin(), s.expected.end(), s.reference().begin()));
        s.literal(randomBytes(64, 53)).counted(bytesOf("tail"));
        if (fromHeader) s.patch.names("old.bin", "old.bin");
        place(dir, s);
        const std::vector<std::string> args =
            fromHeader ? std::vector<std::string>{"p.mlv"} : std::vector<std::string>{"p.mlv", "old.bin", "old.bin"};
        const auto r = runExe(MOLVEN_EXE, args, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, bannerBytes() + announcement("old.bin", "old.bin", "p.mlv") + s.progress() + "\n\nDone.\n");
        EXPECT_EQ(readFile(dir.file("old.bin")), s.expected);
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"old.bin", "p.mlv"}));
    }
}

TEST(Commit, ExtendedFormatSetsBothTimesToTheStamp) {
    for (uint32_t stamp : {0u, 1u, 1000000000u, 2147483647u, 2147483648u, 4294967295u}) {
        SCOPED_TRACE(stamp);
        TempDir dir;
        Scenario s = smallScenario();
        s.patch.stamp(stamp);
        place(dir, s);
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 0);
        const struct stat st = statOf(dir.file("new.bin"));
        EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(stamp));
        EXPECT_EQ(st.st_atim.tv_sec, static_cast<time_t>(stamp));
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
    }
}

TEST(Commit, OriginalFormatKeepsTheTimeOfWriting) {
    TempDir dir;
    Scenario s = smallScenario();
    s.patch.original();
    place(dir, s);
    const time_t before = ::time(nullptr);
    const auto r = runExe(MOLVEN_EXE, {"-o", "-q", "p.mlv"}, dir.path.string());
    const time_t after = ::time(nullptr);
    EXPECT_EQ(r.status, 0);
    const struct stat st = statOf(dir.file("new.bin"));
    EXPECT_GE(st.st_mtim.tv_sec, before - 1);
    EXPECT_LE(st.st_mtim.tv_sec, after + 1);
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
}

// A work file named on the command line, in a subdirectory, on another
// file system (copied beside the new file, then renamed), is gone afterwards.
TEST(Commit, NamedWorkFileIsGoneAfterSuccess) {
    // The tests' directories lie in /tmp; /dev/shm is another file system.
    const bool otherFs = ::access("/dev/shm", W_OK) == 0;
    std::string elsewhere;
    if (otherFs) {
        char tmpl[] = "/dev/shm/molven-work-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        elsewhere = std::string(tmpl) + "/w.tmp";
    }
    std::vector<std::string> works = {"w.tmp", "sub/w.tmp"};
    if (otherFs) works.push_back(elsewhere);
    for (const auto& work : works) {
        SCOPED_TRACE(work);
        TempDir dir;
        std::filesystem::create_directory(dir.path / "sub");
        Scenario s = smallScenario();
        s.patch.stamp(123456789);
        place(dir, s);
        writeFile(dir.file("new.bin"), bytesOf("before"));
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin", work}, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
        EXPECT_EQ(statOf(dir.file("new.bin")).st_mtim.tv_sec, 123456789);
        EXPECT_FALSE(fileExists(work[0] == '/' ? work : dir.file(work)));
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv", "sub"}));
    }
    if (otherFs) std::filesystem::remove_all(std::filesystem::path(elsewhere).parent_path());
}

// A new file name that cannot take the work file: one error line after
// the last percentage, no closing lines, and what bears the name unchanged.
TEST(Commit, ThatCannotBeCompleted) {
    // A missing directory is found before the rebuild and a directory of
    // the new file's name before the announcement (tests/cli/replace_test.cpp);
    // an empty name, which only the command line can give (one from the
    // header is refused at start-up), only at the rename itself.
    for (const std::string name : {"nodir/new.bin", "sub", ""}) {
        SCOPED_TRACE("new file name '" + name + "'");
        TempDir dir;
        std::filesystem::create_directory(dir.path / "sub");
        writeFile(dir.file("sub/inside"), bytesOf("kept"));
        Scenario s = smallScenario();
        s.patch.names(name.empty() ? "unused.bin" : name, "old.bin");
        place(dir, s);
        const auto r = runExe(MOLVEN_EXE, name.empty() ? std::vector<std::string>{"p.mlv", "old.bin", ""}
                                                       : std::vector<std::string>{"p.mlv"},
                              dir.path.string());
        EXPECT_EQ(r.status, 255);
        std::string head = bannerBytes();
        if (name == "nodir/new.bin") head += announcement(name, "old.bin", "p.mlv") + "**** ERROR - Cannot replace ";
        else if (name == "sub") head += "**** ERROR - New file sub is a directory";
        else head += announcement(name, "old.bin", "p.mlv") + s.progress() + "**** ERROR - ";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
        EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 1) << r.out;
        EXPECT_EQ(r.out.find("Done."), std::string::npos);
        EXPECT_EQ(readFile(dir.file("sub/inside")), bytesOf("kept"));
        EXPECT_FALSE(fileExists(dir.file("nodir")));
    }
}

}  // namespace
}  // namespace molven::test

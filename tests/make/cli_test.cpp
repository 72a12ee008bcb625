// molven-make's command line: exit statuses, messages, the files it
// leaves, and what it records in the header.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "patch_builder.hpp"
#include "run_make.hpp"

namespace molven::test {
namespace {

// The real program, standard error folded into the captured output.
ExeResult makeExe(const std::string& args, const std::string& dir) {
    // `args` is shell text, split by the shell at its spaces; only the program's path is quoted.
    return runExe("/bin/sh", {"-c", std::string("'") + MOLVEN_MAKE_EXE + "' " + args + " 2>&1"}, dir);
}

// Both arrays come from the same seed and are equal until the constructor flips one bit at offset
// 100. The directory then holds exactly two entries, which the tests that count its files rely on.
struct Files {
    TempDir dir;
    Bytes old = randomBytes(3000, 1);
    Bytes neu = randomBytes(3000, 1);
    Files() {
        neu[100] ^= 1;
        writeFile(dir.file("old.bin"), old);
        writeFile(dir.file("new.bin"), neu);
    }
    std::string f(const std::string& name) const { return dir.file(name); }
};

// Status 1 is for a command line that cannot be used, status 2 for a run that fails later. The
// cases are no operands, two, four, an unknown long and short option, an option without its value,
// and a flag given one.
TEST(MakeCli, UsageErrorsExitWithOne) {
    Files fs;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {fs.f("old.bin"), fs.f("new.bin")}, {"a", "b", "c", "d"}, {"--bogus", "a", "b", "c"}, {"-x", "a", "b", "c"},
             {"--old-name"}, {"--force=yes", "a", "b", "c"}}) {
        const MakeResult r = make(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("molven-make: ")) << r.err;
    }
    EXPECT_FALSE(fileExists(fs.f("c")));
}

TEST(MakeCli, HelpAndVersion) {
    MakeResult r = make({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: molven-make [options] OLDFILE NEWFILE PATCHFILE\n"));
    r = make({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "molven-make 1.0.0\n");
}

// Without -f the old content must survive byte for byte. With it, a changed file alone would prove
// little, so the new patch is also applied by the real molven.
TEST(MakeCli, ExistingPatchIsKeptWithoutForce) {
    Files fs;
    const Bytes before = bytesOf("not a patch");
    writeFile(fs.f("p.mlv"), before);
    MakeResult r = make({"-q", fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "molven-make: " + fs.f("p.mlv") + " already exists (use -f to replace it)\n");
    EXPECT_EQ(readFile(fs.f("p.mlv")), before);
    r = make({"-q", "-f", fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(fs.f("p.mlv")), before);
    const auto applied = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "out.bin"}, fs.dir.path.string());
    EXPECT_EQ(applied.status, 0) << applied.out;
    EXPECT_EQ(readFile(fs.f("out.bin")), fs.neu);
}

TEST(MakeCli, ErrorsExitWithTwoAndWriteNothing) {
    Files fs;
    MakeResult r = make({fs.f("missing"), fs.f("new.bin"), fs.f("p.mlv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("molven-make: cannot open " + fs.f("missing"))) << r.err;
    // Even with -f an input is never the output.
    r = make({"-f", fs.f("old.bin"), fs.f("new.bin"), fs.f("old.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readFile(fs.f("old.bin")), fs.old);
    // One byte over the limit: a name's length is stored in a single byte, which holds at most
    // 255.
    r = make({"--new-name", std::string(256, 'n'), fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("at most 255 bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(fs.f("p.mlv")));
    // The two entries are the input files, so a leftover under any name would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fs.dir.path), {}), 2);  // no temporary left
}

// A name molven would refuse from a header is never recorded: status 2, the
// name shown with its control bytes escaped, no patch.
TEST(MakeCli, NamesMolvenWouldRefuseAreNotRecorded) {
    // `shown` is a part of the message, not the whole of it.
    struct Case {
        std::string option, shown;
    };
    // The bytes c2 9b are one control character in UTF-8, and both are escaped. The path a/../../x
    // goes down one level and up two, so it ends above the current directory even though it starts
    // below it.
    const Case cases[] = {
        {"--new-name=a\x1b]0;t\x07", "the new file's name \"a\\x1b]0;t\\x07\" cannot be recorded: it holds control characters"},
        {"--old-name=tab\tx", "the old file's name \"tab\\x09x\" cannot be recorded"},
        {"--new-name=c1\xc2\x9b", "\"c1\\xc2\\x9b\" cannot be recorded"},
        {"--new-name=", "the new file's name \"\" cannot be recorded: it is empty"},
        {"--old-name=/etc/passwd", "\"/etc/passwd\" cannot be recorded: not below the current directory"},
        {"--new-name=../x", "\"../x\" cannot be recorded: not below the current directory"},
        {"--old-name=a/../../x", "(give another with --old-name)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // A new directory for each case, so that the count at the end sees this run alone.
        Files fs;
        const MakeResult r = make({c.option, fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("molven-make: ")) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fs.dir.path), {}), 2);  // no patch, no temporary
    }
}

TEST(MakeCli, FileTooLargeForTheFormat) {
    Files fs;
    const int fd = ::open(fs.f("huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 2147483648 bytes, one more than the format's limit. The shift is done in off_t because 1 <<
    // 31 does not fit in a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // sparse: costs no space
    ::close(fd);
    const MakeResult r = make({fs.f("old.bin"), fs.f("huge"), fs.f("p.mlv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("at most 2147483647 bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(fs.f("p.mlv")));
}

TEST(MakeCli, HeaderRecordsNamesSumsAndTime) {
    Files fs;
    // The first entry is the access time, the second the modification time. They differ, so
    // recording the wrong one would show in the stamp.
    const timespec times[2] = {{1700000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fs.f("new.bin").c_str(), times, 0), 0);
    ASSERT_EQ(make({"-q", fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")}).status, 0);
    const Bytes p = readFile(fs.f("p.mlv"));
    // Layout with both names 7 bytes long: magic at 0, length at 2, new name at 3 to 9, its sums
    // at 10 and 11, length at 12, old name at 13 to 19, its sums at 20 and 21, time at 22 to 25.
    // Names of other lengths move everything after them.
    const std::string ext(p.begin(), p.begin() + 24);
    EXPECT_EQ(ext.substr(0, 2), "ls");
    EXPECT_EQ(p[2], 7);
    EXPECT_EQ(ext.substr(3, 7), "new.bin");
    const StoredSum newsum = sumcheckOf(fs.neu);
    EXPECT_EQ(p[10], newsum.sum1);
    EXPECT_EQ(p[11], newsum.sum2);
    EXPECT_EQ(ext.substr(12, 8), "\x07old.bin");
    // The reference sum covers only the first 1000 of the old file's 3000 bytes, while the new
    // file's sum covers all of it.
    const StoredSum refsum = sumcheckOf({fs.old.data(), 1000});
    EXPECT_EQ(p[20], refsum.sum1);
    EXPECT_EQ(p[21], refsum.sum2);
    // Least significant byte first. The top byte is widened to unsigned before its shift, since a
    // value of 128 or more shifted by 24 would not fit in an int.
    const uint32_t stamp = p[22] | p[23] << 8 | p[24] << 16 | uint32_t{p[25]} << 24;
    EXPECT_EQ(stamp, 1234567890u);

    ASSERT_EQ(make({"-q", "-o", "-f", "--old-name=r", "--new-name", "n", fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")}).status, 0);
    const Bytes q = readFile(fs.f("p.mlv"));
    EXPECT_EQ(q[0], 1);  // no magic
    // Without the two magic bytes the header starts at the length: 1 and 'n' at 0 and 1, two sum
    // bytes, then 1 and 'r' at 4 and 5.
    EXPECT_EQ(q[1], 'n');
    EXPECT_EQ(q[4], 1);
    EXPECT_EQ(q[5], 'r');
    // Names come from the header when molven is given the patch alone.
    ASSERT_EQ(make({"-q", "-f", "--old-name=old.bin", "--new-name=made.bin", fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")}).status, 0);
    const auto applied = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, fs.dir.path.string());
    EXPECT_EQ(applied.status, 0) << applied.out;
    EXPECT_EQ(readFile(fs.f("made.bin")), fs.neu);
}

TEST(MakeCli, TimeOutsideTheStampIsClampedWithAWarning) {
    Files fs;
    struct Case {
        time_t mtime;
        uint32_t stamp;
    };
    // The stamp is an unsigned 32-bit number: -5 is below its range and becomes 0, and 2^33 is
    // above it and becomes the largest value.
    for (const Case c : {Case{-5, 0}, Case{time_t{1} << 33, UINT32_MAX}}) {
        const timespec times[2] = {{0, 0}, {c.mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, fs.f("new.bin").c_str(), times, 0), 0);
        // -f is needed because the second round finds the first round's patch in place.
        const MakeResult r = make({"-f", fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")});
        ASSERT_EQ(r.status, 0) << r.err;
        // The warning has to come first in the output; only its start is compared.
        EXPECT_TRUE(r.err.starts_with("molven-make: warning: the time of " + fs.f("new.bin"))) << r.err;
        const Bytes p = readFile(fs.f("p.mlv"));
        EXPECT_EQ(p[22] | p[23] << 8 | p[24] << 16 | uint32_t{p[25]} << 24, c.stamp);
    }
}

TEST(MakeCli, OneSummaryLineUnlessQuiet) {
    Files fs;
    MakeResult r = make({fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("molven-make: " + fs.f("p.mlv") + ": old 3000, new 3000, patch ")) << r.err;
    // A single newline proves that the summary is the only line, and it goes to standard error,
    // leaving standard output empty.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.out, "");
    r = make({"-q", "-f", "--no-verify", fs.f("old.bin"), fs.f("new.bin"), fs.f("p.mlv")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(MakeCli, RealProgramExitStatuses) {
    Files fs;
    const std::string d = fs.dir.path.string();
    ExeResult r = makeExe("old.bin new.bin p.mlv", d);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("molven-make: p.mlv: old 3000")) << r.out;  // not a terminal: no bar
    // The same command again: it fails now only because the first run left p.mlv behind, so the
    // order of these two calls matters.
    r = makeExe("old.bin new.bin p.mlv", d);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "molven-make: p.mlv already exists (use -f to replace it)\n");
    r = makeExe("old.bin", d);
    EXPECT_EQ(r.status, 1);
    r = makeExe("--help", d);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace molven::test

// The descriptor helpers the layers above use instead of the system: what
// each refuses, and the errno it gives back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "patch_builder.hpp"
#include "sys/mapped_pages.hpp"
#include "sys/plain_file.hpp"
#include "sys/read_file.hpp"

namespace molven {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(PlainFile, CreateExclusiveTakesOnlyANameNothingHas) {
    TempDir dir;
    test::writeFile(dir.file("there"), test::bytesOf("x"));
    fs::create_symlink(dir.file("there"), dir.file("link"));
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    // All three names are taken, the last by a link whose target does not exist. Exclusive
    // creation judges the name itself and follows no link, so a dangling one counts as taken too.
    for (const char* name : {"there", "link", "dangling"}) {
        SCOPED_TRACE(name);
        // Cleared in each round, or an EEXIST left by the name before could pass for this one's.
        errno = 0;
        EXPECT_EQ(sys::createExclusive(dir.file(name), 0644), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    // Had the dangling link been followed, its target would exist now.
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_EQ(test::readFile(dir.file("there")), test::bytesOf("x"));
    int fd = sys::createExclusive(dir.file("new"), 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_TRUE(sys::examineOpenFile(fd, st));
    // The process's umask may take bits away from 0600, so the expected mode goes through
    // maskedMode.
    EXPECT_EQ(st.st_mode & 0777, sys::maskedMode(0600));
    EXPECT_EQ(sys::closeWritten(fd), 0);
    // The error comes back as the return value: 0 for a good close, EBADF for a descriptor that is
    // no longer open.
    EXPECT_EQ(sys::closeWritten(fd), EBADF);
}

TEST(PlainFile, ANameIsTheFileOnlyWhileNothingTookItsPlace) {
    TempDir dir;
    // fd stays open to the end of the test. That keeps the removed file's inode in use, so the new
    // file made under the same name cannot get the same number and be taken for this one.
    int fd = sys::createExclusive(dir.file("work"), 0644);
    ASSERT_GE(fd, 0);
    sys::FileIdentity id;
    ASSERT_TRUE(sys::identifyOpenFile(fd, id));
    EXPECT_TRUE(sys::nameIsFile(dir.file("work"), id));
    fs::create_symlink(dir.file("work"), dir.file("link"));
    EXPECT_FALSE(sys::nameIsFile(dir.file("link"), id));  // the link itself is another file
    sys::FileIdentity followed;
    // Unlike nameIsFile, identifyName follows the link and finds the file behind it; once work is
    // removed, the same link makes it fail.
    ASSERT_TRUE(sys::identifyName(dir.file("link"), followed));
    EXPECT_EQ(followed, id);
    ASSERT_TRUE(sys::removeName(dir.file("work")));
    EXPECT_FALSE(sys::removeName(dir.file("work")));
    EXPECT_FALSE(sys::nameIsFile(dir.file("work"), id));
    EXPECT_FALSE(sys::identifyName(dir.file("link"), followed));
    test::writeFile(dir.file("work"), test::bytesOf("another"));
    EXPECT_FALSE(sys::nameIsFile(dir.file("work"), id));
    sys::closeFile(fd);
    EXPECT_EQ(fd, -1);
}

TEST(PlainFile, SyncEmptyAndMapSayWhatTheyCannotDo) {
    TempDir dir;
    test::writeFile(dir.file("f"), test::bytesOf("content"));
    int file = sys::openForReading(dir.file("f"));
    ASSERT_GE(file, 0);
    const void* m = sys::mapFileForReading(file, 7);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::memcmp(m, "content", 7), 0);
    sys::unmapFile(m, 7);
    sys::closeFile(file);
    int out = sys::openForWriting(dir.file("f"), 0644);
    ASSERT_GE(out, 0);
    EXPECT_EQ(sys::syncFile(out), 0);
    ASSERT_TRUE(sys::emptyFile(out));
    EXPECT_EQ(fs::file_size(dir.file("f")), 0u);
    sys::closeFile(out);

    int device = sys::openForWriting("/dev/null", 0644);
    ASSERT_GE(device, 0);
    EXPECT_EQ(sys::syncFile(device), 0);  // nothing to sync is no failure
    sys::closeFile(device);
    // closeFile has set out to -1, so this is a bad descriptor: a real error must still be
    // reported, not passed over as for the device.
    EXPECT_EQ(sys::syncFile(out), EBADF);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // A pipe has no length to cut and cannot be mapped, so both helpers must report failure.
    EXPECT_FALSE(sys::emptyFile(pipe[1]));
    EXPECT_EQ(sys::mapFileForReading(pipe[0], 7), nullptr);
    sys::closeFile(pipe[0]);
    sys::closeFile(pipe[1]);
}

TEST(PlainFile, ReadExactlyAtIsTrueOnlyWhenEveryByteCame) {
    TempDir dir;
    test::writeFile(dir.file("f"), test::bytesOf("abcdef"));
    int fd = sys::openForReading(dir.file("f"));
    ASSERT_GE(fd, 0);
    struct Case {
        uint64_t at;
        size_t size;
        bool whole;
        const char* bytes;
    };
    // The file holds offsets 0 to 5, so 3 bytes from 4 fall one short and offset 6 has none. 2^63
    // is one more than a signed 64-bit offset can hold.
    const Case cases[] = {
        {0, 6, true, "abcdef"},
        {4, 2, true, "ef"},
        {4, 3, false, nullptr},   // the file ends first
        {6, 1, false, nullptr},
        {uint64_t{1} << 63, 1, false, nullptr},  // no file reaches so far
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::vector<uint8_t> dst(c.size);
        EXPECT_EQ(sys::readExactlyAt(fd, dst, c.at), c.whole);
        // bytes is null where the read falls short; what dst holds then is left open and only the
        // result is checked.
        if (c.bytes) {
            EXPECT_EQ(dst, test::bytesOf(c.bytes));
        }
    }
    uint8_t first = 0;
    // A plain read starts at the descriptor's own position, so getting 'a' after reads at 0 and 4
    // shows that readExactlyAt did not move it.
    ASSERT_EQ(::read(fd, &first, 1), 1);  // the position stayed at the start
    EXPECT_EQ(first, 'a');
    sys::closeFile(fd);
    uint8_t one = 0;
    // fd is -1 after closeFile, so a read that fails outright must give false just as a short one
    // does.
    EXPECT_FALSE(sys::readExactlyAt(fd, {&one, 1}, 0));
}

}  // namespace
}  // namespace molven

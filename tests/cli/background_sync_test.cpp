// The data syncs run in the background while a work file is written: what
// they report must reach the final check, since the kernel reports a write
// error only once.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "sys/background_sync.hpp"

namespace molven {
namespace {

TEST(BackgroundSync, AFailureIsReportedAtCloseAndAFileThatCannotBeSyncedIsNot) {
    const std::string name = ::testing::TempDir() + "background_sync_file";
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A descriptor that names no file, far above any the ring itself takes.
    const int closed = 1000;
    ASSERT_EQ(::fcntl(closed, F_GETFD), -1);

    struct Case {
        const char* what;
        int fd;
        int expect;  // what close returns where io_uring is at hand
    };
    const Case cases[] = {
        {"a regular file", file, 0},
        {"a pipe, which the final sync lets pass too", pipeEnds[1], 0},
        {"a closed descriptor", closed, EBADF},
    };
    for (const Case& c : cases) {
        sys::BackgroundSync b;
        sys::openBackgroundSync(b, c.fd);
        ASSERT_EQ(::write(file, "some bytes", 10), 10);
        for (int i = 0; i < 3; ++i) sys::syncInBackground(b);  // at most one runs at a time
        const bool available = b.ring != nullptr;
        const int got = sys::closeBackgroundSync(b);
        EXPECT_EQ(got, available ? c.expect : 0) << c.what;
        EXPECT_FALSE(b.inFlight) << c.what;
        EXPECT_EQ(sys::closeBackgroundSync(b), got) << c.what << ": closing again changes nothing";
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(file);
    ::unlink(name.c_str());
}

}  // namespace
}  // namespace molven

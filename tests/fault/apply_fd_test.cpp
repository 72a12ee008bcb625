// molven_apply_fd over pipes and sockets: the same new file as from memory,
// and a reader that goes away is a write failure, never a SIGPIPE.
#include <gtest/gtest.h>

#include <csignal>
#include <string_view>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "molven/molven.h"
#include "sample_patches.hpp"

namespace molven::test {
namespace {

// Calls molven_apply_fd on real descriptors and checks its status, message and byte count, and
// what it leaves behind in the process. Fd owns one descriptor and closes it once: reset() stores
// -1, so a later reset or the destructor does nothing. The tests use that to close an end early,
// which is how a reader gets its end of file and how an output loses its reader. In the pipe test
// one thread feeds the patch and another drains the output while the main thread applies it.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// If pipe2 fails, both ends stay at -1 and their destructors close nothing.
struct Pipe {
    Fd read, write;
    Pipe() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            read.fd = p[0];
            write.fd = p[1];
        }
    }
};

// Writes at most 777 bytes at a time, so the patch does not go into the pipe in one piece. It
// takes the Fd by reference because it must close the caller's end when done: that close is the
// end of file for whoever reads the patch.
void writeAllTo(Fd& fd, const Bytes& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd.fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 777));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    fd.reset();
}

// Returns at end of file or on an error. On a pipe, end of file comes only after all write ends
// are closed.
Bytes readAllFrom(int fd) {
    Bytes b;
    uint8_t chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) b.insert(b.end(), chunk, chunk + n);
    return b;
}

// Returning an Fd works although copying is deleted, because the temporary is built directly in
// the caller's variable.
Fd referenceFile(const TempDir& dir, const Bytes& bytes) {
    writeFile(dir.file("old.bin"), bytes);
    return Fd(::open(dir.file("old.bin").c_str(), O_RDONLY | O_CLOEXEC));
}

// A signal stays pending only while it is blocked, so this finds a SIGPIPE that was held back but
// never consumed. It also returns false if sigpending itself fails.
bool sigpipePending() {
    sigset_t s;
    sigemptyset(&s);
    return ::sigpending(&s) == 0 && sigismember(&s, SIGPIPE) == 1;
}

TEST(ApplyFd, PatchAndOutputOnPipes) {
    const SamplePatch large = largeSample();
    TempDir dir;
    Fd ref = referenceFile(dir, large.reference);
    Pipe patch, out;
    // A pipe holds a limited amount, so both ends need their own thread; otherwise a full pipe
    // could block the writer with nobody reading. std::ref is needed because Fd cannot be copied.
    std::thread feeder(writeAllTo, std::ref(patch.write), std::cref(large.patch));
    Bytes got;
    std::thread reader([&] { got = readAllFrom(out.read.fd); });
    molven_result r;
    const molven_status s = molven_apply_fd(patch.read.fd, ref.fd, out.write.fd, 0, &r);
    // This has to come before reader.join(): while this write end is open, readAllFrom() gets no
    // end of file and the join would not return. The buffer got is looked at only after that join.
    out.write.reset();
    feeder.join();
    reader.join();
    EXPECT_EQ(s, MOLVEN_OK) << r.message;
    EXPECT_EQ(r.bytes_written, large.result.size());
    EXPECT_TRUE(got == large.result);
    // The reference descriptor is the caller's and still open.
    EXPECT_EQ(::fcntl(ref.fd, F_GETFD), FD_CLOEXEC);
}

TEST(ApplyFd, AReaderThatGoesAwayIsAWriteFailure) {
    const SamplePatch large = largeSample();
    TempDir dir;
    Fd ref = referenceFile(dir, large.reference);
    writeFile(dir.file("p.mlv"), large.patch);
    const Fd patchFile(::open(dir.file("p.mlv").c_str(), O_RDONLY | O_CLOEXEC));
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    Fd socketOut(sockets[0]), socketPeer(sockets[1]);
    // The peer is closed before the call, as is the pipe's read end below, so writing to either
    // output fails with EPIPE. By default the accompanying SIGPIPE would kill the test process, so
    // reaching the checks is part of the test.
    socketPeer.reset();
    Pipe pipeOut;
    pipeOut.read.reset();
    for (const int output : {pipeOut.write.fd, socketOut.fd}) {
        // Both rounds share one patch descriptor and so one file offset; the second round has to
        // start again at byte 0.
        ASSERT_EQ(::lseek(patchFile.fd, 0, SEEK_SET), 0);
        molven_result r;
        EXPECT_EQ(molven_apply_fd(patchFile.fd, ref.fd, output, 0, &r), MOLVEN_CANNOT_WRITE);
        EXPECT_EQ(std::string(r.message).rfind("Cannot write the output", 0), 0u) << r.message;
        EXPECT_EQ(r.bytes_written, 0u);
        EXPECT_FALSE(sigpipePending());
    }
    // The signal mask is as it was: SIGPIPE not left blocked.
    sigset_t now;
    // With a null set this changes nothing and only reads the current mask.
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_EQ(sigismember(&now, SIGPIPE), 0);
}

TEST(ApplyFd, DescriptorsThatCannotServe) {
    const SamplePatch small = smallSample();
    TempDir dir;
    Fd ref = referenceFile(dir, small.reference);
    Pipe unseekable;
    const Fd directory(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY));
    const Fd devNull(::open("/dev/null", O_WRONLY));
    // In the first case the patch is unusable too, being a directory, so the expected status also
    // fixes the order: the reference is measured before the patch is read.
    const struct {
        const char* what;
        int patch, reference;
        molven_status status;
        std::string_view message;  // the start of it; the system's reason follows
    } cases[] = {
        {"a reference on a pipe", directory.fd, unseekable.read.fd, MOLVEN_REFERENCE_UNREADABLE,
         "Cannot measure the reference: "},
        {"a patch that cannot be read", directory.fd, ref.fd, MOLVEN_PATCH_UNREADABLE, "Cannot read the patch: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        molven_result r;
        EXPECT_EQ(molven_apply_fd(c.patch, c.reference, devNull.fd, 0, &r), c.status) << r.message;
        EXPECT_EQ(r.bytes_written, 0u);
        // A message shorter than the expected start gives a shorter substring, which simply
        // compares unequal.
        EXPECT_EQ(std::string_view(r.message).substr(0, c.message.size()), c.message);
    }
}

}  // namespace
}  // namespace molven::test

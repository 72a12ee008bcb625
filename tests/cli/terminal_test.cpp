// The console on a terminal: molven run in a pseudo-terminal delivers the
// very bytes it delivers to a pipe, gathered into a few writes instead of
// one per instruction.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

struct PtyResult {
    int status = -1;
    std::string out;
    long writes = -1;  // write system calls the program made, -1 when unknown
};

long writeCallsOf(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

// Runs molven with standard output on a pseudo-terminal in raw mode (so
// that the line discipline passes every byte as it is).
PtyResult runInPty(const std::vector<std::string>& args, const std::string& dir) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        termios t{};
        if (::tcgetattr(1, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(1, TCSANOW, &t);
        }
        if (!::isatty(1)) ::_exit(123);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(MOLVEN_EXE)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MOLVEN_EXE, argv.data());
        ::_exit(127);
    }
    PtyResult r;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the program has closed the terminal
        r.out.append(buf, static_cast<size_t>(n));
    }
    // Ended but not reaped: its counters can still be read.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) r.writes = writeCallsOf(pid);
    r.status = waitExe(pid);
    ::close(master);
    return r;
}

Scenario manyInstructions() {
    Scenario s(randomBytes(150000, 52));
    for (int k = 0; k < 140; ++k) {
        s.copy(64);
        if (k % 20 == 19) s.move(20000);
    }
    s.literal(randomBytes(64, 53)).counted(bytesOf("tail"));
    return s;
}

TEST(Terminal, SameBytesAsThroughAPipe) {
    TempDir dir;
    Scenario s = manyInstructions();
    place(dir, s);
    const std::string expected = bannerBytes() + announcement("out.bin", "old.bin", "p.mlv") + s.progress() + "\n\nDone.\n";
    const auto piped = runExe(MOLVEN_EXE, {"p.mlv", "old.bin", "out.bin"}, dir.path.string());
    ASSERT_EQ(piped.status, 0) << piped.out;
    EXPECT_EQ(piped.out, expected);
    const PtyResult r = runInPty({"p.mlv", "old.bin", "out.bin"}, dir.path.string());
    ASSERT_NE(r.status, 123) << "standard output is no terminal";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(readFile(dir.file("out.bin")), s.expected);
    // Errors too: the announcement's line, then the error line.
    const PtyResult bad = runInPty({"p.mlv", "missing.bin", "out.bin"}, dir.path.string());
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.out, bannerBytes() + announcement("out.bin", "missing.bin", "p.mlv") +
                           "**** ERROR - Reference file missing.bin not found!\n");
}

// One write per instruction made a run on a terminal 50 times slower.
TEST(Terminal, ProgressIsGatheredIntoFewWrites) {
    TempDir dir;
    Scenario s = manyInstructions();
    place(dir, s);
    const PtyResult r = runInPty({"p.mlv", "old.bin", "out.bin"}, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.out;
    if (r.writes < 0) GTEST_SKIP() << "/proc/<pid>/io is not available (no task I/O accounting)";
    const size_t updates = s.steps.size();
    ASSERT_GT(updates, 140u);
    // The banner, the lines at the end, the work file, the odd 30 ms tick.
    EXPECT_LT(r.writes, 40) << "progress updates: " << updates;
}

}  // namespace
}  // namespace molven::test

/*
 * Runs the program as a child process and gives the tests a few helpers for files and directories.
 * runExeLimited collects the child's standard output through a pipe and returns once it has ended;
 * startExe returns at once with the pid, so that a test can send it signals, and the caller then
 * reaps it with waitExe. Both children end in execIn, which never returns.
 */
#include "fault_support.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace molven::test {

namespace {

// The codes 125 to 127 mark a child that failed before the program ran. A relative exe is looked
// up from dir, since chdir comes first.
[[noreturn]] void execIn(const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

ExeResult runExeLimited(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                        const ChildLimits& limits) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        if (limits.fileSizeLimit) {
            // Ignored, so that a write past the limit fails with EFBIG instead of killing.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{*limits.fileSizeLimit, *limits.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(125);
        }
        execIn(exe, args, dir);
    }
    ::close(pipefd[1]);
    ExeResult r;
    char buf[4096];
    // Reads to the end before waiting: a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
    r.status = waitExe(pid);
    return r;
}

int startExe(const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        execIn(exe, args, dir);
    }
    return pid;
}

int waitExe(int pid) {
    int ws = 0;
    // A signal to the test itself may interrupt the wait, so EINTR tries again.
    while (::waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Death by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// A file that cannot be opened gives the same empty result as an empty one.
Bytes readWhole(const std::string& name) {
    Bytes b;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return b;
    struct stat st {};
    if (::fstat(fd, &st) == 0) b.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        b.insert(b.end(), buf, buf + n);
    }
    ::close(fd);
    return b;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole listings.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace molven::test

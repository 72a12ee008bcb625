/*
 * Samples a running child by stopping it about every 200 microseconds and examining it while it
 * stands still. killMidRebuild runs the cycle of stop, wait, look and continue, and workFileBytes
 * does the looking, through the child's open descriptors in /proc.
 */
#include "mid_rebuild.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace molven::test {

int64_t workFileBytes(int pid, const std::filesystem::path& dir) {
    std::error_code ec;
    // The links in /proc hold resolved paths, so dir is resolved too; the final slash keeps a
    // sibling such as "dir2" from matching.
    const std::string prefix = std::filesystem::canonical(dir, ec).string() + "/";
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::filesystem::directory_iterator it(fds, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string target = std::filesystem::read_symlink(it->path(), ec).string();
        if (ec || target.rfind(prefix, 0) != 0) continue;
        const std::string name = target.substr(prefix.size());
        if (name == "old.bin" || name == "p.mlv" || name == "new.bin") continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && st.st_size > 0) return st.st_size;
    }
    return 0;
}

bool killMidRebuild(int pid, const TempDir& dir, const Bytes& oldContent, int& status) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::kill(pid, SIGSTOP);
        int ws = 0;
        // WUNTRACED reports a stop as well as an end, and waiting for it ensures the run stands
        // still before its files are examined.
        while (::waitpid(pid, &ws, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (!WIFSTOPPED(ws)) {
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            return false;
        }
        if (workFileBytes(pid, dir.path) > 0 && readFile(dir.file("new.bin")) == oldContent) {
            ::kill(pid, SIGKILL);
            status = waitExe(pid);
            return true;
        }
        ::kill(pid, SIGCONT);
    }
}

}  // namespace molven::test

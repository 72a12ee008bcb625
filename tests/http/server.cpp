#include "server.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "patch_builder.hpp"

namespace molven::test {

namespace {

[[noreturn]] void execArgs(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

std::vector<std::string> updateArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all{MOLVEN_HTTP_UPDATE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

PatchServer::PatchServer(const std::string& folder) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        execArgs({"python3", MOLVEN_SOURCE_DIR "/tests/support/patch_server.py", folder});
    }
    ::close(in[0]);
    ::close(out[1]);
    toServer = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port = std::atoi(line.c_str());
}

PatchServer::~PatchServer() {
    ::close(toServer);
    waitExe(pid);
}

std::string PatchServer::url(const std::string& mode, const std::string& name, const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + mode + "/" + name + (query.empty() ? "" : "?" + query);
}

UpdateRun runUpdate(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        execArgs(updateArgs(args));
    }
    ::close(out[1]);
    ::close(err[1]);
    UpdateRun r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    r.status = waitExe(child);
    return r;
}

int startUpdate(const std::vector<std::string>& args, int errFd) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(errFd >= 0 ? errFd : devnull, 2);
        execArgs(updateArgs(args));
    }
    return child;
}

}  // namespace molven::test

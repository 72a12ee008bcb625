/*
 * Starts the tests' child processes: a Python server that lives as long as its PatchServer, and
 * the updater, run to its end or left running. The server's constructor returns once the child has
 * reported its port or closed its output; the destructor closes the child's input and waits for
 * it.
 */
#include "server.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "patch_builder.hpp"

namespace molven::test {

namespace {

// A failed exec leaves through _exit, so the forked copy runs none of the test program's exit
// handlers.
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
    // Close-on-exec keeps a later updater from inheriting toServer, which would hold the server's
    // input open after the destructor closes it. The dup2 copies lack the flag and survive.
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
    // A server that ends without a line leaves this empty, and the port becomes 0.
    port = std::atoi(line.c_str());
}

PatchServer::~PatchServer() {
    ::close(toServer);
    waitExe(pid);
}

std::string PatchServer::url(const std::string& mode, const std::string& name, const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + mode + "/" + name + (query.empty() ? "" : "?" + query);
}

Captured runUpdate(const std::vector<std::string>& args) { return runCaptured(MOLVEN_HTTP_UPDATE_EXE, args); }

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

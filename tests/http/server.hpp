#pragma once
// The updater's tests: a real HTTP server (tests/support/patch_server.py) on
// a free local port, and a run of the example with all it prints.
#include <string>
#include <vector>

#include "patch_builder.hpp"

namespace molven::test {

// Serves the files of `folder` while it lives; see patch_server.py for the
// modes a URL's first part picks.
struct PatchServer {
    explicit PatchServer(const std::string& folder);
    ~PatchServer();
    PatchServer(const PatchServer&) = delete;
    PatchServer& operator=(const PatchServer&) = delete;
    std::string url(const std::string& mode, const std::string& name, const std::string& query = "") const;
    int port = 0;
    int pid = -1;
    int toServer = -1;  // its standard input: closing it ends the server
};

// Runs examples/http_update with its output captured.
Captured runUpdate(const std::vector<std::string>& args);
// Starts it with its output discarded, or its standard error on `errFd`;
// waitExe gives its status.
int startUpdate(const std::vector<std::string>& args, int errFd = -1);

}  // namespace molven::test

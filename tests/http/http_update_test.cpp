// The updater of examples/http_update.c against a real HTTP server: a patch
// applied in place while it downloads, and every way a download goes wrong
// leaving the file to update as it was, with nothing beside it.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "molven/molven.h"
#include "patch_builder.hpp"
#include "release.hpp"
#include "server.hpp"

namespace molven::test {
namespace {

// What a run leaves: the file holding `content` (as it was, when the run
// failed), its mode kept, nothing beside it.
void expectLeft(const Release& r, const Bytes& content, const std::string& what) {
    EXPECT_TRUE(readFile(r.app()) == content) << what << ": the file to update does not hold what it should";
    EXPECT_EQ(r.appMode(), kAppMode) << what;
    EXPECT_EQ(listDir(r.machine), std::vector<std::string>{"app.bin"}) << what << ": something left beside it";
}

TEST(HttpUpdate, AppliesInPlaceWhileDownloadingAndKeepsTheMode) {
    const Release r;
    const PatchServer server(r.served.path.string());
    ASSERT_GT(server.port, 0);
    struct Case {
        const char* mode;
        const char* patch;
        const char* query;
    };
    // Whole, plain and compressed; in small pieces with pauses (the decoder
    // resumes between feeds); through two redirects.
    for (const Case& c : {Case{"file", "p.mlv", ""}, Case{"file", "pz.mlv", ""},
                          Case{"slow", "p.mlv", "piece=997&pause=1"}, Case{"slow", "pz.mlv", "piece=1&pause=0"},
                          Case{"redirect", "p.mlv", ""}}) {
        r.install(r.before);
        const std::string url = server.url(c.mode, c.patch, c.query);
        const Captured run = runUpdate({url, r.app(), r.app()});
        EXPECT_EQ(run.status, 0) << url << ": " << run.err;
        expectLeft(r, r.after, url);
        EXPECT_EQ(run.out, r.app() + ": " + std::to_string(r.after.size()) + " bytes from " + url + "\n");
        EXPECT_EQ(run.err, "") << "progress, though not on a terminal";
    }
}

TEST(HttpUpdate, ShowsProgressOnATerminal) {
    const Release r;
    const PatchServer server(r.served.path.string());
    int terminal = -1, errFd = -1;
    ASSERT_EQ(::openpty(&terminal, &errFd, nullptr, nullptr, nullptr), 0);
    const int pid = startUpdate({server.url("slow", "p.mlv", "piece=16384&pause=2"), r.app(), r.app()}, errFd);
    ::close(errFd);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = ::read(terminal, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    ::close(terminal);
    EXPECT_EQ(waitExe(pid), 0) << shown;
    const std::string total = std::to_string(readFile(r.served.file("p.mlv")).size());
    // Along the way, then all of it, on one line that ends once.
    size_t shownTimes = 0;
    for (size_t at = 0; (at = shown.find(" of " + total + " bytes", at)) != std::string::npos; ++at) ++shownTimes;
    EXPECT_GE(shownTimes, 2u) << shown;
    EXPECT_EQ(shown.rfind("\rreceived ", 0), 0u) << shown;
    EXPECT_NE(shown.find("\rreceived " + total + " of " + total + " bytes\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    EXPECT_TRUE(readFile(r.app()) == r.after);
}

TEST(HttpUpdate, AFailedDownloadLeavesTheFileAsItWas) {
    const Release r;
    const PatchServer server(r.served.path.string());
    ASSERT_GT(server.port, 0);
    struct Case {
        const char* mode;
        const char* patch;
        const char* says;  // in the one line of the failure
    };
    const Case cases[] = {
        {"missing", "p.mlv", "the server answered HTTP 404"},
        {"half", "p.mlv", "transfer closed"},                  // broken with a length: curl notices
        {"cut", "p.mlv", molven_status_text(MOLVEN_RAN_OUT)},  // broken without one: the decoder does
        {"cut", "pz.mlv", molven_status_text(MOLVEN_DAMAGED_COMPRESSED_PATCH)},
        {"damage", "p.mlv", ""},  // caught by a check, whichever
        {"damage", "pz.mlv", molven_status_text(MOLVEN_DAMAGED_COMPRESSED_PATCH)},
    };
    for (const Case& c : cases) {
        const std::string url = server.url(c.mode, c.patch);
        const Captured run = runUpdate({url, r.app(), r.app()});
        EXPECT_EQ(run.status, 1) << url;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << url << ": " << run.err;
        EXPECT_NE(run.err.find("; the new file was not changed\n"), std::string::npos) << url << ": " << run.err;
        EXPECT_EQ(run.out, "") << url;
        expectLeft(r, r.before, url);
    }
}

TEST(HttpUpdate, APatchForAnotherReferenceChangesNothing) {
    const Release r;
    const PatchServer server(r.served.path.string());
    const Bytes other = randomBytes(r.before.size(), 99);
    r.install(other);
    const Captured run = runUpdate({server.url("file", "p.mlv"), r.app(), r.app()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(molven_status_text(MOLVEN_REFERENCE_MISMATCH)), std::string::npos) << run.err;
    expectLeft(r, other, "another reference");
}

TEST(HttpUpdate, ANewFileThatCannotBeReplacedIsRefusedBeforeTheDownload) {
    const Release r;
    // A server that is never asked: a refusal must come first.
    const Captured run = runUpdate({"http://127.0.0.1:1/file/p.mlv", r.app(), r.machine.path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(molven_status_text(MOLVEN_REFUSED_NAME)), std::string::npos) << run.err;
    expectLeft(r, r.before, "a folder as the new file");
}

}  // namespace
}  // namespace molven::test

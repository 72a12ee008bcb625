// The updater killed at any moment of a download: the file to update is
// whole, as it was or as the patch makes it, and nothing is left beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>
#include <unistd.h>

#include "patch_builder.hpp"
#include "release.hpp"
#include "server.hpp"

namespace molven::test {
namespace {

TEST(HttpUpdateKilled, LeavesTheFileWholeAndNothingBesideIt) {
    const Release r;
    if (!unnamedFilesWork(r.machine.path.string())) GTEST_SKIP() << "no unnamed files on this file system";
    const PatchServer server(r.served.path.string());
    ASSERT_GT(server.port, 0);
    const std::vector<std::string> args{server.url("slow", "p.mlv", "piece=4000&pause=3"), r.app(), r.app()};

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runUpdate(args).status, 0);
    const auto fullUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_TRUE(readFile(r.app()) == r.after);

    std::mt19937 gen(20261224);
    int killedBefore = 0;
    for (int round = 0; round < 12; ++round) {
        r.install(r.before);
        // A little past a whole run, so that some kills come after the commit.
        const auto delay = std::chrono::microseconds(gen() % static_cast<uint64_t>(fullUs.count() * 11 / 10 + 1));
        const int pid = startUpdate(args);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        const int status = waitExe(pid);
        EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << "round " << round << ": status " << status;
        const Bytes now = readFile(r.app());
        if (now == r.before)
            ++killedBefore;
        else
            EXPECT_TRUE(now == r.after) << "round " << round << ": neither the old file nor the new one";
        EXPECT_EQ(r.appMode(), kAppMode) << "round " << round;
        EXPECT_EQ(listDir(r.machine), std::vector<std::string>{"app.bin"}) << "round " << round << ": debris";
    }
    EXPECT_GT(killedBefore, 0);
    std::printf("full run %lld us; %d of 12 killed before the commit\n", static_cast<long long>(fullUs.count()),
                killedBefore);
}

}  // namespace
}  // namespace molven::test

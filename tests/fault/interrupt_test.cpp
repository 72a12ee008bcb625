// molven interrupted while it writes its work file, and a program killed
// inside molven_apply_file: the work file goes with the run (the process
// still dies of the signal it was sent), the new file stays as it was, and
// the library's temporary never outlives a kill where files can be unnamed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fault_support.hpp"
#include "mid_rebuild.hpp"
#include "molven/molven.h"
#include "sample_patches.hpp"

namespace molven::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool waitForFile(int pid, const std::string& name) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        if (fs::exists(name)) return true;
        int ws = 0;
        if (::waitpid(pid, &ws, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

struct InterruptCase {
    int signal;
    const char* work;  // the fourth argument, or none
};

class InterruptedApply : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedApply, RemovesTheWorkFileAndDiesOfTheSignal) {
    const InterruptCase& c = GetParam();
    const SamplePatch sample = bulkSample(size_t{64} << 20);
    const Bytes before = bytesOf("the previous version\n");
    TempDir dir;
    writeFile(dir.file("old.bin"), sample.reference);
    writeFile(dir.file("p.mlv"), sample.patch);
    writeFile(dir.file("new.bin"), before);
    std::vector<std::string> args{"-q", "p.mlv", "old.bin", "new.bin"};
    if (*c.work) args.push_back(c.work);
    const std::string work = dir.file(*c.work ? c.work : "molven.tmp");
    const auto names = listDir(dir);

    const int pid = startExe(MOLVEN_EXE, args, dir.path.string());
    ASSERT_TRUE(waitForFile(pid, work)) << "molven ended before it created " << work;
    ::kill(pid, c.signal);
    EXPECT_EQ(waitExe(pid), 128 + c.signal);
    EXPECT_EQ(listDir(dir), names);
    EXPECT_EQ(readFile(dir.file("new.bin")), before);
}

std::string interruptName(const ::testing::TestParamInfo<InterruptCase>& info) {
    return std::string(sigabbrev_np(info.param.signal)) + (*info.param.work ? "NamedWork" : "DefaultWork");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedApply,
                         ::testing::Values(InterruptCase{SIGINT, ""}, InterruptCase{SIGTERM, ""},
                                           InterruptCase{SIGHUP, ""}, InterruptCase{SIGTERM, "w.tmp"}),
                         interruptName);

// A child process that applies through the C entry point and ends with its status.
int startLibraryApply(const TempDir& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        molven_result r;
        const molven_status s = molven_apply_file(dir.file("p.mlv").c_str(), dir.file("old.bin").c_str(),
                                                  dir.file("new.bin").c_str(), 0, &r);
        ::_exit(s == MOLVEN_OK ? 0 : 1);
    }
    return pid;
}

TEST(KilledLibraryApply, LeavesNoTemporaryWhereFilesCanBeUnnamed) {
    const SamplePatch sample = bulkSample(size_t{24} << 20);
    TempDir dir;
    if (!unnamedFilesWork(dir.path.string())) GTEST_SKIP() << "no O_TMPFILE here";
    writeFile(dir.file("old.bin"), sample.reference);
    writeFile(dir.file("p.mlv"), sample.patch);
    const auto t0 = Clock::now();
    ASSERT_EQ(waitExe(startLibraryApply(dir)), 0);
    const auto fullUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    ASSERT_EQ(readFile(dir.file("new.bin")), sample.result);

    std::mt19937 gen(1612);
    for (int round = 0; round < 12; ++round) {
        // Every other round replaces a file, the others make a new one.
        const bool replacing = round % 2 == 1;
        const Bytes before = bytesOf("the previous version\n");
        fs::remove(dir.file("new.bin"));
        if (replacing) writeFile(dir.file("new.bin"), before);
        const int pid = startLibraryApply(dir);
        std::this_thread::sleep_for(std::chrono::microseconds(gen() % static_cast<uint64_t>(fullUs + 1)));
        ::kill(pid, SIGKILL);
        const int status = waitExe(pid);
        ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << "round " << round << ": " << status;
        const Bytes now = readFile(dir.file("new.bin"));
        const bool committed = now == sample.result;
        if (!committed && replacing) {
            EXPECT_EQ(now, before) << "round " << round;
        }
        std::vector<std::string> expected{"old.bin", "p.mlv"};
        if (committed || replacing) expected.insert(expected.begin(), "new.bin");
        EXPECT_EQ(listDir(dir), expected) << "round " << round;
    }
    // The random kills may all land after the commit on a slow machine;
    // these land inside the run whatever its speed.
    for (int round = 0; round < 4; ++round) {
        const bool replacing = round % 2 == 1;
        const Bytes before = replacing ? bytesOf("the previous version\n") : Bytes{};
        fs::remove(dir.file("new.bin"));
        if (replacing) writeFile(dir.file("new.bin"), before);
        int status = 0;
        ASSERT_TRUE(killMidRebuild(startLibraryApply(dir), dir, before, status))
            << "mid-rebuild round " << round << ": status " << status;
        EXPECT_EQ(status, 128 + SIGKILL);
        EXPECT_EQ(readFile(dir.file("new.bin")), before) << "mid-rebuild round " << round;
        std::vector<std::string> expected{"old.bin", "p.mlv"};
        if (replacing) expected.insert(expected.begin(), "new.bin");
        EXPECT_EQ(listDir(dir), expected) << "mid-rebuild round " << round;
    }
}

}  // namespace
}  // namespace molven::test

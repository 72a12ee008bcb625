// A run killed at any moment leaves the new file either as it was or
// complete, and the next run succeeds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "fault_support.hpp"
#include "mid_rebuild.hpp"
#include "sample_patches.hpp"

namespace molven::test {
namespace {

// Nothing is asked of a work file the killed run may leave behind, except that the next run,
// started in the same directory, gets past it.
TEST(KilledRun, NewFileIsOldOrCompleteAndTheNextRunSucceeds) {
    const Bytes oldContent = bytesOf("the previous version\n");
    // 24 MiB of output, so that a run lasts long enough for a kill to land inside it.
    const SamplePatch sample = bulkSample(size_t{24} << 20);
    TempDir dir;
    writeFile(dir.file("old.bin"), sample.reference);
    writeFile(dir.file("p.mlv"), sample.patch);
    const std::vector<std::string> args{"-q", "p.mlv", "old.bin", "new.bin"};

    // How long an undisturbed run takes here decides when to kill.
    writeFile(dir.file("new.bin"), oldContent);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(waitExe(startExe(MOLVEN_EXE, args, dir.path.string())), 0);
    const auto full = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(readFile(dir.file("new.bin")), sample.result);
    const auto fullUs = std::chrono::duration_cast<std::chrono::microseconds>(full).count();

    std::mt19937 gen(20240607);
    // Printed at the end and not asserted, since where the kills land depends on the machine.
    int killedBeforeCommit = 0, killedAfterCommit = 0;
    for (int round = 0; round < 8; ++round) {
        // The run that ended the previous round left the complete file, so the old content has to
        // be put back.
        writeFile(dir.file("new.bin"), oldContent);
        // From 0 to fullUs inclusive: a timed run of 40000 us gives delays of 0 to 40000. The + 1
        // also keeps the divisor above zero.
        const auto delay = std::chrono::microseconds(gen() % static_cast<uint64_t>(fullUs + 1));
        const int pid = startExe(MOLVEN_EXE, args, dir.path.string());
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        const int status = waitExe(pid);
        // 137 when the kill came in time, 0 when the run had already ended. The pid is still the
        // child's, as it is not reaped before waitExe.
        EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << "round " << round << ": status " << status;
        const Bytes now = readFile(dir.file("new.bin"));
        if (now == oldContent) {
            ++killedBeforeCommit;
        } else {
            // The size is checked apart so that a truncated file is told from one with wrong
            // content.
            EXPECT_EQ(now.size(), sample.result.size()) << "round " << round << ": partial new file";
            EXPECT_TRUE(now == sample.result) << "round " << round << ": new file neither old nor complete";
            ++killedAfterCommit;
        }
        const ExeResult next = runExe(MOLVEN_EXE, args, dir.path.string());
        EXPECT_EQ(next.status, 0) << "round " << round << ": " << next.out;
        EXPECT_EQ(readFile(dir.file("new.bin")), sample.result) << "round " << round;
    }
    // Kills at moments of the rebuild itself, which the random ones above
    // may all miss when the timed run was slow.
    for (int round = 0; round < 4; ++round) {
        writeFile(dir.file("new.bin"), oldContent);
        const int pid = startExe(MOLVEN_EXE, args, dir.path.string());
        int status = 0;
        // The child's status comes back through the last argument, so there is no waitExe here.
        ASSERT_TRUE(killMidRebuild(pid, dir, oldContent, status)) << "mid-rebuild round " << round << ": status " << status;
        // Unlike above, a run that ended by itself does not count.
        EXPECT_EQ(status, 128 + SIGKILL);
        EXPECT_TRUE(readFile(dir.file("new.bin")) == oldContent) << "mid-rebuild round " << round;
        const ExeResult next = runExe(MOLVEN_EXE, args, dir.path.string());
        EXPECT_EQ(next.status, 0) << "mid-rebuild round " << round << ": " << next.out;
        EXPECT_EQ(readFile(dir.file("new.bin")), sample.result) << "mid-rebuild round " << round;
    }
    std::printf("full run %lld us; killed before commit %d, after %d\n", static_cast<long long>(fullUs),
                killedBeforeCommit, killedAfterCommit);
}

}  // namespace
}  // namespace molven::test

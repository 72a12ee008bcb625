// The real molven-make disturbed while it runs: an input cut short, grown
// or renamed over ends the run with a message naming it and status 2;
// an interrupt ends it by the same signal; a kill at any moment leaves
// nothing behind where the file system has unnamed files. In every case
// no patch and no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "mid_rebuild.hpp"
#include "patch_builder.hpp"

namespace molven::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A pair that takes molven-make a tenth of a second or more: a byte in
// every 97 differs, so the encoder finds a match at nearly every step.
struct Pair {
    TempDir dir;
    TempDir logs;  // outside `dir`, whose listing the tests compare
    Pair() {
        Bytes old = randomBytes(size_t{16} << 20, 7), neu = old;
        for (size_t i = 0; i < neu.size(); i += 97) neu[i] ^= 0x55;
        writeFile(dir.file("old.bin"), old);
        writeFile(dir.file("new.bin"), neu);
    }
    std::string f(const std::string& name) const { return dir.file(name); }
    // Started with its standard error in logs/err.
    int start(const std::vector<std::string>& extra = {}) const {
        std::string cmd = std::string("exec '") + MOLVEN_MAKE_EXE + "' -q";
        for (const std::string& a : extra) cmd += " " + a;
        cmd += " '" + f("old.bin") + "' '" + f("new.bin") + "' '" + f("p.mlv") + "' 2>'" + logs.file("err") + "'";
        return startExe("/bin/sh", {"-c", cmd}, dir.path.string());
    }
    std::string err() const {
        const Bytes b = readFile(logs.file("err"));
        return std::string(b.begin(), b.end());
    }
};

// Whether `pid` has mapped `name` yet; false once it has ended.
bool hasMapped(int pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with(" " + name)) return true;
    }
    return false;
}

bool waitForMapping(int pid, const std::string& name) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        if (hasMapped(pid, name)) return true;
        int ws = 0;
        if (::waitpid(pid, &ws, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// Whether `pid` holds a file open in `dir` other than the inputs: its
// output, named or not.
bool hasOutputOpen(int pid, const Pair& p) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string to = fs::read_symlink(e.path(), ec).string();
        if (to.starts_with(p.dir.path.string() + "/") && to != p.f("old.bin") && to != p.f("new.bin")) return true;
    }
    return false;
}

bool waitForOutput(int pid, const Pair& p) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        if (hasOutputOpen(pid, p)) return true;
        int ws = 0;
        if (::waitpid(pid, &ws, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

enum class Change { Cut, Grown, Replaced };
struct ChangeCase {
    const char* input;
    Change change;
    const char* says;
};

std::string caseName(const ::testing::TestParamInfo<ChangeCase>& info) {
    static const char* const kChanges[] = {"Cut", "Grown", "Replaced"};
    return std::string(info.param.input[0] == 'o' ? "Old" : "New") + kChanges[static_cast<int>(info.param.change)];
}

class ChangedInput : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedInput, NamesItAndLeavesNothing) {
    const ChangeCase& c = GetParam();
    Pair p;
    const std::string input = p.f(c.input);
    const int pid = p.start();
    ASSERT_TRUE(waitForMapping(pid, input)) << "molven-make ended before it mapped " << input;
    switch (c.change) {
        case Change::Cut: fs::resize_file(input, 4096); break;
        case Change::Grown: {
            std::ofstream(input, std::ios::app | std::ios::binary) << "more";
            break;
        }
        case Change::Replaced: {
            writeFile(p.f("other"), readFile(input));
            fs::rename(p.f("other"), input);
            break;
        }
    }
    EXPECT_EQ(waitExe(pid), 2);
    EXPECT_EQ(p.err(), "molven-make: " + input + " " + c.says + "\n");
    EXPECT_EQ(listDir(p.dir), (std::vector<std::string>{"new.bin", "old.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ChangedInput,
                         ::testing::Values(ChangeCase{"old.bin", Change::Cut, "changed while it was read"},
                                           ChangeCase{"new.bin", Change::Cut, "changed while it was read"},
                                           ChangeCase{"old.bin", Change::Grown, "changed while it was read"},
                                           ChangeCase{"new.bin", Change::Grown, "changed while it was read"},
                                           ChangeCase{"old.bin", Change::Replaced, "was replaced while it was read"},
                                           ChangeCase{"new.bin", Change::Replaced, "was replaced while it was read"}),
                         caseName);

class Interrupted : public ::testing::TestWithParam<int> {};

// Signalled while it writes its output: nothing of the run is left, and a
// patch file it was to replace stays as it was.
TEST_P(Interrupted, DiesOfTheSameSignalAndLeavesNothing) {
    const int sig = GetParam();
    Pair p;
    const Bytes previous = bytesOf("the previous patch");
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new");
        if (replacing) writeFile(p.f("p.mlv"), previous);
        const int pid = p.start({replacing ? "-f" : ""});
        ASSERT_TRUE(waitForOutput(pid, p)) << "molven-make ended before it opened its output";
        ::kill(pid, sig);
        EXPECT_EQ(waitExe(pid), 128 + sig);
        std::vector<std::string> expected{"new.bin", "old.bin"};
        if (replacing) expected.push_back("p.mlv");
        EXPECT_EQ(listDir(p.dir), expected);
        if (replacing) {
            EXPECT_EQ(readFile(p.f("p.mlv")), previous);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(KilledMake, LeavesNoTemporaryWhereFilesCanBeUnnamed) {
    Pair p;
    if (!unnamedFilesWork(p.dir.path.string())) GTEST_SKIP() << "no O_TMPFILE here";
    const auto t0 = Clock::now();
    ASSERT_EQ(waitExe(p.start()), 0);
    const Bytes patch = readFile(p.f("p.mlv"));
    const auto fullUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    std::mt19937 gen(16);
    for (int round = 0; round < 12; ++round) {
        fs::remove(p.f("p.mlv"));
        const int pid = p.start();
        std::this_thread::sleep_for(std::chrono::microseconds(gen() % static_cast<uint64_t>(fullUs + 1)));
        ::kill(pid, SIGKILL);
        const int status = waitExe(pid);
        ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << "round " << round << ": " << status;
        std::vector<std::string> expected{"new.bin", "old.bin"};
        if (status == 0 || fs::exists(p.f("p.mlv"))) {
            expected.push_back("p.mlv");  // named at the commit, complete
            EXPECT_EQ(readFile(p.f("p.mlv")), patch) << "round " << round;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listDir(p.dir), expected) << "round " << round;
    }
    // The random kills may all land after the commit on a slow machine;
    // these land while the patch is still being written.
    for (int round = 0; round < 3; ++round) {
        fs::remove(p.f("p.mlv"));
        int status = 0;
        ASSERT_TRUE(killStoppedWhere(
            p.start(), [&](int pid) { return hasOutputOpen(pid, p) && !fs::exists(p.f("p.mlv")); }, status))
            << "stopped round " << round << ": status " << status;
        EXPECT_EQ(status, 128 + SIGKILL);
        EXPECT_EQ(listDir(p.dir), (std::vector<std::string>{"new.bin", "old.bin"})) << "stopped round " << round;
    }
}

}  // namespace
}  // namespace molven::test

// molven with standard output as the new file: the rebuilt bytes there,
// the console on standard error byte for byte, what a consumer sees when
// the run fails, and the names a stream cannot be.
#include <gtest/gtest.h>

#include <cerrno>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

struct Streamed {
    int status = -1;
    Bytes out;        // standard output
    std::string err;  // standard error
};

// A bash command line in `dir` with $MOLVEN naming the program; its
// standard output goes to `out`, its standard error to `err` (or to `out`
// too, when `merged`) unless the command redirects them itself.
Streamed streamed(const std::string& command, const TempDir& dir, bool merged = false) {
    const std::string script =
        "MOLVEN='" + std::string(MOLVEN_EXE) + "'; { " + command + "; } > .out " + (merged ? "2>&1" : "2> .err");
    Streamed s;
    s.status = runExe("/bin/bash", {"-c", script}, dir.path.string()).status;
    s.out = readFile(dir.file(".out"));
    const Bytes err = readFile(dir.file(".err"));
    s.err.assign(err.begin(), err.end());
    ::unlink(dir.file(".out").c_str());
    ::unlink(dir.file(".err").c_str());
    return s;
}

TEST(StreamOutput, RebuiltBytesOnStandardOutputConsoleOnStandardError) {
    struct Case {
        std::string args;
        std::string shown;  // the new file's name in the announcement
        bool quiet;
    };
    for (const Case& c : {Case{"p.mlv old.bin -", "-", false}, Case{"p.mlv old.bin /dev/stdout | cat", "/dev/stdout", false},
                          Case{"-q p.mlv old.bin -", "", true}, Case{"p.mlv old.bin - w.tmp | cat", "-", false}}) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        Scenario s = smallScenario();
        place(dir, s);
        const Streamed r = streamed("$MOLVEN " + c.args, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, s.expected);
        EXPECT_EQ(r.err, c.quiet ? "" : bannerBytes() + announcement(c.shown, "old.bin", "p.mlv") + s.progress() +
                                            "\n\nDone.\n");
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"old.bin", "p.mlv"}));  // no work file, no new file
    }
}

TEST(StreamOutput, TraceNamedHyphenIsStillAFile) {
    TempDir dir;
    Scenario s = smallScenario();
    place(dir, s);
    const Streamed r = streamed("$MOLVEN -q -t - p.mlv old.bin - | cat", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.expected);
    const Bytes trace = readFile(dir.file("-"));
    EXPECT_EQ(std::string(trace.begin(), trace.end()), s.trace);
}

// n KiB of literal bytes.
Scenario literals(int n) {
    Scenario s(randomBytes(3000, 30));
    for (int k = 0; k < n; ++k) s.literal(randomBytes(1024, 31 + k));
    return s;
}

// 40 KiB made, then an opcode that means nothing: a consumer reading the
// pipe has had the completed batches, a prefix of the new file, and the
// exit status tells it to throw them away.
TEST(StreamOutput, AFailureMidwayLeavesThePipeWithAPrefixAndExit255) {
    TempDir dir;
    Scenario s = literals(40);
    s.raw(Bytes{0x70}, true);
    place(dir, s);
    const Streamed r = streamed("$MOLVEN -q p.mlv old.bin - | cat; exit ${PIPESTATUS[0]}", dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "**** ERROR - Data format error - Value 6 or 7 with code1 = 0 or 1\n");
    ASSERT_EQ(r.out.size(), 40 * 1024 / 1001 * 1001u);
    EXPECT_EQ(r.out, part(s.expected, 1, r.out.size()));
}

TEST(StreamOutput, AReaderThatGoesAwayEndsTheRunWith255) {
    TempDir dir;
    Scenario s = literals(400);  // far more than a pipe holds
    s.counted(bytesOf("end"));
    place(dir, s);
    const Streamed r = streamed("$MOLVEN p.mlv old.bin - | head -c 10; exit ${PIPESTATUS[0]}", dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, part(s.expected, 1, 10));
    const std::string line = "**** ERROR - Cannot write new file -: Broken pipe\n";
    ASSERT_GE(r.err.size(), line.size());
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"old.bin", "p.mlv"}));
}

// Runs a program with all three streams on a pseudo-terminal.
std::pair<int, std::string> runOnTerminal(const char* exe, const std::vector<std::string>& args, const std::string& dir) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return {-1, ""};
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(exe)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe, argv.data());
        ::_exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    const int status = waitExe(pid);
    ::close(master);
    return {status, out};
}

TEST(StreamOutput, ATerminalIsRefusedBeforeAnythingIsRead) {
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        int status;
        std::string line;  // the terminal turns its line end into CR LF
    };
    // Files that are missing would be the next error: the refusal comes before.
    const std::vector<Case> cases{
        {MOLVEN_EXE, {"-t", "tr.txt", "missing.mlv", "old.bin", "-"}, 255,
         "**** ERROR - New file - is standard output, which is a terminal; send it to a file or a pipe\r\n"},
        {MOLVEN_EXE, {"-t", "tr.txt", "p.mlv", "old.bin", "/dev/stdout"}, 255,
         "**** ERROR - New file /dev/stdout is standard output, which is a terminal; send it to a file or a pipe\r\n"},
        {MOLVEN_MAKE_EXE, {"missing", "missing", "-"}, 2,
         "molven-make: standard output is a terminal; the patch is not written there (redirect it, or name a PATCHFILE)\r\n"},
        {MOLVEN_INSPECT_EXE, {"--check-reference", "-", "missing.mlv"}, 2,
         "molven-inspect: standard input is a terminal; the reference is not read from there (redirect it, or name a "
         "FILE)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir dir;
        Scenario s = smallScenario();
        place(dir, s);
        const auto [status, out] = runOnTerminal(c.exe, c.args, dir.path.string());
        EXPECT_EQ(status, c.status);
        ASSERT_GE(out.size(), c.line.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.line.size()), c.line) << out;
        EXPECT_EQ(out.find("Creating"), std::string::npos) << out;
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"old.bin", "p.mlv"}));
    }
}

TEST(StreamNames, Refused) {
    struct Case {
        std::string command;
        std::string err;  // after the banner
    };
    const std::vector<Case> cases{
        {"$MOLVEN p.mlv - out.bin < old.bin", "**** ERROR - Reference file - is standard input, not a file that can be read twice\n"},
        {"$MOLVEN p.mlv old.bin out.bin -", "**** ERROR - Work file - is standard output, not a file\n"},
        {"$MOLVEN p.mlv old.bin - >&-", "**** ERROR - New file - is standard output, which is not open\n"},
        {"$MOLVEN p.mlv <(cat old.bin) out.bin",
         "Creating out.bin from /dev/fd/63 and p.mlv ... **** ERROR - Reference file /dev/fd/63 is a FIFO, not a file that can be read twice\n"},
        {"mkfifo ref.fifo; $MOLVEN p.mlv ref.fifo out.bin",
         "Creating out.bin from ref.fifo and p.mlv ... **** ERROR - Reference file ref.fifo is a FIFO, not a file that can be read twice\n"},
        {"mkfifo out.bin; $MOLVEN p.mlv old.bin out.bin", "**** ERROR - New file out.bin is a FIFO, not a regular file\n"},
        {"$MOLVEN -t /dev/stdout p.mlv old.bin - | cat; exit ${PIPESTATUS[0]}",
         "**** ERROR - Trace file /dev/stdout would overwrite input or output file -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        Scenario s = smallScenario();
        place(dir, s);
        const Streamed r = streamed(c.command, dir, true);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), bannerBytes() + c.err);
        EXPECT_FALSE(fileExists(dir.file("molven.tmp")));
        struct stat st {};
        EXPECT_TRUE(::lstat(dir.file("out.bin").c_str(), &st) != 0 || S_ISFIFO(st.st_mode));
    }
}

}  // namespace
}  // namespace molven::test

/*
 * Makes patch files for the tests, runs programs on them and reads back what they leave.
 * PatchBuilder keeps header fields and instruction stream apart until bytes() joins them; the
 * instructions come from the library's writers, while Sumchecks and header are worked out here, so
 * that an error in the library's versions is not repeated in the expected data. Programs run in a
 * forked child: runExe collects standard output through a pipe, runCaptured sends both streams to
 * files in a TempDir, and startExe leaves the waiting to a later waitExe.
 */
#include "patch_builder.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/run.hpp"
#include "patch/encode.hpp"

extern char** environ;

namespace molven::test {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The C++ standard fixes the output of mt19937 for a given seed, so the bytes are the same with
// any library. The low eight bits of each number are kept.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// part(b, 20001, 20000) takes indexes 20000 to 39999. Nothing is checked: from must be at least 1
// and from - 1 + n at most b.size().
Bytes part(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from - 1), b.begin() + static_cast<long>(from - 1 + n));
}

PatchBuilder::PatchBuilder() {
    header.extended = true;
    header.newname = "new.bin";
    header.refname = "old.bin";
}

PatchBuilder& PatchBuilder::names(std::string newname, std::string refname) {
    header.newname = std::move(newname);
    header.refname = std::move(refname);
    return *this;
}
// The time stamp stays in the header fields, but bytes() no longer writes it.
PatchBuilder& PatchBuilder::original() {
    header.extended = false;
    return *this;
}
PatchBuilder& PatchBuilder::stamp(uint32_t t) {
    header.timestamp = t;
    return *this;
}
PatchBuilder& PatchBuilder::sums(std::span<const uint8_t> reference, std::span<const uint8_t> result) {
    // The min is needed because first() with more than the span holds is undefined; a reference
    // under 1000 bytes is summed whole.
    header.refsum = plainSumcheck(reference.first(std::min<size_t>(reference.size(), 1000)));
    header.newsum = plainSumcheck(result);
    return *this;
}
// This and the methods below append one after another, so the order of calls is the order of
// instructions in the patch.
PatchBuilder& PatchBuilder::literal(std::span<const uint8_t> bytes) {
    appendBlockLiteral(stream, bytes);
    return *this;
}
PatchBuilder& PatchBuilder::copy(int count) {
    appendBlockCopy(stream, count);
    return *this;
}
PatchBuilder& PatchBuilder::adjust(int64_t delta) {
    appendAdjustOffset(stream, delta);
    return *this;
}
PatchBuilder& PatchBuilder::difference(int reg, int value) {
    appendSetDifference(stream, reg, value);
    return *this;
}
PatchBuilder& PatchBuilder::move(int amount) {
    appendMoveReference(stream, amount);
    return *this;
}
PatchBuilder& PatchBuilder::counted(std::span<const uint8_t> bytes) {
    appendCountedLiteral(stream, bytes);
    return *this;
}
PatchBuilder& PatchBuilder::run(int code1, std::span<const uint8_t> choices) {
    appendDifferenceRun(stream, code1, choices);
    return *this;
}
// Bytes go in unchanged, which lets a test write instructions that the encoders would not produce.
PatchBuilder& PatchBuilder::raw(std::span<const uint8_t> bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    return *this;
}
// Bytes 200, 100 give s1 = 200, then 300 % 255 = 45, and s2 = 200, then 245 % 255 = 245, so the
// result is {45, 245}. Empty input gives {0, 0}. Reducing at each step keeps both sums below 255,
// so they fit their bytes.
StoredSum plainSumcheck(std::span<const uint8_t> bytes) {
    uint32_t s1 = 0, s2 = 0;
    for (uint8_t b : bytes) {
        s1 = (s1 + b) % 255;
        s2 = (s2 + s1) % 255;
    }
    return {static_cast<uint8_t>(s1), static_cast<uint8_t>(s2)};
}

Bytes layout(bool extended, const std::string& newname, StoredSum newsum, const std::string& refname,
             StoredSum refsum, const Bytes& stamp) {
    Bytes b;
    if (extended) b = {0x6C, 0x73};
    // The length is a single byte, so a name can have at most 255 characters.
    b.push_back(static_cast<uint8_t>(newname.size()));
    for (char c : newname) b.push_back(static_cast<uint8_t>(c));
    b.push_back(newsum.sum1);
    b.push_back(newsum.sum2);
    b.push_back(static_cast<uint8_t>(refname.size()));
    for (char c : refname) b.push_back(static_cast<uint8_t>(c));
    b.push_back(refsum.sum1);
    b.push_back(refsum.sum2);
    // The stamp is inserted at whatever length the caller passes; bytes() passes four bytes.
    if (extended) b.insert(b.end(), stamp.begin(), stamp.end());
    return b;
}

Bytes PatchBuilder::bytes() const {
    const uint32_t t = header.timestamp;  // little-endian
    // A stamp of 0x01020304 becomes 04 03 02 01.
    const Bytes stamp = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
                         static_cast<uint8_t>(t >> 24)};
    Bytes out = layout(header.extended, header.newname, header.newsum, header.refname, header.refsum, stamp);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of tmpl,
    // which then holds the real name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "molven-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
}
TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing; a directory that cannot be
    // removed is left behind.
    std::error_code ec;
    // Undo a read-only directory left by a test before removing it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& name, std::span<const uint8_t> bytes) {
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& name) {
    Bytes b;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return b;
    struct stat st {};
    // The size is only a hint for the reservation. The loop reads until end of file, so a file
    // that reports size 0 or grows meanwhile is still read on.
    if (::fstat(fd, &st) == 0) b.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        b.insert(b.end(), buf, buf + n);
    }
    ::close(fd);
    return b;
}

bool fileExists(const std::string& name) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. An error other
    // than "not found" gives false.
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

bool unnamedFilesWork(const std::string& dir) {
    // The file never gets a name, so closing it leaves nothing in the directory.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::vector<std::string> listDir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no specified order; sorting lets tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Runs in the child only and never returns: 126 means the directory could not be entered, 127 that
// the program did not start. _exit skips the exit handlers and stdio buffers inherited from the
// test process.
[[noreturn]] void execIn(const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

ExeResult runExe(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                 const ExeLimits& limits) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        if (limits.fileSizeLimit) {
            // Ignored, so that a write past the limit fails with EFBIG instead of killing.
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are both set, so an unprivileged program cannot raise its limit
            // again. The ignored SIGXFSZ stays ignored across exec.
            const rlimit rl{*limits.fileSizeLimit, *limits.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(125);
        }
        if (limits.beforeExec) {
            // The directory first: the hook may forbid what chdir needs.
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            limits.beforeExec();
        }
        execIn(exe, args, dir);
    }
    ::close(pipefd[1]);
    ExeResult r;
    char buf[4096];
    // Reading comes before waiting: a child that fills the pipe would block, and a parent already
    // in waitpid would never drain it. The end comes when the last process holding the write end
    // closes it, hence the parent closes its own copy first.
    for (;;) {
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
    r.status = waitExe(pid);
    return r;
}

// Returns without waiting; the caller must pass the pid to waitExe once to reap the child.
int startExe(const std::string& exe, const std::vector<std::string>& args, const std::string& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        execIn(exe, args, dir);
    }
    return pid;
}

int waitExe(int pid) {
    int ws = 0;
    // A signal may interrupt the wait, which is then repeated; another error gives -1. A child
    // killed by SIGKILL gives 128 + 9 = 137.
    while (::waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

Captured runCaptured(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& env) {
    // Files instead of two pipes: the child cannot block on a full one, so the parent can simply
    // wait. They are removed on return, after their contents are copied.
    TempDir streams;
    const std::string outName = streams.file("out"), errName = streams.file("err");
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers are taken once envText is complete, since a later insertion could move the
    // strings. Building the arrays before fork leaves the child no allocation to do.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A program that reads standard input gets end of file at once instead of waiting for a
        // terminal.
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    Captured c;
    int status = 0;
    // If fork or waitpid fails, the status stays -1.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const Bytes out = readFile(outName), err = readFile(errName);
    c.out.assign(out.begin(), out.end());
    c.err.assign(err.begin(), err.end());
    return c;
}

ExeResult runInProcess(const std::vector<std::string>& args) {
    // The views point into args, which must outlive the call.
    std::vector<std::string_view> views(args.begin(), args.end());
    ExeResult r;
    r.status = runMolven(views, sys::ProgramIo{1, 2, &r.out});
    return r;
}

}  // namespace molven::test

#pragma once
// Helpers shared by the tests: a builder of patch files, temporary
// directories, file access and a way to run the real executable.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "patch/header.hpp"

namespace molven::test {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view text);
// Deterministic pseudo-random bytes.
Bytes randomBytes(size_t n, uint32_t seed);
Bytes concat(std::initializer_list<Bytes> parts);
// n bytes from byte number `from`, counting from 1 as the windows do.
Bytes part(const Bytes& b, size_t from, size_t n);

// The Sumcheck of the format written out plainly: both sums modulo 255,
// apart from the library's blocked version.
StoredSum plainSumcheck(std::span<const uint8_t> bytes);

// The header laid out byte by byte as the format gives it, apart from the
// library's encodeHeader: magic (extended), each name after its length and
// before its Sumcheck, then the time stamp bytes (extended).
Bytes layout(bool extended, const std::string& newname, StoredSum newsum, const std::string& refname,
             StoredSum refsum, const Bytes& stamp);

// A patch: header fields laid out as above and an instruction stream built
// with the writers of patch/encode.hpp.
struct PatchBuilder {
    PatchHeader header;
    Bytes stream;

    PatchBuilder();
    PatchBuilder& names(std::string newname, std::string refname);
    PatchBuilder& original();  // no magic, no time stamp
    PatchBuilder& stamp(uint32_t t);
    // Sets both Sumchecks from the files the patch relates (the reference's
    // first 1000 bytes), with plainSumcheck.
    PatchBuilder& sums(std::span<const uint8_t> reference, std::span<const uint8_t> result);
    PatchBuilder& literal(std::span<const uint8_t> bytes);  // BlockLiteral, 16..1024 bytes
    PatchBuilder& copy(int count);
    PatchBuilder& adjust(int64_t delta);
    PatchBuilder& difference(int reg, int value);
    PatchBuilder& move(int amount);
    PatchBuilder& counted(std::span<const uint8_t> bytes);
    PatchBuilder& run(int code1, std::span<const uint8_t> choices);
    PatchBuilder& raw(std::span<const uint8_t> bytes);
    Bytes bytes() const;
};

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

void writeFile(const std::string& name, std::span<const uint8_t> bytes);
Bytes readFile(const std::string& name);  // empty when it cannot be read
bool fileExists(const std::string& name);
// Whether the file system of `dir` takes files without a name (O_TMPFILE):
// only such a temporary vanishes with a killed process.
bool unnamedFilesWork(const std::string& dir);
// Names in a directory, sorted.
std::vector<std::string> listDir(const std::filesystem::path& dir);
inline std::vector<std::string> listDir(const TempDir& dir) { return listDir(dir.path); }

struct ExeResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output, byte for byte
};

struct ExeLimits {
    std::optional<uint64_t> fileSizeLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    void (*beforeExec)() = nullptr;         // called in the child just before the program starts
};

// Runs the molven executable in `dir` with standard output captured.
ExeResult runExe(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                 const ExeLimits& limits = {});
// Starts it with standard output discarded and returns its pid; waitExe
// gives its exit status, or 128 + signal.
int startExe(const std::string& exe, const std::vector<std::string>& args, const std::string& dir);
int waitExe(int pid);
struct Captured {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program with standard output and error captured apart; `env`
// entries ("NAME=value") are added to the environment.
Captured runCaptured(const std::string& exe, const std::vector<std::string>& args, const std::string& dir = ".",
                     const std::vector<std::string>& env = {});

// Runs the applier in-process with its console captured.
ExeResult runInProcess(const std::vector<std::string>& args);

}  // namespace molven::test

// Hostile surroundings: failing writes and odd paths. Names from the patch
// that point elsewhere and a link planted at the work file's name are
// tried with the console tests' safety cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_support.hpp"
#include "sample_patches.hpp"

namespace molven::test {
namespace {

const Bytes kOldContent = bytesOf("old content of the new file\n");

bool runningAsRoot() { return ::geteuid() == 0; }

struct Prepared {
    TempDir dir;
    SamplePatch sample;
    explicit Prepared(SamplePatch s) : sample(std::move(s)) {
        writeFile(dir.file("old.bin"), sample.reference);
        writeFile(dir.file("p.mlv"), sample.patch);
        writeFile(dir.file("new.bin"), kOldContent);
    }
};

// The limit falls before the first write, inside the bulk of the output and
// inside its last write.
TEST(WorkFileWrites, FailingPartWayEndWithoutCommit) {
    Prepared p(bulkSample(1 << 20));
    const uint64_t size = p.sample.result.size();
    for (uint64_t limit : {uint64_t{0}, uint64_t{4096}, size / 2, size - 1}) {
        const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, p.dir.path.string(),
                                    {.fileSizeLimit = limit});
        EXPECT_EQ(r.status, 255) << "limit " << limit << ": " << r.out;
        EXPECT_NE(r.out.find("**** ERROR - Cannot write work file molven.tmp"), std::string::npos)
            << "limit " << limit << ": " << r.out;
        EXPECT_EQ(r.out.find("Done."), std::string::npos);
        EXPECT_EQ(readFile(p.dir.file("new.bin")), kOldContent) << "limit " << limit;
    }
    // Without the limit the same run commits.
    const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, p.dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(p.dir.file("new.bin")), p.sample.result);
}

// Inputs that cannot be read and outputs that cannot be written: one error
// line, and the new file as it was.
struct PathCase {
    const char* name;
    bool asRoot;  // false: root ignores permission bits, so the case is skipped for it
    void (*prepare)(const TempDir& dir);
    std::vector<std::string> args;
    std::string console;  // the whole of it, or empty for any error line
    std::string absent;   // a name in the directory that must not exist afterwards
};

const PathCase kPathCases[] = {
    {"ReferenceThatIsADirectory", true,
     [](const TempDir& dir) { std::filesystem::create_directory(dir.file("refdir")); },
     {"-q", "p.mlv", "refdir", "new.bin"}, "**** ERROR - Reference file refdir not found!\n", "molven.tmp"},
    {"UnreadableReference", false, [](const TempDir& dir) { ASSERT_EQ(::chmod(dir.file("old.bin").c_str(), 0), 0); },
     {"-q", "p.mlv", "old.bin", "new.bin"}, "**** ERROR - Reference file old.bin not found!\n", ""},
    // The directory's own permissions are given back when it is removed.
    {"ReadOnlyDirectory", false, [](const TempDir& dir) { ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0); },
     {"-q", "p.mlv", "old.bin", "new.bin"}, "", ""},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class Paths : public ::testing::TestWithParam<PathCase> {};

TEST_P(Paths, EndTheRunWithOneErrorLine) {
    const PathCase& c = GetParam();
    if (!c.asRoot && runningAsRoot()) GTEST_SKIP() << "root reads and writes whatever the permission bits";
    Prepared p(smallSample());
    c.prepare(p.dir);
    const ExeResult r = runExe(MOLVEN_EXE, c.args, p.dir.path.string());
    EXPECT_EQ(r.status, 255);
    if (c.console.empty()) {
        EXPECT_EQ(r.out.rfind("**** ERROR - ", 0), 0u) << r.out;
    } else {
        EXPECT_EQ(r.out, c.console);
    }
    EXPECT_EQ(readFile(p.dir.file("new.bin")), kOldContent);
    if (!c.absent.empty()) {
        EXPECT_FALSE(std::filesystem::exists(p.dir.file(c.absent)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Paths, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace molven::test

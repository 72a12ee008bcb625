// Hostile surroundings: failing writes, odd paths, names from the patch that
// point elsewhere, a link planted at the work file's name.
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

TEST(Paths, ReferenceThatIsADirectory) {
    Prepared p(smallSample());
    std::filesystem::create_directory(p.dir.file("refdir"));
    const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "refdir", "new.bin"}, p.dir.path.string());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "**** ERROR - Reference file refdir not found!\n");
    EXPECT_EQ(readFile(p.dir.file("new.bin")), kOldContent);
    EXPECT_FALSE(fileExists(p.dir.file("molven.tmp")));
}

TEST(Paths, UnreadableReference) {
    if (runningAsRoot()) GTEST_SKIP() << "root reads files whatever their permission bits";
    Prepared p(smallSample());
    ASSERT_EQ(::chmod(p.dir.file("old.bin").c_str(), 0), 0);
    const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, p.dir.path.string());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "**** ERROR - Reference file old.bin not found!\n");
    EXPECT_EQ(readFile(p.dir.file("new.bin")), kOldContent);
}

TEST(Paths, NewFileInAMissingDirectory) {
    Prepared p(smallSample());
    const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "nowhere/new.bin"}, p.dir.path.string());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("**** ERROR - ", 0), 0u) << r.out;
    EXPECT_FALSE(std::filesystem::exists(p.dir.file("nowhere")));
    EXPECT_EQ(readFile(p.dir.file("new.bin")), kOldContent);
}

TEST(Paths, ReadOnlyDirectory) {
    if (runningAsRoot()) GTEST_SKIP() << "root writes into read-only directories";
    Prepared p(smallSample());
    ASSERT_EQ(::chmod(p.dir.path.c_str(), 0555), 0);
    const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, p.dir.path.string());
    ::chmod(p.dir.path.c_str(), 0755);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("**** ERROR - ", 0), 0u) << r.out;
    EXPECT_EQ(readFile(p.dir.file("new.bin")), kOldContent);
}

// Header names are used when the command line names neither file; one that
// leaves the current directory is refused before anything is opened or written.
TEST(HeaderNames, AbsoluteOrParentNamesAreRefused) {
    struct Case {
        std::string newname;
        std::string refname;
    };
    TempDir outside;
    const std::string abs = outside.file("abs.bin");
    const Case cases[] = {
        {abs, "old.bin"},
        {"../escaped.bin", "old.bin"},
        {"sub/../../escaped.bin", "old.bin"},
        {"new.bin", "../old.bin"},
        {"new.bin", outside.file("old.bin")},
    };
    for (const auto& c : cases) {
        TempDir top;
        const std::string work = top.file("work");
        std::filesystem::create_directories(work + "/sub");
        const Bytes ref = mildBytes(500, 3);
        writeFile(work + "/old.bin", ref);
        writeFile(top.file("old.bin"), ref);
        writeFile(outside.file("old.bin"), ref);
        PatchBuilder b;
        b.names(c.newname, c.refname).counted(bytesOf("payload")).sums(ref, bytesOf("payload"));
        writeFile(work + "/p.mlv", b.bytes());
        const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, work);
        EXPECT_EQ(r.status, 255) << c.newname << " / " << c.refname;
        EXPECT_NE(r.out.find("**** ERROR - Refusing"), std::string::npos) << r.out;
        EXPECT_FALSE(fileExists(abs));
        EXPECT_FALSE(fileExists(top.file("escaped.bin")));
        EXPECT_FALSE(fileExists(work + "/molven.tmp"));
        EXPECT_FALSE(fileExists(work + "/new.bin"));
    }
}

// A link at the work file's name, to an existing file and to a name that does
// not exist yet, must not lead the run to write there.
TEST(WorkFileName, PlantedSymbolicLinkIsNotFollowed) {
    for (bool dangling : {false, true}) {
        Prepared p(smallSample());
        TempDir outside;
        const std::string victim = outside.file("victim");
        const Bytes victimContent = bytesOf("must stay as it is");
        if (!dangling) writeFile(victim, victimContent);
        ASSERT_EQ(::symlink(victim.c_str(), p.dir.file("molven.tmp").c_str()), 0);
        const ExeResult r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "old.bin", "new.bin"}, p.dir.path.string());
        EXPECT_TRUE(isProgramStatus(r.status)) << r.status;
        if (dangling) {
            EXPECT_FALSE(fileExists(victim));
        } else {
            EXPECT_EQ(readFile(victim), victimContent);
        }
        EXPECT_EQ(listDir(outside.path.string()), dangling ? std::vector<std::string>{} : std::vector<std::string>{"victim"});
        if (r.status == 0) {
            EXPECT_EQ(readFile(p.dir.file("new.bin")), p.sample.result);
        } else {
            EXPECT_EQ(readFile(p.dir.file("new.bin")), kOldContent);
        }
    }
}

}  // namespace
}  // namespace molven::test

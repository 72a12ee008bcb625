// A disk that fails while the patch or the reference is read: each program
// names the file and the system's reason and commits nothing, where a
// failing read once passed for the end of the file and came out as a
// damaged patch or a wrong Sumcheck.
#include <gtest/gtest.h>

#include <filesystem>

#include "fault_support.hpp"
#include "molven/molven.h"

namespace molven::test {
namespace {

const Bytes kKeep = bytesOf("the new file as it was\n");

// A reference read all through, and a patch of some 100 KB (literal bytes
// in the middle), made by molven-make with its check trailer or without.
struct ReadFiles {
    TempDir dir;
    Bytes old = randomBytes(300000, 7);
    explicit ReadFiles(bool check) {
        Bytes neu = concat({part(old, 1, 150000), randomBytes(100000, 8), part(old, 150001, 150000)});
        writeFile(dir.file("old.bin"), old);
        writeFile(dir.file("made.bin"), neu);
        writeFile(dir.file("new.bin"), kKeep);
        const std::string opts = check ? "-q" : "-q --no-check";
        const ExeResult r = sh(std::string("'") + MOLVEN_MAKE_EXE + "' " + opts + " old.bin made.bin p.mlv");
        EXPECT_EQ(r.status, 0) << r.out;
    }
    std::string f(const std::string& name) const { return std::filesystem::canonical(dir.path / name).string(); }
    // A command line run in the directory, standard error folded in.
    ExeResult sh(const std::string& command) const { return runExe("/bin/sh", {"-c", command + " 2>&1"}, dir.path.string()); }
    // The same with every read of `file` from byte `at` on failing.
    ExeResult failing(const std::string& file, long at, const std::string& command, bool maps = false) const {
        return sh("MOLVEN_EIO_FILE='" + f(file) + "' MOLVEN_EIO_AT=" + std::to_string(at) + (maps ? " MOLVEN_EIO_MAPS=1" : "") +
                  " ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" + MOLVEN_READ_FAULT_LIB + "' " + command);
    }
};

struct Case {
    const char* name;
    bool check;        // the patch ends in a check trailer
    const char* file;  // whose reads fail
    long at;
};

// At the header, inside the stream, at the reference's Sumcheck, in the
// trailer's hash of the reference (before the work file) and in the
// rebuild.
const Case kCases[] = {
    {"patch header", true, "p.mlv", 0},
    {"patch stream", false, "p.mlv", 60000},
    {"reference Sumcheck", true, "old.bin", 0},
    {"reference hash", true, "old.bin", 200000},
    {"reference in the rebuild", false, "old.bin", 200000},
};

std::string reason(const Case& c) {
    return std::string("Cannot read ") + (c.file == std::string("p.mlv") ? "patch file " : "reference file ") + c.file +
           ": Input/output error";
}

TEST(ReadError, MolvenNamesTheFileAndCommitsNothing) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ReadFiles fs(c.check);
        const ExeResult r = fs.failing(c.file, c.at, std::string("'") + MOLVEN_DYNAMIC_EXE + "' -q p.mlv old.bin new.bin");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "**** ERROR - " + reason(c) + "\n");
        EXPECT_EQ(readFile(fs.dir.file("new.bin")), kKeep);
        EXPECT_FALSE(fileExists(fs.dir.file("molven.tmp")));
    }
}

TEST(ReadError, LibraryReturnsTheUnreadableStatus) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ReadFiles fs(c.check);
        const auto before = listDir(fs.dir.path);
        const ExeResult r = fs.failing(c.file, c.at, std::string("'") + MOLVEN_APPLY_FILE_PROBE + "' p.mlv old.bin new.bin");
        const int status = c.file == std::string("p.mlv") ? MOLVEN_PATCH_UNREADABLE : MOLVEN_REFERENCE_UNREADABLE;
        EXPECT_EQ(r.out, std::to_string(status) + " " + reason(c) + "\n");
        EXPECT_EQ(readFile(fs.dir.file("new.bin")), kKeep);
        EXPECT_EQ(listDir(fs.dir.path), before);  // no temporary left
    }
}

TEST(ReadError, InspectorNamesTheFileWithStatusTwo) {
    ReadFiles fs(true);
    const std::string inspect = std::string("'") + MOLVEN_INSPECT_EXE + "' ";
    for (long at : {0L, 60000L}) {
        SCOPED_TRACE(at);
        const ExeResult r = fs.failing("p.mlv", at, inspect + "--summary p.mlv");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("molven-inspect: cannot read p.mlv: Input/output error\n"), std::string::npos) << r.out;
    }
    const ExeResult r = fs.failing("old.bin", 4096, inspect + "--check-reference old.bin p.mlv");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "molven-inspect: cannot read old.bin: Input/output error\n");
}

// Inputs it cannot map are read: a failure there, and one in the
// verification, which reads through the applier's windows, name the file.
TEST(ReadError, CreatorNamesTheFileWithStatusTwo) {
    ReadFiles fs(true);
    const std::string make = std::string("'") + MOLVEN_MAKE_EXE + "' -q old.bin made.bin again.mlv";
    struct Try {
        const char* file;
        long at;
        bool maps;
    };
    for (const Try& t : {Try{"old.bin", 100000, false}, Try{"made.bin", 0, false}, Try{"old.bin", 100000, true}}) {
        SCOPED_TRACE(std::string(t.file) + (t.maps ? ", mapped" : ""));
        const ExeResult r = fs.failing(t.file, t.at, make, t.maps);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.starts_with("molven-make: cannot read " + std::string(t.file) + ": Input/output error")) << r.out;
        EXPECT_FALSE(fileExists(fs.dir.file("again.mlv")));
    }
}

}  // namespace
}  // namespace molven::test

// Names that would make a run overwrite what it must not: header names
// outside the current directory, a work or trace file that is an input or
// the new file, a link planted at the work file's name, a work file
// replaced behind the run's back.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

const Bytes kKeep = bytesOf("must stay as it is");

bool isOneErrorLine(const std::string& out) {
    return out.rfind("**** ERROR - ", 0) == 0 && out.find('\n') == out.size() - 1;
}

// Refused before anything is announced, opened or created, with or without
// a trace file. Each run stands in top/work, with a reference in top and in
// a directory beside top too, so that a name leaving the directory would
// find a file there.
TEST(Safety, HeaderNamesOutsideTheCurrentDirectory) {
    struct Case {
        std::string newname, refname;  // "$OUT/" stands for the directory beside top
    };
    const Case cases[] = {
        {"/tmp/molven-absolute.bin", "old.bin"}, {"../new.bin", "old.bin"},  {"sub/../../new.bin", "old.bin"},
        {"sub/..", "old.bin"},                   {"new.bin", "/etc/hostname"}, {"new.bin", "../old.bin"},
        {"a/../new.bin", "old.bin"},             {"$OUT/abs.bin", "old.bin"},  {"../escaped.bin", "old.bin"},
        {"sub/../../escaped.bin", "old.bin"},    {"new.bin", "$OUT/old.bin"},
    };
    for (const auto& c : cases) {
        for (bool traced : {true, false}) {
            SCOPED_TRACE(c.newname + " / " + c.refname + (traced ? ", traced" : ""));
            TempDir top, outside;
            auto named = [&](const std::string& n) { return n.rfind("$OUT/", 0) == 0 ? outside.file(n.substr(5)) : n; };
            const std::string work = top.file("work");
            std::filesystem::create_directories(work + "/sub");
            Scenario s = smallScenario();
            s.patch.names(named(c.newname), named(c.refname));
            writeFile(work + "/p.mlv", s.bytes());
            for (const std::string& at : {work + "/old.bin", top.file("old.bin"), outside.file("old.bin")})
                writeFile(at, s.reference());
            const auto before = listDir(work);
            std::vector<std::string> args = {"-q", "-t", "tr.txt", "p.mlv"};
            if (!traced) args = {"-q", "p.mlv"};
            const auto r = runExe(MOLVEN_EXE, args, work);
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(isOneErrorLine(r.out)) << r.out;
            EXPECT_NE(r.out.find("**** ERROR - Refusing"), std::string::npos) << r.out;
            auto after = before;
            if (traced) after.push_back("tr.txt");  // opened before the header is read
            std::sort(after.begin(), after.end());
            EXPECT_EQ(listDir(work), after);
            EXPECT_EQ(listDir(top.path), (std::vector<std::string>{"old.bin", "work"}));
            EXPECT_EQ(listDir(outside.path), std::vector<std::string>{"old.bin"});
            EXPECT_FALSE(fileExists("/tmp/molven-absolute.bin"));
        }
    }
}

// A header name holding bytes a terminal acts on, or none at all, is
// refused before the announcement, with those bytes shown as \xHH; the
// console never gets them raw. Nothing but the requested trace file is
// created.
TEST(Safety, HeaderNamesWithControlCharactersOrEmpty) {
    struct Case {
        std::string newname, refname, shown;
    };
    const Case cases[] = {
        {"a\x1b]0;owned\x07z", "old.bin", "new file name a\\x1b]0;owned\\x07z from the patch: it holds control characters"},
        {"tab\there", "old.bin", "new file name tab\\x09here from the patch"},
        {"del\x7f", "old.bin", "new file name del\\x7f from the patch"},
        {"csi\xc2\x9b" "2J", "old.bin", "new file name csi\\xc2\\x9b2J from the patch"},
        {"new.bin", "\x1b[2Jold.bin", "reference file name \\x1b[2Jold.bin from the patch"},
        {"new.bin", "\x01old.bin", "reference file name \\x01old.bin from the patch"},
        {"", "old.bin", "Refusing the empty new file name from the patch"},
        {"new.bin", "", "Refusing the empty reference file name from the patch"},
        {"/tmp/\x1b[1m", "old.bin", "\\x1b[1m from the patch: it holds control characters"},
    };
    for (const auto& c : cases) {
        for (bool quiet : {true, false}) {
            SCOPED_TRACE(c.shown + (quiet ? ", quiet" : ""));
            TempDir dir;
            Scenario s = smallScenario();
            s.patch.names(c.newname, c.refname);
            writeFile(dir.file("p.mlv"), s.bytes());
            writeFile(dir.file("old.bin"), s.reference());
            std::vector<std::string> args = {"-t", "tr.txt", "p.mlv"};
            if (quiet) args.insert(args.begin(), "-q");
            const auto r = runExe(MOLVEN_EXE, args, dir.path.string());
            EXPECT_EQ(r.status, 255);
            const size_t error = r.out.find("**** ERROR - ");
            ASSERT_NE(error, std::string::npos) << r.out;
            EXPECT_TRUE(isOneErrorLine(r.out.substr(error))) << r.out;
            EXPECT_EQ(quiet, error == 0) << r.out;  // banner only, no announcement
            EXPECT_EQ(r.out.find("Creating"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
            for (size_t i = 0; i + 1 < r.out.size(); ++i) {
                const auto b = static_cast<uint8_t>(r.out[i]);
                EXPECT_FALSE(b < 0x20 && b != '\n' && b != '\r') << "raw control byte at " << i;
                EXPECT_FALSE(b == 0x7f || (b == 0xc2 && static_cast<uint8_t>(r.out[i + 1]) < 0xa0)) << i;
            }
            EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"old.bin", "p.mlv", "tr.txt"}));
        }
    }
}

// Other bytes, UTF-8 names included, are a name like any other.
TEST(Safety, HeaderNamesInUtf8AreUsed) {
    TempDir dir;
    Scenario s = smallScenario();
    s.patch.names("caf\xc3\xa9 \xc2\xa0\xe2\x82\xac.bin", "old.bin");
    place(dir, s, "p.mlv", "old.bin");
    const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Creating caf\xc3\xa9 \xc2\xa0\xe2\x82\xac.bin from old.bin"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir.file("caf\xc3\xa9 \xc2\xa0\xe2\x82\xac.bin")), s.expected);
}

// Names on the command line are used as they stand, ".." and all, and the
// header's unsafe names are then not used at all.
TEST(Safety, CommandLineNamesAreUsedAsTheyStand) {
    TempDir dir;
    std::filesystem::create_directories(dir.path / "a" / "b");
    Scenario s = smallScenario();
    s.patch.names("../../escape.bin", "/nonexistent/old.bin");
    place(dir, s, "a/b/p.mlv", "old.bin");
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv", "../../old.bin", "../new.bin", "../../w.tmp"},
                          (dir.path / "a" / "b").string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.file("a/new.bin")), s.expected);
    EXPECT_FALSE(fileExists(dir.file("w.tmp")));
}

// A work file that is the patch, the reference or the new file would be
// deleted by the run: refused first, by identity or, for a file that does
// not exist yet, by name.
TEST(Safety, WorkFileThatIsAnotherFileOfTheRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"patch", {"p.mlv", "old.bin", "new.bin", "p.mlv"}},
        {"patch by another spelling", {"p.mlv", "old.bin", "new.bin", "./sub/../p.mlv"}},
        {"patch through a hard link", {"p.mlv", "old.bin", "new.bin", "link.tmp"}},
        {"reference", {"p.mlv", "old.bin", "new.bin", "old.bin"}},
        {"reference by a full name", {"p.mlv", "old.bin", "new.bin", "$DIR/old.bin"}},
        {"new file", {"p.mlv", "old.bin", "new.bin", "./new.bin"}},
        {"new file that does not exist yet", {"p.mlv", "old.bin", "out.bin", "sub/../out.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir.path / "sub");
        Scenario s = smallScenario();
        place(dir, s);
        writeFile(dir.file("new.bin"), kKeep);
        std::filesystem::create_hard_link(dir.path / "p.mlv", dir.path / "link.tmp");
        std::vector<std::string> args = {"-q"};
        for (auto a : c.args) args.push_back(a.rfind("$DIR/", 0) == 0 ? dir.file(a.substr(5)) : a);
        const Bytes patch = readFile(dir.file("p.mlv"));
        const auto before = listDir(dir);
        const auto r = runExe(MOLVEN_EXE, args, dir.path.string());
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(isOneErrorLine(r.out)) << r.out;
        EXPECT_EQ(readFile(dir.file("p.mlv")), patch);
        EXPECT_EQ(readFile(dir.file("old.bin")), s.reference());
        EXPECT_EQ(readFile(dir.file("new.bin")), kKeep);
        EXPECT_EQ(listDir(dir), before);
    }
}

// A trace file that names the patch or a reference or new file given on
// the command line would be emptied at start-up: refused first.
TEST(Safety, TraceFileThatIsAnotherFileOfTheRun) {
    const std::vector<std::vector<std::string>> cases = {
        {"-t", "p.mlv", "p.mlv"},
        {"-t", "./p.mlv", "p.mlv", "old.bin"},
        {"-t", "link.txt", "p.mlv"},
        {"-t", "old.bin", "p.mlv", "old.bin"},
        {"-t", "new.bin", "p.mlv", "old.bin", "new.bin"},
        {"-t", "out.bin", "p.mlv", "old.bin", "out.bin"},
        // Named by the patch's header, known only after the trace is open.
        {"-t", "old.bin", "p.mlv"},
        {"-t", "new.bin", "p.mlv"},
        {"-t", "molven.tmp", "p.mlv"},
        {"-t", "w.tmp", "p.mlv", "old.bin", "out.bin", "w.tmp"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        TempDir dir;
        Scenario s = smallScenario();
        place(dir, s);
        writeFile(dir.file("new.bin"), kKeep);
        std::filesystem::create_hard_link(dir.path / "p.mlv", dir.path / "link.txt");
        const Bytes patch = readFile(dir.file("p.mlv"));
        const auto before = listDir(dir);
        const auto r = runExe(MOLVEN_EXE, args, dir.path.string());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.substr(0, bannerBytes().size()), bannerBytes());
        EXPECT_TRUE(isOneErrorLine(r.out.substr(bannerBytes().size()))) << r.out;
        EXPECT_EQ(readFile(dir.file("p.mlv")), patch);
        EXPECT_EQ(readFile(dir.file("old.bin")), s.reference());
        EXPECT_EQ(readFile(dir.file("new.bin")), kKeep);
        EXPECT_EQ(listDir(dir), before);
    }
}

// A link planted at the work file's name, to an existing file or to a name
// that does not exist yet, beside the run or in another directory, is
// removed, not followed; the run goes on and commits.
TEST(Safety, SymlinkAtTheWorkFileName) {
    for (bool beside : {true, false}) {
        for (bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(dangling ? "dangling link" : "link to a file") +
                         (beside ? " beside the run, header names" : " elsewhere, names on the command line"));
            TempDir dir, outside;
            Scenario s = smallScenario();
            place(dir, s);
            writeFile(dir.file("new.bin"), bytesOf("old content of the new file\n"));
            const std::string victim = beside ? dir.file("victim.txt") : outside.file("victim");
            if (!dangling) writeFile(victim, kKeep);
            std::filesystem::create_symlink(victim, dir.path / "molven.tmp");
            const std::vector<std::string> args =
                beside ? std::vector<std::string>{"-q", "p.mlv"}
                       : std::vector<std::string>{"-q", "p.mlv", "old.bin", "new.bin"};
            const auto r = runExe(MOLVEN_EXE, args, dir.path.string());
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
            if (dangling) EXPECT_FALSE(fileExists(victim));
            else EXPECT_EQ(readFile(victim), kKeep);
            EXPECT_FALSE(fileExists(dir.file("molven.tmp")));
            EXPECT_EQ(listDir(outside.path), beside || dangling ? std::vector<std::string>{}
                                                                : std::vector<std::string>{"victim"});
        }
    }
}

// The run is held mid-way by a trace file that is a pipe nobody reads;
// meanwhile another file takes the work file's name. The commit must
// notice and leave both that file and the new file alone.
TEST(Safety, WorkFileReplacedBeforeTheCommit) {
    TempDir dir;
    Bytes ref = randomBytes(5000, 61);
    Scenario s(ref);
    for (int k = 0; k < 3000; ++k) s.copy(1).adjust(-16);  // ~190 KB of trace
    s.counted(bytesOf("end"));
    place(dir, s);
    writeFile(dir.file("new.bin"), kKeep);
    ASSERT_EQ(::mkfifo(dir.file("trace.fifo").c_str(), 0600), 0);
    const int reader = ::open(dir.file("trace.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);

    ExeResult r;
    std::thread run([&] { r = runExe(MOLVEN_EXE, {"-q", "-t", "trace.fifo", "p.mlv"}, dir.path.string()); });
    // The trace cannot all fit in the pipe, so the run waits inside the loop.
    for (int i = 0; i < 1000 && !fileExists(dir.file("molven.tmp")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool created = fileExists(dir.file("molven.tmp"));
    const Bytes other = bytesOf("another run's partial work file");
    writeFile(dir.file("other.tmp"), other);
    std::filesystem::rename(dir.path / "other.tmp", dir.path / "molven.tmp");
    ::fcntl(reader, F_SETFL, 0);
    char buf[65536];
    while (::read(reader, buf, sizeof buf) > 0) {
    }
    run.join();
    ::close(reader);
    ASSERT_TRUE(created);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(isOneErrorLine(r.out)) << r.out;
    EXPECT_EQ(readFile(dir.file("new.bin")), kKeep);
    EXPECT_EQ(readFile(dir.file("molven.tmp")), other);
}

}  // namespace
}  // namespace molven::test

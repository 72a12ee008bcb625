// The command line and start-up, through the real executable.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace molven::test {
namespace {

// Compared byte for byte with what a help run prints after its optional banner, so a change to the
// program's help text, even of one space, has to be made here too.
const std::string kHelp =
    "Syntax: molven [-options] <vyrfile> [oldfile] [newfile] [wrkfile]\n"
    "\n"
    "Options:\n"
    "  -t <tracefile>  Writes debugging info to a trace file.\n"
    "  -q              Quiet - no screen output.\n"
    "  -o              Patch file is original TIRVO .RQZ format.\n"
    "  -h or -?        This help text.\n"
    "\n"
    "molven rebuilds a new file from a reference file and a patch.\n"
    "\n"
    "Written from scratch by the molven developers.\n"
    "Report problems through the project's issue tracker.\n";

// Spelled out here instead of taken from bannerBytes(), so that the helper the other tests rely on
// is not its own proof. The help text follows the banner in a run without arguments, hence the
// comparison by substr.
TEST(Banner, FirstLineHyphensAndEmptyLine) {
    TempDir dir;
    const auto r = runExe(MOLVEN_EXE, {}, dir.path.string());
    const std::string first = "MOLVEN binary patch applier - written by the molven developers\n";
    // 79 is 77 hyphens and two line ends. Stopping here on short output keeps substr from throwing
    // on a start position past the end.
    ASSERT_GE(r.out.size(), first.size() + 79);
    EXPECT_EQ(r.out.substr(0, first.size()), first);
    EXPECT_EQ(r.out.substr(first.size(), 79), std::string(77, '-') + "\n\n");
}

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    // False where -q silences the banner. An explicit -h or -? brings it back even with -q, while
    // help shown merely for want of a patch name stays without it.
    bool banner;
};

// The help text ends the run with 1 before anything is opened: with valid
// files and a trace file named, the directory is left exactly as it was.
TEST(Help, PrintedAndNothingOpened) {
    // Help comes either from -h or -?, wherever it stands among the names, or from having no patch
    // name left. In the last case -t takes p.mlv as its trace name, so no positional remains
    // although a name was typed.
    const HelpCase cases[] = {
        {"no arguments", {}, true},
        {"-q alone", {"-q"}, false},
        {"-quiet acts as -q", {"-quiet"}, false},
        {"-q -h", {"-q", "-h"}, true},
        {"-h after names", {"p.mlv", "old.bin", "-h"}, true},
        {"-? with names and trace", {"-?", "-t", "tr.txt", "p.mlv", "old.bin", "out.bin", "w.tmp"}, true},
        {"-? quiet with names", {"-q", "p.mlv", "-?"}, true},
        {"only options", {"-o", "-x"}, true},
        {"-t consumes the only name", {"-t", "p.mlv"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Scenario s = smallScenario();
        place(dir, s);
        // Taken after place(), so it already holds p.mlv and old.bin; a trace, work or new file
        // made by the run would show up as an extra name.
        const auto before = listDir(dir);
        const auto r = runExe(MOLVEN_EXE, c.args, dir.path.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, (c.banner ? bannerBytes() : "") + kHelp);
        EXPECT_EQ(listDir(dir), before);
    }
}

struct ScanCase {
    const char* name;
    std::vector<std::string> args;
    std::string newName;           // the file rebuilt
    // In sorted order, since the listing is compared element by element: "-q" stands before
    // "new.bin". A work file left behind fails the comparison as well.
    std::vector<std::string> dir;  // every file afterwards
    std::string traceName;         // empty: no trace expected
    bool quiet;
};

// Valid runs whose command lines differ: the option letters that count,
// those ignored, where -t takes its name, and which positionals are used.
TEST(ArgumentScan, SuccessfulRuns) {
    const std::vector<std::string> plain = {"new.bin", "old.bin", "p.mlv"};
    // Only the first letter after the hyphen counts, and its case matters: -tx acts as -t, -Q does
    // nothing. -t takes the next argument whatever it looks like, so in "-t -q p.mlv" the -q
    // becomes a file name and the run is not quiet. With two -t options a.txt is missing from the
    // expected listing: the scan must finish before a trace file is opened.
    const ScanCase cases[] = {
        {"-Q ignored", {"-Q", "p.mlv"}, "new.bin", plain, "", false},
        {"-x ignored", {"-x", "p.mlv"}, "new.bin", plain, "", false},
        {"-- ignored", {"--", "p.mlv"}, "new.bin", plain, "", false},
        {"-t - names a trace file -", {"-t", "-", "p.mlv"}, "new.bin", {"-", "new.bin", "old.bin", "p.mlv"}, "-", false},
        {"-t last has no effect", {"p.mlv", "-t"}, "new.bin", plain, "", false},
        {"-t -q names a trace -q", {"-t", "-q", "p.mlv"}, "new.bin", {"-q", "new.bin", "old.bin", "p.mlv"}, "-q", false},
        {"-tx takes the next argument", {"-tx", "tr.txt", "p.mlv"}, "new.bin",
         {"new.bin", "old.bin", "p.mlv", "tr.txt"}, "tr.txt", false},
        {"last -t wins", {"-t", "a.txt", "p.mlv", "-t", "b.txt"}, "new.bin",
         {"b.txt", "new.bin", "old.bin", "p.mlv"}, "b.txt", false},
        {"-q -q is quiet", {"-q", "p.mlv", "-q"}, "new.bin", plain, "", true},
        {"new name from the command line", {"p.mlv", "old.bin", "out.bin"}, "out.bin",
         {"old.bin", "out.bin", "p.mlv"}, "", false},
        {"fifth positional ignored", {"p.mlv", "old.bin", "out.bin", "w.tmp", "extra"}, "out.bin",
         {"old.bin", "out.bin", "p.mlv"}, "", false},
        {"options between names", {"p.mlv", "-x", "old.bin", "-Q", "out.bin"}, "out.bin",
         {"old.bin", "out.bin", "p.mlv"}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Scenario s = smallScenario();
        place(dir, s);
        const auto r = runExe(MOLVEN_EXE, c.args, dir.path.string());
        EXPECT_EQ(r.status, 0);
        // The announcement ends without a line end, so the progress output continues on its line.
        // The reference and patch names are fixed because the cases all use old.bin and p.mlv.
        const std::string console =
            bannerBytes() + announcement(c.newName, "old.bin", "p.mlv") + s.progress() + "\n\nDone.\n";
        EXPECT_EQ(r.out, c.quiet ? "" : console);
        EXPECT_EQ(readFile(dir.file(c.newName)), s.expected);
        EXPECT_EQ(listDir(dir), c.dir);
        // The listing has shown that the trace exists under the right name; this checks that it is
        // the full trace the scenario predicts, not just an opened file.
        if (!c.traceName.empty()) {
            const Bytes t = readFile(dir.file(c.traceName));
            EXPECT_EQ(std::string(t.begin(), t.end()), s.trace);
        }
    }
}

// A name the header gives is shown in the announcement and used; one the
// command line gives always wins.
TEST(ArgumentScan, NamesCompletedFromTheHeader) {
    TempDir dir;
    Scenario s = smallScenario();
    // Must come before place(), which writes the patch's bytes to disk; names set later would not
    // reach the file.
    s.patch.names("from-header.out", "ref-from-header.in");
    place(dir, s, "p.mlv", "ref-from-header.in");
    // Same bytes as the header's reference, so the second run can succeed with either file and
    // only the announcement tells which one was used.
    writeFile(dir.file("other.in"), s.reference());

    auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bannerBytes() + announcement("from-header.out", "ref-from-header.in", "p.mlv") + s.progress() +
                         "\n\nDone.\n");
    EXPECT_EQ(readFile(dir.file("from-header.out")), s.expected);

    // Only the reference is given, so the new name still comes from the header. The file of that
    // name exists from the first run and must not stop this one.
    r = runExe(MOLVEN_EXE, {"p.mlv", "other.in"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bannerBytes() + announcement("from-header.out", "other.in", "p.mlv") + s.progress() +
                         "\n\nDone.\n");
}

TEST(ArgumentScan, OriginalFormatWithDashO) {
    TempDir dir;
    Scenario s = smallScenario();
    // Switches the format before place() writes the patch; -o then tells the run which format to
    // read, and the rebuilt file must be the same s.expected.
    s.patch.original();
    place(dir, s);
    const auto r = runExe(MOLVEN_EXE, {"-o", "p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
}

// A patch that cannot be opened ends the run after the trace file, if
// any, has been opened (and emptied), and before anything else is made.
TEST(StartUp, PatchThatCannotBeOpened) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture anything; the directory
        // reaches them as the parameter.
        void (*prepare)(const TempDir& dir);
        std::vector<std::string> args;
        std::string console;
        std::vector<std::string> after;  // the directory afterwards
    };
    // An empty argument still counts as a patch name: the run reports an error with 255 instead of
    // showing help with 1, and the empty name leaves two spaces in the message. -q drops the
    // banner but not the error line.
    const Case cases[] = {
        {"empty argument: a name that is not found", [](const TempDir&) {}, {""},
         bannerBytes() + "**** ERROR - File  not found!\n", {}},
        {"missing patch with a trace leaves the trace empty",
         [](const TempDir& dir) { writeFile(dir.file("tr.txt"), bytesOf("old trace")); },
         {"-q", "-t", "tr.txt", "none.mlv"}, "**** ERROR - File none.mlv not found!\n", {"tr.txt"}},
        {"directory as patch", [](const TempDir& dir) { std::filesystem::create_directory(dir.path / "d"); },
         {"-q", "d"}, "**** ERROR - File d not found!\n", {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.prepare(dir);
        const auto r = runExe(MOLVEN_EXE, c.args, dir.path.string());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.console);
        EXPECT_EQ(listDir(dir), c.after);
        // Only the case with -t has this file. The listing proves that it is still there, this
        // that its earlier content, "old trace", is gone.
        if (fileExists(dir.file("tr.txt"))) {
            EXPECT_TRUE(readFile(dir.file("tr.txt")).empty());
        }
    }
}

}  // namespace
}  // namespace molven::test

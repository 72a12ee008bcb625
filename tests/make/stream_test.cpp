// molven-make with standard input as NEWFILE and standard output as
// PATCHFILE: the same patch as through named files, and the refusals.
#include <gtest/gtest.h>

#include "patch_builder.hpp"
#include "run_make.hpp"

namespace molven::test {
namespace {

// A bash pipeline in `dir`, with $MAKE and $MOLVEN naming the programs;
// standard error is folded into the captured output.
ExeResult pipeline(const std::string& script, const std::string& dir) {
    // A redirection in the script such as "> out.mlv" takes only standard output, so messages on
    // standard error still reach r.out. The scripts use $MAKE and $MOLVEN unquoted, so the program
    // paths must hold no spaces.
    return runExe("/bin/bash", {"-c", std::string("MAKE='") + MOLVEN_MAKE_EXE + "' MOLVEN='" + MOLVEN_EXE + "'; { " +
                                          script + "; } 2>&1"},
                  dir);
}

// One old and new file, on disk and in memory. neu joins bytes 1 to 15000 and 20001 to 40000 of
// old around 300 fresh ones: 35300 bytes, which SummaryNamesTheStream expects. It is built from
// old, so it must stay declared after it.
struct Pair {
    TempDir dir;
    Bytes old = randomBytes(40000, 7);
    Bytes neu = concat({part(old, 1, 15000), randomBytes(300, 8), part(old, 20001, 20000)});
    Pair() {
        writeFile(dir.file("old.bin"), old);
        writeFile(dir.file("new.bin"), neu);
    }
    std::string d() const { return dir.path.string(); }
};

TEST(MakeStreams, StandardOutputAndInputGiveTheNamedFilesPatch) {
    // -o: no time stamp, which for standard input is the time it was read.
    for (const std::string options : {"-o -q", "-o -q --no-check", "-o -q -9"}) {
        Pair p;
        // An ASSERT, because readFile gives an empty result for a missing file and the comparisons
        // below would then have nothing to hold against.
        ASSERT_EQ(pipeline("$MAKE " + options + " old.bin new.bin named.mlv", p.d()).status, 0);
        const Bytes named = readFile(p.dir.file("named.mlv"));
        ExeResult r = pipeline("$MAKE " + options + " old.bin new.bin - > out.mlv", p.d());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(p.dir.file("out.mlv")), named) << options;
        // Standard input brings no file name, so --new-name gives the one in the named patch's
        // header. Input is a pipe here and a redirected file in the next run.
        r = pipeline("cat new.bin | $MAKE " + options + " --new-name=new.bin old.bin - in.mlv", p.d());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(p.dir.file("in.mlv")), named) << options;
        r = pipeline("$MAKE " + options + " --new-name=new.bin old.bin - - < new.bin > both.mlv", p.d());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(p.dir.file("both.mlv")), named) << options;
    }
}

// The whole way through pipes: made to standard output, applied from
// standard input, rebuilt to standard output; compressed or not.
TEST(MakeStreams, RoundTripsThroughPipes) {
    // Each line must leave its result in out.bin for the shared check. In the second, cmp judges
    // the stream, and new.bin is copied only if it succeeds.
    const std::vector<std::string> pipelines{
        "$MAKE $O old.bin new.bin - | $MOLVEN $A - old.bin out.bin",
        "$MAKE $O old.bin new.bin p.mlv && cat p.mlv | $MOLVEN $A - old.bin - | cmp - new.bin && cp new.bin out.bin",
        "cat new.bin | $MAKE $O --new-name=out.bin old.bin - - | $MOLVEN $A - old.bin - > out.bin",
    };
    struct Format {
        std::string make;
        std::string apply;
    };
    for (const Format& f : {Format{"-q", "-q"}, Format{"-q -o", "-q -o"}, Format{"-q --no-check", "-q"},
                            Format{"-q -o --no-check", "-q -o"}, Format{"-q --zstd=3", "-q"},
                            Format{"-q -o --no-check --zstd", "-q -o"}}) {
        for (const std::string& line : pipelines) {
            SCOPED_TRACE(f.make + ": " + line);
            Pair p;
            // Without pipefail the status would be that of the last command, and a failing maker
            // on the left would go unseen.
            const ExeResult r = pipeline("O='" + f.make + "' A='" + f.apply + "'; set -o pipefail; " + line, p.d());
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(readFile(p.dir.file("out.bin")), p.neu);
        }
    }
}

TEST(MakeStreams, SummaryNamesTheStream) {
    Pair p;
    const ExeResult r = pipeline("$MAKE old.bin new.bin - > out.mlv", p.d());
    EXPECT_EQ(r.status, 0);
    // Only the start is compared, so the patch size may change with the encoder.
    EXPECT_TRUE(r.out.starts_with("molven-make: -: old 40000, new 35300, patch ")) << r.out;
}

TEST(MakeStreams, AReaderThatGoesAwayEndsWithStatusTwo) {
    Pair p;
    writeFile(p.dir.file("big.bin"), randomBytes(2'000'000, 9));  // far more than a pipe holds
    // PIPESTATUS[0] is the maker's own status, not that of head. A maker killed by SIGPIPE would
    // show 141 (128 + 13) and print no message.
    const ExeResult r = pipeline("$MAKE -1 old.bin big.bin - | head -c 10 > got; echo \"status ${PIPESTATUS[0]}\"", p.d());
    EXPECT_EQ(r.out, "molven-make: cannot write the patch to standard output: Broken pipe\nstatus 2\n");
    EXPECT_EQ(readFile(p.dir.file("got")).size(), 10u);
}

TEST(MakeStreams, Refusals) {
    struct Case {
        std::string script;
        int status;
        std::string message;
    };
    // With ">" instead of ">>" the shell would empty new.bin before the program starts, and the
    // check that it is unchanged would fail. ">&-" starts the program with descriptor 1 closed.
    const std::vector<Case> cases{
        {"$MAKE - new.bin p.mlv < old.bin", 1,
         "molven-make: OLDFILE cannot be - (standard input): the old file is read more than once, name it\n"},
        {"$MAKE old.bin - p.mlv < new.bin", 1,
         "molven-make: NEWFILE - (standard input) needs --new-name=N, the name molven gives the new file\n"},
        {"$MAKE old.bin new.bin - >> new.bin", 2, "molven-make: standard output is one of the input files\n"},
        {"$MAKE old.bin new.bin - >&-", 2, "molven-make: standard output is not open, so the patch cannot go there\n"},
    };
    for (const Case& c : cases) {
        Pair p;
        const ExeResult r = pipeline(c.script, p.d());
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_TRUE(r.out.starts_with(c.message)) << c.script << "\n" << r.out;
        // The first two cases name p.mlv; a refusal must leave no such file behind.
        EXPECT_FALSE(fileExists(p.dir.file("p.mlv"))) << c.script;
        EXPECT_EQ(readFile(p.dir.file("new.bin")), p.neu) << c.script;
    }
}

}  // namespace
}  // namespace molven::test

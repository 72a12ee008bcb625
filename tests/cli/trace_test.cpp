// The trace file: its exact lines, written in quiet mode too, dropped
// silently when it cannot be opened, and complete up to a failure.
#include <gtest/gtest.h>

#include "patch/encode.hpp"
#include "scenario.hpp"

namespace molven::test {
namespace {

// Runs the program with -t on one scripted patch and compares the trace file, converted to a
// string by text(), with a literal written out by hand. everyCodecase() supplies the script and
// place() lays its files out in a temporary directory before each run. The tests then vary what
// surrounds the trace: quiet mode, a path that cannot be opened, and extra instructions that make
// the run fail. The failure cases append to the same script, so their expected trace is the shared
// literal plus their own records.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Every codecase once, a move among them.
Scenario everyCodecase() {
    // The reference bytes lie between 20 and 219, so the small differences set below, from -2 to
    // 2, cannot push a sum outside 0 to 255. A difference of 255 must overflow on whichever byte
    // it meets, since even 20 + 255 is 275; the out-of-range case below depends on that.
    Bytes ref(3000);
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<uint8_t>((i * 7) % 200 + 20);
    Scenario s(ref);
    // The first adjustment moves Ptroffset from 0 to 5 and the second adds 300, giving the 305
    // that every later record shows.
    s.literal(randomBytes(16, 41)).copy(2).adjust(5).adjust(300);
    s.difference(1, 1).difference(2, -1).difference(3, 2).difference(4, -2);
    s.move(32);
    // The second argument lists difference slots and the third holds 16 selectors, which run from
    // 0 to the length of that list. In the last run selector 3 is therefore the third listed slot,
    // slot 4.
    s.run(7, {1}, {0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1});
    s.run(8, {1, 2}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 2});
    s.run(9, {1, 2, 3, 4}, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 4});
    s.run(10, {2, 3, 4}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3});
    s.counted(bytesOf("end"));
    return s;
}

// Each record shows the state before its instruction executes, so an effect appears one record
// later. The 16 literal bytes turn Cnt 0 into 16 in the second record, and the copy turns 16 into
// 48. The move by 32 brings 48 back to 16, and four runs of 16 bytes then lead to 80. Adding or
// reordering a step in everyCodecase() shifts the numbers in all records after it.
const std::string kEveryCodecaseTrace =
    "Attempting codecase 1, Ptroffset 0, Cnt 0, code 129\n"
    "           Differences: 0, 0, 0, 0\n"
    "Attempting codecase 2, Ptroffset 0, Cnt 16, code 194\n"
    "           Differences: 0, 0, 0, 0\n"
    "Attempting codecase 3, Ptroffset 0, Cnt 48, code 0\n"
    "           Differences: 0, 0, 0, 0\n"
    "Attempting codecase 3, Ptroffset 5, Cnt 48, code 16\n"
    "           Differences: 0, 0, 0, 0\n"
    "Attempting codecase 4, Ptroffset 305, Cnt 48, code 32\n"
    "           Differences: 0, 0, 0, 0\n"
    "Attempting codecase 4, Ptroffset 305, Cnt 48, code 49\n"
    "           Differences: 1, 0, 0, 0\n"
    "Attempting codecase 4, Ptroffset 305, Cnt 48, code 64\n"
    "           Differences: 1, -1, 0, 0\n"
    "Attempting codecase 4, Ptroffset 305, Cnt 48, code 81\n"
    "           Differences: 1, -1, 2, 0\n"
    "Attempting codecase 5, Ptroffset 305, Cnt 48, code 96\n"
    "           Differences: 1, -1, 2, -2\n"
    "Moving old file by 32\n"
    "Attempting codecase 7, Ptroffset 305, Cnt 16, code 18\n"
    "           Differences: 1, -1, 2, -2\n"
    "Attempting codecase 8, Ptroffset 305, Cnt 32, code 22\n"
    "           Differences: 1, -1, 2, -2\n"
    "Attempting codecase 9, Ptroffset 305, Cnt 48, code 28\n"
    "           Differences: 1, -1, 2, -2\n"
    "Attempting codecase 10, Ptroffset 305, Cnt 64, code 29\n"
    "           Differences: 1, -1, 2, -2\n"
    "Attempting codecase 6, Ptroffset 305, Cnt 80, code 97\n"
    "           Differences: 1, -1, 2, -2\n";

TEST(Trace, EveryCodecaseLineForLine) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        TempDir dir;
        Scenario s = everyCodecase();
        ASSERT_EQ(s.trace, kEveryCodecaseTrace);  // the model agrees with the hand-written text
        place(dir, s);
        // Old content is put there first, so the exact comparison below also fails if the program
        // appends instead of truncating.
        writeFile(dir.file("tr.txt"), bytesOf("emptied first\n"));
        // Only the patch is named here, yet the output must announce new.bin and old.bin.
        std::vector<std::string> args = {"-t", "tr.txt", "p.mlv"};
        if (quiet) args.insert(args.begin(), "-q");
        const auto r = runExe(MOLVEN_EXE, args, dir.path.string());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, quiet ? "" : bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") + s.progress() +
                                          "\n\nDone.\n");
        EXPECT_EQ(text(readFile(dir.file("tr.txt"))), kEveryCodecaseTrace);
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
    }
}

TEST(Trace, InAMissingDirectoryIsDroppedSilently) {
    // Two identical directories, one run with -t and one without: equal console output shows that
    // the lost trace causes no message, without spelling the text out here.
    TempDir with, without;
    Scenario s = everyCodecase();
    place(with, s);
    place(without, s);
    const auto a = runExe(MOLVEN_EXE, {"-t", "nodir/tr.txt", "p.mlv"}, with.path.string());
    const auto b = runExe(MOLVEN_EXE, {"p.mlv"}, without.path.string());
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(listDir(with), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
    EXPECT_EQ(readFile(with.file("new.bin")), s.expected);
}

// A rejected opcode gets no record; an instruction that fails while it
// executes has its record, written before it ran.
TEST(Trace, KeepsEveryRecordBeforeAFailure) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each one appends
        // its failing instruction to the scenario it is given.
        void (*fail)(Scenario& s);
        std::string console;  // the whole of it, or with `prefix` its start
        bool prefix;
        std::string records;  // written after those of everyCodecase()
    };
    const Case cases[] = {
        {"invalid opcode", [](Scenario& s) { s.raw({0x71}, true); },
         "**** ERROR - Data format error - Value 6 or 7 with code1 = 0 or 1\n", false, ""},
        {"value out of range",
         [](Scenario& s) {
             // Setting slot 3 to 255 succeeds by itself, so its record still shows the old value
             // 2. The run that follows selects that slot for all 16 bytes and fails, after a
             // record that already shows 255. Both records have Cnt 83, which is 80 plus the three
             // bytes of "end".
             s.difference(3, 255);
             Bytes run;
             appendDifferenceRun(run, runCode1(7, std::vector<uint8_t>{3}), Bytes(16, 1));
             s.raw(run, true);
         },
         "**** ERROR - Data format error - Octetvalue out of range (bug): ", true,
         "Attempting codecase 4, Ptroffset 305, Cnt 83, code 64\n"
         "           Differences: 1, -1, 2, -2\n"
         "Attempting codecase 7, Ptroffset 305, Cnt 83, code 20\n"
         "           Differences: 1, -1, 255, -2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Scenario s = everyCodecase();
        c.fail(s);
        place(dir, s);
        const auto r = runExe(MOLVEN_EXE, {"-q", "-t", "tr.txt", "p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 255);
        if (c.prefix) {
            // rfind with position 0 can match only at the start, so this tests the prefix and
            // leaves the rest of the message open.
            EXPECT_EQ(r.out.rfind(c.console, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.console);
        }
        EXPECT_EQ(text(readFile(dir.file("tr.txt"))), kEveryCodecaseTrace + c.records);
    }
}

}  // namespace
}  // namespace molven::test

// Every way a run can fail, through the real executable: the console
// bytes (continuing the announcement and overwriting the percentage), the
// exit status, and what is on disk afterwards.
#include <gtest/gtest.h>

#include "patch/encode.hpp"
#include "scenario.hpp"

namespace molven::test {
namespace {

const Bytes kOldNew = bytesOf("the new file as it was before the run");
const Bytes kStaleWork = bytesOf("work file of an earlier run");

struct Failure {
    const char* name;
    Scenario s;
    std::vector<std::string> args;
    std::string console;            // after the banner
    std::optional<Bytes> workAfter;  // nullopt: no work file
};

// The directory of every case: the reference, an earlier new file, the
// patch, and for the cases that must not touch it, a stale work file.
void runFailure(Failure& f, bool staleWork) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    const Bytes patch = f.s.patch.bytes();
    writeFile(dir.file("p.mlv"), patch);
    writeFile(dir.file("old.bin"), f.s.reference());
    writeFile(dir.file("new.bin"), kOldNew);
    if (staleWork) writeFile(dir.file("molven.tmp"), kStaleWork);
    const auto r = runExe(MOLVEN_EXE, f.args, dir.path.string());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, bannerBytes() + f.console);
    EXPECT_EQ(readFile(dir.file("new.bin")), kOldNew);
    EXPECT_EQ(readFile(dir.file("old.bin")), f.s.reference());
    if (f.workAfter) {
        ASSERT_TRUE(fileExists(dir.file("molven.tmp")));
        EXPECT_EQ(readFile(dir.file("molven.tmp")), *f.workAfter);
    } else {
        EXPECT_FALSE(fileExists(dir.file("molven.tmp")));
    }
}

Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// 2112 bytes copied: two batches of 1001 reach the work file, 110 are pending.
Scenario copies2112() {
    Scenario s(randomBytes(5000, 21));
    s.copy(64).copy(64).copy(4);
    return s;
}

TEST(Failures, BeforeTheWorkFileIsCreated) {
    const std::string announce = announcement("new.bin", "old.bin", "p.mlv");
    std::vector<Failure> cases;
    {
        Scenario s = smallScenario();
        s.bytes();
        cases.push_back({"patch not found", s, {"gone.mlv"}, "**** ERROR - File gone.mlv not found!\n", kStaleWork});
    }
    {
        Scenario s = smallScenario();
        s.bytes();
        s.patch.original();  // no magic where the extended format wants it
        cases.push_back({"unknown format", s, {"p.mlv"}, "**** ERROR - Unknown file format in p.mlv\n", kStaleWork});
    }
    {
        Scenario s = smallScenario();
        s.bytes();
        s.patch.names("new.bin", "absent.bin");
        cases.push_back({"reference not found", s, {"p.mlv"},
                         announcement("new.bin", "absent.bin", "p.mlv") +
                             "**** ERROR - Reference file absent.bin not found!\n",
                         kStaleWork});
    }
    {
        Scenario s = smallScenario();
        s.bytes();
        s.patch.header.refsum.sum2 ^= 1;
        cases.push_back({"reference Sumcheck", s, {"p.mlv"},
                         announce + "**** ERROR - Sumcheck of reference file differs from original\n", kStaleWork});
    }
    {
        // Bytes after the first 1000 do not count; a stored 255 never agrees.
        Scenario s = smallScenario();
        s.bytes();
        s.patch.header.refsum.sum1 = 255;
        cases.push_back({"reference Sumcheck of 255", s, {"p.mlv"},
                         announce + "**** ERROR - Sumcheck of reference file differs from original\n", kStaleWork});
    }
    for (auto& f : cases) runFailure(f, true);
}

TEST(Failures, QuietShowsOnlyTheMessage) {
    TempDir dir;
    Scenario s = smallScenario();
    place(dir, s);
    s.patch.header.refsum.sum1 ^= 1;
    writeFile(dir.file("p.mlv"), s.patch.bytes());
    const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "**** ERROR - Sumcheck of reference file differs from original\n");
}

// Once instructions run, the message overwrites the last percentage: the
// indicator's backspaces left the cursor at the start of its field.
TEST(Failures, DuringAndAfterReconstruction) {
    const std::string announce = announcement("new.bin", "old.bin", "p.mlv");
    std::vector<Failure> cases;
    {
        Scenario s = copies2112();
        s.raw({0x70}, true);
        s.bytes();
        cases.push_back({"invalid opcode 0x70", s, {"p.mlv"},
                         announce + s.progress(false) +
                             "**** ERROR - Data format error - Value 6 or 7 with code1 = 0 or 1\n",
                         prefix(s.expected, 2002)});
    }
    {
        Scenario s = copies2112();
        s.raw({0x71, 0x61, 0x00}, true);
        s.bytes();
        cases.push_back({"invalid opcode 0x71", s, {"p.mlv"},
                         announce + s.progress(false) +
                             "**** ERROR - Data format error - Value 6 or 7 with code1 = 0 or 1\n",
                         prefix(s.expected, 2002)});
    }
    for (int sign : {1, -1}) {
        // 1001 bytes pending when the run starts: they are written first.
        Bytes ref = randomBytes(5000, 22);
        ref[1001] = 7;
        Scenario s(ref);
        s.copy(62).counted(randomBytes(9, 23)).difference(1, 255 * sign);
        const int bad = 7 + 255 * sign;
        Bytes run;
        const Bytes choices(16, 1);
        appendDifferenceRun(run, runCode1(7, std::vector<uint8_t>{1}), choices);
        s.raw(run, true);
        s.bytes();
        cases.push_back({sign > 0 ? "octet above 255" : "octet below 0", s, {"p.mlv"},
                         announce + s.progress(false) +
                             "**** ERROR - Data format error - Octetvalue out of range (bug): " +
                             std::to_string(bad) + "\n",
                         s.expected});
    }
    {
        Scenario s = copies2112();
        s.bytes();
        cases.push_back({"no counted literal", s, {"p.mlv"},
                         announce + s.progress(false) +
                             "**** ERROR - Data format error - Ran out of difference file before finished\n",
                         std::nullopt});
    }
    {
        Scenario s(randomBytes(5000, 24));
        s.bytes();
        cases.push_back({"empty instruction stream", s, {"p.mlv"},
                         announce + "**** ERROR - Data format error - Ran out of difference file before finished\n",
                         std::nullopt});
    }
    {
        Scenario s = copies2112();
        s.counted(bytesOf("x"));
        s.bytes();
        s.patch.header.newsum.sum1 ^= 1;
        cases.push_back({"result Sumcheck", s, {"p.mlv"},
                         announce + s.progress() + "**** ERROR - Sumcheck of reconstituted file differs from original\n",
                         std::nullopt});
    }
    for (auto& f : cases) runFailure(f, false);
    // A stale work file is replaced by the run's own, then kept or removed alike.
    for (auto& f : cases) runFailure(f, true);
}

// Malformed patches that would read outside a window end as data format
// errors of our own wording, leaving the work file as the others do.
TEST(Failures, ReadsOutsideTheWindows) {
    struct Case {
        const char* name;
        Scenario s;
        size_t kept;
    };
    std::vector<Case> cases;
    {
        Scenario s(randomBytes(5000, 25));
        s.copy(64).copy(64).adjust(-3000).raw({0xC1, 0x61, 0x00}, true);  // position 2048 - 3000 + 1
        cases.push_back({"reference position below 1", s, 2002});
    }
    {
        Scenario s(randomBytes(40000, 26));
        s.copy(64).adjust(32000 - 1024 - 8).raw({0xC1, 0x61, 0x00}, true);  // positions 31993..32008
        cases.push_back({"reference position above 32000", s, 1001});
    }
    {
        Scenario s(randomBytes(5000, 27));
        s.copy(64).copy(64).copy(1).raw({0x60, 0x13, 0x89, 0x61, 0x00}, true);  // by 5001 > fill 5000
        cases.push_back({"move beyond the window's fill", s, 2002});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.s.bytes();
        writeFile(dir.file("p.mlv"), c.s.patch.bytes());
        writeFile(dir.file("old.bin"), c.s.reference());
        writeFile(dir.file("new.bin"), kOldNew);
        const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 255);
        const std::string head = bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") +
                                 c.s.progress(false) + "**** ERROR - Data format error - ";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << "one line of its own";
        EXPECT_EQ(readFile(dir.file("new.bin")), kOldNew);
        EXPECT_EQ(readFile(dir.file("molven.tmp")), prefix(c.s.expected, c.kept));
    }
}

}  // namespace
}  // namespace molven::test

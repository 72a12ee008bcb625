/*
 * Feeds damaged patches to inspectBytes and checks that a fault gives status 2 and one error,
 * while what was read before it is still shown. cases() is a table shared by a text test and a
 * JSON test, so both outputs must agree on the error, the number of instructions and the blocks
 * that appear. Two further tests go beyond the table: one cuts a patch at every length, the other
 * overwrites, cuts or replaces bytes at random.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>

#include "inspect_support.hpp"

namespace molven::test {
namespace {

// Listing lines of instructions: an offset, two spaces, a kind.
size_t instructionLines(const std::string& out) {
    // Header lines and summary rows begin with a letter, and the column heading has no number in
    // front, so none of them match.
    static const std::regex line(" *[0-9]+  [A-Z][A-Za-z]+ +[0-9]+  .*");
    size_t n = 0;
    for (const auto& l : linesOf(out)) n += std::regex_match(l, line);
    return n;
}

// Two good instructions (offsets 26 and 27), then what the case adds.
Bytes withPrefix(const std::function<void(PatchBuilder&)>& tail, size_t cut = 0) {
    PatchBuilder p;
    // The copy takes 1 byte and the literal 17, so whatever tail adds begins at 26 + 1 + 17 = 44,
    // the offset in most of the expected messages, with 32 bytes of output already written.
    p.copy(1).literal(randomBytes(16, 1));
    tail(p);
    Bytes b = p.bytes();
    // cut must not exceed the patch's size, as the subtraction is unsigned. A cut shorter than
    // what tail added leaves both prefix instructions whole.
    b.resize(b.size() - cut);
    return b;
}

// Pairs a patch with what both table tests expect. headerShown is false where the header itself
// cannot be read; summaryShown is true just where the stream is read to its end and the sole fault
// is the absent CountedLiteral.
struct Case {
    const char* name;
    Bytes patch;
    bool extended;
    std::string error;
    size_t listed;       // instructions listed before the fault
    bool headerShown;
    bool summaryShown;
};

std::vector<Case> cases() {
    PatchBuilder original;
    // Without the magic the bytes begin with the length of the new name, 7, and its first letter,
    // which are the 0x07 0x6E of the expected message.
    original.original().counted({});
    Bytes headerOnly = PatchBuilder().bytes();
    headerOnly.resize(20);
    // That makes four bytes of code words, of which the case cuts one, so the run finds 3 where it
    // needs 4.
    const Bytes pairBits(16, 2);  // all "11": 32 bits
    // Window positions count from 1. After 32 bytes of output an adjustment of -100 puts the copy
    // at 33 - 100 = -67, and one of 31960 puts the run at 31993, so its sixteenth byte is at
    // 32008, past 32000. The adjustment itself is accepted, which is why these cases list 3
    // instructions; it takes 2 bytes in the first and 3 in the second, hence faults at 46 and 47.
    return {
        {"empty", {}, true, "not a patch: it holds 0 bytes, not even the magic", 0, false, false},
        {"original format read as extended", original.bytes(), true,
         "not a patch in the extended format: it begins with 0x07 0x6E, not 0x6C 0x73 (use -o for the original "
         "format)",
         0, false, false},
        {"header cut short", headerOnly, true,
         "the patch ends inside its header: the header needs 26 bytes, the patch holds 20", 0, false, false},
        {"opcode 0x70", withPrefix([](PatchBuilder& p) { p.raw(Bytes{0x70, 0x61, 0x00}); }), true,
         "invalid opcode 0x70 at offset 44", 2, true, false},
        {"opcode 0x71", withPrefix([](PatchBuilder& p) { p.raw(Bytes{0x71}); }), true,
         "invalid opcode 0x71 at offset 44", 2, true, false},
        {"BlockLiteral cut", withPrefix([](PatchBuilder& p) { p.literal(randomBytes(32, 2)); }, 5), true,
         "BlockLiteral at offset 44 runs past the end of the patch: it needs 33 bytes, the patch holds 28 from "
         "there on",
         2, true, false},
        {"CountedLiteral cut", withPrefix([](PatchBuilder& p) { p.counted(bytesOf("hello")); }, 2), true,
         "CountedLiteral at offset 44 runs past the end of the patch: it needs 7 bytes, the patch holds 5 from "
         "there on",
         2, true, false},
        {"CountedLiteral without its length", withPrefix([](PatchBuilder& p) { p.raw(Bytes{0x61}); }), true,
         "CountedLiteral at offset 44 runs past the end of the patch: it needs 2 bytes, the patch holds 1 from "
         "there on",
         2, true, false},
        {"AdjustOffset cut", withPrefix([](PatchBuilder& p) { p.raw(Bytes{0x10, 0x01}); }), true,
         "AdjustOffset at offset 44 runs past the end of the patch: it needs 3 bytes, the patch holds 2 from "
         "there on",
         2, true, false},
        {"SetDifference cut", withPrefix([](PatchBuilder& p) { p.raw(Bytes{0x31}); }), true,
         "SetDifference at offset 44 runs past the end of the patch: it needs 2 bytes, the patch holds 1 from "
         "there on",
         2, true, false},
        {"MoveReference cut", withPrefix([](PatchBuilder& p) { p.raw(Bytes{0x60, 0x00}); }), true,
         "MoveReference at offset 44 runs past the end of the patch: it needs 3 bytes, the patch holds 2 from "
         "there on",
         2, true, false},
        {"difference run cut", withPrefix([&](PatchBuilder& p) { p.run(6, pairBits); }, 1), true,
         "PairDifferenceRun at offset 44 runs past the end of the patch: its code words need more than the 3 "
         "bytes after its opcode",
         2, true, false},
        {"copy before the reference window", withPrefix([](PatchBuilder& p) { p.adjust(-100).copy(1).counted({}); }),
         true, "BlockCopy at offset 46 reads reference window positions -67 to -52, outside 1 to 32000", 3, true,
         false},
        {"run past the reference window",
         withPrefix([](PatchBuilder& p) { p.adjust(31960).run(2, Bytes(16, 0)).counted({}); }), true,
         "SingleDifferenceRun at offset 47 reads reference window positions 31993 to 32008, outside 1 to 32000", 3,
         true, false},
        {"no CountedLiteral", withPrefix([](PatchBuilder&) {}), true,
         "the instruction stream ends without a CountedLiteral, so molven rejects the patch", 2, true, true},
        {"empty stream", PatchBuilder().bytes(), true,
         "the instruction stream ends without a CountedLiteral, so molven rejects the patch", 0, true, true},
    };
}

TEST(InspectMalformed, ListsUpToTheFaultThenOneError) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Inspection r = inspectBytes(c.patch, c.extended);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(instructionLines(r.out), c.listed) << r.out;
        EXPECT_EQ(r.out.find("Header:") != std::string::npos, c.headerShown) << r.out;
        EXPECT_EQ(r.out.find("Expected size") != std::string::npos, c.summaryShown) << r.out;
        EXPECT_NE(r.out.find("Patch:       \"p.mvp\""), std::string::npos);
    }
}

TEST(InspectMalformed, JsonStaysParseableAndCarriesTheError) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Inspection r = inspectBytes(c.patch, c.extended, false, true);
        EXPECT_EQ(r.status, 2);
        Json j;
        ASSERT_NO_THROW(j = parseJson(r.out)) << r.out;
        EXPECT_EQ(j["error"].text, c.error);
        EXPECT_EQ(j["header"].kind == Json::Object, c.headerShown);
        EXPECT_EQ(j["instructions"].items.size(), c.listed);
        EXPECT_EQ(j["summary"].kind == Json::Object, c.summaryShown);
    }
}

// Every prefix of a well-formed patch: the listing of a cut patch is the
// start of the full listing, and only the whole patch reads to its end.
TEST(InspectMalformed, EveryTruncationOfAPatchIsAPrefixOfItsListing) {
    PatchBuilder p;
    p.difference(1, 5).difference(3, -1).copy(2).adjust(-8).move(16).run(7, Bytes{1, 0, 2, 0, 1, 1, 2, 2, 0, 0, 0, 0, 1, 2, 1, 2});
    p.literal(randomBytes(48, 3)).counted(bytesOf("tail"));
    const Bytes full = p.bytes();
    const Inspection whole = inspectBytes(full);
    ASSERT_EQ(whole.status, 0) << whole.error;
    // The header is left off because its first line states the patch's size, which differs for
    // each cut.
    const std::string wholeListing = whole.out.substr(whole.out.find("\n    Offset"));
    for (size_t n = 0; n < full.size(); ++n) {
        const Inspection r = inspectBytes(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        // The CountedLiteral is the last instruction, so a cut at any length leaves the stream
        // without a whole one, and status 2 is due even where the cut falls between two
        // instructions.
        ASSERT_EQ(r.status, 2) << n;
        ASSERT_FALSE(r.error.empty());
        const size_t at = r.out.find("\n    Offset");
        if (at == std::string::npos) continue;  // cut inside the header
        const std::string listing = r.out.substr(at);
        // A cut between two instructions also brings a summary with totals of its own, so the
        // comparison stops before it; without one, the listing is compared to its end.
        const size_t summary = listing.find("\nSummary");
        EXPECT_EQ(wholeListing.compare(0, summary == std::string::npos ? listing.size() : summary,
                                       listing.substr(0, summary)),
                  0)
            << "cut at " << n;
    }
}

}  // namespace
}  // namespace molven::test

namespace molven::test {
namespace {

// Damaged patches of every sort: the reader answers 0 or 2, says why when
// it is 2, and its JSON parses whatever the bytes.
TEST(InspectMalformed, RandomDamageGivesAVerdictAndValidJson) {
    PatchBuilder p;
    p.names("n\xc3\xa9w", "old").difference(2, 7).copy(3).run(9, Bytes(16, 1)).move(100).adjust(-40).literal(randomBytes(64, 8));
    p.counted(bytesOf("last"));
    const Bytes good = p.bytes();
    // The standard defines this generator's output, so a fixed seed gives the same draws on each
    // run and a failing round can be repeated.
    std::mt19937 gen(77);
    for (int round = 0; round < 400; ++round) {
        Bytes b = good;
        // Of each four rounds one is wholly random, 0 to 299 bytes long; the others overwrite 1 to
        // 4 bytes of the good patch, and one of these is then cut as well.
        if (round % 4 == 3) {
            b = randomBytes(gen() % 300, static_cast<uint32_t>(gen()));
        } else {
            for (int k = 0, n = 1 + static_cast<int>(gen() % 4); k < n; ++k)
                b[gen() % b.size()] = static_cast<uint8_t>(gen());
            if (round % 2) b.resize(gen() % b.size());
        }
        SCOPED_TRACE(round);
        for (const bool extended : {true, false}) {
            const Inspection text = inspectBytes(b, extended);
            ASSERT_TRUE(text.status == 0 || text.status == 2);
            EXPECT_EQ(text.status == 0, text.error.empty());
            const Inspection json = inspectBytes(b, extended, false, true);
            EXPECT_EQ(json.status, text.status);
            Json j;
            ASSERT_NO_THROW(j = parseJson(json.out)) << json.out;
            EXPECT_EQ(j["error"].kind == Json::Null, text.error.empty());
            if (!text.error.empty()) {
                EXPECT_EQ(j["error"].text, text.error);
            }
        }
    }
}

}  // namespace
}  // namespace molven::test

/*
 * Builds patches in memory, passes their bytes to inspectBytes and compares the returned listing
 * or JSON with exact text and numbers. smallPatch feeds most tests, so one sequence of
 * instructions is checked as text, as a summary, as JSON and in the original format; the others
 * build patches for what it lacks, such as further run kinds and names with awkward bytes.
 * Expected offsets are sums of instruction sizes after the header, so a change to smallPatch
 * shifts numbers in several tests at once.
 */
#include <gtest/gtest.h>

#include "engine/apply.hpp"
#include "inspect_support.hpp"

namespace molven::test {
namespace {

// One instruction of each block kind, two register settings, a move and a
// pair run whose choices are 1, unchanged, 2, then unchanged.
PatchBuilder smallPatch() {
    // No names are set, so "new.bin", "old.bin" and the 1000 bytes of reference in the expected
    // listing are the builder's defaults. The two names of seven characters also fix the header at
    // 26 bytes.
    PatchBuilder p;
    // This is 2 to the 31st, one more than a signed 32-bit time can hold. Read as signed it would
    // give a date in 1901, so the expected 2038 shows that the stamp is unsigned.
    p.stamp(2147483648u);
    p.header.newsum = {12, 34};
    p.header.refsum = {56, 78};
    Bytes lit(16);
    for (size_t i = 0; i < lit.size(); ++i) lit[i] = static_cast<uint8_t>('A' + i);
    // Zero leaves a byte unchanged and takes one bit, while 1 and 2 take two bits each in a pair
    // run. With two of the sixteen set that is 14 + 4 = 18 bits, which rounds up to the 3 bytes of
    // code words in the listing.
    Bytes choices(16, 0);
    choices[0] = 1;
    choices[2] = 2;
    // Each offset and address follows from what came before. From 26 the sizes 17, 1, 2, 2, 2, 3
    // and 4 lead to the last instruction at 57. The copy reads at 16 because 16 bytes are already
    // written; the run starts at output 48 with an adjustment of -16, so it reads reference offset
    // 32.
    p.literal(lit).copy(2).adjust(-16).difference(1, 3).difference(2, -2).move(32).run(6, choices);
    p.counted(bytesOf("end"));
    return p;
}

TEST(InspectListing, SmallPatchLineByLine) {
    const Inspection r = inspectBytes(smallPatch().bytes());
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.error, "");
    // The totals tie the table together: 26 header bytes and 36 instruction bytes make the 62 of
    // the first line, and 16 + 32 + 16 + 3 make 67 bytes of output. Kinds that do not occur keep
    // their row, with zeros.
    const std::vector<std::string> expected = {
        "Patch:       \"p.mvp\", 62 bytes",
        "Format:      extended",
        "New file:    \"new.bin\", Sumcheck 12 34",
        "Reference:   \"old.bin\", Sumcheck 56 78 of its first 1000 bytes",
        "Time stamp:  2038-01-19 03:14:08 UTC (2147483648)",
        "Header:      26 bytes",
        "",
        "    Offset  Instruction              Output  Parameters",
        "        26  BlockLiteral                  0  count 1: 16 bytes from the patch",
        "        43  BlockCopy                    16  count 2: 32 bytes from reference offset 16",
        "        44  AdjustOffset                 48  -16 (1-byte operand), offset now -16",
        "        46  SetDifference                48  D1 = +3",
        "        48  SetDifference                48  D2 = -2",
        "        50  MoveReference                48  by 32, window now at reference offset 32",
        "        53  PairDifferenceRun            48  count 1 on D1=+3 D2=-2: 16 bytes from reference offset 32, "
        "3 bytes of code words: 1.2.............",
        "        57  CountedLiteral               64  3 bytes from the patch",
        "",
        "Summary                   Count   Patch bytes  Output bytes",
        "BlockLiteral                  1            17            16",
        "BlockCopy                     1             1            32",
        "AdjustOffset                  1             2             0",
        "SetDifference                 2             4             0",
        "MoveReference                 1             3             0",
        "CountedLiteral                1             5             3",
        "SingleDifferenceRun           0             0             0",
        "PairDifferenceRun             1             4            16",
        "QuadDifferenceRun             0             0             0",
        "TripleDifferenceRun           0             0             0",
        "All instructions              8            36            67",
        "Expected size of the new file: 67 bytes",
        "Check trailer: none",
    };
    const auto lines = linesOf(r.out);
    for (size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
            << "line " << i + 1;
    }
    EXPECT_EQ(r.out.back(), '\n');
}

TEST(InspectListing, RunsOfEveryKindShowTheirRegistersAndChoices) {
    PatchBuilder p;
    p.difference(1, 1).difference(2, 2).difference(3, 3).difference(4, -4);
    // Single on D3, quad over all four, triple on D1 D2 D4 (code1 15), count 2.
    Bytes single(16, 0), quad(16, 0), triple(32, 0);
    // A choice counts within the run's own registers, but the listing prints the register's
    // number: choice 1 of a run on D3 alone appears as 3.
    single[15] = 1;
    for (int i = 0; i < 4; ++i) quad[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    // Choice 3 of D1, D2 and D4 is D4, so the first character is a 4. Index 17 is the second byte
    // of the second block of sixteen, which the listing sets apart with a space.
    triple[0] = 3;
    triple[17] = 1;
    triple[31] = 2;
    // No move or adjustment occurs, so each run reads the reference where the output stands: 0,
    // 16, then 32. The empty CountedLiteral is needed because a stream that ends without one gets
    // status 2.
    p.run(4, single).run(12, quad).run(15, triple).counted({});
    const Inspection r = inspectBytes(p.bytes());
    ASSERT_EQ(r.status, 0) << r.error;
    const auto lines = linesOf(r.out);
    auto lineWith = [&](const std::string& kind) {
        for (const auto& l : lines)
            if (l.find(kind) != std::string::npos) return l;
        return std::string("<no " + kind + ">");
    };
    // 16 one-bit words: 2 bytes; quad 100 101 110 111 and 12 zeros: 24 bits;
    // triple 11 and 100 and 101 and 29 zeros: 37 bits, 5 bytes.
    EXPECT_NE(lineWith("SingleDifferenceRun").find("count 1 on D3=+3: 16 bytes from reference offset 0, 2 bytes of code "
                                                   "words: ...............3"),
              std::string::npos)
        << lineWith("SingleDifferenceRun");
    EXPECT_NE(lineWith("QuadDifferenceRun").find("on D1=+1 D2=+2 D3=+3 D4=-4: 16 bytes from reference offset 16, 3 "
                                                 "bytes of code words: 1234............"),
              std::string::npos)
        << lineWith("QuadDifferenceRun");
    EXPECT_NE(lineWith("TripleDifferenceRun").find("count 2 on D1=+1 D2=+2 D4=-4: 32 bytes from reference offset 32, 5 "
                                                   "bytes of code words: 4............... .1.............2"),
              std::string::npos)
        << lineWith("TripleDifferenceRun");
}

TEST(InspectListing, SummaryOnlyHasTheHeaderAndTheSummary) {
    const Inspection full = inspectBytes(smallPatch().bytes());
    const Inspection r = inspectBytes(smallPatch().bytes(), true, true);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.out.find("    Offset  Instruction"), std::string::npos);
    EXPECT_EQ(r.out.find("BlockCopy                    16"), std::string::npos);
    // The header block and the summary block, exactly as in the listing.
    const size_t headerEnd = full.out.find("\n\n") + 1;
    // The match begins at the blank line before the summary, while headerEnd stops after the line
    // end of the header's last line. Joined, the two pieces keep exactly one blank line between
    // them.
    const size_t summaryStart = full.out.find("\nSummary");
    EXPECT_EQ(r.out, full.out.substr(0, headerEnd) + full.out.substr(summaryStart));
}

TEST(InspectListing, OriginalFormatHasNoMagicAndNoTimeStamp) {
    PatchBuilder p = smallPatch();
    p.original();
    const Bytes bytes = p.bytes();
    const Inspection r = inspectBytes(bytes, false);
    ASSERT_EQ(r.status, 0) << r.error;
    const auto lines = linesOf(r.out);
    EXPECT_EQ(lines[1], "Format:      original");
    EXPECT_EQ(lines[4], "Time stamp:  none in the original format");
    // Six bytes fewer than the 26 of the extended format: two of magic and four of time stamp. The
    // instruction offsets move down with it, so the first one is at 20.
    EXPECT_EQ(lines[5], "Header:      20 bytes");
    EXPECT_EQ(lines[8].substr(0, 24), "        20  BlockLiteral");
}

TEST(InspectListing, NamesAreShownWithoutRawControlBytes) {
    PatchBuilder p;
    p.names(std::string("a\"b\\c\x1b[2Jd\xff\xc2\x9b", 13), "caf\xc3\xa9\xc2\xa0");
    p.counted({});
    const Inspection r = inspectBytes(p.bytes());
    ASSERT_EQ(r.status, 0) << r.error;
    // An invalid byte and a control character, even one that is valid UTF-8, appear as hex escapes
    // byte by byte; a quote and a backslash get a backslash in front.
    EXPECT_NE(r.out.find("New file:    \"a\\\"b\\\\c\\x1b[2Jd\\xff\\xc2\\x9b\", Sumcheck"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Reference:   \"caf\xc3\xa9\xc2\xa0\", Sumcheck"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);  // a C1 control is a control too
}

TEST(InspectJson, ParsesAndCarriesTheListing) {
    const Inspection r = inspectBytes(smallPatch().bytes(), true, false, true);
    ASSERT_EQ(r.status, 0) << r.error;
    const Json j = parseJson(r.out);
    EXPECT_EQ(j["patch"].text, "p.mvp");
    EXPECT_EQ(j["patch_size"].integer(), 62);
    EXPECT_EQ(j["format"].text, "extended");
    const Json& h = j["header"];
    EXPECT_EQ(h["size"].integer(), 26);
    EXPECT_EQ(h["newname"].text, "new.bin");
    EXPECT_EQ(h["refname"].text, "old.bin");
    EXPECT_EQ(h["newsum"][0].integer(), 12);
    EXPECT_EQ(h["newsum"][1].integer(), 34);
    EXPECT_EQ(h["refsum"][1].integer(), 78);
    EXPECT_EQ(h["timestamp"].integer(), 2147483648LL);
    EXPECT_EQ(h["date"].text, "2038-01-19T03:14:08Z");
    const Json& ins = j["instructions"];
    ASSERT_EQ(ins.items.size(), 8u);
    const char* kinds[] = {"BlockLiteral",  "BlockCopy",     "AdjustOffset",      "SetDifference",
                           "SetDifference", "MoveReference", "PairDifferenceRun", "CountedLiteral"};
    const long long offsets[] = {26, 43, 44, 46, 48, 50, 53, 57};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ins[i]["kind"].text, kinds[i]) << i;
        EXPECT_EQ(ins[i]["offset"].integer(), offsets[i]) << i;
    }
    EXPECT_EQ(ins[1]["reference"].integer(), 16);
    EXPECT_EQ(ins[1]["output_bytes"].integer(), 32);
    EXPECT_EQ(ins[2]["delta"].integer(), -16);
    EXPECT_EQ(ins[4]["register"].text, "D2");
    EXPECT_EQ(ins[4]["value"].integer(), -2);
    EXPECT_EQ(ins[5]["amount"].integer(), 32);
    EXPECT_EQ(ins[6]["choices"].text, "1.2.............");
    EXPECT_EQ(ins[6]["registers"][1]["name"].text, "D2");
    EXPECT_EQ(ins[6]["registers"][1]["value"].integer(), -2);
    EXPECT_EQ(ins[6]["bit_bytes"].integer(), 3);
    EXPECT_EQ(ins[7]["output"].integer(), 64);
    EXPECT_EQ(ins[7]["literal_bytes"].integer(), 3);
    const Json& s = j["summary"];
    EXPECT_EQ(s["new_size"].integer(), 67);
    EXPECT_EQ(s["instructions"].integer(), 8);
    EXPECT_EQ(s["stream_bytes"].integer(), 36);
    EXPECT_TRUE(s["counted_literal"].boolean);
    EXPECT_EQ(s["kinds"]["SetDifference"]["count"].integer(), 2);
    EXPECT_EQ(s["kinds"]["BlockCopy"]["output_bytes"].integer(), 32);
    // Ten kinds though the patch uses seven: unused ones are kept, as in the text table.
    EXPECT_EQ(s["kinds"].members.size(), 10u);
    EXPECT_EQ(j["error"].kind, Json::Null);
}

TEST(InspectJson, SummaryOnlyAndOriginalFormat) {
    PatchBuilder p = smallPatch();
    p.original();
    const Inspection r = inspectBytes(p.bytes(), false, true, true);
    ASSERT_EQ(r.status, 0) << r.error;
    const Json j = parseJson(r.out);
    EXPECT_FALSE(j.has("instructions"));
    EXPECT_EQ(j["format"].text, "original");
    EXPECT_EQ(j["header"]["timestamp"].kind, Json::Null);
    EXPECT_EQ(j["summary"]["new_size"].integer(), 67);
}

TEST(InspectJson, NamesAreValidJsonWithTheirExactBytes) {
    const std::string odd("q\"b\\s\x01\x7f\n\xff\xc3\xa9\xc2\x85", 13);
    PatchBuilder p;
    p.names(odd, "plain");
    p.counted({});
    const Inspection r = inspectBytes(p.bytes(), true, false, true);
    ASSERT_EQ(r.status, 0);
    const Json j = parseJson(r.out);
    // Every byte but the invalid 0xFF comes back as it was; that one stands
    // for U+00FF, and the hex field has the exact bytes.
    EXPECT_EQ(j["header"]["newname"].text, std::string("q\"b\\s\x01\x7f\n\xc3\xbf\xc3\xa9\xc2\x85", 14));
    // The text alone cannot tell a lone 0xFF from a real U+00FF, as both come back as C3 BF; the
    // hex form keeps them apart.
    EXPECT_EQ(j["header"]["newname_hex"].text, "7122625c73017f0affc3a9c285");
    EXPECT_EQ(r.out.find("\xc2\x85"), std::string::npos);  // escaped, as \u0085
}

}  // namespace
}  // namespace molven::test

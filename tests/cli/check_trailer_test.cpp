// The check trailer, through the real program: damages that the format's
// own Sumchecks let through are refused with the trailer and, as
// documented, accepted without it; trailers that are cut short, damaged or
// not at the end; and a patch with a trailer rebuilt by the plain model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "engine/strong_hash.hpp"
#include "patch/trailer.hpp"
#include "scenario.hpp"

namespace molven::test {
namespace {

// 20000 reference bytes, of which the patch copies the first 19984, then
// a few literal bytes. Bytes the damages below change are planted: 0x00 at
// 100 and 5000, the pair 0x00 0xFF at 15000 (Fletcher-16 modulo 255 tells
// neither 0x00 from 0xFF nor the pair from its swap).
Bytes damageReference() {
    Bytes ref = randomBytes(20000, 91);
    for (auto& b : ref) b = static_cast<uint8_t>(1 + b % 250);
    ref[100] = 0x00;
    ref[5000] = 0x00;
    ref[15000] = 0x00;
    ref[15001] = 0xFF;
    return ref;
}

Trailer trailerFor(const Scenario& s) { return molven::trailerFor(s.reference(), s.expected); }

// The copies and the literal, optionally followed by the trailer.
Scenario copiesAndTail(bool withTrailer) {
    Scenario s(damageReference());
    for (int k = 0; k < 19; ++k) s.copy(64);
    s.copy(33);
    s.counted(Bytes{'t', 'a', 0x00, 'l'});
    if (withTrailer) s.adjustBytes(encodeTrailer(trailerFor(s)));
    return s;
}

std::string hexOf(const Bytes& b) { return digestHex(strongDigestOf(b)); }

struct Damage {
    const char* name;
    std::function<void(Bytes& reference, Bytes& patch)> apply;
    // With the trailer: the whole error line (after -q nothing else).
    std::function<std::string(const Bytes& reference, const Bytes& expected)> message;
    bool rightFileWithout;  // without the trailer, molven commits the right file (else a wrong one)
};

std::string referenceDiffers(const Bytes& damaged, const Bytes& original) {
    return "**** ERROR - Reference file old.bin is not the one the patch was made for: its XXH3-128 is " +
           hexOf(damaged) + ", not " + hexOf(original) + "\n";
}

TEST(CheckTrailer, RefusesWhatTheSumchecksLetThrough) {
    const Bytes original = damageReference();
    const std::vector<Damage> damages = {
        {"0x00 to 0xFF at byte 100", [](Bytes& r, Bytes&) { r[100] = 0xFF; },
         [&](const Bytes& r, const Bytes&) { return referenceDiffers(r, original); }, false},
        {"0x00 to 0xFF at byte 5000", [](Bytes& r, Bytes&) { r[5000] = 0xFF; },
         [&](const Bytes& r, const Bytes&) { return referenceDiffers(r, original); }, false},
        {"swapped pair at 15000", [](Bytes& r, Bytes&) { std::swap(r[15000], r[15001]); },
         [&](const Bytes& r, const Bytes&) { return referenceDiffers(r, original); }, false},
        {"reference one byte longer", [](Bytes& r, Bytes&) { r.push_back(0x42); },
         [](const Bytes&, const Bytes&) {
             return std::string("**** ERROR - Reference file old.bin is not the one the patch was made for: it "
                                "holds 20001 bytes, not 20000\n");
         },
         true},
        {"reference one byte shorter", [](Bytes& r, Bytes&) { r.pop_back(); },
         [](const Bytes&, const Bytes&) {
             return std::string("**** ERROR - Reference file old.bin is not the one the patch was made for: it "
                                "holds 19999 bytes, not 20000\n");
         },
         true},
        {"literal 0x00 to 0xFF in the patch",
         [](Bytes&, Bytes& p) {
             // The CountedLiteral's third byte; the trailer, if any, follows it.
             const size_t tail = p.size() - (p[p.size() - 1] == 'l' ? 0 : kTrailerBytes);
             ASSERT_EQ(p[tail - 2], 0x00);
             p[tail - 2] = 0xFF;
         },
         [](const Bytes&, const Bytes& expected) {
             Bytes wrong = expected;
             wrong[wrong.size() - 2] = 0xFF;
             return "**** ERROR - Rebuilt file new.bin is not the one the patch was made to create: its XXH3-128 is " +
                    hexOf(wrong) + ", not " + hexOf(expected) + "\n";
         },
         false},
    };
    const Bytes before = bytesOf("the new file as it was before the run");
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        for (bool withTrailer : {true, false}) {
            SCOPED_TRACE(withTrailer ? "with the trailer" : "without the trailer");
            TempDir dir;
            Scenario s = copiesAndTail(withTrailer);
            Bytes patch = s.bytes();
            Bytes ref = s.reference();
            d.apply(ref, patch);
            writeFile(dir.file("p.mlv"), patch);
            writeFile(dir.file("old.bin"), ref);
            writeFile(dir.file("new.bin"), before);
            const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
            if (withTrailer) {
                EXPECT_EQ(r.status, 255);
                EXPECT_EQ(r.out, d.message(ref, s.expected));
                EXPECT_EQ(readFile(dir.file("new.bin")), before);
            } else {
                // The format's own checks cannot tell: committed as success.
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(readFile(dir.file("new.bin")) == s.expected, d.rightFileWithout);
            }
            EXPECT_EQ(listDir(dir), (std::vector<std::string>{"new.bin", "old.bin", "p.mlv"}));
        }
    }
}

// Without -q the message continues the console line, as every error does:
// the reference is refused before the first instruction, the rebuilt file
// after the last percentage.
TEST(CheckTrailer, MessagesContinueTheConsoleLine) {
    const std::string announce = announcement("new.bin", "old.bin", "p.mlv");
    {
        TempDir dir;
        Scenario s = copiesAndTail(true);
        place(dir, s);
        Bytes ref = s.reference();
        ref[100] = 0xFF;
        writeFile(dir.file("old.bin"), ref);
        const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, bannerBytes() + announce + referenceDiffers(ref, s.reference()));
    }
    {
        TempDir dir;
        Scenario s = copiesAndTail(true);
        Bytes patch = s.bytes();
        patch[patch.size() - kTrailerBytes - 2] = 0xFF;
        writeFile(dir.file("p.mlv"), patch);
        writeFile(dir.file("old.bin"), s.reference());
        const auto r = runExe(MOLVEN_EXE, {"p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 255);
        const std::string prefix = bannerBytes() + announce + s.progress();
        ASSERT_EQ(r.out.substr(0, prefix.size()), prefix);
        EXPECT_EQ(r.out.substr(prefix.size(), 26), "**** ERROR - Rebuilt file ");
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"old.bin", "p.mlv"}));
    }
}

// The trailer's instructions are ordinary AdjustOffsets to a reader that
// knows nothing of them: the plain model rebuilds the same file, and the
// program's console and trace records are the model's, byte for byte.
TEST(CheckTrailer, PlainModelRebuildsTheSameFile) {
    Bytes ref = randomBytes(60000, 93);
    for (auto& b : ref) b = static_cast<uint8_t>(8 + b % 240);
    Scenario s(ref);
    for (int k = 0; k < 40; ++k) {
        s.difference(1 + k % 4, (k % 9) - 4);
        s.copy(1 + (k * 11) % 64);
        s.literal(randomBytes(16 * (1 + k % 5), 300 + static_cast<uint32_t>(k)));
        Bytes choices = randomBytes(32, 400 + static_cast<uint32_t>(k));
        for (auto& c : choices) c %= 3;
        s.run(8, {1, 3}, choices);
        if (k % 8 == 7) s.move(static_cast<int>(s.cnt) - 200);
        if (k % 5 == 1) s.adjust(40).copy(1).adjust(-40);
    }
    s.counted(bytesOf("end of the instructions that produce bytes"));
    const int64_t offsetBefore = s.ptroffset;
    s.adjustBytes(encodeTrailer(trailerFor(s)));
    // The sign bits keep the trailer's own total small.
    EXPECT_LE(std::abs(s.ptroffset - offsetBefore), 65535);

    TempDir dir;
    place(dir, s);
    const auto r = runExe(MOLVEN_EXE, {"-t", "trace.txt", "p.mlv"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, bannerBytes() + announcement("new.bin", "old.bin", "p.mlv") + s.progress() + "\n\nDone.\n");
    EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
    const Bytes trace = readFile(dir.file("trace.txt"));
    EXPECT_EQ(std::string(trace.begin(), trace.end()), s.trace);

    // And the trailer is read: the same patch refuses another reference.
    Bytes other = ref;
    other[30000] ^= 1;
    writeFile(dir.file("old.bin"), other);
    EXPECT_EQ(runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string()).status, 255);
}

// What molven does with trailers that are not whole, not at the end, or
// not on the instruction boundaries. "ignored": the patch is applied as one
// without a trailer, so a damaged reference (byte 5000, 0x00 to 0xFF) gets
// through as it would without it.
TEST(CheckTrailer, DamagedOrMisplacedTrailers) {
    struct Case {
        const char* name;
        std::function<Bytes(Scenario&)> patch;  // from the scenario with its trailer
        std::string message;                    // empty: ignored
    };
    const auto damaged = [](Scenario& s, size_t fromEnd, uint8_t x) {
        Bytes p = s.bytes();
        p[p.size() - fromEnd] ^= x;
        return p;
    };
    const std::string broken = "**** ERROR - Data format error - Damaged check trailer at the end of the patch: ";
    const std::vector<Case> cases = {
        {"cut short by one byte", [](Scenario& s) { Bytes p = s.bytes(); p.pop_back(); return p; }, ""},
        {"cut short by half",
         [](Scenario& s) {
             Bytes p = s.bytes();
             p.erase(p.end() - static_cast<std::ptrdiff_t>(kTrailerBytes / 2), p.end());
             return p;
         },
         ""},
        {"a magic byte flipped", [&](Scenario& s) { return damaged(s, 1, 0x40); }, ""},
        {"followed by an AdjustOffset by 0", [](Scenario& s) { Bytes p = s.bytes(); p.insert(p.end(), {0x10, 0, 0}); return p; },
         ""},
        {"followed by an empty CountedLiteral", [](Scenario& s) { Bytes p = s.bytes(); p.insert(p.end(), {0x61, 0}); return p; },
         ""},
        {"version byte changed", [&](Scenario& s) { return damaged(s, 3 * 5 + 2, 0x07); },
         broken + "check trailer version 6 is not known to this program\n"},
        {"algorithm byte changed", [&](Scenario& s) { return damaged(s, 3 * 5 + 1, 0x02); },
         broken + "check trailer hash algorithm 3 is not known to this program\n"},
        {"an opcode turned into a SetDifference", [&](Scenario& s) { return damaged(s, kTrailerBytes, 0x20); },
         broken + "instruction 1 of 30 has opcode 0x30, not an AdjustOffset with a two-byte operand\n"},
        {"magic on a too short stream", [](Scenario& s) {
             Bytes p = s.bytes();
             const Bytes trailer(p.end() - 15, p.end());
             Scenario t(s.reference());
             t.counted(Bytes{});
             Bytes q = t.bytes();
             q.insert(q.end(), trailer.begin(), trailer.end());
             return q;
         },
         broken + "the patch ends in the check trailer's magic but is too short to hold the trailer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Scenario s = copiesAndTail(true);
        writeFile(dir.file("p.mlv"), c.patch(s));
        Bytes ref = s.reference();
        ref[5000] = 0xFF;
        writeFile(dir.file("old.bin"), ref);
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(fileExists(dir.file("new.bin")));
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, c.message);
            EXPECT_FALSE(fileExists(dir.file("new.bin")));
        }
    }
}

// Bytes that look like a whole trailer but are the end of a literal, not
// instructions of their own, check nothing: the patch applies as any other,
// whatever reference hash they seem to record.
// Before it would refuse the reference, molven walks the stream to the
// trailer; in a patch long enough to slide the window (the second case),
// the window must be as it was for the rebuild that follows.
TEST(CheckTrailer, TrailerInsideALiteralIsNoTrailer) {
    Bytes ref = randomBytes(4000, 95);
    Trailer t;
    t.referenceSize = static_cast<int64_t>(ref.size());  // the right size, another file's hash
    t.referenceHash = strongDigestOf(bytesOf("some other file"));
    Bytes literal(6, 'x');
    const Bytes fake = encodeTrailer(t);
    literal.insert(literal.end(), fake.begin(), fake.end());
    ASSERT_EQ(literal.size(), 96u);
    for (int literals : {0, 60}) {
        SCOPED_TRACE(literals);
        Scenario s(ref);
        s.copy(10).counted(bytesOf("c"));
        for (int k = 0; k < literals; ++k) {
            s.literal(randomBytes(1024, 500 + static_cast<uint32_t>(k)));
            Bytes choices = randomBytes(64, 600 + static_cast<uint32_t>(k));
            for (auto& c : choices) c %= 2;
            s.adjust(-1024).run(7, {1}, choices).adjust(-64);  // the run reads the same stretch each time
        }
        s.literal(literal);
        TempDir dir;
        place(dir, s);
        ASSERT_GT(readFile(dir.file("p.mlv")).size(), literals ? 60000u : 0u);
        const auto r = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(dir.file("new.bin")), s.expected);
    }
    TempDir dir;
    // Moved one byte on, onto an instruction boundary, the same bytes are a trailer.
    Scenario u(ref);
    u.copy(10).counted(bytesOf("c"));
    u.adjustBytes(fake);
    place(dir, u);

    const auto refused = runExe(MOLVEN_EXE, {"-q", "p.mlv"}, dir.path.string());
    EXPECT_EQ(refused.status, 255);
    EXPECT_NE(refused.out.find("is not the one the patch was made for"), std::string::npos) << refused.out;
}

}  // namespace
}  // namespace molven::test

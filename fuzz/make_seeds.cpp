// Writes the seed corpus of the apply fuzzer: small valid patches that reach
// every codecase, both formats, slides of the patch window and moves of the
// reference window, and a few broken ones that reach each error path.
// Usage: make_seeds <apply folder> [<inspect folder> [<molven-make>]]; the
// inspector's seeds are the same inputs with its listing options set in
// turn; with the patch creator's program, patches that it makes are added.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "apply_check.hpp"
#include "engine/strong_hash.hpp"
#include "patch/opcode.hpp"
#include "patch_builder.hpp"

namespace {

using namespace molven;
using namespace molven::fuzz;
using molven::test::Bytes;
using molven::test::PatchBuilder;

std::filesystem::path outDir;
std::filesystem::path inspectDir;
int written = 0;
int failures = 0;

Bytes pattern(size_t n, uint8_t start) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i * 7);
    return b;
}

// A patch in either format, named new.bin and old.bin.
PatchBuilder patchIn(bool extended) {
    PatchBuilder p;
    if (!extended) p.original();
    return p;
}

// The header's Sumchecks are computed here: refsum from the reference and
// newsum from a dry run, so a seed is valid exactly when `valid` says so.
void save(const std::string& name, PatchBuilder p, FuzzCase c, bool valid) {
    const bool extended = p.header.extended;
    const Bytes& ref = c.reference;
    p.stamp(1700000000).sums(ref, {});
    Collected dry;
    applyCollecting(p.bytes(), ref, extended, dry);
    p.sums(ref, dry.bytes);
    const Bytes patch = p.bytes();
    std::basic_string<uint8_t> out;
    const ApplyResult r = applyPatchToMemory(patch, ref, extended, out);
    if (r.ok() != valid) {
        std::fprintf(stderr, "seed %s: expected %s, got %s %s\n", name.c_str(), valid ? "success" : "an error",
                     r.ok() ? "success" : "error", r.error.c_str());
        ++failures;
    }
    c.flags = static_cast<uint8_t>(c.flags | (extended ? 0 : kOriginalFormat) | (written % 2 ? kThroughFiles : 0));
    c.patch = patch;
    const Bytes input = joinInput(c);
    std::ofstream f(outDir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    if (!inspectDir.empty()) {
        Bytes listed = input;
        listed[0] = static_cast<uint8_t>(listed[0] | (written % 3 == 1 ? 32 : written % 3 == 2 ? 16 : 0));
        std::ofstream g(inspectDir / name, std::ios::binary | std::ios::trunc);
        g.write(reinterpret_cast<const char*>(listed.data()), static_cast<std::streamsize>(listed.size()));
    }
    ++written;
}

FuzzCase withReference(Bytes ref, uint8_t flags = kFixRefsum | kFixNewsum) {
    FuzzCase c;
    c.flags = flags;
    c.reference = std::move(ref);
    return c;
}

FuzzCase withMadeReference(uint32_t length, uint8_t seed, uint8_t flags = kFixRefsum | kFixNewsum) {
    FuzzCase c;
    c.flags = static_cast<uint8_t>(kMadeReference | flags);
    c.madeLength = length;
    c.madeSeed = seed;
    c.reference = madeReference(length, seed);
    return c;
}

void blockSeeds() {
    const Bytes ref = pattern(3000, 1);
    for (bool extended : {true, false}) {
        const std::string fmt = extended ? "ext" : "orig";
        PatchBuilder s = patchIn(extended);
        s.literal(pattern(16, 40)).literal(pattern(1024, 90)).counted(pattern(5, 3));
        save("literals-" + fmt, s, withReference(ref), true);

        s = patchIn(extended);
        s.copy(1).copy(64);
        s.adjust(7);     // one-byte operand
        s.adjust(-300);  // two-byte operand
        s.adjust(256);   // one-byte operand 0
        s.copy(3).counted({});
        s.counted(pattern(255, 9));  // a second one is allowed
        save("copies-offsets-" + fmt, s, withReference(ref), true);
    }
    // Sums already right and not fixed: mutations of these meet the checks.
    PatchBuilder s;
    s.copy(2).counted(pattern(3, 1));
    save("copy-unfixed", s, withReference(ref, 0), true);
    save("copy-unfixed-orig", s.original(), withReference(ref, 0), true);
    save("empty-reference", PatchBuilder().raw(Bytes{0x61, 0x00}), withReference({}, 0), true);
}

void differenceSeeds() {
    Bytes ref(4000);
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = static_cast<uint8_t>(60 + i % 100);
    PatchBuilder s;
    const int values[4] = {1, -2, 50, -60};
    for (int reg = 1; reg <= 4; ++reg) s.difference(reg, values[reg - 1]);
    s.adjust(20);
    // Every code1: single runs on each register, the pairs, the triples, the quad.
    for (int code1 = 2; code1 <= 15; ++code1) {
        const Instruction& in = kOpcodeTable[static_cast<size_t>(code1)];
        Bytes choices(16 * (1 + code1 % 8 % 8));
        for (size_t k = 0; k < choices.size(); ++k) choices[k] = static_cast<uint8_t>(k % (in.nregs + 1));
        s.run(code1, choices);
    }
    s.counted(pattern(2, 5));
    save("difference-runs", s, withReference(ref), true);
    save("difference-runs-orig", s.original(), withReference(ref), true);

    // A difference that takes a byte out of range.
    s = PatchBuilder();
    s.difference(1, 255).run(2, Bytes(16, 1)).counted({});  // a single run on D1
    save("octet-out-of-range", s, withReference(Bytes(100, 200)), false);
}

void moveSeeds() {
    PatchBuilder s;
    s.copy(64).move(1024).copy(10);
    s.move(150);  // not a multiple of 100
    s.copy(64).move(0).move(31000);
    s.adjust(30000);  // cnt is negative now
    s.copy(20).move(32000).adjust(32000).copy(5).counted(pattern(4, 4));
    save("moves", s, withMadeReference(200000, 1), true);

    s = patchIn(false);
    s.difference(2, -3);
    for (int i = 0; i < 8; ++i) {
        Bytes choices(128);
        for (size_t k = 0; k < choices.size(); ++k) choices[k] = k % 3 == 0;
        s.run(3, choices);  // a single run on D2
        s.move(20000 + 99 * i);
        s.adjust(20000 + 99 * i);  // skip what the move passed over
        s.copy(1);
    }
    s.counted({});
    save("moves-runs", s, withMadeReference(250000, 2), true);

    s = PatchBuilder();
    s.move(65535);  // more than the window holds
    s.counted({});
    save("move-past-fill", s, withMadeReference(40000, 3), false);
}

void slideSeeds() {
    // Patches longer than the window, so that it slides; one exactly 32000 bytes long.
    const Bytes ref = pattern(5000, 77);
    PatchBuilder s;
    for (int i = 0; i < 38; ++i) s.literal(pattern(1024, static_cast<uint8_t>(i))).copy(1 + i).adjust(-16 * (1 + i) - 1024);
    s.counted(pattern(10, 1));
    save("slides", s, withReference(ref), true);

    s = PatchBuilder();
    const size_t target = 32000 - s.bytes().size();
    while (s.stream.size() + 1025 + 2 < target) s.literal(pattern(1024, 3));
    const size_t left = target - s.stream.size();
    s.counted(pattern(left % 2, 8));
    while (s.stream.size() < target) s.difference(1, 0);
    save("slide-exact-32000", s, withReference(ref), true);
}

void brokenSeeds() {
    const Bytes ref = pattern(500, 3);
    save("invalid-opcode", PatchBuilder().raw(Bytes{0x70}), withReference(ref), false);
    save("no-counted-literal", PatchBuilder().raw(Bytes{0x81, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         withReference(ref), false);
    save("header-only", PatchBuilder(), withReference(ref), false);
    PatchBuilder s;
    s.adjust(-5).copy(1);  // reference position below 1
    s.counted({});
    save("reference-before-window", s, withReference(ref), false);
    s = PatchBuilder();
    s.literal(pattern(1024, 1));
    s.stream.resize(s.stream.size() - 500);  // ends inside a literal
    save("truncated-literal", s, withReference(ref), false);
}

// What the stream rebuilds from the reference, for the trailer's hash.
Bytes dryOutput(const Bytes& stream, const Bytes& ref, bool extended) {
    PatchBuilder p = patchIn(extended);
    p.raw(stream).sums(ref, {});
    Collected dry;
    applyCollecting(p.bytes(), ref, extended, dry);
    return dry.bytes;
}

// The patch of `stream` in either format, ending in the trailer of the
// reference `trailerRef` and of what the stream rebuilds from `ref`.
PatchBuilder withTrailer(const Bytes& stream, const Bytes& ref, bool extended, const Bytes& trailerRef) {
    PatchBuilder p = patchIn(extended);
    p.raw(stream).raw(encodeTrailer(trailerFor(trailerRef, dryOutput(stream, ref, extended))));
    return p;
}

// Patches that end in the check trailer, whole and damaged, and bytes that
// only look like one.
void trailerSeeds() {
    constexpr uint8_t kFixAll = kFixRefsum | kFixNewsum | kFixTrailer;
    const Bytes ref = pattern(3000, 9);
    PatchBuilder b;
    b.copy(64).difference(1, 2).run(2, Bytes(32, 1)).counted(pattern(7, 2));  // a single run on D1
    const Bytes s = b.stream;
    save("trailer", withTrailer(s, ref, true, ref), withReference(ref, kFixAll), true);
    save("trailer-orig", withTrailer(s, ref, false, ref), withReference(ref, kFixAll), true);
    Bytes other = ref;
    other[2000] ^= 0xFF;
    save("trailer-other-reference", withTrailer(s, ref, true, other), withReference(ref), false);
    PatchBuilder followed = withTrailer(s, ref, true, ref);
    followed.adjust(0x1234);
    save("trailer-followed", followed, withReference(ref), true);
    PatchBuilder version = withTrailer(s, ref, true, ref);
    version.stream[version.stream.size() - 17] = 2;
    save("trailer-version-2", version, withReference(ref), false);
    PatchBuilder cut = withTrailer(s, ref, true, ref);
    cut.stream.resize(cut.stream.size() - 40);
    save("trailer-cut", cut, withReference(ref), true);
    // A literal that ends in a trailer's bytes: no instruction starts there.
    Trailer fake;
    fake.referenceSize = static_cast<int64_t>(ref.size());
    Bytes literal(6, 0x20);
    const Bytes fakeBytes = encodeTrailer(fake);
    literal.insert(literal.end(), fakeBytes.begin(), fakeBytes.end());
    save("trailer-inside-literal", PatchBuilder(b).literal(literal), withReference(ref), true);
    // Across moves, over a made reference.
    FuzzCase made = withMadeReference(100000, 4, kFixAll);
    PatchBuilder m;
    for (int i = 0; i < 6; ++i) m.copy(64).move(15000).adjust(13976);
    m.counted({});
    save("trailer-moves", withTrailer(m.stream, made.reference, true, made.reference), made, true);
}

Bytes readAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeAll(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Edits of a generated reference: changed bytes, small shifts in value,
// insertions and deletions, so that the creator uses every kind of instruction.
Bytes edited(const Bytes& ref, uint32_t seed) {
    Bytes out;
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    size_t i = 0;
    while (i < ref.size()) {
        const size_t keep = std::min<size_t>(ref.size() - i, 200 + next() % 3000);
        out.insert(out.end(), ref.begin() + static_cast<ptrdiff_t>(i), ref.begin() + static_cast<ptrdiff_t>(i + keep));
        i += keep;
        switch (next() % 4) {
            case 0: for (int k = 0; k < 40; ++k) out.push_back(static_cast<uint8_t>(next() >> 24)); break;
            case 1: i += next() % 500; break;
            default:
                for (size_t k = 0; k < 64 && i < ref.size(); ++k, ++i)
                    out.push_back(static_cast<uint8_t>(ref[i] + (k % 3 ? 1 : -2)));
        }
    }
    return out;
}

// Patches made by molven-make from a generated reference to an edited copy.
void makerSeeds(const std::string& maker) {
    const auto dir = std::filesystem::temp_directory_path() / ("molven-seeds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Pair {
        const char* name;
        uint32_t length;
        uint8_t seed;
        bool original;
        const char* options;
    };
    const Pair pairs[] = {{"maker-small", 3000, 11, false, ""},
                          {"maker-moves", 120000, 12, false, ""},
                          {"maker-moves-orig", 90000, 13, true, ""},
                          {"maker-zstd", 3000, 11, false, "--zstd "},
                          {"maker-zstd-orig", 20000, 14, true, "--zstd=3 "}};
    for (const auto& p : pairs) {
        FuzzCase c = withMadeReference(p.length, p.seed);
        c.flags = kMadeReference;  // the creator's Sumchecks stand as they are
        writeAll(dir / "old.bin", c.reference);
        writeAll(dir / "new.bin", edited(c.reference, p.seed));
        const std::string cmd = "'" + maker + "' -q -f " + (p.original ? "-o " : "") + p.options + "'" + (dir / "old.bin").string() +
                                "' '" + (dir / "new.bin").string() + "' '" + (dir / "p.mlv").string() + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "seed %s: %s failed\n", p.name, cmd.c_str());
            ++failures;
            continue;
        }
        const Bytes patch = readAll(dir / "p.mlv");
        std::basic_string<uint8_t> out;
        const ApplyResult r = applyPatchToMemory(patch, c.reference, !p.original, out);
        if (!r.ok() || Bytes(out.begin(), out.end()) != readAll(dir / "new.bin")) {
            std::fprintf(stderr, "seed %s: the made patch does not rebuild the file: %s\n", p.name, r.error.c_str());
            ++failures;
        }
        c.flags = static_cast<uint8_t>(c.flags | (p.original ? kOriginalFormat : 0) | kThroughFiles);
        c.patch = patch;
        const Bytes input = joinInput(c);
        writeAll(outDir / p.name, input);
        if (!inspectDir.empty()) writeAll(inspectDir / p.name, input);
        ++written;
        if (*p.options) {
            // With the index frame the creator puts after larger patches:
            // telling the truth, and a size one byte too large.
            std::vector<uint8_t> plain;
            decompressAll(patch, plain, size_t{1} << 22);
            const std::span<const uint8_t> last = std::span(plain).last(std::min(plain.size(), kTrailerBytes));
            for (const int64_t told : {static_cast<int64_t>(plain.size()), static_cast<int64_t>(plain.size()) + 1}) {
                const auto index = encodePackedIndex(told, last);
                FuzzCase indexed = c;
                indexed.patch.insert(indexed.patch.end(), index.begin(), index.end());
                const std::string name = std::string(p.name) + (told == static_cast<int64_t>(plain.size()) ? "-indexed" : "-indexed-lies");
                writeAll(outDir / name, joinInput(indexed));
                if (!inspectDir.empty()) {
                    writeAll(inspectDir / name, joinInput(indexed));
                    // As a summary, which a stream reads skipping the index frame.
                    indexed.flags = static_cast<uint8_t>(indexed.flags | 16);
                    writeAll(inspectDir / (name + "-summary"), joinInput(indexed));
                }
                ++written;
            }
            // And cut short inside its frame.
            c.patch.resize(c.patch.size() - 7);
            writeAll(outDir / (std::string(p.name) + "-cut"), joinInput(c));
            ++written;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: make_seeds <apply folder> [<inspect folder> [<molven-make>]]\n");
        return 2;
    }
    outDir = argv[1];
    std::filesystem::create_directories(outDir);
    if (argc >= 3) {
        inspectDir = argv[2];
        std::filesystem::create_directories(inspectDir);
    }
    blockSeeds();
    differenceSeeds();
    moveSeeds();
    slideSeeds();
    brokenSeeds();
    trailerSeeds();
    if (argc == 4) makerSeeds(argv[3]);
    std::printf("wrote %d seeds to %s\n", written, outDir.c_str());
    return failures ? 1 : 0;
}

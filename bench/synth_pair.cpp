// Writes a deterministic synthetic pair of any size and the patch between
// them, in constant memory: `old` is pseudo-random, `new` is `old` with an
// edit about every MiB (difference runs, literal replacements) and one
// insertion in the middle. The patch is built with the instruction writers
// from what the generator knows about its own edits, so no creator is needed.
// DIR/patch-check is the same patch ending in the check trailer.
//   molven_synth SIZE DIR   ->  DIR/old, DIR/new, DIR/patch, DIR/patch-check
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/strong_hash.hpp"
#include "patch/sumcheck.hpp"
#include "patch/encode.hpp"
#include "patch/header.hpp"
#include "patch/trailer.hpp"

namespace {

using namespace molven;
using Bytes = std::vector<uint8_t>;

// A multiple of 16 (250 units), so literal() can write all of it as block literals: three pieces
// of 1024 bytes and one of 928.
constexpr int64_t kInsertion = 4000;
constexpr int64_t kEditEvery = (1 << 20) + 4112;
constexpr int64_t kKeepInWindow = 16000;  // reference positions stay below this before a copy

// The SplitMix64 step, whose arithmetic wraps modulo 2^64. It depends on x alone, so every run
// with the same size writes the same bytes.
uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Each mixed word supplies eight neighbouring bytes, lowest first: byte 10 is bits 16..23 of
// splitmix(1). Since any position can be computed on its own, the old file never has to be held in
// memory or read back.
uint8_t oldByte(int64_t i) { return static_cast<uint8_t>(splitmix(static_cast<uint64_t>(i) >> 3) >> (8 * (i & 7))); }

void oldBytes(int64_t from, int64_t n, uint8_t* to) {
    for (int64_t k = 0; k < n; ++k) to[k] = oldByte(from + k);
}

// Collects output and writes it about a MiB at a time. Nothing drains on destruction, so the owner
// must call drain() before closing or seeking f, or the last bytes are lost or land in the wrong
// place.
struct Out {
    FILE* f = nullptr;
    Bytes buf;
    void put(const uint8_t* p, size_t n) {
        buf.insert(buf.end(), p, p + n);
        if (buf.size() >= (1 << 20)) drain();
    }
    void drain() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
            std::perror("write");
            std::exit(2);
        }
        buf.clear();
    }
};

FILE* create(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) {
        std::perror(name.c_str());
        std::exit(2);
    }
    return f;
}

// The generator's view of the applier's state: old index of the next
// reference byte = emitted + ptroffset; its window position = that - moved + 1.
struct Synth {
    int64_t size = 0;
    int64_t emitted = 0;
    int64_t ptroffset = 0;
    int64_t moved = 0;
    Out patch, next;
    Bytes stream;
    Sumcheck newsum;
    StrongHash newHash;
    int64_t oldPos() const { return emitted + ptroffset; }
    void flushStream() {
        patch.put(stream.data(), stream.size());
        stream.clear();
    }
    // Every new byte passes through here, which keeps the file, both checksums and emitted in
    // step. It also advances oldPos(), so callers fetch their reference bytes first.
    void produce(const uint8_t* p, size_t n) {
        next.put(p, n);
        addBytes(newsum, {p, n});
        addStrongHash(newHash, {p, n});
        emitted += static_cast<int64_t>(n);
    }
};

// Moves the window in whole hundreds and leaves the remainder ahead. From the start, 16 copies of
// 1024 bytes give ahead = 16384, so the window moves by 16300 and 84 remain. Must run before the
// instruction that reads the reference.
void keepInWindow(Synth& s) {
    const int64_t ahead = s.oldPos() - s.moved;
    if (ahead <= kKeepInWindow) return;
    const int64_t m = ahead / 100 * 100;
    appendMoveReference(s.stream, static_cast<int>(m));
    s.moved += m;
}

// count may be at most 64, the 1024 bytes the buffer holds.
void copy(Synth& s, int count) {
    keepInWindow(s);
    uint8_t bytes[1024];
    oldBytes(s.oldPos(), 16 * count, bytes);
    appendBlockCopy(s.stream, count);
    s.produce(bytes, static_cast<size_t>(16 * count));
}

void literal(Synth& s, const uint8_t* p, int64_t n) {
    // oldPos() advances with the literal too, so a literal replaces as many old bytes as it writes
    // unless the offset is adjusted afterwards.
    for (int64_t at = 0; at < n; at += 1024) {
        const int64_t take = n - at < 1024 ? n - at : 1024;
        appendBlockLiteral(s.stream, {p + at, static_cast<size_t>(take)});
        s.produce(p + at, static_cast<size_t>(take));
    }
}

// Bytes raised by D1 (+3) or lowered by D2 (-5) here and there, as a
// recompiled binary's shifted addresses would look.
void differenceRun(Synth& s, uint64_t seed) {
    keepInWindow(s);
    uint8_t ref[64], out[64], choices[64];
    oldBytes(s.oldPos(), 64, ref);
    for (int k = 0; k < 64; ++k) {
        const uint64_t r = splitmix(seed + static_cast<uint64_t>(k)) % 8;
        // The bounds on ref keep the sum within a byte: 252 + 3 = 255 and 5 - 5 = 0. A byte
        // outside them stays unchanged even when r picks it.
        choices[k] = r == 0 && ref[k] <= 252 ? 1 : r == 1 && ref[k] >= 5 ? 2 : 0;
        out[k] = static_cast<uint8_t>(ref[k] + (choices[k] == 1 ? 3 : choices[k] == 2 ? -5 : 0));
    }
    // A choice of 1 or 2 selects from this list, so the registers must already hold the +3 and -5
    // that writePair() loads at the start.
    const uint8_t regs[] = {1, 2};
    appendDifferenceRun(s.stream, runCode1(8, regs), choices);
    s.produce(out, 64);
}

void edit(Synth& s, int64_t k) {
    uint8_t bytes[kInsertion];
    for (int64_t i = 0; i < kInsertion; ++i) bytes[i] = static_cast<uint8_t>(splitmix(static_cast<uint64_t>(k * 7919 + i)));
    if (k % 2 == 0) {
        // The shift spaces the seeds so that the 64 consecutive values one run uses never overlap
        // those of another.
        differenceRun(s, static_cast<uint64_t>(k) << 8);
    } else {
        literal(s, bytes, 32);
    }
}

void insert(Synth& s) {
    uint8_t bytes[kInsertion];
    for (int64_t i = 0; i < kInsertion; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    literal(s, bytes, kInsertion);
    // The literal moved oldPos() on by 4000 without using up old bytes; this takes it back. At old
    // position 5000 it goes to 9000 and returns to 5000, where copying resumes.
    appendAdjustOffset(s.stream, -kInsertion);
    s.ptroffset -= kInsertion;
}

StrongDigest writeOld(const std::string& name, int64_t size) {
    Out old{create(name), {}};
    StrongHash hash;
    startStrongHash(hash);
    uint8_t block[1 << 16];
    for (int64_t at = 0; at < size; at += sizeof block) {
        const int64_t n = size - at < static_cast<int64_t>(sizeof block) ? size - at : static_cast<int64_t>(sizeof block);
        oldBytes(at, n, block);
        old.put(block, static_cast<size_t>(n));
        addStrongHash(hash, {block, static_cast<size_t>(n)});
    }
    old.drain();
    std::fclose(old.f);
    return strongDigest(hash);
}

// The patch just written, once more with the check trailer at its end.
void writeCheckedCopy(const std::string& dir, const Trailer& t) {
    FILE* in = std::fopen((dir + "/patch").c_str(), "rb");
    if (!in) {
        std::perror("patch");
        std::exit(2);
    }
    Out out{create(dir + "/patch-check"), {}};
    uint8_t block[1 << 16];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) out.put(block, n);
    std::fclose(in);
    const Bytes trailer = encodeTrailer(t);
    out.put(trailer.data(), trailer.size());
    out.drain();
    std::fclose(out.f);
}

PatchHeader header(int64_t size, StoredSum newsum) {
    PatchHeader h;
    h.newname = "new";
    h.refname = "old";
    uint8_t first[1000];
    const int64_t n = size < 1000 ? size : 1000;
    // Recomputed rather than read from the file, so both calls from writePair() get the same
    // refsum.
    oldBytes(0, n, first);
    h.refsum = sumcheckOf({first, static_cast<size_t>(n)});
    h.newsum = newsum;
    return h;
}

void writePair(const std::string& dir, int64_t size) {
    Trailer check;
    check.referenceSize = size;
    check.referenceHash = writeOld(dir + "/old", size);
    Synth s;
    startStrongHash(s.newHash);
    s.size = size;
    s.patch.f = create(dir + "/patch");
    s.next.f = create(dir + "/new");
    // The new file's sum is known only once all its bytes are produced, so a header with an empty
    // sum holds the place. The later overwrite relies on both headers encoding to the same length.
    const Bytes placeholder = encodeHeader(header(size, {}));
    s.patch.put(placeholder.data(), placeholder.size());
    appendSetDifference(s.stream, 1, 3);
    appendSetDifference(s.stream, 2, -5);
    // Plain copies step by 1024, so the first edit comes at the first multiple at or past 1052688,
    // which is 1053696.
    int64_t nextEdit = kEditEvery;
    int64_t edits = 0;
    bool inserted = false;
    // Each pass needs 1024 old bytes left, enough for the largest copy. Small sizes can end before
    // the insertion is due: with 3000 the loop stops at 2048 after two copies, at 1024 still short
    // of the midpoint.
    while (s.oldPos() + 1024 <= size) {
        if (!inserted && s.oldPos() >= size / 2) {
            insert(s);
            inserted = true;
        } else if (s.oldPos() >= nextEdit) {
            edit(s, edits++);
            nextEdit += kEditEvery;
        } else {
            copy(s, 64);
        }
        if (s.stream.size() > 4096) s.flushStream();
    }
    // Fewer than 1024 bytes remain: whole units are copied and the last 0..15 bytes go as a
    // counted literal, written even when empty. For size 3000, 952 remain, giving 59 units and a
    // tail of 8.
    const int64_t rest = size - s.oldPos();
    if (rest >= 16) copy(s, static_cast<int>(rest / 16));
    uint8_t tail[16];
    const int64_t tailLen = size - s.oldPos();
    keepInWindow(s);
    oldBytes(s.oldPos(), tailLen, tail);
    appendCountedLiteral(s.stream, {tail, static_cast<size_t>(tailLen)});
    s.produce(tail, static_cast<size_t>(tailLen));
    s.flushStream();
    // Both buffers must reach their files before the seek below, or pending instructions would be
    // written after the header instead of at the end.
    s.patch.drain();
    s.next.drain();
    const Bytes h = encodeHeader(header(size, storedForm(s.newsum)));
    if (std::fseek(s.patch.f, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), s.patch.f) != h.size()) {
        std::perror("patch header");
        std::exit(2);
    }
    // Closing flushes the rewritten header, which writeCheckedCopy() needs because it reopens the
    // patch by name.
    std::fclose(s.patch.f);
    std::fclose(s.next.f);
    check.newSize = s.emitted;
    check.newHash = strongDigest(s.newHash);
    writeCheckedCopy(dir, check);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: molven_synth SIZE DIR\n");
        return 2;
    }
    const int64_t size = std::strtoll(argv[1], nullptr, 10);
    if (size < 0 || size > (int64_t{1} << 40)) {
        std::fprintf(stderr, "molven_synth: bad size %s\n", argv[1]);
        return 2;
    }
    // The directory must already exist, since create() only opens files.
    writePair(argv[2], size);
    return 0;
}

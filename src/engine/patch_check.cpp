#include "engine/patch_check.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "engine/engine.hpp"
#include "engine/output_sink.hpp"
#include "patch/decode.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

constexpr size_t kHashStep = 1 << 18;
constexpr std::align_val_t kHashAlign{4096};

struct AlignedFree {
    void operator()(uint8_t* p) const { ::operator delete(p, kHashAlign); }
};

}  // namespace

// The reference is hashed ahead of its window so that it is known to be
// the right file before anything is written: 256 KiB at a time, read into
// a page-aligned buffer (the kernel copies into a buffer that is not
// aligned to 32 bytes at a fifth of the speed on some machines).
StrongDigest sourceDigest(const FileSource& src, int64_t size) {
    if (src.fd < 0) return strongDigestOf(src.memory.first(std::min(src.memory.size(), static_cast<size_t>(size))));
    const std::unique_ptr<uint8_t, AlignedFree> block(static_cast<uint8_t*>(::operator new(kHashStep, kHashAlign)));
    StrongHash h;
    startStrongHash(h);
    for (int64_t at = 0; at < size;) {
        const size_t want = std::min(kHashStep, static_cast<size_t>(size - at));
        const size_t got = readSourceAt(src, at, {block.get(), want});
        addStrongHash(h, {block.get(), got});
        if (got < want) break;
        at += static_cast<int64_t>(got);
    }
    return strongDigest(h);
}

namespace {

std::string sizeDiffers(int64_t actual, int64_t recorded) {
    return "it holds " + std::to_string(actual) + " bytes, not " + std::to_string(recorded);
}

std::string digestDiffers(const Trailer& t, const StrongDigest& actual, const StrongDigest& recorded) {
    return std::string("its ") + hashAlgorithmName(t.algorithm) + " is " + digestHex(actual) + ", not " +
           digestHex(recorded);
}

// The instruction at the cursor, skipped as the engine would execute it;
// false where the engine would stop with an error.
bool skipInstruction(InputWindow& w) {
    RunSymbols symbols;
    const InstructionStep step = decodeStep(w, kWindowSize - w.cursor + 1, symbols);
    if (!step.fits) return false;
    w.cursor += step.length;
    return true;
}

// True while an instruction starts at the cursor, sliding the window as
// the engine does (without its progress report).
bool nextInstruction(InputWindow& w) {
    while (w.cursor > w.limit) {
        if (w.limit + w.consumed >= w.filesize) return false;
        slidePatchWindow(w);
    }
    return true;
}

bool walkTo(InputWindow& w, int64_t offset) {
    while (nextInstruction(w)) {
        const int64_t at = w.consumed + w.cursor - 1;
        if (at >= offset) return at == offset;
        if (!skipInstruction(w)) return false;
    }
    return false;
}

}  // namespace

bool instructionStartsAt(InputWindow& patch, int64_t offset) {
    const int64_t cursor = patch.cursor;
    const int64_t consumed = patch.consumed;
    bool starts = false;
    try {
        starts = walkTo(patch, offset);
    } catch (const Failure&) {  // a slide that cannot read: no start is found
    }
    if (patch.consumed != consumed) {
        // Slid on: read the window again from the start of the file.
        patch.consumed = 0;
        loadPatchWindow(patch);
        while (patch.consumed < consumed) slidePatchWindow(patch);
    }
    patch.cursor = cursor;
    return starts;
}

TrailerParse readTrailer(InputWindow& patch) {
    const int64_t streamBytes = patch.filesize - (patch.consumed + patch.cursor - 1);
    std::array<uint8_t, kTrailerBytes> tail{};
    const int64_t from = std::max<int64_t>(0, patch.filesize - static_cast<int64_t>(tail.size()));
    const std::span<uint8_t> last = std::span(tail).first(static_cast<size_t>(patch.filesize - from));
    static_assert(kTrailerBytes <= std::tuple_size_v<decltype(PackedPatch::tail)>);
    const size_t n = patch.file->packed ? readPackedTail(*patch.file, from, last) : readSourceAt(*patch.file, from, last);
    return parseTrailer(std::span(tail).first(n), streamBytes);
}

int64_t trailerStart(const InputWindow& patch) { return patch.filesize - static_cast<int64_t>(kTrailerBytes); }

void checkTrailerReference(PatchCheck& c, InputWindow& patch, InputWindow& ref, const std::string& referenceName) {
    c.present = false;
    const TrailerParse p = readTrailer(patch);
    if (p.shape == TrailerShape::Absent) return;
    if (p.shape == TrailerShape::Broken)
        failDataFormat(MOLVEN_BAD_TRAILER, "Damaged check trailer at the end of the patch: " + p.fault);
    const int64_t referenceSize = ref.filesize;
    c.trailer = p.trailer;
    c.start = trailerStart(patch);
    c.present = true;
    std::string wrong;
    if (referenceSize != c.trailer.referenceSize) {
        wrong = sizeDiffers(referenceSize, c.trailer.referenceSize);
    } else if (const StrongDigest d = sourceDigest(*ref.file, referenceSize); d != c.trailer.referenceHash) {
        wrong = digestDiffers(c.trailer, d, c.trailer.referenceHash);
    }
    if (wrong.empty()) return;
    // Bytes that only look like a trailer, inside the last instruction, check nothing.
    if (!instructionStartsAt(patch, c.start)) {
        c.present = false;
        return;
    }
    fail(MOLVEN_REFERENCE_MISMATCH, "Reference file " + referenceName + " is not the one the patch was made for: " + wrong);
}

void checkTrailerOutput(const PatchCheck& c, const Engine& e, const OutputSink& s, const std::string& newName) {
    if (!c.present || !trailerDecoded(e)) return;
    std::string wrong;
    if (s.emitted != c.trailer.newSize) {
        wrong = sizeDiffers(s.emitted, c.trailer.newSize);
    } else if (const StrongDigest d = strongDigest(c.output); d != c.trailer.newHash) {
        wrong = digestDiffers(c.trailer, d, c.trailer.newHash);
    }
    if (!wrong.empty())
        fail(MOLVEN_OUTPUT_MISMATCH, "Rebuilt file " + newName + " is not the one the patch was made to create: " + wrong);
}


void watchTrailer(PatchCheck& c, OutputSink& s) {
    if (!c.present) return;
    startStrongHash(c.output);
    s.hash = &c.output;
}

bool trailerDecoded(const Engine& e) {
    return e.offsetRunEnd == e.patch->filesize && e.offsetRunLength >= static_cast<int64_t>(kTrailerInstructions);
}


void checkFedTrailerReference(PatchCheck& c, const FedTrailer& t, const Engine& e, const std::string& referenceName) {
    c.present = false;
    const TrailerParse p = parseTrailer(t.tail, t.streamBytes);
    if (p.shape == TrailerShape::Absent) return;
    if (p.shape == TrailerShape::Broken)
        failDataFormat(MOLVEN_BAD_TRAILER, "Damaged check trailer at the end of the patch: " + p.fault);
    // Bytes that only look like a trailer, inside the last instruction, check nothing.
    if (!trailerDecoded(e)) return;
    c.trailer = p.trailer;
    c.start = e.patch->filesize - static_cast<int64_t>(kTrailerBytes);
    c.present = true;
    std::string wrong;
    if (t.referenceSize != c.trailer.referenceSize) {
        wrong = sizeDiffers(t.referenceSize, c.trailer.referenceSize);
    } else if (const StrongDigest d = t.referenceDigest(t.context); d != c.trailer.referenceHash) {
        wrong = digestDiffers(c.trailer, d, c.trailer.referenceHash);
    }
    if (!wrong.empty())
        fail(MOLVEN_REFERENCE_MISMATCH, "Reference file " + referenceName + " is not the one the patch was made for: " + wrong);
}


}  // namespace molven

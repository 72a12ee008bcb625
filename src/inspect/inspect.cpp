#include "inspect/inspect.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/patch_check.hpp"
#include "patch/failure.hpp"
#include "inspect/listing.hpp"
#include "inspect/patch_map.hpp"
#include "patch/decode.hpp"
#include "patch/header.hpp"
#include "patch/opcode.hpp"
#include "patch/window.hpp"
#include "patch/zstd_stage.hpp"
#include "sys/read_file.hpp"
#include "sys/write_all.hpp"

namespace molven {

namespace {

inline constexpr size_t kFlushAt = 1 << 16;

// What molven's engine keeps between instructions, as far as the patch
// alone decides it.
struct WalkState {
    int64_t ptroffset = 0;
    int64_t cnt = 0;
    int64_t moved = 0;
    int64_t output = 0;
    std::array<int32_t, 4> d{};
};

struct Walk {
    InputWindow& w;
    Listing& listing;
    const InspectOptions& options;
    std::string& out;
    std::string error;
    std::string writeError;
    WalkState state;
    PatchSummary summary;
    TrailerParse trailer;
    int64_t trailerAt = -1;  // offset of a complete trailer's first byte
    bool trailerSeen = false;  // an instruction starts there
    // After the CountedLiteral: instructions at the end of the stream that
    // could be a trailer's first ones, and whether the last is cut short.
    size_t trailerLike = 0;
    bool trailerCut = false;
    // The offsets the last instructions started at: read from a stream,
    // the trailer is known only at the end, and lies where one of them did.
    std::array<int64_t, kTrailerInstructions> recent{};
    size_t recentNext = 0;
};

std::string hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
    return text;
}

std::string at(const InstructionRecord& r) {
    return std::string(codecaseName(r.in.codecase)) + " at offset " + std::to_string(r.offset);
}

bool flushOut(Walk& k) {
    if (k.options.flushFd < 0 || k.out.empty()) return true;
    if (!sys::writeAll(k.options.flushFd, std::span(k.out.data(), k.out.size()))) {
        k.writeError = std::string("cannot write the listing: ") + std::strerror(errno);
        return false;
    }
    k.out.clear();
    return true;
}

bool readHeader(Walk& k, PatchHeader& h) {
    InputWindow& w = k.w;
    Failure failure;
    if (captureFailure(failure, [&] { h = parseHeader(w, k.options.extended, k.options.patchName); }) != MOLVEN_OK) {
        if (w.filesize < 2) {
            k.error = "not a patch: it holds " + std::to_string(w.filesize) + " bytes, not even the magic";
        } else {
            k.error = "not a patch in the extended format: it begins with " + hex2(w.buffer[1]) + " " +
                      hex2(w.buffer[2]) + ", not 0x6C 0x73 (use -o for the original format)";
        }
        return false;
    }
    const int64_t headerBytes = w.cursor - 1;
    if (headerBytes > w.filesize) {
        k.error = "the patch ends inside its header: the header needs " + std::to_string(headerBytes) +
                  " bytes, the patch holds " + std::to_string(w.filesize);
        return false;
    }
    k.summary.headerBytes = headerBytes;
    return true;
}

// The instruction's length in the patch; false when its bytes run past the
// end of the patch file.
bool measureInstruction(Walk& k, InstructionRecord& r) {
    InputWindow& w = k.w;
    const int64_t left = w.fill - w.cursor + 1;  // patch bytes from the opcode on
    RunSymbols symbols;
    const InstructionStep step = decodeStep(w, left, symbols);
    const bool run = r.in.codecase >= kSingleDifferenceRun;
    // Code words past the window: the engine stops there.
    if (run && !step.fits) failPatchPosition(kWindowSize + 1);
    for (size_t i = 0; i < static_cast<size_t>(step.symbols); ++i)
        r.choices[i] = static_cast<uint8_t>(symbolRegister(r.in, symbols[i]));
    r.value = step.value;
    r.bitBytes = run ? step.length - 1 : 0;
    r.patchBytes = step.length;
    if (r.patchBytes <= left) return true;
    if (run) {
        k.error = at(r) + " runs past the end of the patch: its code words need more than the " +
                  std::to_string(left - 1) + " bytes after its opcode";
    } else {
        k.error = at(r) + " runs past the end of the patch: it needs " + std::to_string(r.patchBytes) +
                  " bytes, the patch holds " + std::to_string(left) + " from there on";
    }
    return false;
}

// Positions molven reads the reference window at must lie in the window.
bool checkReference(Walk& k, InstructionRecord& r, int64_t length) {
    const int64_t first = k.state.cnt + k.state.ptroffset + 1;
    const int64_t last = first + length - 1;
    r.reference = k.state.moved + first - 1;
    if (first >= 1 && last <= kWindowSize) return true;
    k.error = at(r) + " reads reference window positions " + std::to_string(first) + " to " +
              std::to_string(last) + ", outside 1 to " + std::to_string(kWindowSize);
    return false;
}

// Applies the instruction to the walk's state as the engine would.
bool execute(Walk& k, InstructionRecord& r) {
    WalkState& s = k.state;
    const Instruction& in = r.in;
    switch (in.codecase) {
        case kBlockLiteral:
            r.outputBytes = 16 * in.count;
            break;
        case kBlockCopy:
        case kSingleDifferenceRun:
        case kPairDifferenceRun:
        case kQuadDifferenceRun:
        case kTripleDifferenceRun:
            r.outputBytes = 16 * in.count;
            if (!checkReference(k, r, r.outputBytes)) return false;
            break;
        case kAdjustOffset:
            s.ptroffset += r.value;
            break;
        case kSetDifference:
            s.d[in.reg - 1] = static_cast<int32_t>(r.value);
            break;
        case kMoveReference:
            s.cnt -= r.value;
            s.moved += r.value;
            break;
        case kCountedLiteral:
            r.outputBytes = r.value;
            k.summary.countedLiteral = true;
            break;
        default: break;
    }
    s.cnt += r.outputBytes;
    s.output += r.outputBytes;
    r.ptroffset = s.ptroffset;
    r.moved = s.moved;
    return true;
}

void count(PatchSummary& sum, const InstructionRecord& r) {
    KindTotals& t = sum.kinds[r.in.codecase];
    ++t.count;
    t.patchBytes += r.patchBytes;
    t.outputBytes += r.outputBytes;
    ++sum.instructions;
    sum.streamBytes += r.patchBytes;
    sum.newSize += r.outputBytes;
}

// Whether the instruction at the cursor could continue a trailer; operand
// bytes past the end of the patch count as zero.
bool continuesTrailer(const Walk& k, const InstructionRecord& r) {
    if (!k.summary.countedLiteral) return false;
    const InputWindow& w = k.w;
    const auto operand = [&](int64_t i) { return w.cursor + i <= w.fill ? w.buffer[static_cast<size_t>(w.cursor + i)] : 0; };
    return couldBeTrailerInstruction(r.in.code, k.trailerLike, operand(1), operand(2));
}

// Walks the stream the way molven's engine loop does; false where it goes wrong.
bool walkStream(Walk& k) {
    InputWindow& w = k.w;
    InstructionRecord r;
    while (advancePatchWindow(w, SlideHook{})) {
        r.offset = w.consumed + w.cursor - 1;
        r.in = kOpcodeTable[w.buffer[static_cast<size_t>(w.cursor)]];
        r.output = k.state.output;
        r.d = k.state.d;
        r.value = r.outputBytes = r.bitBytes = r.reference = 0;
        if (r.in.codecase == kInvalid) {
            k.error = "invalid opcode " + hex2(r.in.code) + " at offset " + std::to_string(r.offset);
            return false;
        }
        if (r.offset == k.trailerAt) k.trailerSeen = true;
        r.trailer = k.trailerSeen;
        k.recent[k.recentNext++ % k.recent.size()] = r.offset;
        if (!measureInstruction(k, r)) {
            // molven runs it on what follows in its window, which changes
            // nothing after the CountedLiteral: a trailer cut short.
            if (!continuesTrailer(k, r)) return false;
            k.error.clear();
            k.trailerCut = true;
            break;
        }
        if (!execute(k, r)) return false;
        k.trailerLike = continuesTrailer(k, r) ? k.trailerLike + 1 : 0;
        count(k.summary, r);
        if (k.options.map) mapInstruction(*k.options.map, r);
        if (!k.options.summaryOnly) listInstruction(k.listing, r);
        w.cursor += r.patchBytes;
        if (k.out.size() >= kFlushAt && !flushOut(k)) return false;
    }
    return true;
}

bool beginInspect(Walk& k) {
    PatchHeader h;
    if (!readHeader(k, h)) return false;
    listHeader(k.listing, h, k.summary.headerBytes);
    if (k.options.map) mapHeader(*k.options.map, h);
    return true;
}

// The walk has reached the end of the stream.
void endInspect(Walk& k) {
    listSummary(k.listing, k.summary);
    listTrailer(k.listing, k.trailerSeen ? &k.trailer.trailer : nullptr, k.trailerAt);
    // Two whole instructions look like a start; one AdjustOffset by 0 is what
    // molven-make puts after a stream that ends in the magic by chance.
    if (!k.trailerSeen && (k.trailerCut || (k.trailerLike >= 2 && k.trailerLike < kTrailerInstructions)))
        listWarning(k.listing, "the check trailer may have been cut off: the stream ends in what could be the first " +
                                   std::to_string(k.trailerLike + (k.trailerCut ? 1 : 0)) + " of its " +
                                   std::to_string(kTrailerInstructions) + " instructions" + (k.trailerCut ? ", the last one cut short" : ""));
    if (k.options.map) mapTrailer(*k.options.map, k.trailerSeen ? &k.trailer.trailer : nullptr);
    if (k.trailerSeen && k.options.findings) *k.options.findings = {true, k.trailer.trailer, k.trailerAt, false, k.summary};
    if (!k.summary.countedLiteral)
        k.error = "the instruction stream ends without a CountedLiteral, so molven rejects the patch";
    else if (k.trailer.shape == TrailerShape::Broken)
        k.error = "damaged check trailer at the end of the patch, which molven refuses: " + k.trailer.fault;
}

void inspect(Walk& k) {
    if (!beginInspect(k)) return;
    k.trailer = readTrailer(k.w);
    if (k.trailer.shape == TrailerShape::Valid) k.trailerAt = trailerStart(k.w);
    if (!walkStream(k)) return;
    endInspect(k);
}

void noteFailure(Walk& k, const Failure& failure) {
    k.error = failure.message;
    if (k.options.findings) k.options.findings->unreadable = failure.status == MOLVEN_PATCH_UNREADABLE;
}

// A patch read once, in order, as its bytes come: they are fed to the
// window's source as molven's stream runs feed theirs.
struct StreamedPatch {
    FileSource src;
    InputWindow w;
    std::array<uint8_t, 1 << 16> piece;
    std::array<uint8_t, 1 << 16> spill;  // what is decompressed after the walk, counted only
    std::array<uint8_t, kTrailerBytes> tail{};
    size_t tailFill = 0;
    bool packingDecided = false;
    bool headerRead = false;
    bool over = false;     // the walk has ended or gone wrong
    bool reached = false;  // it ended at the end of the stream
};

bool packingKnown(StreamedPatch& s, const InspectOptions& o, bool ended) {
    if (s.packingDecided) return true;
    std::array<uint8_t, kPackingProbe> first;
    const size_t n = peekFed(s.src, first);
    if (n < first.size() && !ended) return false;
    if (isZstdPatch(std::span(first).first(n), o.extended)) packFed(s.src, o.patchName);
    s.packingDecided = true;
    return true;
}

// The walk, as far as the bytes so far go; its own faults end it as they
// end the walk over a file.
void advanceWalk(StreamedPatch& s, Walk& k) {
    if (s.over) return;
    Failure failure;
    const molven_status status = captureFailure(failure, [&] {
        if (!s.headerRead) {
            if (!patchWindowReady(s.w)) return;
            loadPatchWindow(s.w);
            s.headerRead = true;
            if (!beginInspect(k)) {
                s.over = true;
                return;
            }
        }
        s.w.starved = false;
        if (!walkStream(k)) s.over = true;
        else if (!s.w.starved) s.over = s.reached = true;
    });
    if (status == MOLVEN_OK) return;
    noteFailure(k, failure);
    s.over = true;
}

// After the walk, the rest is only counted; compressed, it is still
// decompressed to its end, so that a damaged frame fails as it does in
// the first pass over a named file.
void spillRest(StreamedPatch& s) {
    FileSource& src = s.src;
    if (!src.packed) {
        while (readFed(src, s.spill) == s.spill.size()) {}
        return;
    }
    for (bool more = true; more;) {
        more = unpackFed(src);
        readFed(src, s.spill);
    }
}

void advanceStream(StreamedPatch& s, Walk& k) {
    if (s.src.packed && !s.over) {
        // A walk that takes nothing from a full buffer leaves the rest to the packed input.
        for (size_t taken = 1; taken > 0 && !s.over && unpackFed(s.src);) {
            const size_t before = s.src.bufferPos;
            advanceWalk(s, k);
            taken = s.src.bufferPos - before;
        }
    }
    advanceWalk(s, k);
    if (s.over) spillRest(s);
}

void feedPiece(StreamedPatch& s, Walk& k, std::span<const uint8_t> piece) {
    keepLastBytes(s.tail, s.tailFill, piece);
    feedSource(s.src, piece);
    if (packingKnown(s, k.options, false)) advanceStream(s, k);
    if (!keepFedRest(s.src)) fail(MOLVEN_OUT_OF_MEMORY, "Out of memory");
}

void endStream(StreamedPatch& s, Walk& k) {
    packingKnown(s, k.options, true);
    advanceStream(s, k);
    endFed(s.src);
    if (s.headerRead) endPatchWindow(s.w, s.src.fedTotal);
    advanceWalk(s, k);
    if (!s.reached) return;
    std::span<const uint8_t> tail(s.tail.data(), s.tailFill);
    if (s.src.packed) {
        const PackedPatch& p = *s.src.packed;
        const size_t n = std::min(p.tailLen, s.tail.size());
        tail = {p.tail.data() + (p.tailLen - n), n};
    }
    k.trailer = parseTrailer(tail, s.w.filesize - k.summary.headerBytes);
    if (k.trailer.shape == TrailerShape::Valid) {
        k.trailerAt = trailerStart(s.w);
        const auto& seen = k.recent;
        k.trailerSeen = k.recentNext >= seen.size() && std::find(seen.begin(), seen.end(), k.trailerAt) != seen.end();
    }
    endInspect(k);
}

}  // namespace

int inspectPatch(FileSource& patch, const InspectOptions& options, std::string& out, std::string& error) {
    auto w = std::make_unique<InputWindow>();
    w->file = &patch;
    Failure opened;
    if (captureFailure(opened, [&] {
            openPatchSource(patch, options.extended, options.patchName);
            loadPatchWindow(*w);
        }) != MOLVEN_OK) {
        if (options.findings) options.findings->unreadable = opened.status == MOLVEN_PATCH_UNREADABLE;
        error = opened.message;
        return 2;
    }
    if (options.map) mapBegin(*options.map, options.patchName, w->filesize);
    Listing listing{&out, options.json, options.summaryOnly};
    Walk k{*w, listing, options, out, {}, {}, {}, {}, {}, -1, false};
    listBegin(listing, options.patchName, w->filesize, options.extended);
    // The decoder's own checks; the walk stays inside the window.
    Failure failure;
    // Read to its end, where an index frame's facts are checked, however the walk ended.
    const auto walk = [&] {
        inspect(k);
        readPatchToEnd(patch);
    };
    if (captureFailure(failure, [&] { checkingIndex(patch, walk); }) != MOLVEN_OK) noteFailure(k, failure);
    if (options.findings) options.findings->summary = k.summary;
    if (k.writeError.empty()) {
        listEnd(listing, k.error);
        flushOut(k);
    }
    error = k.writeError.empty() ? k.error : k.writeError;
    return error.empty() ? 0 : 2;
}

}  // namespace molven

namespace molven {

int inspectStream(int fd, const InspectOptions& options, std::string& out, std::string& error) {
    std::unique_ptr<StreamedPatch> s(new (std::nothrow) StreamedPatch);  // not zeroed: written before read
    if (!s) {
        error = "Out of memory";
        return 2;
    }
    attachFed(s->src);
    s->w.file = &s->src;
    // Written only at the end, once the size the listing begins with is known.
    InspectOptions held = options;
    held.flushFd = -1;
    std::string body;
    Listing listing{&body, options.json, options.summaryOnly};
    Walk k{s->w, listing, held, body, {}, {}, {}, {}, {}, -1, false};
    Failure failure;
    const molven_status status = captureFailure(failure, [&] {
        for (;;) {
            const ssize_t n = sys::readSome(fd, s->piece);
            if (n < 0) failSystem(MOLVEN_PATCH_UNREADABLE, "Cannot read " + options.patchName, errno);
            if (n == 0) break;
            feedPiece(*s, k, std::span(s->piece).first(static_cast<size_t>(n)));
        }
        endStream(*s, k);
    });
    if (options.findings) options.findings->summary = k.summary;
    if (status != MOLVEN_OK) {
        if (options.findings) options.findings->unreadable = failure.status == MOLVEN_PATCH_UNREADABLE;
        error = failure.message;
        return 2;
    }
    std::string begin;
    Listing opening{&begin, options.json, options.summaryOnly};
    listBegin(opening, options.patchName, s->src.fedTotal, options.extended);
    listEnd(listing, k.error);
    out += begin;
    out += body;
    error = k.error;
    if (options.flushFd >= 0 && !out.empty()) {
        if (!sys::writeAll(options.flushFd, std::span(out.data(), out.size())))
            error = std::string("cannot write the listing: ") + std::strerror(errno);
        out.clear();
    }
    return error.empty() ? 0 : 2;
}

}  // namespace molven

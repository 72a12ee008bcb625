#pragma once
// The property check behind the apply fuzzer, shared with the corpus replay
// (the fault tests run every saved input through it). Header-only so that a
// test program can use it without linking the fuzz build.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zstd.h>

#include "engine/apply.hpp"
#include "engine/patch_check.hpp"
#include "engine/strong_hash.hpp"
#include "patch/file_source.hpp"
#include "patch/header.hpp"
#include "patch/packed_index.hpp"
#include "patch/trailer.hpp"
#include "patch/window.hpp"
#include "patch/zstd_stage.hpp"

namespace molven::fuzz {

// An input is: a flag byte, the patch length (3 bytes, big-endian, clamped
// to what follows), the patch, then the reference; or, with kMadeReference,
// a reference length (3 bytes) and a seed byte from which the reference is
// generated, so that small inputs can drive long references through moves.
enum InputFlag : uint8_t {
    kOriginalFormat = 1,
    kFixRefsum = 2,  // overwrite the header's refsum with the reference's
    kFixNewsum = 4,  // dry run first, then store the Sumcheck of its output
    kMadeReference = 8,
    kFixTrailer = 128,  // a check trailer that ends the patch gets the true sizes and hashes
    kThroughFiles = 64,  // also read both inputs from real files; must agree with memory
};
inline constexpr size_t kMaxMadeReference = 1 << 18;

struct FuzzCase {
    uint8_t flags = 0;
    std::vector<uint8_t> patch;
    std::vector<uint8_t> reference;  // literal bytes, unless kMadeReference
    uint32_t madeLength = 0;
    uint8_t madeSeed = 0;
};

inline std::vector<uint8_t> madeReference(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> r(length);
    uint32_t x = 0x9E3779B9u ^ (seed * 0x01000193u);
    for (auto& b : r) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Away from 0 and 255, so that small differences stay in range.
        b = static_cast<uint8_t>(32 + (x >> 24) % 192);
    }
    return r;
}

inline uint32_t read24(std::span<const uint8_t> in, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 3; ++i) v = v << 8 | (at + i < in.size() ? in[at + i] : 0);
    return v;
}

inline FuzzCase splitInput(std::span<const uint8_t> in) {
    FuzzCase c;
    if (in.empty()) return c;
    c.flags = in[0];
    size_t at = 1;
    const size_t left = in.size() > 4 ? in.size() - 4 : 0;
    const size_t plen = std::min<size_t>(read24(in, at), left);
    at = std::min(in.size(), size_t{4});
    c.patch.assign(in.begin() + static_cast<ptrdiff_t>(at), in.begin() + static_cast<ptrdiff_t>(at + plen));
    at += plen;
    if (c.flags & kMadeReference) {
        c.madeLength = static_cast<uint32_t>(std::min<size_t>(read24(in, at), kMaxMadeReference));
        c.madeSeed = at + 3 < in.size() ? in[at + 3] : 0;
        c.reference = madeReference(c.madeLength, c.madeSeed);
    } else {
        c.reference.assign(in.begin() + static_cast<ptrdiff_t>(at), in.end());
    }
    return c;
}

inline std::vector<uint8_t> joinInput(const FuzzCase& c) {
    const bool made = c.flags & kMadeReference;
    // Sized up front: growing it piece by piece trips GCC 12's overflow warnings.
    std::vector<uint8_t> out(4 + c.patch.size() + (made ? 4 : c.reference.size()));
    auto put24 = [&](size_t at, uint32_t v) {
        for (size_t i = 0; i < 3; ++i) out[at + i] = static_cast<uint8_t>(v >> (16 - 8 * i));
    };
    out[0] = c.flags;
    put24(1, static_cast<uint32_t>(c.patch.size()));
    std::copy(c.patch.begin(), c.patch.end(), out.begin() + 4);
    const size_t at = 4 + c.patch.size();
    if (made) {
        put24(at, c.madeLength);
        out[at + 3] = c.madeSeed;
    } else {
        std::copy(c.reference.begin(), c.reference.end(), out.begin() + static_cast<ptrdiff_t>(at));
    }
    return out;
}

// Fletcher-16 written out plainly, apart from the library's blocked version.
inline std::pair<uint8_t, uint8_t> plainSumcheck(std::span<const uint8_t> bytes) {
    uint32_t s1 = 0, s2 = 0;
    for (uint8_t b : bytes) {
        s1 = (s1 + b) % 255;
        s2 = (s2 + s1) % 255;
    }
    return {static_cast<uint8_t>(s1), static_cast<uint8_t>(s2)};
}

// Offsets of the two Sumchecks in the header, as far as the patch holds them.
struct SumOffsets {
    bool hasNewsum = false;
    bool hasRefsum = false;
    bool complete = false;  // the whole header lies inside the patch
    size_t newsum = 0;
    size_t refsum = 0;
};

inline SumOffsets sumOffsets(std::span<const uint8_t> patch, bool extended) {
    SumOffsets o;
    const size_t l1at = extended ? 2 : 0;
    if (l1at >= patch.size()) return o;
    o.newsum = l1at + 1 + patch[l1at];
    o.hasNewsum = o.newsum + 1 < patch.size();
    const size_t l2at = o.newsum + 2;
    if (l2at >= patch.size()) return o;
    o.refsum = l2at + 1 + patch[l2at];
    o.hasRefsum = o.refsum + 1 < patch.size();
    o.complete = o.refsum + 2 + (extended ? 4 : 0) <= patch.size();
    return o;
}

struct Collected {
    std::vector<uint8_t> bytes;
    size_t calls = 0;
};

inline bool collect(void* context, std::span<const uint8_t> bytes) {
    auto* c = static_cast<Collected*>(context);
    c->bytes.insert(c->bytes.end(), bytes.begin(), bytes.end());
    ++c->calls;
    return true;
}

inline ApplyResult applyCollecting(std::span<const uint8_t> patch, std::span<const uint8_t> reference,
                                   bool extended, Collected& out) {
    auto sources = std::make_unique<std::array<FileSource, 2>>();
    attachMemory((*sources)[0], patch);
    attachMemory((*sources)[1], reference);
    return applyPatch((*sources)[0], (*sources)[1], extended, collect, &out);
}

// An anonymous file holding the bytes, at its start; -1 when none can be made.
inline int memoryFile(std::span<const uint8_t> bytes) {
    const int fd = ::memfd_create("molven-fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The same run with both inputs read through file descriptors.
inline bool applyThroughFiles(std::span<const uint8_t> patch, std::span<const uint8_t> reference, bool extended,
                              Collected& out, ApplyResult& result) {
    const int pfd = memoryFile(patch);
    const int rfd = memoryFile(reference);
    const bool made = pfd >= 0 && rfd >= 0;
    if (made) {
        auto sources = std::make_unique<std::array<FileSource, 2>>();
        attachFile((*sources)[0], pfd, MOLVEN_PATCH_UNREADABLE, "patch file");
        attachFile((*sources)[1], rfd, MOLVEN_REFERENCE_UNREADABLE, "reference file");
        result = applyPatch((*sources)[0], (*sources)[1], extended, collect, &out);
    }
    if (pfd >= 0) ::close(pfd);
    if (rfd >= 0) ::close(rfd);
    return made;
}

// The check trailer the patch ends in, when its bytes make one.
inline TrailerParse tailTrailer(std::span<const uint8_t> patch) {
    const size_t n = std::min(patch.size(), kTrailerBytes);
    return parseTrailer(patch.last(n), static_cast<int64_t>(patch.size()));
}

// Whether the library's walk of the stream finds an instruction at the
// trailer's first byte; false when the header cannot be read.
inline bool trailerOnBoundary(std::span<const uint8_t> patch, bool extended) {
    auto source = std::make_unique<FileSource>();
    auto w = std::make_unique<InputWindow>();
    attachMemory(*source, patch);
    w->file = source.get();
    try {
        loadPatchWindow(*w);
        parseHeader(*w, extended, "patch");
        return w->cursor - 1 <= w->filesize && instructionStartsAt(*w, trailerStart(*w));
    } catch (const Failure&) {
        return false;
    }
}

inline void writeTrailer(std::vector<uint8_t>& patch, const Trailer& t) {
    const std::vector<uint8_t> bytes = encodeTrailer(t);
    std::copy(bytes.begin(), bytes.end(), patch.end() - static_cast<ptrdiff_t>(bytes.size()));
}

// Applies the fixes that the flags ask for to the case's patch.
inline void prepareCase(FuzzCase& c) {
    const bool extended = !(c.flags & kOriginalFormat);
    const SumOffsets at = sumOffsets(c.patch, extended);
    if ((c.flags & kFixRefsum) && at.hasRefsum) {
        const auto [s1, s2] = plainSumcheck(std::span(c.reference).first(std::min<size_t>(c.reference.size(), 1000)));
        c.patch[at.refsum] = s1;
        c.patch[at.refsum + 1] = s2;
    }
    TrailerParse trailer = tailTrailer(c.patch);
    const bool fixTrailer = (c.flags & kFixTrailer) && trailer.shape == TrailerShape::Valid;
    if (fixTrailer) {
        trailer.trailer.referenceSize = static_cast<int64_t>(c.reference.size());
        trailer.trailer.referenceHash = strongDigestOf(c.reference);
        writeTrailer(c.patch, trailer.trailer);
    }
    if (((c.flags & kFixNewsum) && at.hasNewsum) || fixTrailer) {
        // A run that fails only its final checks has delivered every byte.
        Collected dry;
        applyCollecting(c.patch, c.reference, extended, dry);
        if ((c.flags & kFixNewsum) && at.hasNewsum) {
            const auto [s1, s2] = plainSumcheck(dry.bytes);
            c.patch[at.newsum] = s1;
            c.patch[at.newsum + 1] = s2;
        }
        if (fixTrailer) {
            trailer.trailer.newSize = static_cast<int64_t>(dry.bytes.size());
            trailer.trailer.newHash = strongDigestOf(dry.bytes);
            writeTrailer(c.patch, trailer.trailer);
        }
    }
}

// What the check trailer demands of a run: success only with the files it
// describes, its own refusals only when the stream reaches it.
inline std::string checkTrailer(const FuzzCase& c, bool extended, const ApplyResult& r, const Collected& out) {
    const TrailerParse t = tailTrailer(c.patch);
    const bool refusedReference = r.error.find("is not the one the patch was made for") != std::string::npos;
    const bool refusedOutput = r.error.find("is not the one the patch was made to create") != std::string::npos;
    if (t.shape != TrailerShape::Valid) {
        if (refusedReference || refusedOutput) return "a file refused without a complete trailer";
        if (r.error.find("Damaged check trailer") != std::string::npos && t.shape != TrailerShape::Broken)
            return "a damaged trailer reported where the patch does not end in the magic";
        return {};
    }
    const bool onBoundary = trailerOnBoundary(c.patch, extended);
    if ((refusedReference || refusedOutput) && !onBoundary) return "refused by a trailer that is no instruction";
    if (!r.ok() || !onBoundary) return {};
    if (t.trailer.referenceSize != static_cast<int64_t>(c.reference.size()) ||
        t.trailer.referenceHash != strongDigestOf(c.reference))
        return "success although the reference differs from the trailer's";
    if (t.trailer.newSize != static_cast<int64_t>(out.bytes.size()) || t.trailer.newHash != strongDigestOf(out.bytes))
        return "success although the output differs from the trailer's";
    return {};
}

// All that the frames decompress to, with zstd's own one-shot reader
// apart from the library's stage; false when they do not decompress whole
// or give more than `limit` bytes.
inline bool decompressAll(std::span<const uint8_t> packed, std::vector<uint8_t>& plain, size_t limit) {
    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax);
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    std::array<uint8_t, 1 << 16> chunk;
    size_t left = 0;
    while (in.pos < in.size || left > 0) {
        ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
        const size_t pos = in.pos;
        left = ZSTD_decompressStream(d.get(), &out, &in);
        if (ZSTD_isError(left)) return false;
        plain.insert(plain.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(out.pos));
        if (plain.size() > limit) return false;
        if (out.pos == 0 && in.pos == pos) return false;  // ends inside a frame
    }
    return true;
}

// Whether the patch ends in an index frame that does not tell what the
// frames decompress to (`plain`): its size or its last bytes.
inline bool indexFrameLies(std::span<const uint8_t> patch, const std::vector<uint8_t>& plain) {
    if (patch.size() < kPackedIndexBytes) return false;
    const std::optional<PackedIndex> index = parsePackedIndex(patch.last(kPackedIndexBytes));
    if (!index) return false;
    if (index->size != static_cast<int64_t>(plain.size())) return true;
    return !std::equal(index->last.begin(), index->last.begin() + static_cast<ptrdiff_t>(index->lastLen),
                       plain.end() - static_cast<ptrdiff_t>(index->lastLen));
}

// The same for a patch that may not decompress: false then.
inline bool indexFrameLies(std::span<const uint8_t> patch) {
    std::vector<uint8_t> plain;
    return decompressAll(patch, plain, size_t{1} << 22) && indexFrameLies(patch, plain);
}

// A compressed patch must do what the patch it decompresses to does, and
// fail when it does not decompress; one whose index frame lies fails as damaged.
inline std::string checkCompressed(const FuzzCase& c, bool extended) {
    Collected out;
    const ApplyResult r = applyCollecting(c.patch, c.reference, extended, out);
    std::vector<uint8_t> plain;
    if (!decompressAll(c.patch, plain, size_t{1} << 22)) {
        if (r.ok()) return "success from a compressed patch that does not decompress";
        return {};
    }
    if (indexFrameLies(c.patch, plain)) {
        if (r.status != MOLVEN_DAMAGED_COMPRESSED_PATCH) return "an index frame that lies, not refused as damage";
        return {};
    }
    // Compressed twice: the library reads only the outer frames.
    if (isZstdPatch(std::span(plain).first(std::min(plain.size(), kPackingProbe)), extended)) return {};
    Collected want;
    const ApplyResult w = applyCollecting(plain, c.reference, extended, want);
    if (r.ok() != w.ok() || r.error != w.error || r.emitted != w.emitted || out.bytes != want.bytes)
        return "a compressed patch and its content disagree";
    return {};
}

// Applies the case and returns a description of the first broken property,
// or an empty string.
inline std::string checkCase(FuzzCase c) {
    prepareCase(c);
    const bool extended = !(c.flags & kOriginalFormat);
    if (isZstdPatch(std::span(c.patch).first(std::min(c.patch.size(), kPackingProbe)), extended))
        return checkCompressed(c, extended);
    const SumOffsets at = sumOffsets(c.patch, extended);
    Collected out;
    const ApplyResult r = applyCollecting(c.patch, c.reference, extended, out);
    const auto emitted = static_cast<int64_t>(out.bytes.size());
    if (emitted > r.emitted) return "the consumer received more bytes than were emitted";
    // One patch byte yields at most 1024 output bytes (a BlockCopy of 64).
    if (r.emitted > 1024 * static_cast<int64_t>(c.patch.size())) return "more output than the patch can describe";
    if (c.flags & kThroughFiles) {
        Collected viaFiles;
        ApplyResult f;
        if (applyThroughFiles(c.patch, c.reference, extended, viaFiles, f) &&
            (f.ok() != r.ok() || f.error != r.error || f.emitted != r.emitted || viaFiles.bytes != out.bytes))
            return "reading from files and from memory disagree";
    }
    if (std::string wrong = checkTrailer(c, extended, r, out); !wrong.empty()) return wrong;
    if (!r.ok()) {
        if (r.error.empty()) return "a failed run without a message";
        return {};
    }
    if (!r.error.empty()) return "a successful run with an error message";
    if (emitted != r.emitted) return "emitted count differs from the bytes delivered";
    if (!at.complete) return "success from a patch that ends inside its header";
    const auto [s1, s2] = plainSumcheck(out.bytes);
    if (s1 != c.patch[at.newsum] || s2 != c.patch[at.newsum + 1]) return "success although the output's Sumcheck differs from newsum";
    std::basic_string<uint8_t> viaMemory;
    const ApplyResult m = applyPatchToMemory(c.patch, c.reference, extended, viaMemory);
    if (!m.ok() || m.emitted != r.emitted || viaMemory.size() != out.bytes.size() ||
        !std::equal(viaMemory.begin(), viaMemory.end(), out.bytes.begin()))
        return "applyPatchToMemory disagrees with applyPatch";
    return {};
}

inline std::string checkInput(std::span<const uint8_t> in) { return checkCase(splitInput(in)); }

}  // namespace molven::fuzz

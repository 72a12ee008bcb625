// libFuzzer target for the inspector's reader. The input has the apply
// target's layout; the flag bits 16 and 32 choose the summary and JSON
// listings. Besides not failing, the inspector must accept every patch that
// the applier applies, since it claims to read the stream as molven does,
// and find a check trailer exactly where the applier does.
// One difference is by the inspector's design and exempt: it refuses an
// instruction whose bytes run past the end of the patch file, which molven
// reads from the window's unloaded part and may still apply.
// A summary is also read once, in order, from a descriptor, as from a pipe,
// and must be what the patch gives read whole.
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <zstd_errors.h>

#include "apply_check.hpp"
#include "inspect/inspect.hpp"
#include "patch/packed_index.hpp"

namespace {

using namespace molven;

enum : uint8_t { kSummaryOnly = 16, kJson = 32 };

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "molven inspect_fuzz: %s\n", what);
    std::abort();
}

struct Inspected {
    int status = 0;
    std::string out, error;
    InspectFindings found;
};

// The patch read once from a descriptor: whole reads from an anonymous file
// when `piece` is 0, else reads of exactly `piece` bytes (the last one
// shorter) from a packet socket, which a writer thread fills.
bool inspectStreamed(const std::vector<uint8_t>& patch, size_t piece, InspectOptions options, Inspected& s) {
    options.findings = &s.found;
    if (piece == 0) {
        const int fd = fuzz::memoryFile(patch);
        if (fd < 0) return false;
        s.status = inspectStream(fd, options, s.out, s.error);
        ::close(fd);
        return true;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    std::thread writer([&patch, piece, fd = ends[1]] {
        for (size_t at = 0; at < patch.size(); at += piece) {
            const size_t n = std::min(piece, patch.size() - at);
            if (::send(fd, patch.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        }
        ::shutdown(fd, SHUT_WR);  // the reader's end of file
    });
    s.status = inspectStream(ends[0], options, s.out, s.error);
    ::close(ends[0]);  // a reader that stopped early leaves the writer nobody to block on
    writer.join();
    ::close(ends[1]);
    return true;
}

// A damaged frame refused with zstd's own reason.
bool zstdReason(const std::string& error, const std::string& name) {
    const std::string prefix = "Damaged compressed patch " + name + ": ";
    if (!error.starts_with(prefix)) return false;
    for (int code = 1; code < ZSTD_error_maxCode; ++code)
        if (error.compare(prefix.size(), std::string::npos, ZSTD_getErrorString(static_cast<ZSTD_ErrorCode>(code))) == 0)
            return true;
    return false;
}

bool sameTrailer(const Trailer& a, const Trailer& b) {
    return a.version == b.version && a.algorithm == b.algorithm && a.referenceSize == b.referenceSize &&
           a.referenceHash == b.referenceHash && a.newSize == b.newSize && a.newHash == b.newHash;
}

bool sameSummary(const PatchSummary& a, const PatchSummary& b) {
    for (size_t i = 0; i < a.kinds.size(); ++i) {
        const KindTotals &x = a.kinds[i], &y = b.kinds[i];
        if (x.count != y.count || x.patchBytes != y.patchBytes || x.outputBytes != y.outputBytes) return false;
    }
    return a.instructions == b.instructions && a.streamBytes == b.streamBytes && a.headerBytes == b.headerBytes &&
           a.newSize == b.newSize && a.countedLiteral == b.countedLiteral;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace molven;
    fuzz::FuzzCase c = fuzz::splitInput({data, size});
    fuzz::prepareCase(c);
    InspectOptions options;
    options.extended = !(c.flags & fuzz::kOriginalFormat);
    options.summaryOnly = c.flags & kSummaryOnly;
    options.json = c.flags & kJson;
    options.patchName = "fuzz.mlv";
    auto source = std::make_unique<FileSource>();
    attachMemory(*source, c.patch);
    std::string out, error;
    InspectFindings found;
    options.findings = &found;
    const int status = inspectPatch(*source, options, out, error);
    if (status != 0 && status != 2) broken("status other than 0 or 2");
    if ((status == 2) != !error.empty()) broken("status and error disagree");
    // A compressed patch that does not decompress is refused before its listing, as an unreadable file is.
    const bool packed =
        isZstdPatch(std::span(c.patch).first(std::min(c.patch.size(), kPackingProbe)), options.extended);
    if (out.empty() && !(packed && status == 2)) broken("no listing at all");
    // The one pass: the same status, listing, error and findings. Exempt is
    // a compressed patch that ends in an index frame and is refused as
    // damaged: read whole, the frame's size and last bytes are checked and
    // the listing goes up to the damage; a stream skips the frame, as zstd
    // does, and a damaged frame leaves it no listing.
    const bool indexed = packed && c.patch.size() >= kPackedIndexBytes &&
                         parsePackedIndex(std::span(c.patch).last(kPackedIndexBytes)).has_value();
    const bool damaged = error.starts_with("Damaged compressed patch");
    if (options.summaryOnly && !(indexed && damaged)) {
        // The reference's first byte, which the summary does not read, chooses the pieces.
        const size_t piece = c.reference.empty() ? 0 : 1 + size_t{c.reference[0]} * c.reference[0];
        Inspected s;
        options.findings = nullptr;
        if (inspectStreamed(c.patch, piece, options, s)) {
            if (s.status != status) broken("a stream's status is not the patch's");
            if (s.out != out) broken("a stream's listing is not the patch's");
            // zstd names a corrupt frame's fault by how much of the frame it holds at
            // once (a whole frame at hand is decoded in one call), so a stream whose
            // pieces cut the frame may get another reason for the same damage.
            const bool zstdDamage = zstdReason(error, options.patchName) && zstdReason(s.error, options.patchName);
            if (s.error != error && !zstdDamage) broken("a stream's error is not the patch's");
            if (s.found.unreadable != found.unreadable || s.found.trailer != found.trailer ||
                (found.trailer && (s.found.trailerOffset != found.trailerOffset || !sameTrailer(s.found.check, found.check))))
                broken("a stream finds another trailer than the patch");
            if (!sameSummary(s.found.summary, found.summary)) broken("a stream's summary is not the patch's");
        }
    }
    fuzz::Collected applied;
    const ApplyResult r = fuzz::applyCollecting(c.patch, c.reference, options.extended, applied);
    const bool pastEnd = error.find("runs past the end of the patch") != std::string::npos;
    if (r.ok() && status != 0 && !pastEnd) broken("the inspector rejects a patch that the applier applies");
    // The inspector's walk and the library's must agree on where the trailer
    // stands (in an uncompressed patch: a compressed one's last bytes may be
    // its index frame's copy of them).
    if (status == 0 && !packed && fuzz::tailTrailer(c.patch).shape == TrailerShape::Valid &&
        found.trailer != fuzz::trailerOnBoundary(c.patch, options.extended))
        broken("the inspector and the applier disagree on the check trailer");
    return 0;
}

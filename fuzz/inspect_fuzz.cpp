// libFuzzer target for the inspector's reader. The input has the apply
// target's layout; the flag bits 16 and 32 choose the summary and JSON
// listings. Besides not failing, the inspector must accept every patch that
// the applier applies, since it claims to read the stream as molven does,
// and find a check trailer exactly where the applier does.
// One difference is by the inspector's design and exempt: it refuses an
// instruction whose bytes run past the end of the patch file, which molven
// reads from the window's unloaded part and may still apply.
#include <cstdio>
#include <cstdlib>

#include "apply_check.hpp"
#include "inspect/inspect.hpp"

namespace {

enum : uint8_t { kSummaryOnly = 16, kJson = 32 };

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "molven inspect_fuzz: %s\n", what);
    std::abort();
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

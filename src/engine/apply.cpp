#include "engine/apply.hpp"

#include <memory>

#include "cli/progress.hpp"
#include "engine/engine.hpp"
#include "engine/patch_check.hpp"
#include "engine/run_error.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

struct InProcessRun {
    InputWindow patch;
    InputWindow ref;
    OutputSink sink;
    Engine engine;
    PatchCheck check;
    Progress progress;  // quiet
    Trace trace;        // off
};

bool appendTo(void* context, std::span<const uint8_t> bytes) {
    static_cast<std::basic_string<uint8_t>*>(context)->append(bytes.data(), bytes.size());
    return true;
}

}  // namespace

ApplyResult applyPatch(FileSource& patch, FileSource& reference, bool extended, SinkDrain drain,
                       void* drainContext) {
    auto r = std::make_unique<InProcessRun>();
    ApplyResult result;
    try {
        r->patch.file = &patch;
        r->ref.file = &reference;
        loadPatchWindow(r->patch);
        const PatchHeader header = parseHeader(r->patch, extended, "patch");
        const int64_t referenceSize = verifyReference(r->ref, header.refsum);
        checkTrailerReference(r->check, r->patch, r->ref, referenceSize, header.refname);
        loadReferenceWindow(r->ref, referenceSize);
        attachDrain(r->sink, drain, drainContext);
        r->engine = Engine{{}, &r->patch, &r->ref, &r->sink, &r->progress, &r->trace};
        initEngine(r->engine);
        watchTrailer(r->check, r->engine, r->sink);
        runEngine(r->engine);
        flush(r->sink);
        verifyOutput(r->sink, header.newsum);
        checkTrailerOutput(r->check, r->engine, r->sink, header.newname);
        result.ok = true;
    } catch (const RunError& e) {
        result.error = e.message;
    }
    result.emitted = r->sink.emitted;
    return result;
}

ApplyResult applyPatchToMemory(std::span<const uint8_t> patch, std::span<const uint8_t> reference,
                               bool extended, std::basic_string<uint8_t>& out) {
    auto sources = std::make_unique<std::array<FileSource, 2>>();
    attachMemory((*sources)[0], patch);
    attachMemory((*sources)[1], reference);
    out.clear();
    return applyPatch((*sources)[0], (*sources)[1], extended, appendTo, &out);
}

}  // namespace molven

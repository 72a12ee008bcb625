#include "engine/apply.hpp"

#include <memory>

#include "engine/engine.hpp"
#include "engine/patch_check.hpp"
#include "patch/header.hpp"
#include "patch/window.hpp"

namespace molven {

namespace {

// The engine points at the windows and the sink beside it, so a record must stay where it is once
// wired up.
struct InProcessRun {
    InputWindow patch;
    InputWindow ref;
    OutputSink sink;
    Engine engine;
    PatchCheck check;
};

bool appendTo(void* context, std::span<const uint8_t> bytes) {
    static_cast<std::basic_string<uint8_t>*>(context)->append(bytes.data(), bytes.size());
    return true;
}

}  // namespace

void readPatchHeader(InputWindow& patch, bool extended, const std::string& patchName, PatchHeader& header) {
    openPatchSource(*patch.file, extended, patchName);
    loadPatchWindow(patch);
    parseHeader(patch, extended, patchName, header);
}

void openReference(InputWindow& ref, StoredSum refsum) { loadReferenceWindow(ref, verifyReference(ref, refsum)); }

void rebuild(Engine& e) {
    initEngine(e);
    runEngine(e);
    // The window's last fill asks for more than the patch holds, so this
    // seldom has anything left to read; it makes the index frame's check
    // come before any commit whatever the window's reach.
    if (e.patch->file) readPatchToEnd(*e.patch->file);
    flush(*e.sink);
}

void handOnCompleted(OutputSink& sink, molven_status status) {
    if (status != MOLVEN_CANNOT_WRITE) drainCompletedBatches(sink);
}

void checkOutput(const OutputSink& sink, StoredSum newsum) { verifyOutput(sink, newsum); }

ApplyResult applyPatch(FileSource& patch, FileSource& reference, bool extended, SinkDrain drain,
                       void* drainContext) {
    ApplyResult result;
    Failure failure;
    std::unique_ptr<InProcessRun> r(new (std::nothrow) InProcessRun);
    if (!r) {
        result.status = MOLVEN_OUT_OF_MEMORY;
        result.error = "Out of memory";
        return result;
    }
    r->patch.file = &patch;
    r->ref.file = &reference;
    PatchHeader header;
    attachDrain(r->sink, drain, drainContext);
    r->engine = Engine{{}, &r->patch, &r->ref, &r->sink, {}};
    bool rebuilding = false;
    const auto steps = [&] {
        readPatchHeader(r->patch, extended, {}, header);  // a patch in memory has no name
        openReference(r->ref, header.refsum);
        checkTrailerReference(r->check, r->patch, r->ref, header.refname);
        watchTrailer(r->check, r->sink);
        rebuilding = true;
        rebuild(r->engine);
        rebuilding = false;
        checkOutput(r->sink, header.newsum);
        checkTrailerOutput(r->check, r->engine, r->sink, header.newname);
    };
    captureFailure(failure, [&] { checkingIndex(patch, steps); });
    if (rebuilding) handOnCompleted(r->sink, failure.status);
    result.status = failure.status;
    result.error = std::move(failure.message);
    result.emitted = r->sink.emitted;
    return result;
}

ApplyResult applyPatchToMemory(std::span<const uint8_t> patch, std::span<const uint8_t> reference,
                               bool extended, std::basic_string<uint8_t>& out) {
    auto sources = std::make_unique<std::array<FileSource, 2>>();
    attachMemory((*sources)[0], patch);
    attachMemory((*sources)[1], reference);
    // Old content goes first, as the drain appends. After a failure `out` may hold part of the new
    // file, so test ok() before using it.
    out.clear();
    return applyPatch((*sources)[0], (*sources)[1], extended, appendTo, &out);
}

}  // namespace molven

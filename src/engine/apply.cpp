#include "engine/apply.hpp"

#include <memory>

#include "engine/engine.hpp"
#include "engine/patch_check.hpp"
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
};

bool appendTo(void* context, std::span<const uint8_t> bytes) {
    static_cast<std::basic_string<uint8_t>*>(context)->append(bytes.data(), bytes.size());
    return true;
}

}  // namespace

molven_status readPatchHeader(InputWindow& patch, bool extended, const std::string& patchName,
                              PatchHeader& header, Failure& failure) {
    return captureFailure(failure, [&] {
        openPatchSource(*patch.file, extended, patchName);
        loadPatchWindow(patch);
        header = parseHeader(patch, extended, patchName);
    });
}

molven_status openReference(InputWindow& ref, StoredSum refsum, Failure& failure) {
    return captureFailure(failure, [&] { loadReferenceWindow(ref, verifyReference(ref, refsum)); });
}

molven_status rebuild(Engine& e, Failure& failure) {
    return captureFailure(failure, [&] {
        initEngine(e);
        runEngine(e);
        flush(*e.sink);
    });
}

molven_status checkOutput(const OutputSink& sink, StoredSum newsum, Failure& failure) {
    return captureFailure(failure, [&] { verifyOutput(sink, newsum); });
}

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
    if (readPatchHeader(r->patch, extended, "patch", header, failure) == MOLVEN_OK &&
        openReference(r->ref, header.refsum, failure) == MOLVEN_OK &&
        checkTrailerReference(r->check, r->patch, r->ref, header.refname, failure) == MOLVEN_OK) {
        watchTrailer(r->check, r->engine, r->sink);
        if (rebuild(r->engine, failure) == MOLVEN_OK && checkOutput(r->sink, header.newsum, failure) == MOLVEN_OK)
            checkTrailerOutput(r->check, r->engine, r->sink, header.newname, failure);
    }
    result.ok = failure.status == MOLVEN_OK;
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
    out.clear();
    return applyPatch((*sources)[0], (*sources)[1], extended, appendTo, &out);
}

}  // namespace molven

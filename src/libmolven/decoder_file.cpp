// The decoder whose output is the safe file run of molven_apply_file.
#include <memory>
#include <new>

#include "libmolven/c_result.hpp"
#include "libmolven/decoder.hpp"
#include "file/reference_file.hpp"

extern "C" molven_status molven_decoder_open_file(const char* reference_path, const char* new_path, unsigned flags,
                                                  molven_decoder** decoder, molven_result* result) {
    using namespace molven;
    // Cleared before anything can fail, so the caller holds null after every error. Unlike
    // molven_decoder_new, invalid arguments give no decoder here.
    if (decoder) *decoder = nullptr;
    if (!reference_path || !new_path || !decoder || !knownFlags(flags))
        return finishResult(result, MOLVEN_INVALID_ARGUMENT, kInvalidArgument, 0);
    std::unique_ptr<molven_decoder> d(new (std::nothrow) molven_decoder);
    if (!d) return finishResult(result, MOLVEN_OUT_OF_MEMORY, "Out of memory", 0);
    Failure f;
    const molven_status status = captureFailure(f, [&] {
        d->file = std::make_unique<FedFile>();
        FedFile& file = *d->file;
        // The order matters: the run takes the reference descriptor and size from the opened file,
        // and the work file is then tied to the sink of the started run. The two nulls stand where
        // other decoders pass an output hook and its context.
        openFedFile(file, reference_path, new_path);
        startFedRun(d->run, extendedFormat(flags), readReferenceFd, &file.refFd, file.refSize, nullptr, nullptr);
        createFedWork(file, d->run.sink);
    });
    // Returning here destroys the decoder together with the file state it owns.
    if (status != MOLVEN_OK) return finishResult(result, status, f.message, 0);
    *decoder = d.release();
    return finishResult(result, MOLVEN_OK, "", 0);
}

// The C decoder: a patch fed in pieces, through the same engine as every
// other entry point (engine/fed_run.hpp).
#include "libmolven/decoder.hpp"

#include <memory>
#include <new>

#include "libmolven/c_result.hpp"

namespace molven {

namespace {

// The context is the decoder itself, which holds the caller's reference and its callback.
bool readAt(void* context, uint64_t offset, std::span<uint8_t> dst) {
    auto* d = static_cast<molven_decoder*>(context);
    return d->reference.read_at(d->reference.ctx, offset, dst.data(), dst.size()) == 0;
}

// The final checks; a decoder of molven_decoder_open_file then commits.
void endRun(molven_decoder& d) {
    // The checks come before the commit, so a run that fails them never reaches commitFedFile.
    finishRun(d.run);
    if (!d.file) return;
    const PatchHeader& h = d.run.header;
    // Only an extended header carries a timestamp; otherwise the commit gets none.
    commitFedFile(*d.file, h.extended ? std::optional<uint32_t>(h.timestamp) : std::nullopt);
}

// Runs a step of the run; a failure ends it, with what the pull run would
// have handed on by then.
template <typename Step>
molven_status step(molven_decoder& d, Step s) {
    // Every operation that can fail on a started run goes through here, so failures end up in the
    // decoder's status and do not escape through the C interface.
    Failure f;
    if (captureFailure(f, s) != MOLVEN_OK) {
        abandonRun(d.run, f.status);
        if (d.file) abandonFedFile(*d.file);
        // Comes last because it moves the message out of the failure.
        stopDecoder(d, f.status, std::move(f.message));
    }
    return d.status;
}

}  // namespace

molven_status feedDecoderFrom(molven_decoder& d, int fd, std::span<uint8_t> piece, const std::string& unreadable) {
    // A run that has finished or failed reads nothing more from the descriptor.
    if (d.finished || d.status != MOLVEN_OK) return d.status;
    return step(d, [&] { feedFromFd(d.run, fd, piece, unreadable); });
}

void stopDecoder(molven_decoder& d, molven_status status, std::string message) {
    // The first failure stays; later ones do not overwrite its status or message.
    if (d.status != MOLVEN_OK) return;
    d.status = status;
    d.message = std::move(message);
}

}  // namespace molven

// Returns null only when memory runs out. Invalid arguments still give a decoder, already stopped,
// so the caller learns of them from the next feed or finish.
extern "C" molven_decoder* molven_decoder_new(const molven_reference* reference, unsigned flags,
                                              molven_write_fn write, void* write_ctx) {
    using namespace molven;
    std::unique_ptr<molven_decoder> d(new (std::nothrow) molven_decoder);
    if (!d) return nullptr;
    try {
        if (reference) d->reference = *reference;
        d->output = {write, write_ctx};
        // The contexts point into the heap object, whose address does not change when it is
        // released to the caller. Without a reference the size is the zero it was initialised
        // with.
        startFedRun(d->run, extendedFormat(flags), readAt, d.get(), d->reference.size, handOn, &d->output);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!reference || !reference->read_at || !write || !knownFlags(flags))
        stopDecoder(*d, MOLVEN_INVALID_ARGUMENT, kInvalidArgument);
    return d.release();
}

extern "C" molven_status molven_decoder_feed(molven_decoder* decoder, const unsigned char* data, size_t size) {
    using namespace molven;
    // Feeding after finish is refused without changing the recorded outcome.
    if (!decoder || decoder->finished) return MOLVEN_INVALID_ARGUMENT;
    molven_decoder& d = *decoder;
    // An empty piece is accepted even with a null pointer, which is why this test precedes the one
    // on data.
    if (d.status != MOLVEN_OK || size == 0) return d.status;
    if (!data) {
        stopDecoder(d, MOLVEN_INVALID_ARGUMENT, kInvalidArgument);
        return d.status;
    }
    return step(d, [&] { feedRun(d.run, {data, size}); });
}

extern "C" molven_status molven_decoder_finish(molven_decoder* decoder, molven_result* result) {
    using namespace molven;
    if (!decoder) return finishResult(result, MOLVEN_INVALID_ARGUMENT, kInvalidArgument, 0);
    molven_decoder& d = *decoder;
    // The final checks run at most once; a repeated finish reports the same outcome again.
    if (!d.finished && d.status == MOLVEN_OK) step(d, [&] { endRun(d); });
    d.finished = true;
    // A decoder that writes a file has no callback to count for it, so the count comes from its
    // work file.
    const unsigned long long written = d.file ? static_cast<unsigned long long>(d.file->work.written) : d.output.handed;
    return finishResult(result, d.status, d.message, written);
}

extern "C" void molven_decoder_free(molven_decoder* decoder) { delete decoder; }

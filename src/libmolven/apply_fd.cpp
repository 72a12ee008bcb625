// The C entry point over descriptors: a decoder fed from the patch
// descriptor as it is read, the reference read with pread.
#include <cerrno>
#include <memory>
#include <new>

#include "libmolven/c_result.hpp"
#include "libmolven/decoder.hpp"
#include "patch/failure.hpp"
#include "sys/read_file.hpp"
#include "sys/write_all.hpp"

namespace molven {
namespace {

struct FdOutput {
    int fd = -1;
    bool socket = false;
    int error = 0;  // why the last write failed
};

// Write callback of the decoder; a non-zero return tells it that the bytes were not accepted.
int writeToFd(void* ctx, const unsigned char* data, size_t size) {
    auto* out = static_cast<FdOutput*>(ctx);
    if (sys::writeAllQuietly(out->fd, {data, size}, out->socket)) return 0;
    // Saved at once, because later calls may change errno before the message is built.
    out->error = errno;
    return 1;
}

int readFromFd(void* ctx, unsigned long long offset, unsigned char* buffer, size_t size) {
    return sys::readExactlyAt(*static_cast<const int*>(ctx), {buffer, size}, offset) ? 0 : 1;
}

// The failure text with the system's reason.
std::string systemText(molven_status status, const std::string& what, int err) {
    // Raising the failure and capturing it on the spot yields the text that failSystem composes,
    // without letting an exception out.
    Failure f;
    captureFailure(f, [&] { failSystem(status, what, err); });
    return f.message;
}

constexpr size_t kReadPiece = 1 << 16;

}  // namespace
}  // namespace molven

// Both the patch and the output are used as streams, while the reference must be seekable: its
// size is needed before decoding starts and it is read at arbitrary offsets.
extern "C" molven_status molven_apply_fd(int patch_fd, int reference_fd, int output_fd, unsigned flags,
                                         molven_result* result) {
    using namespace molven;
    if (patch_fd < 0 || reference_fd < 0 || output_fd < 0 || !knownFlags(flags))
        return finishResult(result, MOLVEN_INVALID_ARGUMENT, kInvalidArgument, 0);
    const int64_t size = sys::measureSeekable(reference_fd);
    if (size < 0)
        return finishResult(result, MOLVEN_REFERENCE_UNREADABLE,
                            systemText(MOLVEN_REFERENCE_UNREADABLE, "Cannot measure the reference", errno), 0);
    // The decoder keeps pointers to refFd and out, so both are declared before it and outlive it.
    int refFd = reference_fd;
    const molven_reference reference{&refFd, static_cast<unsigned long long>(size), readFromFd};
    FdOutput out{output_fd, sys::isSocket(output_fd)};
    // Allocated without throwing, so that lack of memory becomes a status; a null piece also skips
    // making the decoder and shares its error return.
    const std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kReadPiece]);
    const std::unique_ptr<molven_decoder, void (*)(molven_decoder*)> d(
        piece ? molven_decoder_new(&reference, flags, writeToFd, &out) : nullptr, molven_decoder_free);
    if (!d) return finishResult(result, MOLVEN_OUT_OF_MEMORY, "Out of memory", 0);
    // A failed feed has already left its status and message in the decoder, so finishing is only
    // for a patch read to its end.
    if (feedDecoderFrom(*d, patch_fd, {piece.get(), kReadPiece}, "Cannot read the patch") == MOLVEN_OK)
        molven_decoder_finish(d.get(), nullptr);
    // The callback can report only success or failure, so the decoder's general message is
    // replaced here by one with the saved system reason.
    if (d->status == MOLVEN_CANNOT_WRITE && out.error != 0)
        d->message = systemText(MOLVEN_CANNOT_WRITE, "Cannot write the output", out.error);
    return finishResult(result, d->status, d->message, d->output.handed);
}

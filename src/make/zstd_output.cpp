#include "make/zstd_output.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zstd.h>

#include "make/make_output.hpp"

namespace molven {

namespace {

struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

std::string configure(ZSTD_CCtx* c, const ZstdSettings& z, int64_t size) {
    const std::pair<ZSTD_cParameter, int> params[] = {
        {ZSTD_c_compressionLevel, z.level},
        {ZSTD_c_windowLog, z.windowLog},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_contentSizeFlag, 1},
    };
    for (const auto& [param, value] : params) {
        const size_t r = ZSTD_CCtx_setParameter(c, param, value);
        if (ZSTD_isError(r)) return std::string("cannot compress: ") + ZSTD_getErrorName(r);
    }
    const size_t r = ZSTD_CCtx_setPledgedSrcSize(c, static_cast<unsigned long long>(size));
    if (ZSTD_isError(r)) return std::string("cannot compress: ") + ZSTD_getErrorName(r);
    return {};
}

}  // namespace

std::string compressPatchOutput(PatchOutput& plain, PatchOutput& packed, const ZstdSettings& z) {
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> c(ZSTD_createCCtx());
    if (!c) throw std::bad_alloc();
    if (std::string wrong = configure(c.get(), z, plain.written); !wrong.empty()) return wrong;
    std::vector<uint8_t> in(ZSTD_CStreamInSize());
    std::vector<uint8_t> out(ZSTD_CStreamOutSize());
    int64_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(plain.fd, in.data(), in.size(), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "cannot read " + plain.temp + ": " + std::strerror(errno);
        at += got;
        const bool last = got == 0 || at >= plain.written;
        ZSTD_inBuffer src{in.data(), static_cast<size_t>(got), 0};
        size_t left = 0;
        do {
            ZSTD_outBuffer dst{out.data(), out.size(), 0};
            left = ZSTD_compressStream2(c.get(), &dst, &src, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return std::string("cannot compress: ") + ZSTD_getErrorName(left);
            writePatchBytes(packed, {out.data(), dst.pos});
        } while (last ? left != 0 : src.pos < src.size);
        if (!packed.error.empty()) return packed.error;
        if (last) return {};
    }
}

}  // namespace molven

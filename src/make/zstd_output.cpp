#include "make/zstd_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams
#include <zstd.h>

#include "make/make_output.hpp"
#include "sys/read_file.hpp"

namespace molven {

namespace {

struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Up to level 19, at most 32 candidates a position: on the patches of the
// corpus the 128 or 256 of the level find next to nothing more (bin-mariadbd
// 0.005 % larger) in 80 % of the time. Level 20 and up keep zstd's own.
int searchLogCap(int level) { return level <= 19 ? 5 : 31; }

std::string configure(ZSTD_CCtx* c, const ZstdSettings& z, int64_t size) {
    // The level's match tables are sized for its own, larger window; past
    // the window they find nothing, so they are held to it (the creator's
    // memory stays bounded: level 19 takes 19 MiB instead of 84).
    const ZSTD_compressionParameters level = ZSTD_getCParams(z.level, static_cast<unsigned long long>(size), 0);
    const int tableLog = z.windowLog + 1;
    const std::pair<ZSTD_cParameter, int> params[] = {
        {ZSTD_c_compressionLevel, z.level},
        {ZSTD_c_windowLog, z.windowLog},
        {ZSTD_c_chainLog, std::min(static_cast<int>(level.chainLog), tableLog)},
        {ZSTD_c_hashLog, std::min(static_cast<int>(level.hashLog), tableLog)},
        {ZSTD_c_searchLog, std::min(static_cast<int>(level.searchLog), searchLogCap(z.level))},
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

// Compresses the patch in `plain`, handing each piece of the frame to `put`.
template <typename Put>
std::string compressWith(PatchOutput& plain, const ZstdSettings& z, Put put) {
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> c(ZSTD_createCCtx());
    if (!c) throw std::bad_alloc();
    if (std::string wrong = configure(c.get(), z, plain.written); !wrong.empty()) return wrong;
    std::vector<uint8_t> in(ZSTD_CStreamInSize());
    std::vector<uint8_t> out(ZSTD_CStreamOutSize());
    int64_t at = 0;
    for (;;) {
        const sys::ReadResult r = sys::readFullAt(plain.fd, in, at);
        if (r.error != 0) return "cannot read " + shownName(plain) + ": " + std::strerror(r.error);
        const size_t got = r.got;
        at += static_cast<int64_t>(got);
        const bool last = got == 0 || at >= plain.written;
        ZSTD_inBuffer src{in.data(), got, 0};
        size_t left = 0;
        do {
            ZSTD_outBuffer dst{out.data(), out.size(), 0};
            left = ZSTD_compressStream2(c.get(), &dst, &src, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return std::string("cannot compress: ") + ZSTD_getErrorName(left);
            if (std::string failure = put(std::span<const uint8_t>(out.data(), dst.pos)); !failure.empty())
                return failure;
        } while (last ? left != 0 : src.pos < src.size);
        if (last) return {};
    }
}

}  // namespace

std::string compressPatchOutput(PatchOutput& plain, PatchOutput& packed, const ZstdSettings& z) {
    return compressWith(plain, z, [&](std::span<const uint8_t> bytes) {
        writePatchBytes(packed, bytes);
        return packed.error;
    });
}

}  // namespace molven

#include "make/make_verify.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/apply.hpp"
#include "make/make_progress.hpp"
#include "sys/read_fd.hpp"

namespace molven {

namespace {

struct Comparison {
    int fd = -1;
    int64_t size = 0;
    int64_t pos = 0;
    bool differs = false;
    std::string failure;  // the new file could not be read
    MakeProgress* progress = nullptr;
    std::array<uint8_t, 1 << 16> buffer;
};

// Whether the next bytes of the new file are these.
bool sameAsNew(Comparison& c, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t want = std::min(bytes.size(), c.buffer.size());
        bool failed = false;
        const size_t got = sys::readUpToAt(c.fd, static_cast<uint64_t>(c.pos), std::span(c.buffer).first(want), &failed);
        if (got < want) {
            c.failure = failed ? std::string("cannot read the new file: ") + std::strerror(errno) : "the new file changed";
            return false;
        }
        if (std::memcmp(c.buffer.data(), bytes.data(), got) != 0) return false;
        c.pos += static_cast<int64_t>(got);
        bytes = bytes.subspan(got);
    }
    return true;
}

bool compareDrain(void* context, std::span<const uint8_t> bytes) {
    auto& c = *static_cast<Comparison*>(context);
    if (static_cast<int64_t>(bytes.size()) > c.size - c.pos || !sameAsNew(c, bytes)) {
        c.differs = true;
        return false;
    }
    showMakeProgress(*c.progress, c.pos);
    return true;
}

}  // namespace

std::string verifyPatch(int patchFd, int oldFd, bool extended, int newFd, int64_t newSize, MakeProgress& progress) {
    auto sources = std::make_unique<std::array<FileSource, 2>>();
    attachFile((*sources)[0], patchFd);
    attachFile((*sources)[1], oldFd);
    if (!sys::seekToStart(oldFd)) return std::string("cannot read the old file: ") + std::strerror(errno);
    auto c = std::make_unique<Comparison>();
    c->fd = newFd;
    c->size = newSize;
    c->progress = &progress;
    const ApplyResult r = applyPatch((*sources)[0], (*sources)[1], extended, compareDrain, c.get());
    if (!c->failure.empty()) return c->failure;
    if (c->differs) return "byte " + std::to_string(c->pos) + " or one soon after differs";
    if (!r.ok()) return r.error;
    if (c->pos != newSize) return "it rebuilds " + std::to_string(c->pos) + " of " + std::to_string(newSize) + " bytes";
    return {};
}

}  // namespace molven

/*
 * Checks a patch by applying it and comparing the output with the new file piece by piece, so the
 * rebuilt file is never stored. verifyPatch hands applyPatch the two sources and compareDrain,
 * which reads the matching stretch of the new file. Comparison carries the position and the reason
 * for a refusal back to verifyPatch, which turns them into the outcome.
 */
#include "make/make_verify.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/apply.hpp"
#include "sys/read_file.hpp"
#include "sys/text_out.hpp"
#include "make/make_progress.hpp"

namespace molven {

namespace {

// `pos` is both the next offset to read and the count of bytes that matched so far; it moves only
// after a match.
struct Comparison {
    int fd = -1;
    int64_t size = 0;
    int64_t pos = 0;
    bool differs = false;
    const std::string* name = nullptr;
    std::string failure;     // the new file changed
    std::string unreadable;  // the new file could not be read
    MakeProgress* progress = nullptr;
    std::array<uint8_t, 1 << 16> buffer;
};

// Whether the next bytes of the new file are these.
bool sameAsNew(Comparison& c, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t want = std::min(bytes.size(), c.buffer.size());
        const sys::ReadResult r = sys::readFullAt(c.fd, {c.buffer.data(), want}, c.pos);
        if (r.error != 0) {
            c.unreadable = "cannot read " + *c.name + ": " + std::strerror(r.error);
            return false;
        }
        if (r.got < want) {
            c.failure = "the new file changed";
            return false;
        }
        const size_t got = r.got;
        // `pos` stays at the start of this chunk: in a first piece of 100000 bytes, a difference
        // at byte 70000 is reported as 65536.
        if (std::memcmp(c.buffer.data(), bytes.data(), got) != 0) return false;
        c.pos += static_cast<int64_t>(got);
        bytes = bytes.subspan(got);
    }
    return true;
}

bool compareDrain(void* context, std::span<const uint8_t> bytes) {
    auto& c = *static_cast<Comparison*>(context);
    // Output longer than the new file is refused here, before anything is read past its end.
    if (static_cast<int64_t>(bytes.size()) > c.size - c.pos || !sameAsNew(c, bytes)) {
        c.differs = true;
        return false;
    }
    showMakeProgress(*c.progress, c.pos);
    return true;
}

}  // namespace

VerifyOutcome verifyPatch(const VerifyFiles& files, bool extended, MakeProgress& progress) {
    auto sources = std::make_unique<std::array<FileSource, 2>>();
    attachFile((*sources)[0], files.patchFd, MOLVEN_PATCH_UNREADABLE, files.patchName);
    attachFile((*sources)[1], files.oldFd, MOLVEN_REFERENCE_UNREADABLE, files.oldName);
    if (!sys::seekToStart(files.oldFd))
        return {{}, "cannot read " + files.oldName + ": " + std::strerror(errno)};
    auto c = std::make_unique<Comparison>();
    c->fd = files.newFd;
    c->name = &files.newName;
    c->size = files.newSize;
    c->progress = &progress;
    const ApplyResult r = applyPatch((*sources)[0], (*sources)[1], extended, compareDrain, c.get());
    // compareDrain sets `differs` for read failures too, so the more exact reasons must be tested
    // before it.
    if (!c->unreadable.empty()) return {{}, c->unreadable};
    if (r.status == MOLVEN_PATCH_UNREADABLE || r.status == MOLVEN_REFERENCE_UNREADABLE)
        return {{}, sys::lowerFirst(r.error)};
    if (!c->failure.empty()) return {c->failure, {}};
    if (c->differs) return {"byte " + std::to_string(c->pos) + " or one soon after differs", {}};
    if (!r.ok()) return {r.error, {}};
    // compareDrain sees only bytes that arrive, so output that matches but stops early is caught
    // here.
    if (c->pos != files.newSize)
        return {"it rebuilds " + std::to_string(c->pos) + " of " + std::to_string(files.newSize) + " bytes", {}};
    return {};
}

}  // namespace molven

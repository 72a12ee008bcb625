#include "make/make_verify.hpp"

#include <cstring>
#include <memory>

#include "engine/apply.hpp"
#include "make/make_progress.hpp"

namespace molven {

namespace {

struct Comparison {
    std::span<const uint8_t> expected;
    int64_t pos = 0;
    bool differs = false;
    MakeProgress* progress = nullptr;
};

bool compareDrain(void* context, std::span<const uint8_t> bytes) {
    auto& c = *static_cast<Comparison*>(context);
    const auto left = static_cast<int64_t>(c.expected.size()) - c.pos;
    if (static_cast<int64_t>(bytes.size()) > left ||
        std::memcmp(c.expected.data() + c.pos, bytes.data(), bytes.size()) != 0) {
        c.differs = true;
        return false;
    }
    c.pos += static_cast<int64_t>(bytes.size());
    showMakeProgress(*c.progress, c.pos);
    return true;
}

}  // namespace

std::string verifyPatch(int patchFd, std::span<const uint8_t> old, bool extended, std::span<const uint8_t> expected,
                        MakeProgress& progress) {
    auto sources = std::make_unique<std::array<FileSource, 2>>();
    attachFile((*sources)[0], patchFd);
    attachMemory((*sources)[1], old);
    Comparison c{expected, 0, false, &progress};
    const ApplyResult r = applyPatch((*sources)[0], (*sources)[1], extended, compareDrain, &c);
    if (c.differs) return "byte " + std::to_string(c.pos) + " or one soon after differs";
    if (!r.ok) return r.error;
    if (c.pos != static_cast<int64_t>(expected.size()))
        return "it rebuilds " + std::to_string(c.pos) + " of " + std::to_string(expected.size()) + " bytes";
    return {};
}

}  // namespace molven

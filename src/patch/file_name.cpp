/*
 * Judges a name by its bytes alone, without asking the file system, and prepares names and faults
 * for messages. nameFault and shownName both rely on controlLength, so what is refused as a
 * control character is also what gets escaped.
 */
#include "patch/file_name.hpp"

#include <cstdint>
#include <cstdio>

namespace molven {

size_t controlLength(std::string_view s, size_t i) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    // The bound is tested before the second byte is read: a lone C2 at the end counts as ordinary,
    // as does C2 A0.
    if (c == 0xC2 && i + 1 < s.size()) {
        const auto d = static_cast<uint8_t>(s[i + 1]);
        if (d >= 0x80 && d <= 0x9F) return 2;
    }
    return 0;
}

NameFault nameFault(std::string_view name) {
    if (name.empty()) return NameFault::Empty;
    for (size_t i = 0; i < name.size(); ++i)
        if (controlLength(name, i) > 0) return NameFault::Control;
    if (name[0] == '/') return NameFault::Absolute;
    // Parts between slashes; repeated slashes make empty parts, which are harmless.
    for (size_t from = 0; from <= name.size();) {
        size_t to = name.find('/', from);
        if (to == std::string_view::npos) to = name.size();
        // Only a whole part counts: "a/../b" is refused, while "a..b" and "..." pass.
        if (name.substr(from, to - from) == "..") return NameFault::Parent;
        from = to + 1;
    }
    return NameFault::None;
}

const char* nameFaultReason(NameFault fault) {
    switch (fault) {
        case NameFault::None: break;
        case NameFault::Empty: return "it is empty";
        case NameFault::Control: return "it holds control characters";
        case NameFault::Absolute:
        case NameFault::Parent: return "not below the current directory";
    }
    return "";
}

std::string shownName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t n = controlLength(name, i);
        if (n == 0) {
            out += name[i++];
            continue;
        }
        // Both bytes of a two-byte control are escaped, so C2 85 is shown as \xc2\x85.
        for (size_t k = 0; k < n; ++k, ++i) {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02x", static_cast<uint8_t>(name[i]));
            out += text;
        }
    }
    return out;
}

}  // namespace molven

#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace molven {

// Why a name recorded in a patch may not be used as a file name: the
// applier refuses it from a header, the creator refuses to record it.
enum class NameFault {
    None,
    Empty,
    Control,   // a byte a terminal acts on (see controlLength)
    Absolute,
    Parent,    // a ".." part: it may leave the current directory
};

NameFault nameFault(std::string_view name);
// For messages: "is empty", "holds control characters", ...
const char* nameFaultReason(NameFault fault);

// Length of the control character at s[i]: 1 for a byte below 0x20 or
// 0x7F, 2 for the UTF-8 form of U+0080..U+009F (C2 80..C2 9F), which
// terminals take as controls too; 0 for anything else.
size_t controlLength(std::string_view s, size_t i);
// The name for a message: each byte of a control character as \xHH, every
// other byte as it is.
std::string shownName(std::string_view name);

}  // namespace molven

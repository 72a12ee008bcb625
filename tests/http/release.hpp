#pragma once
// A release to update to: the patch the server sends, made by the real
// creator, and the folder of the machine that holds the file to update.
#include <string>
#include <sys/types.h>

#include "patch_builder.hpp"

namespace molven::test {

inline constexpr mode_t kAppMode = 0751;

struct Release {
    TempDir served;   // what the server sends: p.mlv, and pz.mlv compressed
    TempDir machine;  // app.bin, the file to update, and nothing else
    Bytes before;
    Bytes after;
    Release();
    std::string app() const { return machine.file("app.bin"); }
    // app.bin with this content and kAppMode.
    void install(const Bytes& content) const;
    mode_t appMode() const;
};

}  // namespace molven::test

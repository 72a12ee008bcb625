#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "make/encoder.hpp"
#include "make/zstd_output.hpp"

namespace molven {

struct MakeSettings {
    std::string oldFile;
    std::string newFile;
    std::string patchFile;
    std::optional<std::string> oldName;  // recorded in the header
    std::optional<std::string> newName;
    bool extended = true;
    bool force = false;
    bool quiet = false;
    bool verify = true;
    bool check = true;  // end the patch in the check trailer
    int level = kDefaultLevel;  // 1 fastest .. 9 smallest
    ZstdSettings zstd;          // --zstd: the patch as one zstd frame
    bool zstdWindowGiven = false;
    bool help = false;
    bool version = false;
};

// Fills the settings from the arguments (without the program name).
// Returns false with the reason in `error` for a usage error.
bool parseMakeArgs(std::span<const std::string_view> args, MakeSettings& s, std::string& error);

extern const char* const kMakeUsageText;

}  // namespace molven

/*
 * Carries the outcome of reading the command line; a name that was not given stays empty, except
 * the work file, which has a default.
 */
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace molven {

struct RunSettings {
    std::optional<std::string> patch;
    std::optional<std::string> reference;
    std::optional<std::string> newfile;
    std::string work = "molven.tmp";
    std::optional<std::string> trace;
    bool quiet = false;
    bool help = false;
    bool extended = true;
    // Also counts names past the fourth, which are stored nowhere.
    int positionals = 0;
};

// The arguments after the program's name.
RunSettings scanArguments(std::span<const std::string_view> args);

std::string bannerText();
std::string helpText();

}  // namespace molven
